// The skin toolkit's binding and dispatcher. A host binds the library through
// MsgOutlet and then drives it with the numbered messages of the skin block;
// the toolkit answers through the host's callback.

#include <QApplication>
#include <QIcon>
#include <QThread>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "codes.h"
#include "event_router.h"
#include "foundation/export.h"
#include "foundation/message_table.h"
#include "hot_keys.h"
#include "hub/messages_skin.h"
#include "hub/outlet.h"
#include "image_service.h"
#include "platform/paths.h"
#include "platform/thread_post.h"
#include "skin/control_ids.h"
#include "skin/records.h"
#include "tab_order.h"
#include "tool_tip.h"
#include "toolkit.h"
#include "window_manager.h"

namespace skin {

namespace {

// The one top object: the managers, created in this order.
class SkinLibrary {
public:
    // The toolkit's raw pointers are filled in only after the last manager exists, so a manager's
    // constructor cannot count on finding the others there. The windows themselves are built
    // later, by OnCreateUi, once the paths are set and the pointers are in place.
    SkinLibrary(const std::string& folder, const std::string& fileName) {
        m_idTable = std::make_unique<ControlIdTable>();
        m_images = std::make_unique<SkinImageService>();
        m_windows = std::make_unique<SkinWindowManager>();
        m_windows->SetPaths(folder, fileName);
        m_router = std::make_unique<SkinEventRouter>();
        m_cursors = std::make_unique<SkinCursorManager>(folder);
        m_hotKeys = std::make_unique<HotKeyManager>(platform::ExecutableFolder().string());
        m_tabs = std::make_unique<TabOrderManager>();
        m_toolTip = std::make_unique<SkinToolTip>();
        Toolkit& toolkit = CurrentToolkit();
        toolkit.idTable = m_idTable.get();
        toolkit.images = m_images.get();
        toolkit.windows = m_windows.get();
        toolkit.router = m_router.get();
        toolkit.cursors = m_cursors.get();
        toolkit.hotKeys = m_hotKeys.get();
        toolkit.tabs = m_tabs.get();
        toolkit.toolTip = m_toolTip.get();
    }
    // Frees the managers in an explicit order; left to the language, they would go in reverse
    // order of declaration, starting with the tool tip. The hot keys go first, and their
    // destructor is what writes the key list back.
    ~SkinLibrary() {
        m_hotKeys.reset();
        m_idTable.reset();
        m_images.reset();
        m_windows.reset();
        m_toolTip.reset();
        m_router.reset();
        m_cursors.reset();
        m_tabs.reset();
    }
    SkinWindowManager& Windows() { return *m_windows; }

private:
    std::unique_ptr<ControlIdTable> m_idTable;
    std::unique_ptr<SkinImageService> m_images;
    std::unique_ptr<SkinWindowManager> m_windows;
    std::unique_ptr<SkinEventRouter> m_router;
    std::unique_ptr<SkinCursorManager> m_cursors;
    std::unique_ptr<HotKeyManager> m_hotKeys;
    std::unique_ptr<TabOrderManager> m_tabs;
    std::unique_ptr<SkinToolTip> m_toolTip;
};

// Owns the library between SKIN_MSG_CREATE_UI and SKIN_MSG_DESTROY_UI. When
// a host ends without destroying it, the owner goes at the process's exit,
// where no widget may be deleted any more: the application object is gone,
// or, when Qt ends the process itself from inside its event loop (the X
// server went away), Qt's own statics may be gone before this one. The
// library is left to the process's end.
struct LibraryOwner {
    std::unique_ptr<SkinLibrary> library;
    // release() gives up the pointer without running ~SkinLibrary, so on this path the hot-key
    // list is not written back. After a normal OnDestroyUi the pointer is already null and nothing
    // happens here.
    ~LibraryOwner() { (void)library.release(); }
};
LibraryOwner g_owner;

// Messages from threads other than the GUI thread are queued to it. The
// target lives on the GUI thread while the library exists; queued calls to
// it are dropped when it goes.
std::mutex g_queueMutex;
// Guarded by g_queueMutex. Null means that no library takes queued calls.
std::unique_ptr<QObject> g_queueTarget;
// Guarded by g_queueMutex. An entry means that a call for that control is already on its way, so a
// leftover entry would keep later positions from being posted.
std::map<std::int32_t, MsgArg> g_pendingValues;  // newest queued position per control

// Reads at most maxBytes, so a fixed-size record field that is filled to its end without a
// terminator is still read within bounds. Null gives an empty string.
std::string BoundedText(const char* text, std::size_t maxBytes) {
    if (text == nullptr) return std::string();
    return std::string(text, strnlen(text, maxBytes));
}

// A skin folder as hosts name it ("Purple\\DVR" joins two names): a
// backslash separates folders.
std::string FolderPath(const char* text, std::size_t maxBytes) {
    std::string folder = BoundedText(text, maxBytes);
    for (char& c : folder) {
        if (c == '\\') c = '/';
    }
    return folder;
}

// The id is narrowed to 32 bits and the object's second argument is fixed at 0; messages that
// carry two numbers call SendToObject directly.
MsgArg Forward(MsgArg id, std::int32_t code, MsgArg value) {
    return SendToObject(static_cast<std::int32_t>(id), code, value, 0);
}

// ---- handlers, one per message ----

MsgArg OnCreateUi(MsgArg p1, MsgArg p2) {
    if (g_owner.library != nullptr) return 0;  // already built; a second create changes nothing
    // Widgets need a full QApplication, so a plain QCoreApplication is refused too. The answer is
    // 0 here as it is on success; a host can tell the difference by asking for the main window.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return 0;
    std::string folder = "./skins/new";
    std::string fileName = "UIInfo.txt";
    // A paths record replaces both defaults, even where one of its fields is empty. The default
    // folder is relative to the process's current directory.
    if (p1 != 0) {
        const auto* paths = reinterpret_cast<const SkinPaths*>(p1);
        folder = FolderPath(paths->folder, sizeof paths->folder);
        fileName = BoundedText(paths->fileName, sizeof paths->fileName);
    }
    {
        std::lock_guard<std::mutex> lock(g_queueMutex);
        // A QObject belongs to the thread that creates it, so making the target here ties queued
        // calls to the GUI thread.
        g_queueTarget = std::make_unique<QObject>();
    }
    g_owner.library = std::make_unique<SkinLibrary>(folder, fileName);
    // Build runs only after the library is stored in g_owner, so a message that arrives while the
    // windows are being built already finds it.
    g_owner.library->Windows().Build(reinterpret_cast<QWidget*>(p2));
    return 0;
}

MsgArg OnDestroyUi(MsgArg, MsgArg) {
    if (g_owner.library == nullptr) return 0;
    // Moving the pointer out empties g_owner first, so messages sent during the teardown answer 0
    // and a nested destroy returns at once.
    std::unique_ptr<SkinLibrary> library = std::move(g_owner.library);
    // The windows come down while the toolkit's pointers are still set; the next statement clears
    // them.
    library->Windows().Teardown();
    CurrentToolkit() = Toolkit{};
    {
        std::lock_guard<std::mutex> lock(g_queueMutex);
        g_queueTarget.reset();
        // The calls that would have consumed these entries go with the target. If an entry stayed,
        // a library created later would take the first position for that control as a mere update
        // and never post it.
        g_pendingValues.clear();
    }
    // Freed once the input event or callback we may be inside has returned.
    RetireObject(std::move(library));
    return 0;
}

// Like the handlers below, this uses g_owner.library without a null check and relies on the
// table's LibraryExists gate. Positions are also dropped while the window manager reports that it
// is not up.
MsgArg OnSetValue(MsgArg p1, MsgArg p2) {
    if (!g_owner.library->Windows().IsUp()) return 0;
    return Forward(p1, kSetValue, p2);
}
// Any nonzero p2 becomes 1, so the control sees just 0 or 1.
MsgArg OnShowControl(MsgArg p1, MsgArg p2) {
    return Forward(p1, kShow, p2 != 0 ? 1 : 0);
}
MsgArg OnChangeSkin(MsgArg p1, MsgArg) {
    if (p1 == 0) return 0;
    // The name is cut at 4096 bytes, and its backslashes become slashes as they do for the folder
    // given at creation.
    g_owner.library->Windows().ChangeSkin(FolderPath(reinterpret_cast<const char*>(p1), 4096));
    return 0;
}
MsgArg OnSetState(MsgArg p1, MsgArg p2) {
    return Forward(p1, kSetState, p2 != 0 ? 1 : 0);
}
MsgArg OnSetDisplayWindow(MsgArg p1, MsgArg) {
    g_owner.library->Windows().SetDisplayWindow(reinterpret_cast<QWidget*>(p1));
    return 0;
}
MsgArg OnGetState(MsgArg p1, MsgArg) {
    return Forward(p1, kGetState, 0);
}
MsgArg OnLoadUiFile(MsgArg p1, MsgArg) {
    if (p1 == 0) return 0;
    g_owner.library->Windows().LoadUiFile(BoundedText(reinterpret_cast<const char*>(p1), 255));
    return 0;
}
// The host's record is read during the call and passed on as two plain numbers, so the control
// never sees the host's pointer.
MsgArg OnSetRange(MsgArg p1, MsgArg p2) {
    if (p2 == 0) return 0;
    const auto* range = reinterpret_cast<const SkinRange*>(p2);
    return SendToObject(static_cast<std::int32_t>(p1), kSetRange, range->min, range->max);
}
MsgArg OnSetText(MsgArg p1, MsgArg p2) {
    return Forward(p1, kSetText, p2);
}
MsgArg OnGetMainWindow(MsgArg, MsgArg) {
    return reinterpret_cast<MsgArg>(g_owner.library->Windows().MainWindow());
}
// Asks the window manager directly instead of going through an object id.
MsgArg OnIsUiVisible(MsgArg, MsgArg) {
    return g_owner.library->Windows().OnMessage(kIsUiVisible, 0, 0);
}
MsgArg OnMoveControl(MsgArg p1, MsgArg p2) {
    if (p2 == 0) return 0;
    const auto* point = reinterpret_cast<const SkinPoint*>(p2);
    return SendToObject(static_cast<std::int32_t>(p1), kMoveTo, point->x, point->y);
}
MsgArg OnGetRect(MsgArg p1, MsgArg) {
    return Forward(p1, kGetRect, 0);
}
MsgArg OnRedraw(MsgArg, MsgArg p2) {
    g_owner.library->Windows().Repaint(reinterpret_cast<QWidget*>(p2));
    return 0;
}
MsgArg OnRedrawControl(MsgArg p1, MsgArg) {
    return Forward(p1, kRepaint, 0);
}
MsgArg OnSetFrame(MsgArg p1, MsgArg p2) {
    return Forward(p1, kSetFrame, p2);
}
MsgArg OnGetFrameCount(MsgArg p1, MsgArg) {
    return Forward(p1, kGetFrameCount, 0);
}
MsgArg OnInsertItem(MsgArg p1, MsgArg p2) {
    return Forward(p1, kInsertItem, p2);
}
MsgArg OnAppendItem(MsgArg p1, MsgArg p2) {
    return Forward(p1, kAppendItem, p2);
}
MsgArg OnDeleteItem(MsgArg p1, MsgArg p2) {
    return Forward(p1, kDeleteItem, p2);
}
MsgArg OnClearItems(MsgArg p1, MsgArg) {
    return Forward(p1, kClearItems, 0);
}
MsgArg OnSetSelection(MsgArg p1, MsgArg p2) {
    return Forward(p1, kSetSelection, p2);
}
// Only the low byte counts: 0x141 is sent as 0x41.
MsgArg OnSendKey(MsgArg p1, MsgArg) {
    g_owner.library->Windows().SendKey(static_cast<std::int32_t>(p1 & 0xFF));
    return 0;
}
// A null name answers 0 without a lookup; a longer name is cut at 256 bytes before it is looked
// up.
MsgArg OnGetIdByName(MsgArg p1, MsgArg) {
    return p1 == 0 ? 0
                   : ControlIdByName(BoundedText(reinterpret_cast<const char*>(p1), 256).c_str());
}
MsgArg OnSetFocus(MsgArg p1, MsgArg p2) {
    return Forward(p1, kFocus, p2 != 0 ? 1 : 0);
}
MsgArg OnGetText(MsgArg p1, MsgArg) {
    return Forward(p1, kGetText, 0);
}
MsgArg OnGetSelection(MsgArg p1, MsgArg) {
    return Forward(p1, kGetSelection, 0);
}
MsgArg OnGetSelectedText(MsgArg p1, MsgArg) {
    return Forward(p1, kGetSelectedText, 0);
}
MsgArg OnGetHighlight(MsgArg p1, MsgArg) {
    return Forward(p1, kGetHighlight, 0);
}
MsgArg OnGetThumbPos(MsgArg p1, MsgArg) {
    return Forward(p1, kGetThumbPos, 0);
}
// The four hot-key messages reach the manager through its registered id, not through a pointer
// held here.
MsgArg OnGetHotKeyList(MsgArg, MsgArg) {
    return SendToObject(kHotKeyManagerId, kGetHotKeyList, 0, 0);
}
MsgArg OnResetHotKey(MsgArg p1, MsgArg) {
    return SendToObject(kHotKeyManagerId, kResetHotKey, p1, 0);
}
MsgArg OnRemoveHotKey(MsgArg p1, MsgArg) {
    return SendToObject(kHotKeyManagerId, kRemoveHotKey, p1, 0);
}
MsgArg OnEnableHotKeys(MsgArg p1, MsgArg) {
    return SendToObject(kHotKeyManagerId, kEnableHotKeys, p1 != 0 ? 1 : 0, 0);
}
MsgArg OnShowWindow(MsgArg p1, MsgArg p2) {
    return Forward(p1, kShowWindow, p2 != 0 ? 1 : 0);
}
// Like OnMoveControl, but with kMoveWindow, so p1 must be the id of an object that handles that
// code.
MsgArg OnMoveWindow(MsgArg p1, MsgArg p2) {
    if (p2 == 0) return 0;
    const auto* point = reinterpret_cast<const SkinPoint*>(p2);
    return SendToObject(static_cast<std::int32_t>(p1), kMoveWindow, point->x, point->y);
}
// The record's four edges are passed on as they stand; no width or height is worked out here.
MsgArg OnCreateChildWindow(MsgArg p1, MsgArg) {
    if (p1 == 0) return 0;
    const auto* r = reinterpret_cast<const SkinEdgeRect*>(p1);
    return reinterpret_cast<MsgArg>(
        g_owner.library->Windows().CreateChildWindow(r->left, r->top, r->right, r->bottom));
}
MsgArg OnSetIcon(MsgArg p1, MsgArg) {
    QWidget* main = g_owner.library->Windows().MainWindow();
    // QWidget keeps its own copy of the icon, so the host may free its QIcon after the call.
    if (main != nullptr && p1 != 0) main->setWindowIcon(*reinterpret_cast<const QIcon*>(p1));
    return 0;
}
MsgArg OnSetTitle(MsgArg p1, MsgArg) {
    QWidget* main = g_owner.library->Windows().MainWindow();
    if (main != nullptr && p1 != 0) {
        // The title is read as UTF-8 into a QString of its own. The limit of 4096 counts bytes,
        // not characters, so a cut can fall inside a multi-byte character.
        main->setWindowTitle(
            QString::fromUtf8(BoundedText(reinterpret_cast<const char*>(p1), 4096).c_str()));
    }
    return 0;
}
MsgArg OnGetWindow(MsgArg p1, MsgArg) {
    return reinterpret_cast<MsgArg>(
        g_owner.library->Windows().WindowById(static_cast<std::int32_t>(p1)));
}

// One row per message. Until SKIN_MSG_CREATE_UI has built the library, and
// again after SKIN_MSG_DESTROY_UI, every other message answers 0.
constexpr foundation::MessageHandler kHandlers[] = {
    {SKIN_MSG_CREATE_UI, "CreateUi", OnCreateUi},
    {SKIN_MSG_DESTROY_UI, "DestroyUi", OnDestroyUi},
    {SKIN_MSG_SET_VALUE, "SetValue", OnSetValue},
    {SKIN_MSG_SHOW_CONTROL, "ShowControl", OnShowControl},
    {SKIN_MSG_CHANGE_SKIN, "ChangeSkin", OnChangeSkin},
    {SKIN_MSG_SET_STATE, "SetState", OnSetState},
    {SKIN_MSG_SET_DISPLAY_WINDOW, "SetDisplayWindow", OnSetDisplayWindow},
    {SKIN_MSG_GET_STATE, "GetState", OnGetState},
    {SKIN_MSG_LOAD_UI_FILE, "LoadUiFile", OnLoadUiFile},
    {SKIN_MSG_SET_RANGE, "SetRange", OnSetRange},
    {SKIN_MSG_SET_TEXT, "SetText", OnSetText},
    {SKIN_MSG_GET_MAIN_WINDOW, "GetMainWindow", OnGetMainWindow},
    {SKIN_MSG_IS_UI_VISIBLE, "IsUiVisible", OnIsUiVisible},
    {SKIN_MSG_MOVE_CONTROL, "MoveControl", OnMoveControl},
    {SKIN_MSG_GET_RECT, "GetRect", OnGetRect},
    {SKIN_MSG_REDRAW, "Redraw", OnRedraw},
    {SKIN_MSG_REDRAW_CONTROL, "RedrawControl", OnRedrawControl},
    {SKIN_MSG_SET_FRAME, "SetFrame", OnSetFrame},
    {SKIN_MSG_GET_FRAME_COUNT, "GetFrameCount", OnGetFrameCount},
    {SKIN_MSG_INSERT_ITEM, "InsertItem", OnInsertItem},
    {SKIN_MSG_APPEND_ITEM, "AppendItem", OnAppendItem},
    {SKIN_MSG_DELETE_ITEM, "DeleteItem", OnDeleteItem},
    {SKIN_MSG_CLEAR_ITEMS, "ClearItems", OnClearItems},
    {SKIN_MSG_SET_SELECTION, "SetSelection", OnSetSelection},
    {SKIN_MSG_SEND_KEY, "SendKey", OnSendKey},
    {SKIN_MSG_GET_ID_BY_NAME, "GetIdByName", OnGetIdByName},
    {SKIN_MSG_SET_FOCUS, "SetFocus", OnSetFocus},
    {SKIN_MSG_GET_TEXT, "GetText", OnGetText},
    {SKIN_MSG_GET_SELECTION, "GetSelection", OnGetSelection},
    {SKIN_MSG_GET_SELECTED_TEXT, "GetSelectedText", OnGetSelectedText},
    {SKIN_MSG_GET_HIGHLIGHT, "GetHighlight", OnGetHighlight},
    {SKIN_MSG_GET_THUMB_POS, "GetThumbPos", OnGetThumbPos},
    {SKIN_MSG_GET_HOTKEY_LIST, "GetHotKeyList", OnGetHotKeyList},
    {SKIN_MSG_RESET_HOTKEY, "ResetHotKey", OnResetHotKey},
    {SKIN_MSG_REMOVE_HOTKEY, "RemoveHotKey", OnRemoveHotKey},
    {SKIN_MSG_ENABLE_HOTKEYS, "EnableHotKeys", OnEnableHotKeys},
    {SKIN_MSG_SHOW_WINDOW, "ShowWindow", OnShowWindow},
    {SKIN_MSG_MOVE_WINDOW, "MoveWindow", OnMoveWindow},
    {SKIN_MSG_CREATE_CHILD_WINDOW, "CreateChildWindow", OnCreateChildWindow},
    {SKIN_MSG_SET_ICON, "SetIcon", OnSetIcon},
    {SKIN_MSG_SET_TITLE, "SetTitle", OnSetTitle},
    {SKIN_MSG_GET_WINDOW, "GetWindow", OnGetWindow},
};

// Turns false as soon as OnDestroyUi moves the library out, which is before the windows are torn
// down.
bool LibraryExists() {
    return g_owner.library != nullptr;
}

const foundation::MessageTable kTable{"PelkSkin", kHandlers, SKIN_MSG_CREATE_UI, LibraryExists};

// Direct calls and queued ones both end here, so the guard covers the whole run of every handler
// reached through SkinDispatch.
MsgArg DispatchOnGuiThread(std::int32_t message, MsgArg p1, MsgArg p2) {
    DispatchGuard guard;
    return kTable.Dispatch(message, p1, p2);
}

// Without an application object there is no GUI thread to compare with, so the call counts as
// local and is dispatched directly.
bool OnOtherThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() != app->thread();
}

// Posts a call to the GUI thread; false when no library is there to take it.
template <typename Fn>
bool Post(Fn call) {
    // The lock spans both the null check and the post, so OnDestroyUi cannot delete the target
    // between them. The mutex is not recursive: a caller must not hold it when calling Post.
    std::lock_guard<std::mutex> lock(g_queueMutex);
    if (g_queueTarget == nullptr) return false;
    return platform::PostToThreadOf(g_queueTarget.get(), std::move(call));
}

// Set-type messages are copied and queued; others from another thread get 0.
// A queued position replaces an older one still waiting for the same control.
MsgArg QueueFromOtherThread(std::int32_t message, MsgArg p1, MsgArg p2) {
    // The sender never waits for the GUI thread, so the answer is 0 whether or not the call was
    // queued, and a handler's result is not passed back.
    switch (message) {
        case SKIN_MSG_SET_VALUE: {
            const auto id = static_cast<std::int32_t>(p1);
            {
                std::lock_guard<std::mutex> lock(g_queueMutex);
                // Checked before the value is stored, because an entry without a target would have
                // no call to remove it.
                if (g_queueTarget == nullptr) return 0;
                // If 10, 20 and 30 arrive for control 7 before the GUI thread runs, 10 inserts the
                // entry and posts one call, 20 and 30 overwrite the entry, and that one call
                // delivers 30.
                auto [slot, inserted] = g_pendingValues.try_emplace(id, p2);
                if (!inserted) {
                    slot->second = p2;
                    return 0;
                }
            }
            // Runs after the block above has released the mutex, which Post takes again. The call
            // captures only the id and looks up the value when it runs; that is how it picks up
            // the newest one.
            Post([id] {
                MsgArg value = 0;
                {
                    std::lock_guard<std::mutex> lock(g_queueMutex);
                    auto found = g_pendingValues.find(id);
                    if (found == g_pendingValues.end()) return;
                    value = found->second;
                    // Erased before the handler runs, so a position that arrives meanwhile inserts
                    // a new entry and posts its own call instead of being lost.
                    g_pendingValues.erase(found);
                }
                // The mutex is free again here. Holding it would block other senders for the
                // length of the handler, and would deadlock if the handler led to OnDestroyUi,
                // which locks it too.
                DispatchOnGuiThread(SKIN_MSG_SET_VALUE, id, value);
            });
            return 0;
        }
        case SKIN_MSG_SHOW_CONTROL:
        case SKIN_MSG_SET_STATE:
            // Both arguments are used as plain numbers by these two handlers, so capturing them by
            // value is enough.
            Post([message, p1, p2] { DispatchOnGuiThread(message, p1, p2); });
            return 0;
        case SKIN_MSG_SET_TEXT: {
            // Copied now because the sender's buffer may be gone when the call runs. No length
            // limit applies, so the text must be null-terminated. A null p2 reaches the control as
            // a pointer to an empty string, while a direct call passes 0.
            std::string text =
                p2 == 0 ? std::string() : std::string(reinterpret_cast<const char*>(p2));
            // The call owns its copy of the text, so the pointer handed to the handler is valid
            // only while that call runs.
            Post([p1, text] {
                DispatchOnGuiThread(SKIN_MSG_SET_TEXT, p1, reinterpret_cast<MsgArg>(text.c_str()));
            });
            return 0;
        }
        case SKIN_MSG_SET_RANGE: {
            if (p2 == 0) return 0;
            // The record is copied for the same reason as the text; the handler gets the address
            // of the copy inside the queued call.
            SkinRange range = *reinterpret_cast<const SkinRange*>(p2);
            Post([p1, range] {
                DispatchOnGuiThread(SKIN_MSG_SET_RANGE, p1, reinterpret_cast<MsgArg>(&range));
            });
            return 0;
        }
        case SKIN_MSG_MOVE_CONTROL: {
            if (p2 == 0) return 0;
            // Unlike positions set with SKIN_MSG_SET_VALUE, moves are not merged: each one is
            // posted as its own call.
            SkinPoint point = *reinterpret_cast<const SkinPoint*>(p2);
            Post([p1, point] {
                DispatchOnGuiThread(SKIN_MSG_MOVE_CONTROL, p1, reinterpret_cast<MsgArg>(&point));
            });
            return 0;
        }
        default:
            // Queries end here because their answer would need a wait for the GUI thread. Creating
            // and destroying the library from another thread likewise does nothing.
            return 0;
    }
}

// A message that fails (a text or record that could not be copied for the
// queue, or a handler that threw) answers 0 and leaves a line on standard
// error.
MsgArg SkinDispatch(std::int32_t message, MsgArg p1, MsgArg p2) noexcept {
    return foundation::Guarded({"PelkSkin", message, "SkinDispatch"}, 0, [&] {
        // The thread is checked before the table is consulted, since the handlers use the library
        // and its widgets without locking and must run on the GUI thread.
        if (OnOtherThread()) return QueueFromOtherThread(message, p1, p2);
        return DispatchOnGuiThread(message, p1, p2);
    });
}

}  // namespace

}  // namespace skin

// Binding only hands over the dispatcher and records the host; no manager exists until
// SKIN_MSG_CREATE_UI arrives. With a null out record the host is not recorded either.
MOVARA_EXPORT OutletRecord* MsgOutlet(OutletRecord* out, OutletCallbackRecord* host) {
    if (out == nullptr) return nullptr;
    out->dispatcher = skin::SkinDispatch;
    skin::SetHostRecord(host);
    return out;
}
