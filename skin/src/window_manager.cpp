/*
 * Holds the running skin: it turns a description into controls, paints them and passes input from
 * the window widgets to them. Build creates the kinds in kBuildOrder, windows first because the
 * other controls look up their parent window; Teardown empties the tables again, and ChangeSkin
 * and LoadUiFile run the two in turn. Drop-down lists are kept apart from the per-kind tables and
 * are consulted separately by painting and routing. A control's callback may start a teardown in
 * the middle of a walk, so the routing methods hold a DispatchGuard, walk snapshots and give up
 * once m_generation has changed.
 */
#include "window_manager.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPalette>

#include "codes.h"
#include "controls.h"
#include "edit_box.h"
#include "event_router.h"
#include "image_service.h"
#include "skin/control_ids.h"
#include "tab_order.h"
#include "tool_tip.h"
#include "toolkit.h"

namespace skin {

namespace {

// The order in which the kinds are created.
constexpr Kind kBuildOrder[] = {Kind::Window,   Kind::Button,   Kind::Slider,    Kind::Scrollbar,
                                Kind::Progress, Kind::Text,     Kind::CheckBox,  Kind::Picture,
                                Kind::EditBox,  Kind::ComboBox, Kind::Animation, Kind::ListBox};
// Pictures first so they lie under the other controls.
constexpr Kind kPaintOrder[] = {Kind::Picture, Kind::Slider,    Kind::Scrollbar, Kind::Progress,
                                Kind::Text,    Kind::CheckBox,  Kind::EditBox,   Kind::ComboBox,
                                Kind::Button,  Kind::Animation, Kind::ListBox};
// The kinds that take mouse input, in the order they are asked.
constexpr Kind kMouseOrder[] = {Kind::Button,   Kind::Slider,  Kind::Scrollbar, Kind::Progress,
                                Kind::CheckBox, Kind::EditBox, Kind::ComboBox};

// Per-kind switches read by CreateKind: whether the control is shifted by its bar window's offset,
// whether it is told the parent id of its record, and whether tool tips are enabled for it.
struct KindTraits {
    bool windowOffset;
    bool setParentId;
    bool toolTips;
};

// Window falls to the default, which does no harm: CreateKind finishes a window record before it
// looks at the traits.
KindTraits TraitsOf(Kind kind) {
    switch (kind) {
        case Kind::Button:
            return {true, true, true};
        case Kind::Slider:
            return {true, true, true};
        case Kind::Scrollbar:
            return {false, true, true};
        case Kind::Progress:
            return {false, true, true};
        case Kind::Text:
            return {true, true, false};
        case Kind::CheckBox:
            return {false, true, true};
        case Kind::Picture:
            return {true, true, false};
        case Kind::EditBox:
            return {false, true, true};
        case Kind::ComboBox:
            return {false, false, true};
        case Kind::Animation:
            return {false, true, false};
        case Kind::ListBox:
            return {false, false, true};
        default:
            return {false, false, false};
    }
}

// Gives null for a kind without a case, and CreateKind skips such a record. Windows are not made
// here because they also need a widget from the factory.
std::unique_ptr<SkinControl> MakeControl(Kind kind) {
    switch (kind) {
        case Kind::Button:
            return std::make_unique<SkinButton>();
        case Kind::CheckBox:
            return std::make_unique<SkinCheckBox>();
        case Kind::Slider:
            return std::make_unique<SkinSlider>();
        case Kind::Progress:
            return std::make_unique<SkinProgress>();
        case Kind::Text:
            return std::make_unique<SkinText>();
        case Kind::Picture:
            return std::make_unique<SkinPicture>();
        case Kind::Animation:
            return std::make_unique<SkinAnimation>();
        case Kind::Scrollbar:
            return std::make_unique<SkinScrollbar>();
        case Kind::EditBox:
            return std::make_unique<SkinEditBox>();
        case Kind::ComboBox:
            return std::make_unique<SkinComboBox>();
        case Kind::ListBox:
            return std::make_unique<SkinListBox>();
        default:
            return nullptr;
    }
}

// Keys typed in the host's child windows belong to the toolkit too.
class ChildKeyFilter : public QObject {
public:
    explicit ChildKeyFilter(SkinWindowManager* manager) : m_manager(manager) {}

protected:
    // Returning true for a key press keeps it from the child widget itself; other events pass
    // through. The widget-type test is what makes the cast to QWidget valid. The guard spans the
    // whole event, so objects retired while the key is handled outlive the character step that
    // follows it.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        DispatchGuard guard;
        m_manager->RouteKeyEvent(static_cast<QWidget*>(watched), key->key(), TypedText(key));
        return true;
    }

private:
    SkinWindowManager* m_manager;
};

}  // namespace

