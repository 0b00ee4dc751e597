/*
 * Serves the video-source messages: OnMessage picks a handler, and the handlers act through Route
 * calls to the other agents and CallHost calls to the host. Init has to run before the first
 * start, because it fetches the stream handles that StartAll deals out to the cameras. StartAll
 * fills the channel maps, starts the modules and resets the loss state; each later check for video
 * loss compares the channels' last frame times with the clock. The source list belongs to the
 * thread that built the object, so statuses from other threads wait in atomics and failure reasons
 * sit behind a mutex.
 */
#include "input_source_manager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "hub/audio_records.h"
#include "hub/display_records.h"
#include "hub/event_records.h"
#include "hub/fixed_text.h"
#include "hub/interface_values.h"
#include "hub/messages.h"
#include "hub/stream_records.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "probe_result.h"
#include "routing.h"

namespace {

// A value of SourceRecord::Status. The reconnect statuses use another scale: in
// NoteReconnectStatus -2 means that a new connection begins.
constexpr std::int32_t kStatusLoginRefused = -2;
// The loss text and the login text share this one slot of a pane, so a pane has room for one of
// them at a time.
constexpr std::int32_t kOverlayItem = 2;
constexpr std::int32_t kVideoLossTextId = 0x13003D;
constexpr std::int32_t kLoginRefusedTextId = 0x1300BB;

// Messages carry addresses as plain integers, so the type is lost on the way: sender and receiver
// must agree on the record that each code takes.
template <typename T>
MsgArg Pointer(T* value) {
    return reinterpret_cast<MsgArg>(value);
}

// -1 marks an input that no source uses; 0 would not do, since it is a real channel and a real
// size index.
void ResetMap(ChannelMapRecord& map) {
    for (int i = 0; i < 4; ++i) {
        map.Channel[i] = -1;
        map.StartResult[i] = -1;
        map.Failed[i] = 0;
        map.SizeIndex[i] = -1;
    }
    map.Count = 0;
}

std::string MeasuredText(std::size_t index, const ProbeResult& probe) {
    // The fixed text takes 22 characters and four 32-bit numbers at most 11 each, 66 in all, so 96
    // bytes hold the longest line with its end.
    char text[96];
    std::snprintf(text, sizeof text, "IPCam:%d size:%d x %d codec:%d", static_cast<int>(index + 1),
                  probe.Width, probe.Height, probe.Codec);
    return text;
}

void HostProgressText(const std::string& text, bool step) {
    CallHost(HUB_MSG_SET_PROGRESS_TEXT, Pointer(text.c_str()), step ? 1 : 0);
}

// A camera address as it may be shown: without the "user:password@" of its
// authority.
std::string WithoutCredentials(const char* url) {
    std::string text(url);
    const std::size_t scheme = text.find("://");
    const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const std::size_t end = text.find('/', start);
    // The search runs backwards from the end of the authority: a password that itself holds an '@'
    // goes whole, and an '@' later in the path is left alone.
    const std::size_t at = text.rfind('@', end == std::string::npos ? text.size() : end);
    if (at != std::string::npos && at >= start) text.erase(start, at + 1 - start);
    return text;
}

// A reason as the loss line carries it: at most the log record's text, cut
// before a character (UTF-8) that does not fit. The event log makes it safe
// for the line (no line ends, no field separators).
std::string BoundedReason(const char* reason) {
    char field[sizeof(EventLogRecord::Text)];
    // strnlen stops at the field's size, so a longer reason is not read to its end.
    CopyText(field, std::string_view(reason, strnlen(reason, sizeof field)));
    return field;
}

}  // namespace

// The constructing thread becomes the owner of the source list (m_owner), so the object must be
// built on the thread that will send it the list messages.
ISManager::ISManager(std::function<std::int64_t()> nowMs, std::chrono::milliseconds probeTimeout)
    : m_nowMs(std::move(nowMs)), m_probeTimeout(probeTimeout) {
    ResetMap(m_deviceMap);
    ResetMap(m_boardMap);
    // Starting from the present time rather than 0 keeps a channel from looking silent since the
    // clock began.
    for (auto& tick : m_lastFrameMs) tick = Now();
    for (auto& status : m_pendingStatus) status = kNoStatus;
    // Registration comes last: messages can arrive from here on, and they need the maps, times and
    // pending statuses set.
    RegisterAs(OID_ISMANAGER_AGENT);
}

