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

    // A probe: the probe channel's, or one that runs on a camera's own
    // stream channel, so that the cameras of the start-up are probed at once.
    struct Probe {
        std::int32_t channel = 0;    // the stream channel; 0: the probe channel
        std::int32_t reportId = -1;  // its frames and statuses come under this id
        bool running = false;
        bool open = false;  // its channel is open for it (until the probes close)
        ProbeResult result{};
    };

    // The connection text of a camera's pane. It is live status: on the
    // playback screen, whose panes show recorded pictures, it is only kept.
    struct PaneText {
        OsdTextSlot slot{};
        bool known = false;    // a status has come for the camera
        bool waiting = false;  // it came while the live view was off
    };

    void OnVideoFrame(const FrameRecord& record);
    void OnAudioFrame(const FrameRecord& record);
    // channel: the stream channel to probe on (0: the probe channel).
    MsgArg StartProbe(const SourceRecord* source, std::int32_t channel);
    // Closes the probe channel and the channels that probes ran on.
    void CloseProbes(MsgArg probeChannelArgument);
    // Ends the probe whose frames come under reportId (or, with
    // orProbeChannel, the probe channel's when no probe has that id).
    void EndProbe(std::int32_t reportId, bool orProbeChannel);
    // That running probe, or null; and the end of one.
    Probe* RunningProbe(std::int32_t reportId, bool orProbeChannel) REQUIRES(m_probeLock);
    void FinishProbe(Probe& probe) REQUIRES(m_probeLock);
    // The probe of that stream channel, or null.
    Probe* ProbeOn(std::int32_t channel) REQUIRES(m_probeLock);
    void ProbeFrame(std::int32_t reportId, const std::uint8_t* frame, std::size_t total);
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
    std::atomic<bool> m_probeRunning{false};  // one probe runs, or more
    std::int32_t m_probeCount = 0;            // the hub's messages only (StartProbe)
    // [0] the probe channel's; the others those of the channels probed on.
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
