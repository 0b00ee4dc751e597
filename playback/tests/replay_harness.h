#pragma once
// A playback engine on a real recording: the hub (HubRelay) with the store
// module and the codec library answers the store and codec requests; the
// display, the audio module and the host are the test's own and keep what
// they were asked. The engine's clock follows a monotonic clock the test
// moves by hand.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/msg_arg.h"
#include "hub/frame_records.h"
#include "hub/interface_values.h"
#include "hub/outlet.h"
#include "playback_engine.h"
#include "recording_hub.h"
#include "test_support/temp_folder.h"

namespace replaytest {

// Coded frames made by the ffmpeg program, one file per frame.
struct CodedFrames {
    std::vector<std::vector<std::uint8_t>> frames;
    std::int32_t width = 0;
    std::int32_t height = 0;
};
// codec: "mpeg4", "h264" or "mjpeg"; gop: frames from one key frame to the next.
CodedFrames MakeFrames(const std::string& codec, int count, int width, int height, int gop);

struct Drawn {
    std::int32_t pane;
    std::int32_t width;
    std::int32_t height;
    std::uint32_t timeMs;       // of the frame's time, from 10:00:00.000
    bool blank;                 // every luma byte within 16 of the others
    bool noPicture = false;     // the pane was cleared: it shows no picture
    std::uint32_t clockMs = 0;  // the engine's clock then
};

struct Call {
    std::int32_t category;
    std::int32_t message;
    MsgArg p1;
    MsgArg p2;
};

// What the hub's host was told (play positions in order), from any thread.
std::vector<MsgArg> HostPositions();

class Harness {
public:
    // withModule: RW_Replay.so is in the hub's folder, started by the hub.
    // prepare runs on the hub's folder before the hub starts.
    explicit Harness(bool withModule = false,
                     const std::function<void(const std::filesystem::path&)>& prepare = {});
    ~Harness();

    // Writes a frame through the store's write side (waits for the slot).
    void Record(std::int32_t channel, std::uint32_t ms, std::int32_t codec, std::int32_t width,
                std::int32_t height, bool key, const std::vector<std::uint8_t>& payload,
                std::int32_t jpegType = 0);
    void RecordAudio(std::int32_t channel, std::uint32_t ms, std::int32_t codec,
                     const std::vector<std::uint8_t>& payload, std::int32_t sampleRate,
                     std::int32_t rate);
    // Ends recording and selects the first section for playback; damage
    // runs on the store's record folder in between.
    void Finish(const std::function<void(const std::filesystem::path&)>& damage = {});

    // The engine (made on first use, started without threads).
    playback::PlaybackEngine& Engine();
    // Moves the monotonic clock one millisecond at a time, running a tick,
    // a video step and an audio step after each; a jump the step asked for
    // (the segment loop) lands before the clock moves on.
    void Advance(std::uint32_t ms);
    // Waits until the jumps asked for have landed; false when one still
    // lands after a minute.
    bool WaitLanded() { return Engine().WaitForLanding(std::chrono::minutes(1)); }
    // Moves the monotonic clock without a tick (a late timer).
    void Oversleep(std::uint32_t ms) { m_nowMs += ms; }

    MsgArg Hub(std::int32_t category, std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0);
    // A request as the engine makes it (logged, answered by the test's parts).
    MsgArg Route(std::int32_t category, std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0) {
        return EngineRoute(category, message, p1, p2);
    }

    std::vector<Drawn> Draws() const;
    std::vector<Call> Calls(std::int32_t category, std::int32_t message) const;
    std::vector<std::string> SpeedLabels() const;
    std::vector<std::pair<std::string, std::string>> Boxes() const;
    std::vector<playback::BoxIcon> BoxIcons() const;
    std::vector<std::vector<std::uint8_t>> PcmPlayed() const;
    // The rate word of each block played, in order.
    std::vector<std::int32_t> PcmRateWords() const;
    void ClearLog();

    // Answers the test gives instead of the hub: (category, message) → answer.
    std::function<bool(const Call&, MsgArg*)> intercept;
    std::int32_t hostMode = HOST_MODE_RECORDER;
    std::int32_t firstChannel = 0;
    const std::filesystem::path& Folder() const { return m_folder.Path(); }

private:
    std::uint32_t EngineClock() const;
    MsgArg EngineRoute(std::int32_t category, std::int32_t message, MsgArg p1, MsgArg p2);

    testsupport::TempFolder m_folder{"replay-"};
    std::unique_ptr<replayfixture::RecordingHub> m_hub;
    std::int64_t m_nowMs = 1000;
    std::unique_ptr<playback::PlaybackEngine> m_engine;
    // The engine while it runs, for the clock of what it draws (any thread).
    std::atomic<const playback::PlaybackEngine*> m_running{nullptr};

    mutable std::mutex m_lock;
    std::vector<Drawn> m_draws;
    std::vector<Call> m_calls;
    std::vector<std::string> m_labels;
    std::vector<std::pair<std::string, std::string>> m_boxes;
    std::vector<playback::BoxIcon> m_boxIcons;
    std::vector<std::vector<std::uint8_t>> m_pcm;
    std::vector<std::int32_t> m_pcmRateWords;
};

}  // namespace replaytest