SkinWindowManager::SkinWindowManager() : m_childKeyFilter(std::make_unique<ChildKeyFilter>(this)) {
    RegisterAs(kWindowManagerId);
}

SkinWindowManager::~SkinWindowManager() {
    Unregister();
    Teardown();
    // The host's display window is the host's: take it out before the
    // windows (and their children) go.
    if (m_display) {
        m_display->hide();
        m_display->setParent(nullptr);
    }
    // The destructor body runs before the members are destroyed, so m_childKeyFilter still exists
    // while the child windows it is installed on are being deleted.
    for (auto& child : m_childWindows) DeleteWidget(child.data(), false);
}

// Only stores the two parts; the next Build joins them with a slash, so the folder is given
// without one at its end.
void SkinWindowManager::SetPaths(const std::string& folder, const std::string& fileName) {
    m_folder = folder;
    m_fileName = fileName;
}

// Appends one control per record. Record order becomes table order, and with it the order in which
// controls of the same kind are painted and asked for mouse input.
void SkinWindowManager::CreateKind(Kind kind) {
    const KindTraits traits = TraitsOf(kind);
    auto& table = m_tables[static_cast<int>(kind)];
    for (const ControlRecord& record : m_description.Of(kind)) {
        if (kind == Kind::Window) {
            auto window = std::make_unique<SkinWindow>();
            window->CreateWindow(m_factory, record.id, record.description, kAppWindow);
            window->ApplyDescription(record, m_folder);
            // The factory returns the same widget for the same class name, so a window may still
            // be visible from the build before. Secondary windows therefore start hidden each
            // time, while the main one is left for Build to show.
            if (record.id != WIN_MAIN && window->Widget() != nullptr) window->Widget()->hide();
            table.push_back(std::move(window));
            continue;
        }
        std::unique_ptr<SkinControl> control = MakeControl(kind);
        if (control == nullptr) continue;
        const bool caption = kind == Kind::Button || kind == Kind::CheckBox;
        // The record's style counts for buttons, check boxes, progress bars and edit boxes.
        // Sliders and scrollbars get 2 whatever the record says, and the remaining kinds keep 0.
        std::int32_t style = 0;
        if (kind == Kind::Button || kind == Kind::CheckBox || kind == Kind::Progress)
            style = record.style;
        if (kind == Kind::Slider || kind == Kind::Scrollbar) style = 2;
        if (kind == Kind::EditBox) style = record.style;
        control->Create(record.id, caption ? record.name : std::string(), style);
        control->SetToolTipsEnabled(traits.toolTips);
        // A parent id of 0 or one that matches no window gives null. The control is still created,
        // but without a parent window and without an offset.
        SkinWindow* window = FindWindowById(record.parentId);
        control->SetParentWindow(window != nullptr ? window->Widget() : nullptr);
        if (traits.windowOffset && window != nullptr)
            control->SetOffset(window->OffsetX(), window->OffsetY());
        if (traits.setParentId) control->SetParentId(record.parentId);
        // For example, a button of style 3 takes the button text style and a button of style 1 the
        // general control style; a check box takes the button style whatever its own style is.
        const bool buttonStyle =
            (kind == Kind::Button && (record.style == 3 || record.style == 4)) ||
            kind == Kind::CheckBox;
        control->SetTextStyle(buttonStyle ? m_description.textButton : m_description.ctrlText);
        // Parts a control builds while it is applied join the tables after it.
        SkinControl* raw = control.get();
        // The raw pointer stays valid even if parts added during ApplyDescription make the table
        // grow: a vector that reallocates moves the unique_ptrs, not the controls they own.
        table.push_back(std::move(control));
        raw->ApplyDescription(record, m_folder);
    }
}