ISManager::~ISManager() {
    // Leaves the registry while the members still exist, since a message routed here uses them.
    Unregister();
}

std::int64_t ISManager::Now() const {
    return m_nowMs ? m_nowMs() : platform::SystemClock().SteadyMs();
}

void ISManager::Init() {
    TraceToHost("ISManager::Init()");
    // One stream channel per possible source is added once and kept; StopAll closes the streams
    // but leaves these handles for the next start.
    for (auto& handle : m_streamHandle)
        handle = static_cast<std::int32_t>(Route(OID_STREAM_AGENT, OBJ_MSG_ADD_STREAM_CHANNEL));
    TraceToHost("CaptureAllDeviceInfo()");
    CaptureAllDeviceInfo();
}

void ISManager::CaptureAllDeviceInfo() {
    const MsgArg devices = Route(OID_DEVICE_AGENT, OBJ_MSG_GET_DEVICE_COUNT);
    // Two progress steps per device: three devices give a range of 6.
    CallHost(HUB_MSG_SET_PROGRESS_RANGE, devices * 2);
    Route(OID_DEVICE_AGENT, OBJ_MSG_DETECT_DEVICES);
    Route(OID_CARDDEVICE_AGENT, OBJ_MSG_DETECT_DEVICES);
    // The cameras are not probed here: each camera's picture size and codec
    // are measured from its own recording session's first key frame once it
    // runs (TakeMeasurements), so that no camera waits for another, nor for
    // a key frame of a connection of its own.
}

// Measures one camera over the stream agent's probe and writes size and codec into its source. The
// result is the probe's Found value, or 0 when the index is out of range, the probe does not start
// or no detail is available.
std::int32_t ISManager::ConnectSource(std::size_t index) {
    if (index >= m_sources.size()) return 0;
    SourceRecord& source = *m_sources[index];
    HostProgressText("Connect to " + WithoutCredentials(source.Url) + "..", true);
    CallHost(HUB_MSG_SET_PROGRESS_POS, 0);
    if (Route(OID_STREAM_AGENT, OBJ_MSG_START_PROBE, Pointer(&source)) <= 0) return 0;
    // The camera exchange runs in the stream client: the user-interface
    // thread keeps its timers and sockets going while it waits.
    // A shutdown asked for meanwhile ends the wait: a silent camera must not
    // hold the program's exit.
    platform::PumpUntil(
        [] { return Route(OID_STREAM_AGENT, OBJ_MSG_IS_PROBE_BUSY) == 1 || platform::Leaving(); },
        m_probeTimeout);
    // Reached whether the probe answered, timed out or the program is leaving; the probe is closed
    // before its result is read.
    Route(OID_STREAM_AGENT, OBJ_MSG_CLOSE_PROBE);
    const auto* probe =
        reinterpret_cast<const ProbeResult*>(Route(OID_STREAM_AGENT, OBJ_MSG_GET_CAMERA_DETAIL, 0));
    if (probe == nullptr) return 0;
    source.Width = probe->Width;
    source.Height = probe->Height;
    source.Codec = probe->Codec;
    HostProgressText(MeasuredText(index, *probe), true);
    return probe->Found;
}

// Runs at the start of each loss check. Unlike ConnectSource, it names a stream handle and lets
// the stream agent fill a local record.
void ISManager::TakeMeasurements() {
    for (std::size_t i = 0; i < m_sources.size() && i < kChannelCount; ++i) {
        if (m_streamInUse[i] == 0) continue;
        ProbeResult probe{};
        // A camera without a usable key frame yet must not overwrite a known size with zeros, so
        // incomplete results are passed over until a later check.
        if (Route(OID_STREAM_AGENT, OBJ_MSG_GET_CAMERA_DETAIL, m_streamInUse[i], Pointer(&probe)) ==
                0 ||
            probe.Found == 0 || probe.Width <= 0 || probe.Height <= 0)
            continue;
        SourceRecord& source = *m_sources[i];
        // Unchanged values are skipped, so the trace gets a line when a measurement changes and
        // not at every check.
        if (source.Width == probe.Width && source.Height == probe.Height &&
            source.Codec == probe.Codec)
            continue;
        source.Width = probe.Width;
        source.Height = probe.Height;
        source.Codec = probe.Codec;
        TraceToHost(MeasuredText(i, probe).c_str());
    }
}

