// PX_Canvas: the display module. The hub's display agent drives it with the
// numbered messages below; each message number maps to one named handler.

#include <QApplication>
#include <QWidget>
#include <cstdio>
#include <memory>

#include "display_context.h"
#include "foundation/export.h"
#include "foundation/message_table.h"
#include "hub/display_records.h"
#include "hub/messages.h"
#include "hub/outlet.h"

namespace canvas {
namespace {

// Stored by MsgOutlet and handed to the context when Init makes it, so a record set later does not
// reach a context that already exists. It is borrowed, never freed here.
const OutletCallbackRecord* g_hub = nullptr;
// Null before Init, after Exit and after an Init that failed; IsUp reports this to the message
// table.
std::unique_ptr<DisplayContext> g_context;

// x is in the low 16 bits and y in the next 16: 0x00780050 gives (80, 120). Both are taken as
// unsigned, so 0xFFFF becomes 65535, not -1.
QPoint PointOf(MsgArg packed) {
    return QPoint(static_cast<int>(packed & 0xFFFF), static_cast<int>((packed >> 16) & 0xFFFF));
}

// Narrows to 32 bits without a range check; DisplayContext::DrawFrame, for one, ignores numbers
// outside 0 to 15.
std::int32_t Channel(MsgArg value) {
    return static_cast<std::int32_t>(value);
}

MsgArg Init(MsgArg p1, MsgArg p2) {
    // The old context goes first, so two never exist at once, and a failure below leaves the
    // module down instead of running with the old window.
    g_context.reset();
    // Widgets need the program's widget application object.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        std::fputs("Display: no widget application, nothing is shown\n", stderr);
        return foundation::kInitFailed;
    }
    // p1 is the parent widget, or 0 for a window of its own; p2 is the picture format, where a
    // value outside 0 to 3 falls back to RGB32.
    g_context = std::make_unique<DisplayContext>(reinterpret_cast<QWidget*>(p1),
                                                 static_cast<std::int32_t>(p2), g_hub);
    return 0;
}

// Does no harm without a context. It destroys a widget, which Qt allows on the widget's own thread
// only.
MsgArg Exit(MsgArg, MsgArg) {
    g_context.reset();
    return 0;
}

// The reply is 0 even when the picture is dropped, so the sender cannot tell from it whether
// anything was drawn.
MsgArg DrawFrame(DisplayContext& c, MsgArg p1, MsgArg p2) {
    c.DrawFrame(Channel(p1), reinterpret_cast<const VideoFrame*>(p2));
    return 0;
}
MsgArg DrawPlanarFrame(DisplayContext& c, MsgArg p1, MsgArg p2) {
    c.DrawPlanarFrame(Channel(p1), reinterpret_cast<const PlanarVideoFrame*>(p2));
    return 0;
}
// A nonzero p2 also forgets the layout that a click on an enlarged pane would return to.
MsgArg SetLayout(DisplayContext& c, MsgArg p1, MsgArg p2) {
    c.SetLayoutMessage(static_cast<std::int32_t>(p1), p2 != 0);
    c.Redraw();
    return 0;
}
MsgArg Redraw(DisplayContext& c, MsgArg, MsgArg) {
    c.Redraw();
    return 0;
}
MsgArg SetMotionIcon(DisplayContext& c, MsgArg p1, MsgArg p2) {
    c.SetMotionIcon(Channel(p1), p2 != 0);
    return 0;
}
MsgArg SetRecordIcon(DisplayContext& c, MsgArg p1, MsgArg p2) {
    c.SetRecordIcon(Channel(p1), p2 != 0);
    return 0;
}
MsgArg SetFirstChannel(DisplayContext& c, MsgArg p1, MsgArg) {
    c.SetFirstChannelMessage(Channel(p1));
    return 0;
}
MsgArg GetFirstChannel(DisplayContext& c, MsgArg, MsgArg) {
    return c.FirstChannel();
}
MsgArg SetFullScreen(DisplayContext& c, MsgArg p1, MsgArg) {
    c.SetFullScreen(p1 != 0);
    return 0;
}
MsgArg GetLayout(DisplayContext& c, MsgArg, MsgArg) {
    return c.LayoutType();
}
// The keys are passed as 0, so a press sent by message can enlarge a pane or restore the layout,
// but cannot begin a zoom selection.
MsgArg MouseDown(DisplayContext& c, MsgArg, MsgArg p2) {
    c.MouseDown(PointOf(p2), 0);
    return 0;
}
// Without keys this applies no zoom; it just ends a selection in progress.
MsgArg MouseUp(DisplayContext& c, MsgArg, MsgArg p2) {
    c.MouseUp(PointOf(p2), 0);
    return 0;
}
MsgArg MouseMove(DisplayContext& c, MsgArg, MsgArg p2) {
    c.MouseMove(PointOf(p2), 0);
    return 0;
}
// The layout is set again with its type kept and reset on, because zoom rectangles are held in
// pane pixels and would be wrong at the new size.
MsgArg SetDisplayMode(DisplayContext& c, MsgArg p1, MsgArg) {
    c.SetDisplayMode(static_cast<std::int32_t>(p1));
    c.SetLayoutMessage(LAYOUT_KEEP, true);
    return 0;
}
MsgArg ClearMotionIcons(DisplayContext& c, MsgArg, MsgArg) {
    c.ClearMotionIcons();
    return 0;
}
MsgArg IsChannelShown(DisplayContext& c, MsgArg p1, MsgArg) {
    return c.IsChannelShown(Channel(p1)) ? 1 : 0;
}
// The context keeps ownership of the widget; the pointer is good until the next Init or Exit at
// the latest.
MsgArg GetDisplayWindow(DisplayContext& c, MsgArg, MsgArg) {
    return reinterpret_cast<MsgArg>(c.Window());
}
MsgArg Show(DisplayContext& c, MsgArg p1, MsgArg) {
    c.Show(p1 != 0);
    return 0;
}
MsgArg SetOsdFlags(DisplayContext& c, MsgArg p1, MsgArg p2) {
    c.SetOsdFlags(static_cast<std::uint32_t>(p1), p2 != 0);
    return 0;
}
// SetOsdText reports a refused slot or channel, but that result is not passed on; the reply is 0
// either way.
MsgArg SetOsdText(DisplayContext& c, MsgArg p1, MsgArg p2) {
    c.SetOsdText(Channel(p1), reinterpret_cast<const OsdTextSlot*>(p2));
    return 0;
}
// Replies with the index of the slot taken, or -1 when there is no free slot, no record or no pane
// for the channel.
MsgArg AddOsdText(DisplayContext& c, MsgArg p1, MsgArg p2) {
    return c.AddOsdText(Channel(p1), reinterpret_cast<const OsdTextSlot*>(p2));
}
MsgArg ClearOsd(DisplayContext& c, MsgArg, MsgArg) {
    c.ClearOsd();
    return 0;
}
MsgArg SetOsdFont(DisplayContext& c, MsgArg p1, MsgArg) {
    c.SetOsdFont(static_cast<std::int32_t>(p1));
    return 0;
}
// p1 must point to two items in a row. They are copied, so the sender may release them afterwards.
MsgArg SetMessageLines(DisplayContext& c, MsgArg p1, MsgArg) {
    c.SetMessageLines(reinterpret_cast<const OsdTextItem*>(p1));
    return 0;
}
MsgArg SetPresentEveryFrame(DisplayContext& c, MsgArg p1, MsgArg) {
    c.SetPresentEveryFrame(p1 != 0);
    return 0;
}
MsgArg RedrawPane(DisplayContext& c, MsgArg p1, MsgArg) {
    c.RedrawPane(Channel(p1));
    return 0;
}
MsgArg TestScanLine(DisplayContext& c, MsgArg, MsgArg) {
    return c.TestScanLine();
}
MsgArg SetScanLineSync(DisplayContext& c, MsgArg p1, MsgArg) {
    c.SetScanLineSync(p1 != 0);
    return 0;
}
// 1 draws a black picture on channel 0, 0 asks for a repaint, and other values do nothing.
MsgArg ShowBlankFrame(DisplayContext& c, MsgArg p1, MsgArg) {
    c.ShowBlankFrame(static_cast<std::int32_t>(p1));
    return 0;
}

bool IsUp() {
    return g_context != nullptr;
}

// The context's handlers, bound to the one context (the table runs them only
// while it exists).
template <MsgArg (*Method)(DisplayContext&, MsgArg, MsgArg)>
MsgArg OnContext(MsgArg p1, MsgArg p2) {
    // Method is a template argument, so each instance is a plain two-argument function whose
    // address the constexpr table can hold.
    return Method(*g_context, p1, p2);
}

// clang-format off
constexpr foundation::MessageHandler kHandlers[] = {
    {PX_MSG_INIT, "Init", Init, foundation::kInitFailed},
    {PX_MSG_EXIT, "Exit", Exit, 0, true},
    {PX_MSG_DRAW_FRAME, "DrawFrame", OnContext<DrawFrame>},
    {PX_MSG_SET_LAYOUT, "SetLayout", OnContext<SetLayout>},
    {PX_MSG_REDRAW, "Redraw", OnContext<Redraw>},
    {PX_MSG_FULL_SCREEN_EXITED, "Redraw", OnContext<Redraw>},
    {PX_MSG_SET_MOTION_ICON, "SetMotionIcon", OnContext<SetMotionIcon>},
    {PX_MSG_SET_RECORD_ICON, "SetRecordIcon", OnContext<SetRecordIcon>},
    {PX_MSG_SET_FIRST_CHANNEL, "SetFirstChannel", OnContext<SetFirstChannel>},
    {PX_MSG_GET_FIRST_CHANNEL, "GetFirstChannel", OnContext<GetFirstChannel>},
    {PX_MSG_SET_FULL_SCREEN, "SetFullScreen", OnContext<SetFullScreen>},
    {PX_MSG_GET_LAYOUT, "GetLayout", OnContext<GetLayout>},
    {PX_MSG_MOUSE_DOWN, "MouseDown", OnContext<MouseDown>},
    {PX_MSG_MOUSE_UP, "MouseUp", OnContext<MouseUp>},
    {PX_MSG_MOUSE_MOVE, "MouseMove", OnContext<MouseMove>},
    {PX_MSG_SET_DISPLAY_MODE, "SetDisplayMode", OnContext<SetDisplayMode>},
    {PX_MSG_CLEAR_MOTION_ICONS, "ClearMotionIcons", OnContext<ClearMotionIcons>},
    {PX_MSG_GET_FIRST_CHANNEL_AGAIN, "GetFirstChannel", OnContext<GetFirstChannel>},
    {PX_MSG_IS_CHANNEL_SHOWN, "IsChannelShown", OnContext<IsChannelShown>},
    {PX_MSG_GET_DISPLAY_WINDOW, "GetDisplayWindow", OnContext<GetDisplayWindow>},
    {PX_MSG_SHOW, "Show", OnContext<Show>},
    {PX_MSG_SET_OSD_FLAGS, "SetOsdFlags", OnContext<SetOsdFlags>},
    {PX_MSG_SET_OSD_TEXT, "SetOsdText", OnContext<SetOsdText>},
    {PX_MSG_ADD_OSD_TEXT, "AddOsdText", OnContext<AddOsdText>},
    {PX_MSG_CLEAR_OSD, "ClearOsd", OnContext<ClearOsd>},
    {PX_MSG_SET_OSD_FONT, "SetOsdFont", OnContext<SetOsdFont>},
    {PX_MSG_SET_MESSAGE_LINES, "SetMessageLines", OnContext<SetMessageLines>},
    {PX_MSG_SET_PRESENT_EVERY_FRAME, "SetPresentEveryFrame", OnContext<SetPresentEveryFrame>},
    {PX_MSG_REDRAW_PANE, "RedrawPane", OnContext<RedrawPane>},
    {PX_MSG_TEST_SCAN_LINE, "TestScanLine", OnContext<TestScanLine>},
    {PX_MSG_SET_SCAN_LINE_SYNC, "SetScanLineSync", OnContext<SetScanLineSync>},
    {PX_MSG_SHOW_BLANK_FRAME, "ShowBlankFrame", OnContext<ShowBlankFrame>},
    {PX_MSG_DRAW_PLANAR_FRAME, "DrawPlanarFrame", OnContext<DrawPlanarFrame>},
};
// clang-format on

constexpr foundation::MessageTable kTable{"PX_Canvas", kHandlers, PX_MSG_INIT, IsUp};

// Being noexcept, it would end the program if an exception got this far, rather than let it cross
// into the hub.
MsgArg Dispatch(std::int32_t message, MsgArg p1, MsgArg p2) noexcept {
    return kTable.Dispatch(message, p1, p2);
}

}  // namespace
}  // namespace canvas

// The module's entry point, to be called before the Init message: the context asks the hub for the
// big pane's channel while it is being constructed. With a null first record nothing is stored.
// The second record is kept by address and must outlive the context.
MOVARA_EXPORT OutletRecord* MsgOutlet(OutletRecord* first, OutletCallbackRecord* second) {
    if (first == nullptr) return nullptr;
    first->dispatcher = canvas::Dispatch;
    canvas::g_hub = second;
    return first;
}