// A null display keeps the one given earlier, which is how a skin change carries the host's
// display over. CreateKind appends to the tables, so a repeated build needs a Teardown before it.
void SkinWindowManager::Build(QWidget* display) {
    if (display != nullptr) m_display = display;
    m_description = m_cache.Get(m_folder + "/" + m_fileName);
    if (CurrentToolkit().toolTip != nullptr) CurrentToolkit().toolTip->SetStyle(m_description.tip);
    for (Kind kind : kBuildOrder) CreateKind(kind);

    // Factory windows that no window of this description uses are hidden.
    m_factory.ForEach([this](SkinWindowWidget* widget) {
        if (FindWindowByWidget(widget) == nullptr) widget->hide();
    });
    EmbedDisplay();
    QWidget* main = MainWindow();
    if (main != nullptr) {
        main->show();
        main->raise();
        main->activateWindow();
        // RouteMouse compares drop-down lists with this value; while the main window is the
        // foreground one, no list takes the mouse for itself.
        m_foreground = main;
    }
    // Set last, so that move, resize or mouse events raised while the windows are being created
    // and shown find the manager down and are dropped instead of walking half-filled tables.
    m_up = true;
    SetInterfaceUp(true);
}

// Places the host's display inside the main window, at the position from the description. The size
// comes from there too, unless the main window is a bar (style 2 or 3), where it is worked out
// from the screen.
void SkinWindowManager::EmbedDisplay() {
    if (!m_display) return;
    SkinWindow* main = FindWindowById(WIN_MAIN);
    const DisplayRect& d = m_description.display;
    std::int32_t width = d.width;
    std::int32_t height = d.height;
    if (main != nullptr && (main->GetRecord().style == 2 || main->GetRecord().style == 3)) {
        // The bar fills the bottom of the screen; the display takes the area above it.
        const QSize screen = SkinScreenSize();
        width = screen.width();
        // With a screen 1080 high, a bitmap 120 high, a record y of 10 and an offset of 4, the
        // display becomes 1080 - 120 + 10 - 4 = 966 high.
        height = screen.height() - main->BitmapHeight() + main->GetRecord().y - main->OffsetY();
    }
    QWidget* parent = main != nullptr ? main->Widget() : nullptr;
    // Qt hides a widget when its parent is set, so the parent is changed only if it differs, and
    // show() has to come after it. Negative sizes are raised to 0 below.
    if (m_display->parentWidget() != parent) m_display->setParent(parent);
    m_display->setGeometry(d.x, d.y, std::max(width, 0), std::max(height, 0));
    m_display->show();
}

// Drops the controls and the description but keeps the paths, the display, the factory's widgets
// and the living child windows, so that Build can start again from them. Input that arrives from
// here on is ignored, as m_up goes down first.
void SkinWindowManager::Teardown() {
    m_up = false;
    SetInterfaceUp(false);
    // Tells walks in progress that their snapshot is stale: a walk that began at generation 4
    // reads 5 after the callback and returns.
    ++m_generation;
    if (CurrentToolkit().toolTip != nullptr) CurrentToolkit().toolTip->ClearEntries();
    // Moving the lists out leaves null pointers in the vector, so it has to be cleared before
    // anything walks it again.
    for (auto& list : m_dropLists) {
        list->Unregister();
        RetireObject(std::move(list));
    }
    m_dropLists.clear();
    for (auto& table : m_tables) {
        for (auto& control : table) {
            // Out of the registry now, so that the next build's controls are
            // found; freed when the dispatch in progress (if any) returns.
            control->Unregister();
            RetireObject(std::move(control));
        }
        table.clear();
    }
    m_description = SkinDescription();
    // Child windows outlive a skin change. Only entries whose widget has been deleted meanwhile
    // are removed; a QPointer turns null by itself when that happens.
    m_childWindows.erase(std::remove_if(m_childWindows.begin(), m_childWindows.end(),
                                        [](const QPointer<QWidget>& w) { return w.isNull(); }),
                         m_childWindows.end());
}