// The channel here is a stream handle, not the source's place in the list. Each case sets both the
// TCP and the tunnel switch, because handles are reused and would otherwise keep the mode of an
// earlier camera. An unknown protocol changes nothing.
void ISManager::ApplyProtocol(const SourceRecord& source, std::int32_t channel) {
    switch (source.Protocol) {
        case 0:  // RTP over UDP
            Route(OID_STREAM_AGENT, OBJ_MSG_SET_STREAM_TCP, channel, 0);
            Route(OID_STREAM_AGENT, OBJ_MSG_SET_STREAM_HTTP_TUNNEL, channel, 0);
            break;
        case 1:  // RTP over the RTSP connection
            Route(OID_STREAM_AGENT, OBJ_MSG_SET_STREAM_TCP, channel, 1);
            Route(OID_STREAM_AGENT, OBJ_MSG_SET_STREAM_HTTP_TUNNEL, channel, 0);
            break;
        case 2:  // RTSP tunnelled in HTTP, always on port 80
            Route(OID_STREAM_AGENT, OBJ_MSG_SET_STREAM_TUNNEL_PORT, channel, 80);
            Route(OID_STREAM_AGENT, OBJ_MSG_SET_STREAM_TCP, channel, 0);
            Route(OID_STREAM_AGENT, OBJ_MSG_SET_STREAM_HTTP_TUNNEL, channel, 1);
            break;
    }
}

// Works in a fixed order: assign channels and handles, start the capture modules, start audio,
// open the cameras, then reset the loss watch. The stream settings are made in the first loop
// because the opens at the end depend on them.
void ISManager::StartAll() {
    BeginProgress();
    {
        // The cameras open anew: nothing failed yet.
        platform::MutexLock lock(m_reasonLock);
        for (std::string& reason : m_failureReason) reason.clear();
    }
    ResetMap(m_deviceMap);
    ResetMap(m_boardMap);
    // Handles are dealt out in list order to IP cameras only. With a board input as source 0 and a
    // camera as source 1, the camera gets m_streamHandle[0] but reports as channel 1.
    std::size_t nextHandle = 0;
    for (std::size_t i = 0; i < m_sources.size(); ++i) {
        SourceRecord& source = *m_sources[i];
        const auto channel = static_cast<std::int32_t>(i);
        source.StreamChannel = 0;
        m_streamInUse[i] = 0;
        // The maps have four entries indexed by the device's own number, hence the range check. A
        // source 2 on device 0 gives Channel[0] = 2; a source outside the range is left out of the
        // map.
        if (source.Type == SOURCE_CAPTURE_DEVICE && source.Index >= 0 && source.Index < 4) {
            m_deviceMap.Channel[source.Index] = channel;
            m_deviceMap.SizeIndex[source.Index] = source.Sel;
            ++m_deviceMap.Count;
            ++m_started;
        } else if (source.Type == SOURCE_IP_CAMERA && nextHandle < m_streamHandle.size()) {
            const std::int32_t handle = m_streamHandle[nextHandle++];
            m_streamInUse[i] = handle;
            source.StreamChannel = handle;
            StreamCredentials login{handle, {}, {}};
            CopyText(login.user, FieldText(source.UserName));
            CopyText(login.password, FieldText(source.PW));
            Route(OID_STREAM_AGENT, OBJ_MSG_SET_STREAM_LOGIN, Pointer(&login));
            ApplyProtocol(source, handle);
            if (source.Audio_Enable) Route(OID_STREAM_AGENT, OBJ_MSG_ENABLE_AUDIO, handle, 1);
            // The handle and the source's channel can differ, so the stream agent is told which
            // channel to name in its reports.
            Route(OID_STREAM_AGENT, OBJ_MSG_SET_STREAM_REPORT_ID, handle, channel);
            std::memset(login.password, 0, sizeof login.password);
            ++m_started;
        } else if (source.Type == SOURCE_BOARD_INPUT && source.Index >= 0 && source.Index < 4) {
            m_boardMap.Channel[source.Index] = channel;
            m_boardMap.SizeIndex[source.Index] = source.Sel;
            if (source.Audio_Enable)
                Route(OID_CARDDEVICE_AGENT, OBJ_MSG_ENABLE_AUDIO, source.Index, 1);
            ++m_boardMap.Count;
            ++m_started;
        }
    }
    // Each map goes out before its module's start, which needs to know the channel that every
    // input feeds.
    Route(OID_DEVICE_AGENT, OBJ_MSG_SET_CHANNEL_MAP, Pointer(&m_deviceMap));
    Route(OID_DEVICE_AGENT, OBJ_MSG_START_ALL);
    Route(OID_CARDDEVICE_AGENT, OBJ_MSG_SET_CHANNEL_MAP, Pointer(&m_boardMap));
    Route(OID_CARDDEVICE_AGENT, OBJ_MSG_START_ALL);
    Route(OID_DISPLAY_AGENT, OBJ_MSG_UPDATE_CAMERA_TITLES);
    for (std::size_t i = 0; i < m_sources.size(); ++i)
        if (m_sources[i]->Type == SOURCE_CAPTURE_DEVICE)
            Route(OID_SETTING_AGENT, OBJ_MSG_APPLY_PROC_AMP, static_cast<MsgArg>(i));
    if (m_captureAudio) {
        AudioFormatRecord format{0, 0, 2, 8000, 16};
        Route(OID_AUDIO_AGENT, OBJ_MSG_SET_CAPTURE_FORMAT, Pointer(&format));
        Route(OID_AUDIO_AGENT, OBJ_MSG_SET_CAPTURE_BUFFERS, 1600, 30);
        Route(OID_AUDIO_AGENT, OBJ_MSG_START_AUDIO_CAPTURE, 0, 0);
    }
    // The cameras open last: an open returns at once and the camera's first
    // key frame follows within milliseconds, so that the caller, which
    // restores recording when this returns, is ready for it.
    for (std::size_t i = 0; i < m_sources.size(); ++i) {
        // 0 means that the source has no stream: it is no IP camera, or no handle was left for it.
        if (m_streamInUse[i] == 0) continue;
        SourceRecord& source = *m_sources[i];
        source.Status = static_cast<std::int32_t>(
            Route(OID_STREAM_AGENT, OBJ_MSG_OPEN_MODULE, m_streamInUse[i], Pointer(source.Url)));
    }
    EndProgress();
    // Every channel gets a full loss period from now, and an old loss is dropped without a restore
    // line. Channels without a source are reset too, which takes away an overlay left by a removed
    // one.
    for (std::int32_t channel = 0; channel < kChannelCount; ++channel) {
        m_lastFrameMs[static_cast<std::size_t>(channel)] = Now();
        m_lossFlag[static_cast<std::size_t>(channel)] = false;
        m_opened[static_cast<std::size_t>(channel)] =
            static_cast<std::size_t>(channel) < m_sources.size();
        ShowOverlay(channel, false, kVideoLossTextId, "Video Loss");
    }
}

