/*
 * Turns a drag on a slider into messages for the playback and audio agents: Press pauses both,
 * Drag and Release seek, and Release starts them again when the settings or the state noted at the
 * press call for it.
 */
#include "host/playback_slider.h"

#include <chrono>
#include <thread>
#include <utility>

#include "hub/playback_records.h"

namespace hostui {

PlaybackSlider::PlaybackSlider(Route route, AfterRelease after)
    : m_route(std::move(route)), m_after(after) {}

void PlaybackSlider::Press() {
    m_dragging = true;
    // Asked before the pause below, which would hide whether playback was running when the slider
    // was taken.
    if (m_after == AfterRelease::kAsBeforePress)
        m_stateAtPress =
            static_cast<std::int32_t>(m_route(OID_PLAYBACK_AGENT, OBJ_MSG_GET_RUN_STATE, 0, 0));
    m_route(OID_AUDIO_AGENT, OBJ_MSG_PAUSE_AUDIO, 0, 0);
    m_route(OID_PLAYBACK_AGENT, OBJ_MSG_PAUSE, 0, 0);
}

void PlaybackSlider::Drag(std::int32_t position) {
    // Key frames are enough while the slider moves; Release seeks to the exact position.
    m_route(OID_PLAYBACK_AGENT, OBJ_MSG_SEEK, position, SEEK_KEY_FRAME);
}

void PlaybackSlider::Release(std::int32_t position) {
    m_route(OID_PLAYBACK_AGENT, OBJ_MSG_SEEK, position, SEEK_EXACT);
    m_route(OID_PLAYBACK_AGENT, OBJ_MSG_PAUSE, 0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (m_after == AfterRelease::kPlay || m_stateAtPress == PLAY_STATE_PLAYING) {
        m_route(OID_PLAYBACK_AGENT, OBJ_MSG_PLAY, 0, 0);
        m_route(OID_AUDIO_AGENT, OBJ_MSG_RESUME_AUDIO, 0, 0);
    }
    m_dragging = false;
}

}  // namespace hostui