// Keeps the file name and swaps the folder. Tab rings and images belong to the old skin, so they
// are cleared between the teardown and the build that fills them anew. Unlike LoadUiFile, this
// also builds when no interface is up.
void SkinWindowManager::ChangeSkin(const std::string& folder) {
    Teardown();
    if (CurrentToolkit().tabs != nullptr) CurrentToolkit().tabs->Clear();
    if (CurrentToolkit().images != nullptr) CurrentToolkit().images->Clear();
    m_folder = folder;
    Build(nullptr);
}

// Keeps the folder and swaps the description file. While the interface is down the call does
// nothing, and the new name is not remembered either.
void SkinWindowManager::LoadUiFile(const std::string& fileName) {
    if (!m_up) return;
    Teardown();
    if (CurrentToolkit().tabs != nullptr) CurrentToolkit().tabs->Clear();
    if (CurrentToolkit().images != nullptr) CurrentToolkit().images->Clear();
    m_fileName = fileName;
    Build(nullptr);
}

// A null window stands for all skinned windows and drop-down lists. update() only schedules a
// paint, so repeated calls before the event loop runs are merged into one.
void SkinWindowManager::Repaint(QWidget* window) {
    if (!m_up) return;
    for (const auto& w : Table(Kind::Window)) {
        auto* skinned = static_cast<SkinWindow*>(w.get());
        if (skinned->Widget() != nullptr && (window == nullptr || skinned->Widget() == window)) {
            skinned->Widget()->update();
        }
    }
    for (const auto& list : m_dropLists) {
        if (list->Widget() != nullptr && (window == nullptr || list->Widget() == window))
            list->Widget()->update();
    }
}

// Paints from the back forward: the window's own picture or the list's content, then the controls
// kind by kind in kPaintOrder. Controls whose parent is a list's widget therefore appear over the
// list.
void SkinWindowManager::PaintWindow(QWidget* window, QPainter& painter) {
    if (!m_up) {
        painter.fillRect(window->rect(), Qt::black);
        return;
    }
    bool painted = false;
    for (const auto& w : Table(Kind::Window)) {
        auto* skinned = static_cast<SkinWindow*>(w.get());
        if (skinned->Widget() == window) {
            skinned->Paint(painter);
            painted = true;
        }
    }
    for (const auto& list : m_dropLists) {
        if (list->Widget() == window) {
            list->Draw(painter);
            painted = true;
        }
    }
    // A widget that is neither a window of this skin nor a list still gets a background before its
    // controls are drawn.
    if (!painted) painter.fillRect(window->rect(), Qt::black);
    for (Kind kind : kPaintOrder) {
        for (const auto& control : Table(kind)) {
            if (control->GetParentWindow() == window) control->Paint(painter);
        }
    }
}

// Offers the event in three rounds: the controls of kMouseOrder, then the drop-down lists if no
// control claimed it, then the windows themselves for an unclaimed press or release. The
// generation is compared again before each further object is used, since any handler may have
// rebuilt the skin.
void SkinWindowManager::RouteMouse(QWidget* window, std::int32_t code, std::int32_t x,
                                   std::int32_t y) {
    if (!m_up) return;
    DispatchGuard guard;
    const std::uint64_t generation = m_generation;
    // An open drop-down list that is the foreground window takes the mouse
    // alone: events of other windows are dropped.
    SkinDropList* modal = nullptr;
    for (const auto& list : m_dropLists) {
        if (list->IsEmbedded() || !list->IsVisible() || list->Widget() != m_foreground) continue;
        modal = list.get();
        if (code == kMouseMove) break;
    }
    // Events of the foreground list's own widget go on through the normal rounds.
    if (modal != nullptr && modal->Widget() != window) return;
    bool claimed = false;
    for (Kind kind : kMouseOrder) {
        // A snapshot: a callback may tear the tables down under us. Retired
        // objects stay alive until the guard ends; the walk stops at once.
        std::vector<SkinControl*> snapshot;
        for (const auto& control : Table(kind)) snapshot.push_back(control.get());
        for (SkinControl* control : snapshot) {
            if (generation != m_generation) return;
            if (control->HandleMouse(window, code, x, y)) {
                claimed = true;
                // Ends the walk of this kind only; the kinds after it are still asked. Moves and
                // presses reach each control of a kind even after one has claimed them.
                if (code == kMouseRelease) break;
            }
        }
    }
    if (generation != m_generation) return;
    // Lists come after the controls, so a control lying on a list's widget gets the event before
    // the list does.
    if (!claimed) {
        std::vector<SkinDropList*> lists;
        for (const auto& list : m_dropLists) lists.push_back(list.get());
        for (SkinDropList* list : lists) {
            if (generation != m_generation) return;
            if (list->Mouse(window, code, x, y)) {
                claimed = true;
                if (code == kMouseRelease) break;
            }
        }
    }
    if (generation != m_generation) return;
    // Windows come last, so a press counts as being on a free part only when no control or list
    // wanted it. Moves are not offered to them.
    if (!claimed && (code == kMousePress || code == kMouseRelease)) {
        std::vector<SkinControl*> windows;
        for (const auto& w : Table(Kind::Window)) windows.push_back(w.get());
        for (SkinControl* w : windows) {
            if (generation != m_generation) return;
            w->HandleMouse(window, code, x, y);
        }
    }
    // The cursor choice is 1 when a control or list claimed the move and 0 over free parts of the
    // window.
    if (code == kMouseMove && CurrentToolkit().cursors != nullptr) {
        CurrentToolkit().cursors->Select(window, claimed ? 1 : 0);
    }
}