// Clearing m_streamInUse stops the measurements and clearing m_opened stops the loss watch, so the
// silence of stopped sources is not taken for a loss.
void ISManager::StopAll() {
    for (auto& handle : m_streamInUse) {
        if (handle == 0) continue;
        Route(OID_STREAM_AGENT, OBJ_MSG_CLOSE_MODULE, handle);
        handle = 0;
    }
    Route(OID_DEVICE_AGENT, OBJ_MSG_STOP_ALL);
    Route(OID_CARDDEVICE_AGENT, OBJ_MSG_STOP_ALL);
    if (m_captureAudio) Route(OID_AUDIO_AGENT, OBJ_MSG_STOP_AUDIO_CAPTURE);
    m_started = 0;
    m_opened.fill(false);
}

void ISManager::CheckVideoLoss() {
    TakeMeasurements();
    const std::int64_t now = Now();
    for (std::size_t i = 0; i < m_sources.size() && i < kChannelCount; ++i) {
        const SourceRecord& source = *m_sources[i];
        const auto channel = static_cast<std::int32_t>(i);
        // Tested before the opened flag and the frame time: a refused login is shown at once, with
        // no loss alarm and no log line. Pending statuses were applied before this check began, so
        // a refusal reported by a camera's thread is already visible here.
        if (source.Type == SOURCE_IP_CAMERA && source.Status == kStatusLoginRefused) {
            ShowOverlay(channel, true, kLoginRefusedTextId, "Invalid ID/Password error!");
            continue;
        }
        // Board inputs are not watched for loss here.
        if (source.Type != SOURCE_CAPTURE_DEVICE && source.Type != SOURCE_IP_CAMERA) continue;
        if (!m_opened[i]) continue;  // connecting: not opened yet
        // The comparison is strict: with the last frame at 10000 ms, the loss begins at 40001 ms.
        if (now > m_lastFrameMs[i].load() + kVideoLossMs) {
            AlarmEventRecord alarm{channel, 5, 1};
            // The alarm, like the lost mark below, is sent at every check while the loss lasts;
            // just the log lines are limited.
            Route(OID_ALARM_AGENT, OBJ_MSG_ALARM_EVENT, Pointer(&alarm), 1);
            const std::string reason = FailureReason(i);
            std::vector<std::string>& told = m_toldReasons[i];
            // The first line is written even without a reason and counts towards the limit of
            // four. After a plain line the reasons A, B and C each get one; a repeated A or a new
            // D gets none.
            if (!m_lossFlag[i]) {
                m_lossFlag[i] = true;
                told.clear();
                LogLoss(i, reason);
                ShowOverlay(channel, true, kVideoLossTextId, "Video Loss");
            } else if (!reason.empty() && told.size() < kMaxLossReasons &&
                       std::find(told.begin(), told.end(), reason) == told.end()) {
                LogLoss(i, reason);
            }
            Route(OID_DEVICE_AGENT, OBJ_MSG_MARK_DEVICE_LOST, channel, -1);
        } else if (m_lossFlag[i]) {
            m_lossFlag[i] = false;
            EventLogRecord line{channel + 1, {}};
            Route(OID_EVENTLOG_AGENT, OBJ_MSG_LOG_EVENT_RECORD, EVT_VIDEO_RESTORE, Pointer(&line));
            ShowOverlay(channel, false, kVideoLossTextId, "Video Loss");
        }
    }
}

