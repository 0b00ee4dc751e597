#pragma once
// What the recorder's host program and the remote viewer share: the binding
// of the skin toolkit and the hub through their MsgOutlet, the sending to
// them, and the actions both take on the skin's main window, the playback
// segment markers, the section dialog and the background picture.

#include <cstdint>
#include <memory>

#include "foundation/msg_arg.h"
#include "hub/outlet.h"

class QWidget;
class ToolWindow;
namespace platform {
class DynamicLibrary;
}

// One library bound through its MsgOutlet. The records stay where they are
// for the binding's life: the library keeps their addresses.
class OutletLink {
public:
    OutletLink();
    ~OutletLink();
    OutletLink(const OutletLink&) = delete;
    OutletLink& operator=(const OutletLink&) = delete;

    // Keeps the library and binds it with the host's callback; false, with
    // nothing to send to, when there is no library, no MsgOutlet or a refusal.
    bool Bind(std::unique_ptr<platform::DynamicLibrary> library, MsgFn hostCallback);
    // A dispatcher without a library (the tests' stand-ins).
    void BindDispatcher(MsgFn dispatcher);
    bool IsBound() const { return m_outlet.dispatcher != nullptr; }
    // The library's answer; 0 while nothing is bound.
    MsgArg Send(std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0) const;
    // A request to a module's agent through the hub (HUB_MSG_ROUTE).
    MsgArg Route(std::int32_t category, std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0) const;
    // The records go first, then the library.
    void Unbind();

private:
    std::unique_ptr<platform::DynamicLibrary> m_library;
    OutletRecord m_outlet{};
    OutletCallbackRecord m_callback{};
};

namespace hostui {

QWidget* SkinMainWindow(const OutletLink& skin);
// Enabled again, the main window also takes the focus back.
void EnableSkinMainWindow(const OutletLink& skin, bool enable);
// Three presses: the start marker at the slider's thumb (the end marker at
// the slider's end), the end marker at the thumb, then both gone. Answers the
// new marker state (0, 1, or -1 once both are gone), which playback is told.
std::int32_t PlaceSegmentMarkers(const OutletLink& skin, const OutletLink& hub,
                                 std::int32_t markerState);
// Playback stops, the section dialog opens; a section chosen plays.
void OpenSectionDialog(const OutletLink& hub);
// The main window's picture over the whole primary screen, while the
// screens change behind it.
void ShowBackground(ToolWindow* background, const OutletLink& skin, bool stayOnTop);

}  // namespace hostui