// Only list boxes react to double clicks, and the first one to accept ends the walk.
void SkinWindowManager::RouteDoubleClick(QWidget* window, std::int32_t x, std::int32_t y) {
    if (!m_up) return;
    DispatchGuard guard;
    const std::uint64_t generation = m_generation;
    std::vector<SkinControl*> snapshot;
    for (const auto& control : Table(Kind::ListBox)) snapshot.push_back(control.get());
    for (SkinControl* control : snapshot) {
        if (generation != m_generation) return;
        if (static_cast<SkinListBox*>(control)->ListDoubleClick(window, x, y)) return;
    }
}

// Works out from the visible lists who should get the key, offers it to the controls that handle
// keys, and passes it to the tab order last. A key from a child window is treated as typed in the
// main window, unless a drop-down list is open.
void SkinWindowManager::RouteKey(QWidget* window, std::int32_t virtualKey) {
    if (!m_up) return;
    DispatchGuard guard;
    // Visible lists: the embedded list of a list box hands its keys to the
    // list box's window; an open drop-down list keeps all keys but Enter and Esc.
    bool openList = false;
    QWidget* listBoxWindow = nullptr;
    for (const auto& list : m_dropLists) {
        if (!list->IsVisible()) continue;
        // A visible list whose owner is not a list box, or cannot be found, counts as an open
        // drop-down.
        SkinControl* owner = FindControl(list->OwnerId());
        if (owner != nullptr && owner->GetKind() == Kind::ListBox) {
            if (list->Widget() == window) listBoxWindow = owner->GetParentWindow();
            continue;
        }
        openList = true;
        break;
    }
    // A key typed in a child window belongs to WIN_MAIN.
    if (!openList && listBoxWindow == nullptr && IsChildWindow(window)) window = MainWindow();
    const std::uint64_t generation = m_generation;
    // There is no claim here: each control of these kinds sees the key, along with the window it
    // was typed in.
    for (Kind kind : {Kind::EditBox, Kind::ComboBox, Kind::ListBox, Kind::Progress}) {
        std::vector<SkinControl*> snapshot;
        for (const auto& control : Table(kind)) snapshot.push_back(control.get());
        for (SkinControl* control : snapshot) {
            if (generation != m_generation) return;
            control->Key(window, virtualKey);
        }
    }
    if (generation != m_generation) return;
    TabOrderManager* tabs = CurrentToolkit().tabs;
    if (tabs == nullptr) return;
    // Tab pressed in a list box's embedded list goes to the tab order under the list box's window,
    // while Enter goes there under the list's own widget. With a drop-down open, an arrow key has
    // reached the controls above but stops here.
    if (listBoxWindow != nullptr && virtualKey != kKeyEnter) {
        tabs->Key(listBoxWindow, virtualKey);
    } else if (openList) {
        if (virtualKey == kKeyEnter || virtualKey == kKeyEsc) tabs->Key(window, virtualKey);
    } else {
        tabs->Key(window, virtualKey);
    }
}