void ISManager::LogLoss(std::size_t channel, const std::string& reason) {
    EventLogRecord line{static_cast<std::int32_t>(channel) + 1, {}};
    CopyText(line.Text, reason.c_str());
    Route(OID_EVENTLOG_AGENT, OBJ_MSG_LOG_EVENT_RECORD, EVT_VIDEO_LOSS, Pointer(&line));
    // An empty reason is stored too, so that the plain first line takes up one of the allowed
    // lines.
    m_toldReasons[channel].push_back(reason);
}

// Returns a copy so that the caller can log and route without holding the lock that the cameras'
// threads need.
std::string ISManager::FailureReason(std::size_t channel) {
    platform::MutexLock lock(m_reasonLock);
    return m_failureReason[channel];
}

void ISManager::NoteReconnectStatus(const ReconnectStatus* status, const char* reason) {
    // Runs on the sender's thread. The channel indexes m_failureReason, so a null record or a
    // channel outside the range is dropped first.
    if (status == nullptr || status->channel < 0 || status->channel >= kChannelCount) return;
    platform::MutexLock lock(m_reasonLock);
    std::string& kept = m_failureReason[static_cast<std::size_t>(status->channel)];
    switch (status->status) {
        case 1:  // a retry tells why the attempt before it failed, when that is known
            // A retry without a reason leaves the earlier one in place, so a known cause is not
            // lost.
            if (reason != nullptr && reason[0] != '\0') kept = BoundedReason(reason);
            break;
        case 0:   // it plays again
        case -2:  // a new connection begins
            kept.clear();
            break;
        default:
            // -1: a connection was lost (no video, closed or ended by the
            // camera), which the loss line says itself; the attempts that
            // follow tell why the camera cannot be reached again.
            break;
    }
}

void ISManager::ShowOverlay(std::int32_t pane, bool shown, std::int32_t textId,
                            const char* fallback) {
    if (Route(OID_DISPLAY_AGENT, OBJ_MSG_IS_DISPLAY_ENABLED) == 0) return;
    OsdTextSlot slot{};
    slot.slot = kOverlayItem;
    // Hiding sends the same slot with anchor 0 in place of 5; the text is filled in either way.
    slot.item.anchor = shown ? 5 : 0;
    slot.item.y = -20;
    slot.item.colour = 255;
    const MsgArg text = Route(OID_STRINGTABLE_AGENT, OBJ_MSG_GET_TEXT, 0, textId);
    const char* found = reinterpret_cast<const char*>(text);
    // The string table's text wins; the built-in English text stands in when the table gives null
    // or an empty string.
    CopyText(slot.item.text, found != nullptr && found[0] != '\0' ? found : fallback);
    Route(OID_DISPLAY_AGENT, OBJ_MSG_SET_OSD_TEXT, pane, Pointer(&slot));
}

