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
#include <mutex>
#include <vector>

#include "camera_finder_link.h"
#include "hub/finder_records.h"
#include "hub/settings_record.h"
#include "hub/stream_records.h"
#include "module_agent.h"
#include "probe_result.h"

class StreamAgent : public ModuleAgent {
public:
    // The probe channel reports under ids from here on, never a live channel's.
    static constexpr std::int32_t kProbeReportBase = 100;

    explicit StreamAgent(const std::filesystem::path& hubFolder);
    ~StreamAgent() override;

    void OnBound() override;

    // The stream client's route-back (its frames, statuses and progress).
    MsgArg OnModuleCall(std::int32_t number, MsgArg p1, MsgArg p2);

protected:
    MsgArg OnHubMessage(std::int32_t code, MsgArg p1, MsgArg p2) override;

private:
    struct Staging {
        std::mutex lock;
        std::vector<std::uint8_t> video;
        std::vector<std::uint8_t> audio;
    };

    void OnVideoFrame(const FrameRecord& record);
    void OnAudioFrame(const FrameRecord& record);
    MsgArg StartProbe(const SourceRecord* source);
    void ProbeFrame(const std::uint8_t* frame, std::size_t total);
    // reason: why the connection was lost (the module's p2), written to the trace; or null.
    void ShowReconnectStatus(const ReconnectStatus* status, const char* reason);
    std::int32_t ProbeDecoder();

    std::array<Staging, 4> m_channels;
    Staging m_probeStaging;
    std::mutex m_probeLock;
    std::atomic<bool> m_probeRunning{false};
    std::int32_t m_probeCount = 0;
    ProbeResult m_probeResult{};
    std::int32_t m_probeDecoder = -1;
    std::vector<std::uint8_t> m_probePicture;

    CamFinderLink m_finder;
    FinderResults m_finderItems{};
    FinderResults m_finderDetails{};
};