// Text goes to edit boxes only. As in RouteKey, a child window's input is redirected to the main
// window.
void SkinWindowManager::RouteChar(QWidget* window, const QString& text) {
    if (!m_up) return;
    DispatchGuard guard;
    if (IsChildWindow(window)) window = MainWindow();
    const std::uint64_t generation = m_generation;
    std::vector<SkinControl*> snapshot;
    for (const auto& control : Table(Kind::EditBox)) snapshot.push_back(control.get());
    for (SkinControl* control : snapshot) {
        if (generation != m_generation) return;
        control->Char(window, text);
    }
}

// The key goes first, the text it types second. If handling the key rebuilt the skin, the
// generation differs and the text is dropped, so it does not land in an edit box of the new skin.
// A key without a virtual-key number still delivers its text.
void SkinWindowManager::RouteKeyEvent(QWidget* window, int qtKey, const QString& text) {
    const std::int32_t vk = VirtualKeyFromQt(qtKey);
    const std::uint64_t generation = m_generation;
    if (vk != 0) RouteKey(window, vk);
    if (!text.isEmpty() && generation == m_generation) RouteChar(window, text);
}

// Acts as if the key had been pressed in the first visible list, embedded ones included, or in the
// main window if none is visible. It sends no text, so edit boxes receive the key but no
// character.
void SkinWindowManager::SendKey(std::int32_t virtualKey) {
    QWidget* window = MainWindow();
    for (const auto& list : m_dropLists) {
        if (list->IsVisible()) {
            window = list->Widget();
            break;
        }
    }
    if (window != nullptr) RouteKey(window, virtualKey);
}

// Ticks each edit box, whichever window it is in, then reports whether one in this window has the
// focus. The widget's caret clock relies on that answer to know when to stop.
bool SkinWindowManager::Tick(QWidget* window) {
    if (!m_up) return false;
    bool focused = false;
    for (const auto& control : Table(Kind::EditBox)) {
        control->Tick(window);
        focused = focused || (control->GetParentWindow() == window && control->HasFocus());
    }
    return focused;
}

// Takes ownership of a part that a control makes for itself. Only the text style of edit boxes is
// set here; parent, id and the rest must already be in place, because the part does not pass
// through CreateKind.
void SkinWindowManager::AddPart(Kind kind, std::unique_ptr<SkinControl> control) {
    if (control == nullptr) return;
    if (kind == Kind::EditBox) control->SetTextStyle(m_description.ctrlText);
    m_tables[static_cast<int>(kind)].push_back(std::move(control));
}

SkinDropList* SkinWindowManager::AddDropList(std::unique_ptr<SkinDropList> list,
                                             QWidget* embeddedIn) {
    // The list gets its widget before it joins m_dropLists, so the loops over that vector do not
    // meet a list still without one. The returned pointer does not own the list and is good until
    // Teardown retires it.
    list->CreateWindow(this, m_description.menu, embeddedIn);
    m_dropLists.push_back(std::move(list));
    return m_dropLists.back().get();
}

// Searches the tables in the numeric order of the kinds and returns the first match, windows
// included. Drop-down lists are not in the tables; FindDropList looks them up. An id of 0 means no
// control.
SkinControl* SkinWindowManager::FindControl(std::int32_t id) const {
    if (id == 0) return nullptr;
    for (const auto& table : m_tables) {
        for (const auto& control : table) {
            if (control->GetId() == id) return control.get();
        }
    }
    return nullptr;
}

SkinDropList* SkinWindowManager::FindDropList(std::int32_t id) const {
    for (const auto& list : m_dropLists) {
        if (list->GetId() == id) return list.get();
    }
    return nullptr;
}

// Reports moves of skinned windows only; a drop-down list's widget is not found by
// FindWindowByWidget and stays silent.
void SkinWindowManager::WindowPositionChanged(QWidget* window) {
    if (!m_up || FindWindowByWidget(window) == nullptr) return;
    if (CurrentToolkit().router != nullptr) {
        CurrentToolkit().router->Deliver(SkinEvent{window, 0, kEventWindowPos, 0});
    }
}

