// PX_Canvas: the display module. The hub's display agent drives it with the
// numbered messages below; each message number maps to one named handler.

#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "display_context.h"
#include "foundation/export.h"
#include "hub/display_records.h"
#include "hub/messages.h"
#include "hub/outlet.h"

namespace canvas {
namespace {

const OutletCallbackRecord* g_hub = nullptr;
std::unique_ptr<DisplayContext> g_context;

QPoint PointOf(MsgArg packed) {
    return QPoint(static_cast<int>(packed & 0xFFFF), static_cast<int>((packed >> 16) & 0xFFFF));
}

std::int32_t Channel(MsgArg value) {
    return static_cast<std::int32_t>(value);
}

using Handler = MsgArg (*)(DisplayContext& context, MsgArg p1, MsgArg p2);

MsgArg Init(MsgArg p1, MsgArg p2) {
    g_context.reset();
    // Widgets need the program's widget application object.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        std::fputs("Display: no widget application, nothing is shown\n", stderr);
        return -1;
    }
    g_context = std::make_unique<DisplayContext>(reinterpret_cast<QWidget*>(p1),
                                                 static_cast<std::int32_t>(p2), g_hub);
    return 0;
}

MsgArg Exit() {
    g_context.reset();
    return 0;
}

MsgArg DrawFrame(DisplayContext& c, MsgArg p1, MsgArg p2) {
    c.DrawFrame(Channel(p1), reinterpret_cast<const VideoFrame*>(p2));
    return 0;
}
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
MsgArg MouseDown(DisplayContext& c, MsgArg, MsgArg p2) {
    c.MouseDown(PointOf(p2), 0);
    return 0;
}
MsgArg MouseUp(DisplayContext& c, MsgArg, MsgArg p2) {
    c.MouseUp(PointOf(p2), 0);
    return 0;
}
MsgArg MouseMove(DisplayContext& c, MsgArg, MsgArg p2) {
    c.MouseMove(PointOf(p2), 0);
    return 0;
}
MsgArg SetDisplayMode(DisplayContext& c, MsgArg p1, MsgArg) {
    c.SetDisplayMode(static_cast<std::int32_t>(p1));
    c.SetLayoutMessage(-1, true);
    return 0;
}
MsgArg ClearMotionIcons(DisplayContext& c, MsgArg, MsgArg) {
    c.ClearMotionIcons();
    return 0;
}
MsgArg IsChannelShown(DisplayContext& c, MsgArg p1, MsgArg) {
    return c.IsChannelShown(Channel(p1)) ? 1 : 0;
}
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
MsgArg SetOsdText(DisplayContext& c, MsgArg p1, MsgArg p2) {
    c.SetOsdText(Channel(p1), reinterpret_cast<const OsdTextSlot*>(p2));
    return 0;
}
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
MsgArg ShowBlankFrame(DisplayContext& c, MsgArg p1, MsgArg) {
    c.ShowBlankFrame(static_cast<std::int32_t>(p1));
    return 0;
}

struct Entry {
    std::int32_t message;
    Handler handler;
};

// clang-format off
constexpr Entry kHandlers[] = {
    {PX_MSG_DRAW_FRAME, DrawFrame},
    {PX_MSG_SET_LAYOUT, SetLayout},
    {PX_MSG_REDRAW, Redraw},
    {PX_MSG_FULL_SCREEN_EXITED, Redraw},
    {PX_MSG_SET_MOTION_ICON, SetMotionIcon},
    {PX_MSG_SET_RECORD_ICON, SetRecordIcon},
    {PX_MSG_SET_FIRST_CHANNEL, SetFirstChannel},
    {PX_MSG_GET_FIRST_CHANNEL, GetFirstChannel},
    {PX_MSG_SET_FULL_SCREEN, SetFullScreen},
    {PX_MSG_GET_LAYOUT, GetLayout},
    {PX_MSG_MOUSE_DOWN, MouseDown},
    {PX_MSG_MOUSE_UP, MouseUp},
    {PX_MSG_MOUSE_MOVE, MouseMove},
    {PX_MSG_SET_DISPLAY_MODE, SetDisplayMode},
    {PX_MSG_CLEAR_MOTION_ICONS, ClearMotionIcons},
    {10021, GetFirstChannel},
    {PX_MSG_IS_CHANNEL_SHOWN, IsChannelShown},
    {PX_MSG_GET_DISPLAY_WINDOW, GetDisplayWindow},
    {PX_MSG_SHOW, Show},
    {PX_MSG_SET_OSD_FLAGS, SetOsdFlags},
    {PX_MSG_SET_OSD_TEXT, SetOsdText},
    {PX_MSG_ADD_OSD_TEXT, AddOsdText},
    {PX_MSG_CLEAR_OSD, ClearOsd},
    {PX_MSG_SET_OSD_FONT, SetOsdFont},
    {PX_MSG_SET_MESSAGE_LINES, SetMessageLines},
    {PX_MSG_SET_PRESENT_EVERY_FRAME, SetPresentEveryFrame},
    {PX_MSG_REDRAW_PANE, RedrawPane},
    {PX_MSG_TEST_SCAN_LINE, TestScanLine},
    {PX_MSG_SET_SCAN_LINE_SYNC, SetScanLineSync},
    {PX_MSG_SHOW_BLANK_FRAME, ShowBlankFrame},
};
// clang-format on

MsgArg Dispatch(std::int32_t message, MsgArg p1, MsgArg p2) noexcept {
    try {
        if (message == PX_MSG_INIT) return Init(p1, p2);
        if (message == PX_MSG_EXIT) return Exit();
        if (!g_context) return 0;
        const auto* end = std::end(kHandlers);
        const auto* found = std::find_if(
            std::begin(kHandlers), end, [message](const Entry& e) { return e.message == message; });
        return found == end ? 0 : found->handler(*g_context, p1, p2);
    } catch (...) {
        return 0;
    }
}

}  // namespace
}  // namespace canvas

MOVARA_EXPORT OutletRecord* MsgOutlet(OutletRecord* first, OutletCallbackRecord* second) {
    if (first == nullptr) return nullptr;
    first->dispatcher = canvas::Dispatch;
    canvas::g_hub = second;
    return first;
}
