#pragma once
// The one table of what the skin's buttons mean, shared by the recorder's
// host program and the remote viewer: one row per control, naming the
// command and whether the viewer has it. Each program binds the commands it
// implements to its own actions; a control whose command a program lacks
// does nothing there.

#include <cstdint>
#include <span>

#include "hub/interface_values.h"
#include "hub/messages.h"
#include "skin/control_ids.h"

namespace commands {

// The main window's two screens; the skin's screen switch moves between them.
enum class Screen : std::int32_t {
    kLive = 1,
    kPlayback = 5,
};

enum class Command : std::uint8_t {
    kLayout1x1,
    kLayout2x2,
    kLayout3x3,
    kLayout4x4,
    kLayoutBigAnd5,
    kLayoutBigAnd12,
    kToggleRecording,
    kOpenMap,
    kToggleNetwork,
    kOpenSettings,
    kFullScreen,
    kToggleLayoutCycling,
    kOpenEventViewer,
    kOpenAlarms,
    kFirstFrame,
    kPlaySlower,
    kStopPlayback,
    kPause,
    kPlay,
    kPlayFaster,
    kNextFrame,
    kLastFrame,
    kSnapshot,
    kExportClip,
    kSegmentMarkers,
    kSectionDialog,
    kBookmark,
    kVolumePopup,
    kMinimize,
    kSwitchScreen,
};
inline constexpr int kCommandCount = static_cast<int>(Command::kSwitchScreen) + 1;

struct CommandRow {
    std::int32_t controlId;
    Command command;
    bool inViewer;
};

inline constexpr CommandRow kCommandTable[] = {
    {BN_BUTTON0, Command::kLayout1x1, true},
    {BN_BUTTON1, Command::kLayout2x2, true},
    {BN_BUTTON2, Command::kLayout3x3, true},
    {BN_BUTTON3, Command::kLayout4x4, true},
    {BN_BUTTON4, Command::kLayoutBigAnd5, true},
    {BN_BUTTON5, Command::kLayoutBigAnd12, true},
    {BN_BUTTON6, Command::kToggleRecording, true},
    {BN_BUTTON7, Command::kOpenMap, false},
    {BN_BUTTON8, Command::kToggleNetwork, false},  // the recorder's own server
    {BN_BUTTON9, Command::kOpenSettings, true},
    {BN_BUTTON11, Command::kFullScreen, true},
    {BN_BUTTON41, Command::kFullScreen, false},  // the playback screen's
    {BN_BUTTON12, Command::kToggleLayoutCycling, true},
    {BN_BUTTON14, Command::kOpenEventViewer, false},
    {BN_BUTTON15, Command::kOpenAlarms, false},
    {BN_BUTTON20, Command::kFirstFrame, true},
    {BN_BUTTON22, Command::kPlaySlower, true},
    {BN_BUTTON23, Command::kStopPlayback, true},
    {BN_BUTTON24, Command::kPause, true},
    {BN_BUTTON25, Command::kPlay, true},
    {BN_BUTTON26, Command::kPlayFaster, true},
    {BN_BUTTON27, Command::kNextFrame, false},
    {BN_BUTTON28, Command::kLastFrame, true},
    {BN_BUTTON33, Command::kSnapshot, true},
    {BN_BUTTON35, Command::kExportClip, true},
    {BN_BUTTON36, Command::kSegmentMarkers, true},
    {BN_BUTTON37, Command::kSectionDialog, true},
    {BN_BUTTON40, Command::kBookmark, true},
    {BN_BUTTON42, Command::kVolumePopup, false},
    {BN_BUTTON43, Command::kMinimize, true},
    {CB_CHECK_BOX0, Command::kSwitchScreen, true},
};

// The row of a control; nullptr for a control no command is on.
constexpr const CommandRow* FindCommandRow(std::int32_t controlId) {
    for (const CommandRow& row : kCommandTable)
        if (row.controlId == controlId) return &row;
    return nullptr;
}

// A command that stands for one value: the display layout it picks, or the
// one request it makes of playback.
struct CommandValue {
    Command command;
    std::int32_t value;
};

inline constexpr CommandValue kLayouts[] = {
    {Command::kLayout1x1, LAYOUT_1X1},           {Command::kLayout2x2, LAYOUT_2X2},
    {Command::kLayout3x3, LAYOUT_3X3},           {Command::kLayout4x4, LAYOUT_4X4},
    {Command::kLayoutBigAnd5, LAYOUT_BIG_AND_5}, {Command::kLayoutBigAnd12, LAYOUT_BIG_AND_12},
};

inline constexpr CommandValue kPlaybackRequests[] = {
    {Command::kFirstFrame, OBJ_MSG_FIRST_FRAME}, {Command::kPlaySlower, OBJ_MSG_PLAY_SLOWER},
    {Command::kStopPlayback, OBJ_MSG_STOP_ALL},  {Command::kPause, OBJ_MSG_PAUSE},
    {Command::kPlayFaster, OBJ_MSG_PLAY_FASTER}, {Command::kLastFrame, OBJ_MSG_LAST_FRAME},
};

// The command's value in values; 0 when it has none there.
constexpr std::int32_t ValueOf(std::span<const CommandValue> values, Command command) {
    for (const CommandValue& entry : values)
        if (entry.command == command) return entry.value;
    return 0;
}

// One program's action for one command.
template <class Target>
struct Binding {
    Command command;
    void (*action)(Target&);
};

// What one program does with the commands: a layout command goes to its
// layout action with the layout, a one-request playback command to its
// playback action with the request, and each other command it has to that
// command's own action.
template <class Target>
struct Bindings {
    void (*setLayout)(Target&, std::int32_t layout);
    void (*askPlayback)(Target&, std::int32_t message);
    std::span<const Binding<Target>> actions;

    constexpr bool Binds(Command command) const {
        if (ValueOf(kLayouts, command) != 0) return setLayout != nullptr;
        if (ValueOf(kPlaybackRequests, command) != 0) return askPlayback != nullptr;
        return Find(command) != nullptr;
    }
    // False, with nothing done, when the program does not have the command.
    bool Run(Target& target, Command command) const {
        if (!Binds(command)) return false;
        if (const std::int32_t layout = ValueOf(kLayouts, command); layout != 0)
            setLayout(target, layout);
        else if (const std::int32_t message = ValueOf(kPlaybackRequests, command); message != 0)
            askPlayback(target, message);
        else
            Find(command)->action(target);
        return true;
    }

private:
    constexpr const Binding<Target>* Find(Command command) const {
        for (const Binding<Target>& binding : actions)
            if (binding.command == command) return &binding;
        return nullptr;
    }
};

}  // namespace commands
