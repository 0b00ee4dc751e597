#pragma once
// The input-source manager keeps the list of video sources (up to four, one
// per channel: the channel of a source is its place in the list), starts and
// stops them on the DirectShow module, the capture board and the IP camera
// stream client, probes IP cameras for their picture size and codec, shows
// connection progress in the host's progress box, and watches every channel
// for video loss.
//
// A loss is logged once ("Video Loss"). While a camera's reconnection
// attempts fail, the line tells why the last one failed, as the camera or the
// network said ("Video Loss(SETUP was answered 461 Unsupported transport)");
// a reason that comes later in the same loss, or another one, is told once
// more, at most kMaxLossReasons lines a loss however often the camera is
// retried. A camera that plays and just sends nothing gets the plain line.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/registry.h"
#include "hub/capture_records.h"
#include "hub/channels.h"
#include "hub/settings_record.h"
#include "hub/stream_records.h"
#include "platform/thread_annotations.h"

class ISManager : public RegisteredObject {
public:
    static constexpr std::int64_t kVideoLossMs = 30000;
    // The most lines one loss of a channel writes: its first and the reasons
    // told after it.
    static constexpr std::size_t kMaxLossReasons = 4;
    static constexpr std::chrono::milliseconds kProbeTimeout{15000};

    // nowMs: a monotonic clock in milliseconds; probeTimeout: how long a
    // probe may take (both given by tests).
    explicit ISManager(std::function<std::int64_t()> nowMs = {},
                       std::chrono::milliseconds probeTimeout = kProbeTimeout);
    ~ISManager() override;

    // The second initialisation's "ISManager" step.
    void Init();
    MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) override;

    std::size_t SourceCount() const { return m_sources.size(); }
    // Whether the hub's window tick has work here: sources to watch for
    // video loss, or a progress bar to advance.
    bool WantsWindowTick() const { return !m_sources.empty() || m_progressActive; }
    const SourceRecord& Source(std::size_t index) const { return *m_sources[index]; }

private:
    void StartAll();
    void StopAll();
    void CheckVideoLoss();
    // A camera's reconnection status (from its thread, as a rule): keeps why
    // its last attempt failed until it plays again.
    void NoteReconnectStatus(const ReconnectStatus* status, const char* reason);
    std::string FailureReason(std::size_t channel);
    // The loss line of a channel, with the reason when there is one.
    void LogLoss(std::size_t channel, const std::string& reason);
    std::int32_t ConnectSource(std::size_t index);
    // The picture sizes and codecs measured on the running cameras' own
    // stream channels, taken into their sources.
    void TakeMeasurements();
    void CaptureAllDeviceInfo();
    void Reconnect(std::size_t index);
    void EndReconnect();
    void ApplyProtocol(const SourceRecord& source, std::int32_t streamChannel);
    void BeginProgress();
    void EndProgress();
    void ProgressStep();
    void ShowOverlay(std::int32_t pane, bool shown, std::int32_t textId, const char* fallback);
    // Statuses that came from other threads, put into their sources.
    void ApplyPendingStatuses();
    std::int64_t Now() const;

    std::function<std::int64_t()> m_nowMs;
    std::chrono::milliseconds m_probeTimeout;
    // The thread that owns the source list (the user-interface thread). A
    // source status from another thread (a camera's) waits here until that
    // thread's next message, so the list is only ever touched by its owner.
    const std::thread::id m_owner = std::this_thread::get_id();
    static constexpr std::int32_t kNoStatus = INT32_MIN;
    std::array<std::atomic<std::int32_t>, kChannelCount> m_pendingStatus;
    // Copies at fixed addresses: others keep the pointers that 3226 hands out.
    std::vector<std::unique_ptr<SourceRecord>> m_sources;
    ChannelMapRecord m_deviceMap{};
    ChannelMapRecord m_boardMap{};
    std::array<std::int32_t, kChannelCount> m_streamHandle{};
    std::array<std::int32_t, kChannelCount> m_streamInUse{};
    std::array<std::atomic<std::int64_t>, kChannelCount> m_lastFrameMs{};
    std::array<bool, kChannelCount> m_lossFlag{};
    // The reasons the lines of each channel's current loss told.
    std::array<std::vector<std::string>, kChannelCount> m_toldReasons;
    platform::Mutex m_reasonLock;  // statuses come on the cameras' threads
    // Per channel: why the camera's last connection attempt failed; empty
    // while it plays, and before any attempt failed.
    std::array<std::string, kChannelCount> m_failureReason GUARDED_BY(m_reasonLock);
    // The channels whose source the last start opened. A source added or
    // moved since is still connecting: no video loss is counted for it until
    // the next start opens it (then its first picture, or silence past the
    // loss time, decides).
    std::array<bool, kChannelCount> m_opened{};
    bool m_captureAudio = true;
    int m_started = 0;
    bool m_progressActive = false;
    int m_progressStep = 0;
    bool m_reconnectRunning = false;
};
