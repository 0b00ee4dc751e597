#pragma once
// The stream agent binds the IP camera stream client. It forwards the stream
// messages of the hub vocabulary, turns the client's frame records into ring
// frames, runs the probe connection that measures a camera's picture size and
// codec, shows connection texts on the camera's pane, and holds the camera
// finder link.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "camera_finder_link.h"
#include "hub/channels.h"
#include "hub/display_records.h"
#include "hub/finder_records.h"
#include "hub/settings_record.h"
#include "hub/stream_records.h"
#include "module_agent.h"
#include "platform/thread_annotations.h"
#include "probe_result.h"

class StreamAgent : public ModuleAgent {
public:
    // What the stream module hands the hub: frames, states, channel reports.
    static MsgArg RouteBack(std::int32_t message, MsgArg p1, MsgArg p2) noexcept;
    // The probe channel reports under ids from here on, never a live channel's.
    static constexpr std::int32_t kProbeReportBase = 100;

    explicit StreamAgent(const std::filesystem::path& hubFolder);
    ~StreamAgent() override;

    void OnBound() override;
    // The tick shows the camera search's progress while it runs.
    bool WantsWindowTick() override { return m_finder.Running(); }

    // The stream client's route-back (its frames, statuses and progress).
    MsgArg OnModuleCall(std::int32_t number, MsgArg p1, MsgArg p2);

protected:
    MsgArg OnHubMessage(std::int32_t code, MsgArg p1, MsgArg p2) override;

private:
    struct Staging {
        platform::Mutex lock;
        std::vector<std::uint8_t> video GUARDED_BY(lock);
        std::vector<std::uint8_t> audio GUARDED_BY(lock);
    };

    // A measurement of a camera's picture size and codec from its first key
    // frame that decodes: the probe channel's, or that of a camera's own
    // stream channel, taken from the recording session itself so that no
    // second connection waits for a key frame of its own.
    struct Probe {
        std::int32_t channel = 0;    // the stream channel; 0: the probe channel
        std::int32_t reportId = -1;  // its frames and statuses come under this id
        bool running = false;
        ProbeResult result{};
    };

    // The connection text of a camera's pane. It is live status: on the
    // playback screen, whose panes show recorded pictures, it is only kept.
    struct PaneText {
        OsdTextSlot slot{};
        bool known = false;    // a status has come for the camera
        bool waiting = false;  // it came while the live view was off
        // Why the connection was lost or the last attempt failed, shown with
        // the retries until the camera plays again.
        std::string reason;
    };

    void OnVideoFrame(const FrameRecord& record);
    void OnAudioFrame(const FrameRecord& record);
    MsgArg StartProbe(const SourceRecord* source);
    // A camera's stream channel reports under reportId (0-3) from now on: its
    // next key frames are measured until one gives a picture size.
    void SetReportId(std::int32_t channel, std::int32_t reportId);
    // A camera that was lost may come back with another picture: its next
    // key frames are measured again.
    void RemeasureAfterLoss(std::int32_t reportId);
    // Ends the probe channel's probe when its frames come under reportId (or,
    // with orProbeChannel, whatever id they come under).
    void EndProbe(std::int32_t reportId, bool orProbeChannel);
    // The running probe channel's probe, or null.
    Probe* RunningProbe(std::int32_t reportId, bool orProbeChannel) REQUIRES(m_probeLock);
    // The measurement of that stream channel (0: the probe channel), made
    // when make is set and there is room; or null.
    Probe* ProbeOn(std::int32_t channel, bool make) REQUIRES(m_probeLock);
    void ProbeFrame(std::int32_t reportId, const std::uint8_t* frame, std::size_t total);
    // A key frame of a live channel that is still being measured.
    void MeasureLiveFrame(std::int32_t reportId, const std::uint8_t* frame, std::size_t total);
    // Measures a key frame; true once the probe has its answer.
    bool Measure(Probe& probe, const std::uint8_t* frame, std::size_t total) REQUIRES(m_probeLock);
    // reason: why the connection was lost (the module's p2), written to the trace; or null.
    void ShowReconnectStatus(const ReconnectStatus* status, const char* reason);
    // Back on the live screen, whose texts were cleared on the way, each
    // camera with a text, or whose status changed meanwhile, shows its
    // current one.
    void ShowKeptTexts();
    std::int32_t ProbeDecoder() REQUIRES(m_probeLock);

    std::array<Staging, 4> m_channels;
    Staging m_probeStaging;
    platform::Mutex m_probeLock;
    std::atomic<bool> m_probeRunning{false};  // the probe channel's probe runs
    // Bit n: the live channel reporting as n is still being measured.
    std::atomic<std::uint32_t> m_measuring{0};
    std::int32_t m_probeCount = 0;  // the hub's messages only (StartProbe)
    // [0] the probe channel's; the others those of the cameras' stream channels.
    std::array<Probe, 1 + kChannelCount> m_probes GUARDED_BY(m_probeLock){};
    std::int32_t m_probeDecoder GUARDED_BY(m_probeLock) = -1;
    std::vector<std::uint8_t> m_probePicture GUARDED_BY(m_probeLock);

    platform::Mutex m_textLock;  // statuses come on the stream client's threads
    std::array<PaneText, kChannelCount> m_paneTexts GUARDED_BY(m_textLock){};
    // The live view was on at the last look.
    bool m_liveViewSeen GUARDED_BY(m_textLock) = true;

    CamFinderLink m_finder;
    FinderResults m_finderItems{};
    FinderResults m_finderDetails{};
};
