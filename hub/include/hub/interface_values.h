#pragma once
// Numbers that the host, the hub and the modules exchange as plain int32
// words: what kind of video source a channel has, which mode the host runs
// in, the split-screen layouts and the slider reports the host acts on.
// They are stored in the settings file and carried in messages, so the
// values are fixed.

#include <cstdint>

// SourceRecord::Type: what feeds a channel.
enum SourceType : std::int32_t {
    SOURCE_NONE = 0,
    SOURCE_CAPTURE_DEVICE = 1,  // a local capture device (its Index is the device)
    SOURCE_IP_CAMERA = 2,       // a network camera reached through the stream client
    SOURCE_BOARD_INPUT = 3,     // an input of the capture board (its Index is the input)
};

// The host's mode (HUB_MSG_INIT's p2, the answer to HUB_MSG_GET_HOST_MODE).
enum HostMode : std::int32_t {
    HOST_MODE_VIEWER = 1,    // no recorder-only module is loaded
    HOST_MODE_RECORDER = 2,  // every module
};

// The display's split-screen layouts (OBJ_MSG_SET_LAYOUT, OBJ_MSG_GET_LAYOUT).
enum LayoutType : std::int32_t {
    LAYOUT_KEEP = -1,       // lay the current layout out again
    LAYOUT_1X1 = 1,         // one pane, the whole area
    LAYOUT_2X2 = 2,         // 4 panes
    LAYOUT_3X3 = 3,         // 9 panes
    LAYOUT_4X4 = 4,         // 16 panes
    LAYOUT_BIG_AND_5 = 5,   // a big pane of 2 x 2 cells of a 3 x 3 grid and 5 small ones
    LAYOUT_BIG_AND_12 = 6,  // a big pane of 2 x 2 cells of a 4 x 4 grid and 12 small ones
    LAYOUT_BIG_AND_3 = 7,   // a big pane three quarters wide and 3 small ones on the right
};

// The panes a layout shows; 0 for a number that is no layout.
constexpr std::int32_t LayoutPaneCount(std::int32_t type) {
    switch (type) {
        case LAYOUT_1X1:
            return 1;
        case LAYOUT_2X2:
            return 4;
        case LAYOUT_3X3:
            return 9;
        case LAYOUT_4X4:
            return 16;
        case LAYOUT_BIG_AND_5:
            return 6;
        case LAYOUT_BIG_AND_12:
            return 13;
        case LAYOUT_BIG_AND_3:
            return 4;
        default:
            return 0;
    }
}

// How many channels a second press of a layout button pages on: the panes of
// the grid layouts up to 3 x 3, one for the big-pane layouts that have a
// button, none for the others.
constexpr std::int32_t LayoutPagingStep(std::int32_t type) {
    switch (type) {
        case LAYOUT_1X1:
        case LAYOUT_2X2:
        case LAYOUT_3X3:
            return LayoutPaneCount(type);
        case LAYOUT_BIG_AND_5:
        case LAYOUT_BIG_AND_12:
            return 1;
        default:
            return 0;
    }
}

// What a slider report to the host is (SKIN_MSG_VALUE_CHANGED,
// SKIN_MSG_TRACK_BEGIN, SKIN_MSG_TRACK_END).
enum SliderEvent : std::int32_t {
    SLIDER_DRAG = 2,     // the value moved
    SLIDER_PRESS = 3,    // the thumb or track was pressed
    SLIDER_RELEASE = 4,  // the button was let go
};

// RecordSettings::Type: when the recorder records.
enum RecordType : std::int32_t {
    RECORD_CONTINUOUS = 0,
    RECORD_ON_MOTION = 1,       // only while motion is seen in a channel's mask
    RECORD_CONTINUOUS_TOO = 2,  // stored by older set-ups; recorded as continuous
};