// Tries a camera again over the probe connection, not its stream channel. A negative index from
// the message turns into a huge unsigned value and fails the range check.
void ISManager::Reconnect(std::size_t index) {
    if (index >= m_sources.size()) return;
    const SourceRecord& source = *m_sources[index];
    // Status 1 needs no new attempt, and a source without an address has nothing to connect to.
    if (source.Type != SOURCE_IP_CAMERA || source.Url[0] == '\0' || source.Status == 1) return;
    ApplyProtocol(source, source.StreamChannel);
    StreamCredentials login{source.StreamChannel, {}, {}};
    CopyText(login.user, FieldText(source.UserName));
    CopyText(login.password, FieldText(source.PW));
    Route(OID_STREAM_AGENT, OBJ_MSG_SET_PROBE_LOGIN, Pointer(&login));
    std::memset(login.password, 0, sizeof login.password);
    // The display skips this channel from before the probe opens until EndReconnect sets the skip
    // to -1.
    Route(OID_DISPLAY_AGENT, OBJ_MSG_SET_SKIP_CHANNEL, static_cast<MsgArg>(index));
    Route(OID_STREAM_AGENT, OBJ_MSG_OPEN_PROBE, Pointer(source.Url), static_cast<MsgArg>(index));
    m_reconnectRunning = true;
}

void ISManager::EndReconnect() {
    // Without a running attempt, nothing may be released and the display's skip channel stays as
    // it is.
    if (!m_reconnectRunning) return;
    m_reconnectRunning = false;
    Route(OID_STREAM_AGENT, OBJ_MSG_RELEASE_PROBE);
    Route(OID_DISPLAY_AGENT, OBJ_MSG_SET_SKIP_CHANNEL, -1);
}

void ISManager::BeginProgress() {
    // Set before the pacer is told, because WantsWindowTick answers from this flag.
    m_progressActive = true;
    Route(OID_PACER_AGENT, OBJ_MSG_TIMER_TICK);  // the tick advances the bar
    m_progressStep = 0;
    CallHost(HUB_MSG_SHOW_PROGRESS, 1);
    HostProgressText("Waiting..", false);
    CallHost(HUB_MSG_SET_PROGRESS_POS, 0);
    CallHost(HUB_MSG_SET_PROGRESS_RANGE, 100);
}

void ISManager::EndProgress() {
    CallHost(HUB_MSG_SHOW_PROGRESS, 0);
    m_progressActive = false;
}

// Shows 0, 10 and so on up to 100, then starts over: after 100 the step becomes 110, which is past
// the range and goes back to 0. The bar shows activity, not a measured share of the work.
void ISManager::ProgressStep() {
    if (!m_progressActive) return;
    CallHost(HUB_MSG_SET_PROGRESS_POS, m_progressStep);
    m_progressStep += 10;
    if (m_progressStep > 100) m_progressStep = 0;
}

void ISManager::ApplyPendingStatuses() {
    for (std::size_t i = 0; i < m_pendingStatus.size(); ++i) {
        // The exchange reads and empties the slot in one step, so a status stored at the same
        // moment is either taken now or kept for the next message. A slot holds just the latest
        // status of its channel.
        const std::int32_t status = m_pendingStatus[i].exchange(kNoStatus);
        if (status != kNoStatus && i < m_sources.size()) m_sources[i]->Status = status;
    }
}

