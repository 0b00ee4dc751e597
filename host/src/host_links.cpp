/*
 * Connects the host to a library through the dispatcher function that library hands over, and
 * builds some playback and background window steps on those connections. Bind obtains the
 * dispatcher, Send calls it, Route packs a hub message into a record and passes it through Send,
 * and Unbind drops it. The hostui functions keep no state: they ask the skin through Send, steer
 * the hub's agents through Route and hand new state back to the caller.
 */
#include "host/host_links.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include "host/host_windows.h"
#include "hub/messages.h"
#include "hub/messages_skin.h"
#include "platform/dynlib.h"
#include "skin/control_ids.h"
#include "skin/records.h"

OutletLink::OutletLink() = default;
OutletLink::~OutletLink() = default;

// The library counts as bound only if MsgOutlet exists, returns the very outlet record it was
// given and has filled in a dispatcher.
bool OutletLink::Bind(std::unique_ptr<platform::DynamicLibrary> library, MsgFn hostCallback) {
    m_library = std::move(library);
    m_outlet = OutletRecord{};
    m_callback = OutletCallbackRecord{};
    m_callback.callback = hostCallback;
    auto msgOutlet = m_library ? m_library->Function<MsgOutletFn>("MsgOutlet") : nullptr;
    const bool bound = msgOutlet != nullptr && msgOutlet(&m_outlet, &m_callback) == &m_outlet &&
                       m_outlet.dispatcher != nullptr;
    // A refused outlet may still hold a dispatcher; clearing it makes Send answer 0 instead of
    // calling it.
    if (!bound) m_outlet.dispatcher = nullptr;
    return bound;
}

void OutletLink::BindDispatcher(MsgFn dispatcher) {
    m_outlet = OutletRecord{};
    m_outlet.dispatcher = dispatcher;
}

MsgArg OutletLink::Send(std::int32_t message, MsgArg p1, MsgArg p2) const {
    MsgFn dispatch = m_outlet.dispatcher;
    return dispatch != nullptr ? dispatch(message, p1, p2) : 0;
}

MsgArg OutletLink::Route(std::int32_t category, std::int32_t message, MsgArg p1, MsgArg p2) const {
    // The record lives on this stack frame, so its address is good only until Send returns.
    RouteRecord record{category, message, p1, p2};
    return Send(HUB_MSG_ROUTE, reinterpret_cast<MsgArg>(&record));
}

void OutletLink::Unbind() {
    // The dispatcher goes before the library, so no pointer into unloaded code stays behind.
    m_outlet = OutletRecord{};
    m_callback = OutletCallbackRecord{};
    m_library.reset();
}

namespace hostui {

QWidget* SkinMainWindow(const OutletLink& skin) {
    // An unbound skin answers 0, which becomes a null pointer here; callers test for it.
    return reinterpret_cast<QWidget*>(skin.Send(SKIN_MSG_GET_MAIN_WINDOW));
}

void EnableSkinMainWindow(const OutletLink& skin, bool enable) {
    if (QWidget* main = SkinMainWindow(skin)) {
        main->setEnabled(enable);
        if (enable) main->activateWindow();
    }
}

// Each call moves the marker state on by one, in the cycle -1, 0, 1, -1, and returns it for the
// caller to pass in next time.
std::int32_t PlaceSegmentMarkers(const OutletLink& skin, const OutletLink& hub,
                                 std::int32_t markerState) {
    ++markerState;
    auto rectOf = [&skin](std::int32_t id) {
        const auto* rect = reinterpret_cast<const SkinRect*>(skin.Send(SKIN_MSG_GET_RECT, id));
        // Copied at once, so the values stay put while further messages go to the skin; a missing
        // control counts as all zeros.
        return rect != nullptr ? *rect : SkinRect{};
    };
    auto move = [&skin](std::int32_t id, std::int32_t x, std::int32_t y) {
        SkinPoint point{x, y};
        skin.Send(SKIN_MSG_MOVE_CONTROL, id, reinterpret_cast<MsgArg>(&point));
    };
    auto thumbX = [&skin] {
        const auto* point =
            reinterpret_cast<const SkinPoint*>(skin.Send(SKIN_MSG_GET_THUMB_POS, SD_SLIDER));
        return point != nullptr ? point->x : 0;
    };
    skin.Send(SKIN_MSG_SHOW_CONTROL, PIC_PICTURE0, 0);
    skin.Send(SKIN_MSG_SHOW_CONTROL, PIC_PICTURE1, 0);
    if (markerState == 0) {
        const SkinRect begin = rectOf(PIC_PICTURE0), end = rectOf(PIC_PICTURE1);
        const SkinRect slider = rectOf(SD_SLIDER);
        move(PIC_PICTURE0, thumbX(), begin.y);
        // The end marker is centred on the slider's right edge: with x 100, width 400 and a marker
        // 20 wide it lands at 490. It stays hidden until state 1.
        move(PIC_PICTURE1, slider.x + slider.width - end.width / 2, end.y);
        skin.Send(SKIN_MSG_SHOW_CONTROL, PIC_PICTURE0, 1);
    } else if (markerState == 1) {
        move(PIC_PICTURE1, thumbX(), rectOf(PIC_PICTURE1).y);
        skin.Send(SKIN_MSG_SHOW_CONTROL, PIC_PICTURE0, 1);
        skin.Send(SKIN_MSG_SHOW_CONTROL, PIC_PICTURE1, 1);
    } else {
        // State 1 came in as 1 and was raised to 2: both markers stay hidden and the cycle starts
        // over.
        markerState = -1;
    }
    // The playback agent gets 2 where the caller gets -1.
    hub.Route(OID_PLAYBACK_AGENT, OBJ_MSG_SET_SEGMENT, markerState < 0 ? 2 : markerState);
    return markerState;
}

void OpenSectionDialog(const OutletLink& hub) {
    hub.Route(OID_PLAYBACK_AGENT, OBJ_MSG_STOP_ALL);
    // Playback is already stopped here; with a result other than 1 or 2 it stays so.
    const MsgArg result = hub.Route(OID_PLAYBACK_AGENT, OBJ_MSG_OPEN_SECTION_DIALOG);
    if (result == 2) {
        hub.Route(OID_PLAYBACK_AGENT, OBJ_MSG_PAUSE);
        hub.Route(OID_PLAYBACK_AGENT, OBJ_MSG_REFRESH_PLAYBACK);
        hub.Route(OID_PLAYBACK_AGENT, OBJ_MSG_PAUSE);
    } else if (result == 1) {
        hub.Route(OID_DISPLAY_AGENT, OBJ_MSG_CLEAR_OSD);
        hub.Route(OID_PLAYBACK_AGENT, OBJ_MSG_PLAY);
    }
}

void ShowBackground(ToolWindow* background, const OutletLink& skin, bool stayOnTop) {
    if (background == nullptr) return;
    QPixmap picture;
    if (QWidget* main = SkinMainWindow(skin)) picture = main->grab();
    QRect screen(0, 0, 640, 480);
    if (QScreen* primary = QGuiApplication::primaryScreen()) screen = primary->geometry();
    // Set before show(), because changing a window flag hides a visible window. Passing false
    // leaves an earlier flag in place.
    if (stayOnTop) background->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    background->setGeometry(screen);
    background->SetPicture(picture);
    background->show();
}

}  // namespace hostui