SkinWindow* SkinWindowManager::FindWindowByWidget(const QWidget* widget) const {
    for (const auto& w : Table(Kind::Window)) {
        auto* skinned = static_cast<SkinWindow*>(w.get());
        if (skinned->Widget() == widget) return skinned;
    }
    return nullptr;
}

// An id of 0 is turned away first because records use the field for their parent, and 0 must not
// pick a window by chance.
SkinWindow* SkinWindowManager::FindWindowById(std::int32_t id) const {
    if (id == 0) return nullptr;
    for (const auto& w : Table(Kind::Window)) {
        if (w->GetId() == id) return static_cast<SkinWindow*>(w.get());
    }
    return nullptr;
}

QWidget* SkinWindowManager::MainWindow() const {
    SkinWindow* main = FindWindowById(WIN_MAIN);
    return main != nullptr ? main->Widget() : nullptr;
}

QWidget* SkinWindowManager::WindowById(std::int32_t id) const {
    SkinWindow* window = FindWindowById(id);
    return window != nullptr ? window->Widget() : nullptr;
}

// Takes edges, not sizes: left 10 and right 110 give a width of 100. Equal edges are allowed and
// give an empty window, reversed ones are refused. The main window's widget owns the child through
// Qt's parent link, while m_childWindows only watches it.
QWidget* SkinWindowManager::CreateChildWindow(std::int32_t left, std::int32_t top,
                                              std::int32_t right, std::int32_t bottom) {
    QWidget* main = MainWindow();
    if (main == nullptr || right < left || bottom < top) return nullptr;
    auto* child = new QWidget(main);
    // The counter is not reset by Teardown, so object names do not repeat after a skin change.
    child->setObjectName(QStringLiteral("_MChildWin%1").arg(m_childCount++));
    QPalette palette = child->palette();
    palette.setColor(QPalette::Window, QColor(200, 200, 200));
    child->setPalette(palette);
    // Without this Qt would not fill the child with the palette colour set above.
    child->setAutoFillBackground(true);
    child->setGeometry(left, top, right - left, bottom - top);
    // Lets the child take the keyboard focus by click or Tab; without focus no key presses would
    // arrive for the filter to pass on.
    child->setFocusPolicy(Qt::StrongFocus);
    child->installEventFilter(m_childKeyFilter.get());
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    child->show();
    m_childWindows.emplace_back(child);
    return child;
}

bool SkinWindowManager::IsChildWindow(const QWidget* window) const {
    for (const auto& child : m_childWindows) {
        if (child.data() == window) return true;
    }
    return false;
}

// Pointers travel as integers in the two arguments, and their place depends on the code: kBuild
// and kSetDisplayWindow read the widget from p1, kRepaint from p2.
MsgArg SkinWindowManager::OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) {
    switch (code) {
        case kBuild:
            Build(reinterpret_cast<QWidget*>(p1));
            return 0;
        case kTeardown:
            Teardown();
            return 0;
        case kRepaint:
            Repaint(reinterpret_cast<QWidget*>(p2));
            return 0;
        case kGetSkinFolder:
            // Points into m_folder itself, so the text is valid only until the folder is changed
            // or the manager is destroyed; a caller that needs it longer must copy it.
            return reinterpret_cast<MsgArg>(m_folder.c_str());
        case kGetMainWindow:
            return reinterpret_cast<MsgArg>(MainWindow());
        case kIsUiVisible:
            return m_up && MainWindow() != nullptr && MainWindow()->isVisible() ? 1 : 0;
        case kSetDisplayWindow:
            // Only remembers the widget; it is parented, sized and shown by the next Build.
            m_display = reinterpret_cast<QWidget*>(p1);
            return 0;
        case kSendKey:
            // Only the low byte is the key: 0x10D is sent as 0x0D.
            SendKey(static_cast<std::int32_t>(p1 & 0xFF));
            return 0;
        case kRedrawControl: {
            // Looks in the control tables only, and an unknown id is ignored. The control gets
            // kRepaint and decides for itself what to redraw.
            SkinControl* control = FindControl(static_cast<std::int32_t>(p1));
            if (control != nullptr) control->OnMessage(kRepaint, 0, 0);
            return 0;
        }
        default:
            return 0;
    }
}

}  // namespace skin