MsgArg ISManager::OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) {
    // Handled ahead of the thread check: it touches only the reasons, which have their own lock,
    // so any thread may send it.
    if (code == OBJ_MSG_SHOW_RECONNECT_STATUS) {
        NoteReconnectStatus(reinterpret_cast<const ReconnectStatus*>(p1),
                            reinterpret_cast<const char*>(p2));
        return 0;
    }
    const bool owner = std::this_thread::get_id() == m_owner;
    if (!owner && code == OBJ_MSG_SET_SOURCE_STATUS) {
        // From a camera's thread: kept until the owner's next message.
        if (p1 >= 0 && p1 < kChannelCount)
            m_pendingStatus[static_cast<std::size_t>(p1)] = static_cast<std::int32_t>(p2);
        return 0;
    }
    // Applied before the message is served, so that the handlers below see the latest statuses;
    // other threads must not touch the list.
    if (owner) ApplyPendingStatuses();
    const bool validIndex = p1 >= 0 && static_cast<std::size_t>(p1) < m_sources.size();
    switch (code) {
        case OBJ_MSG_START_ALL:
            StartAll();
            return 0;
        case OBJ_MSG_STOP_ALL:
            StopAll();
            return 0;
        case OBJ_MSG_TIMER_TICK:
        case OBJ_MSG_PROGRESS_STEP:
            ProgressStep();
            return 0;
        case OBJ_MSG_GET_CAMERA_ITEM_COUNT:
        case OBJ_MSG_GET_CAMERA_DETAIL:
            return 0;  // this build keeps no camera items
        case OBJ_MSG_CLEAR_ALL:
            // Frees the records, so pointers given out by OBJ_MSG_GET_SOURCE end here, as they do
            // for a removed source.
            m_sources.clear();
            m_opened.fill(false);
            return 0;
        case OBJ_MSG_RECONNECT_SOURCE:
            Reconnect(static_cast<std::size_t>(p1));
            return 0;
        case OBJ_MSG_END_RECONNECT:
            EndReconnect();
            return 0;
        case OBJ_MSG_MARK_FRAME_SEEN:
            // An atomic store, so a thread that delivers frames can send this without waiting for
            // the owner.
            if (p1 >= 0 && p1 < kChannelCount) m_lastFrameMs[static_cast<std::size_t>(p1)] = Now();
            return 0;
        case OBJ_MSG_CHECK_VIDEO_LOSS:
            CheckVideoLoss();
            return 0;
        case OBJ_MSG_SET_SOURCE_STATUS:
            if (validIndex)
                m_sources[static_cast<std::size_t>(p1)]->Status = static_cast<std::int32_t>(p2);
            return 0;
        case OBJ_MSG_CONNECT_SOURCE:
            return validIndex ? ConnectSource(static_cast<std::size_t>(p1)) : 0;
        case OBJ_MSG_GET_SOURCE:
            // The address stays good while sources are added, since the list holds pointers and
            // the records do not move when it grows.
            return validIndex ? Pointer(m_sources[static_cast<std::size_t>(p1)].get()) : 0;
        case OBJ_MSG_GET_SOURCE_COUNT:
            return static_cast<MsgArg>(m_sources.size());
        case OBJ_MSG_FIND_SOURCE_BY_DEVICE:
            for (std::size_t i = 0; i < m_sources.size(); ++i) {
                const SourceRecord& source = *m_sources[i];
                if ((source.Type == SOURCE_CAPTURE_DEVICE || source.Type == SOURCE_BOARD_INPUT) &&
                    source.Index == p1)
                    return static_cast<MsgArg>(i);
            }
            // 0 is a valid place in the list, so -1 says that no capture device or board input has
            // this number.
            return -1;
        case OBJ_MSG_ADD_SOURCE:
            // A channel per source: a fifth source has no channel to go to.
            if (p1 != 0 && m_sources.size() < kChannelCount) {
                // The list keeps its own copy; later changes to the sender's record do not reach
                // it.
                m_sources.push_back(
                    std::make_unique<SourceRecord>(*reinterpret_cast<const SourceRecord*>(p1)));
                m_opened[m_sources.size() - 1] = false;
                Route(OID_PACER_AGENT, OBJ_MSG_TIMER_TICK);  // a source to watch
            }
            return 0;
        case OBJ_MSG_REMOVE_SOURCE:
            if (validIndex) {
                // Removing source 1 of three moves source 2 to channel 1, so the opened flags are
                // cleared from 1 on while channel 0 stays watched.
                m_sources.erase(m_sources.begin() + p1);
                // The sources behind it moved to channels they were not opened on.
                for (auto i = static_cast<std::size_t>(p1); i < m_opened.size(); ++i)
                    m_opened[i] = false;
            }
            return 0;
        case OBJ_MSG_SET_CAPTURE_AUDIO:
            m_captureAudio = p1 != 0;
            return 0;
        default:
            return 0;
    }
}
