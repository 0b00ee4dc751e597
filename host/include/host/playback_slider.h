#pragma once
// The playback position slider, for every screen that has one (the
// recorder's window and the browser viewer): its press pauses playback and
// its sound, every step of a drag shows the key frames at that position at
// once (the playback engine lets a newer step replace one not yet shown), and
// the release lands exactly on the picture, then plays again as the screen's
// rule says.

#include <atomic>
#include <cstdint>
#include <functional>

#include "foundation/msg_arg.h"
#include "hub/messages.h"

namespace hostui {

class PlaybackSlider {
public:
    // Sends (category, message, p1, p2) to an agent and gives its answer.
    using Route = std::function<MsgArg(std::int32_t, std::int32_t, MsgArg, MsgArg)>;
    enum class AfterRelease {
        kAsBeforePress,  // plays again only when it played at the press
        kPlay,           // plays again whatever it did before
    };

    PlaybackSlider(Route route, AfterRelease after);

    void Press();
    void Drag(std::int32_t position);
    void Release(std::int32_t position);
    // While dragged, the engine's position reports leave the thumb alone:
    // it stays under the hand. From any thread.
    bool Dragging() const { return m_dragging; }

private:
    Route m_route;
    AfterRelease m_after;
    std::atomic<bool> m_dragging{false};
    std::int32_t m_stateAtPress = 0;
};

}  // namespace hostui
