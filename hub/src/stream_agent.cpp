/*
 * Takes camera frames and status reports from the stream module, puts live frames into the hub's
 * rings and finds out picture sizes. The module calls RouteBack, which reaches the living agent
 * through g_agent; OnModuleCall then sorts the call by number. A video frame is staged with its
 * header, measured if a size is wanted, and pushed to its ring or given to the probe. Connection
 * reports become pane texts, which are kept and shown again when the live view returns. Separate
 * locks guard staging buffers, probes and texts, because module calls and hub messages may come
 * from different threads.
 */
#include "stream_agent.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "agents.h"
#include "frame_ring_set.h"
#include "hub/codec_table.h"
#include "hub/display_records.h"
#include "hub/fixed_text.h"
#include "hub/messages.h"
#include "hub/settings_record.h"
#include "routing.h"

namespace {

std::atomic<StreamAgent*> g_agent{nullptr};

constexpr std::size_t kHeaderBytes = sizeof(MediaFrameHeader);
constexpr std::size_t kFirstVideoCapacity = 200'000;
constexpr std::size_t kMaxAudioPayload = 4940;
constexpr std::int32_t kReconnectTextSlot = 19;
constexpr std::int32_t kYellow = 0xFFFF;
constexpr std::int32_t kJpeg = 4;

bool LiveViewOn() {
    return Route(OID_DISPLAY_AGENT, OBJ_MSG_IS_DISPLAY_ENABLED) != 0;
}

// False when the display refused the text: the live view went off meanwhile.
bool ShowOnPane(std::int32_t channel, const OsdTextSlot& slot) {
    // The display's answer decides: only a text it took is followed by a redraw, and a 0 makes the
    // callers keep the text for a later tick.
    const MsgArg taken =
        Route(OID_DISPLAY_AGENT, OBJ_MSG_SET_OSD_TEXT, channel, reinterpret_cast<MsgArg>(&slot));
    if (taken == 0) return false;
    Route(OID_DISPLAY_AGENT, OBJ_MSG_REDRAW_PANE, channel);
    return true;
}

// clang-format off
constexpr Translation kStreamTable[] = {
    {OBJ_MSG_ADD_STREAM_CHANNEL,       NQ_MSG_ADD_CHANNEL,         true},
    {OBJ_MSG_OPEN_MODULE,              NQ_MSG_OPEN_CHANNEL,        true},
    {OBJ_MSG_CLOSE_MODULE,             NQ_MSG_CLOSE_CHANNEL,       false},
    {OBJ_MSG_STREAM_SPARE,             NQ_MSG_SPARE,               false},
    {OBJ_MSG_SET_STREAM_LOGIN,         NQ_MSG_SET_LOGIN,           false},
    {OBJ_MSG_REMOVE_ALL_STREAMS,       NQ_MSG_REMOVE_ALL_CHANNELS, false},
    {OBJ_MSG_SET_PROBE_LOGIN,          NQ_MSG_SET_PROBE_LOGIN,     false},
    {OBJ_MSG_SET_STREAM_TCP,           NQ_MSG_SET_TCP_MODE,        false},
    {OBJ_MSG_SET_STREAM_HTTP_TUNNEL,   NQ_MSG_SET_HTTP_TUNNEL,     false},
    {OBJ_MSG_SET_STREAM_TUNNEL_PORT,   NQ_MSG_SET_TUNNEL_PORT,     false},
    {OBJ_MSG_ENABLE_AUDIO,             NQ_MSG_SET_AUDIO,           false},
    {OBJ_MSG_OPEN_PROBE,               NQ_MSG_OPEN_PROBE,          true},
};
// clang-format on

// Makes room for a frame of `bytes`: a buffer that is too small is replaced
// by one a tenth larger than needed.
void Reserve(std::vector<std::uint8_t>& buffer, std::size_t bytes, std::size_t first) {
    if (buffer.size() >= bytes) return;
    // An empty buffer starts at `first` if the frame is smaller than that; otherwise a tenth is
    // added. With 200,000 bytes in hand, a frame of 250,000 gives a buffer of 275,000, so slightly
    // larger frames need no new one. Old contents are lost, which is harmless because the callers
    // write header and payload afterwards.
    buffer.assign(buffer.empty() && bytes < first ? first : bytes + bytes / 10, 0);
}

// Describes the items by count, bytes per item and first address, null for an empty list. The
// address points into the vector passed in, so it holds only while that vector stands unchanged.
FinderResults ResultsOf(const std::vector<CamFinderLink::Item>& items) {
    return {static_cast<std::int32_t>(items.size()), CamFinderLink::kItemBytes,
            items.empty() ? nullptr : items.front().data()};
}

FinderResults ResultsOf(const std::vector<CamFinderLink::Detail>& details) {
    return {static_cast<std::int32_t>(details.size()), CamFinderLink::kDetailBytes,
            details.empty() ? nullptr : details.front().data()};
}

}  // namespace

MsgArg StreamAgent::RouteBack(std::int32_t number, MsgArg p1, MsgArg p2) noexcept {
    const foundation::BoundaryCall call{"Hub", number, "StreamFrameCallback", HubLog};
    return foundation::Guarded(call, kHubCallFailed, [&]() -> MsgArg {
        // The module has only a bare function pointer, so the agent is looked up here. Calls that
        // come before the constructor stores it or after the destructor clears it are answered 0.
        StreamAgent* agent = g_agent.load();
        return agent != nullptr ? agent->OnModuleCall(number, p1, p2) : 0;
    });
}

StreamAgent::StreamAgent(const std::filesystem::path& hubFolder)
    : ModuleAgent(ModuleInfoOf(OID_STREAM_AGENT), kStreamTable),
      m_finder(hubFolder / "LensSeeker") {
    // Stored in the body, when the base and m_finder have already been constructed.
    g_agent.store(this);
}

// The probe's decoder is an instance of the codec agent, which closes it.
StreamAgent::~StreamAgent() {
    // Cleared before unregistering, so that module calls arriving from here on find no agent
    // instead of one being taken down.
    g_agent.store(nullptr);
    Unregister();
}

void StreamAgent::OnBound() {
    InitModule(NQ_MSG_INIT);
}

MsgArg StreamAgent::OnModuleCall(std::int32_t number, MsgArg p1, MsgArg p2) {
    switch (number) {
        case NQ_MSG_VIDEO_FRAME:
            if (p1 != 0) OnVideoFrame(*reinterpret_cast<const FrameRecord*>(p1));
            return 0;
        case NQ_MSG_AUDIO_FRAME:
            if (p1 != 0) OnAudioFrame(*reinterpret_cast<const FrameRecord*>(p1));
            return 0;
        case NQ_MSG_RECONNECT_STATUS:
            // The input-source manager keeps why a camera's connection
            // attempts fail, for its video loss line.
            Route(OID_ISMANAGER_AGENT, OBJ_MSG_SHOW_RECONNECT_STATUS, p1, p2);
            // Sent to this agent's own category, so the module's reports reach ShowReconnectStatus
            // by the same hub message any other sender would use.
            return Route(OID_STREAM_AGENT, OBJ_MSG_SHOW_RECONNECT_STATUS, p1, p2);
        case NQ_MSG_HTTP_PULL_STATUS:
            Route(OID_ISMANAGER_AGENT, OBJ_MSG_SET_SOURCE_STATUS, p1, p2);
            // A refused login ends the probe, and so does a probe channel
            // that could not be opened (its status comes under its own id).
            if (p2 == -2 || (p1 >= kProbeReportBase && p2 < 1))
                EndProbe(static_cast<std::int32_t>(p1), p2 == -2);
            return 0;
        case NQ_MSG_PROGRESS_STEP:
            Route(OID_ISMANAGER_AGENT, OBJ_MSG_PROGRESS_STEP);
            return 0;
        default:
            return 0;
    }
}

void StreamAgent::OnVideoFrame(const FrameRecord& record) {
    if (record.length <= 0 || record.data == nullptr) return;
    // Live means a valid channel number with the probe mark unset. A frame marked as a probe's
    // stays out of the rings even if its number lies in the channel range.
    const bool live = record.channel >= 0 && record.channel < kChannelCount && record.probe == 0;
    // Frames of live channels always reach their rings; the probe's frames,
    // which report under their own ids, go to the probe.
    if (!live && !m_probeRunning.load()) return;
    // Each live channel has its own buffer and lock, so copying one camera's frame does not hold
    // up another's. All probe frames share a single buffer. The lock is kept until the frame has
    // been pushed or measured, since both read the buffer.
    Staging& staging = live ? m_channels[static_cast<std::size_t>(record.channel)] : m_probeStaging;
    platform::MutexLock lock(staging.lock);
    const std::size_t total = kHeaderBytes + static_cast<std::size_t>(record.length);
    Reserve(staging.video, total, kFirstVideoCapacity);
    MediaFrameHeader header{
        kCompressedVideo, record.codec,    -2,          -2, -2, -2, -2, -2, record.framesSinceKey,
        record.reserved,  record.jpegType, {0, 0, 0, 0}};
    // Only JPEG frames bring their size along; for other codecs width and height stay at -2 and
    // the size must come from a decoder, as in Measure.
    if (record.codec == kJpeg) {
        header.width = record.width;
        header.height = record.height;
    }
    SetCaptureTimeMs(header, record.captureTimeMs);
    std::memcpy(staging.video.data(), &header, kHeaderBytes);
    std::memcpy(staging.video.data() + kHeaderBytes, record.data,
                static_cast<std::size_t>(record.length));
    // Bit n of m_measuring stands for camera n: for channel 3 the shift brings the bit of value 8
    // down to the lowest place. It is read without m_probeLock, so ordinary frames pass without
    // waiting for a measurement; MeasureLiveFrame looks again under the lock.
    if (live) {
        // Measured before it reaches the ring, so that whoever takes it from
        // there (the recording) already finds the camera's picture size.
        if (record.framesSinceKey == 0 && (m_measuring.load() >> record.channel & 1U) != 0)
            MeasureLiveFrame(record.channel, staging.video.data(), total);
        HubPushVideoFrame(record.channel,
                          reinterpret_cast<const MediaFrameHeader*>(staging.video.data()), total);
    } else
        ProbeFrame(record.channel, staging.video.data(), total);
}

void StreamAgent::OnAudioFrame(const FrameRecord& record) {
    // Audio has no probe path: a channel outside the live range is dropped, as is an empty payload
    // or one above kMaxAudioPayload.
    if (record.channel < 0 || record.channel >= kChannelCount) return;
    if (record.length <= 0 || record.data == nullptr ||
        static_cast<std::size_t>(record.length) > kMaxAudioPayload)
        return;
    Staging& staging = m_channels[static_cast<std::size_t>(record.channel)];
    platform::MutexLock lock(staging.lock);
    const std::size_t total = kHeaderBytes + static_cast<std::size_t>(record.length);
    Reserve(staging.audio, total, 5000);
    MediaFrameHeader header{kCompressedAudio,
                            record.codec,
                            -2,
                            -2,
                            record.audioBitRateKbps,
                            -2,
                            record.audioSampleRateHz,
                            -2,
                            record.framesSinceKey,
                            record.reserved,
                            0,
                            {0, 0, 0, 0}};
    SetCaptureTimeMs(header, record.captureTimeMs);
    std::memcpy(staging.audio.data(), &header, kHeaderBytes);
    std::memcpy(staging.audio.data() + kHeaderBytes, record.data,
                static_cast<std::size_t>(record.length));
    HubPushAudioFrame(record.channel,
                      reinterpret_cast<const MediaFrameHeader*>(staging.audio.data()), total);
}

// Finds the slot of a stream channel; the caller holds m_probeLock. Slot 0 belongs to channel 0,
// the probe channel, and in the other slots a channel of 0 marks a free one. An unknown channel
// takes the first free slot if `make` is set. The result is null if it is not, or if all slots are
// taken.
StreamAgent::Probe* StreamAgent::ProbeOn(std::int32_t channel, bool make) {
    if (channel == 0) return &m_probes[0];
    Probe* free = nullptr;
    for (std::size_t i = 1; i < m_probes.size(); ++i) {
        if (m_probes[i].channel == channel) return &m_probes[i];
        if (free == nullptr && m_probes[i].channel == 0) free = &m_probes[i];
    }
    if (make && free != nullptr) free->channel = channel;
    return make ? free : nullptr;
}

MsgArg StreamAgent::StartProbe(const SourceRecord* source) {
    if (source == nullptr) return 0;
    // Each probe gets a new number, so a late failure report from an earlier probe does not match
    // the running one in EndProbe.
    const std::int32_t reportId = kProbeReportBase + m_probeCount++;
    {
        // The probe is marked running before the module is asked to open it, so an early frame is
        // not dropped. The lock is released before the module calls, because a status reported
        // meanwhile goes through EndProbe, which takes the same lock.
        platform::MutexLock lock(m_probeLock);
        Probe& probe = m_probes[0];
        probe.reportId = reportId;
        probe.result = ProbeResult{};
        probe.running = true;
        m_probeRunning = true;
    }
    StreamCredentials login{0, {}, {}};
    CopyText(login.user, FieldText(source->UserName));
    CopyText(login.password, FieldText(source->PW));
    CallModule(NQ_MSG_SET_PROBE_TCP_MODE, 1);
    CallModule(NQ_MSG_SET_PROBE_LOGIN, reinterpret_cast<MsgArg>(&login));
    // Wiped as soon as the login message returns, so the module must have taken the password by
    // then and cannot rely on the pointer later.
    std::memset(login.password, 0, sizeof login.password);
    const MsgArg result =
        CallModule(NQ_MSG_OPEN_PROBE, reinterpret_cast<MsgArg>(source->Url), reportId);
    // An opening that fails at once has no frame to end it, so the probe is ended here; otherwise
    // it would count as running until another report came.
    if (result < 1) EndProbe(reportId, false);
    return result;
}

// Makes a stream channel report as a given camera and starts measuring that camera. If channel 7
// moves from camera 2 to camera 5, the bit of value 4 is cleared and the bit of value 32 is set. A
// report id outside the live range stops the measuring and takes no new slot. The shifts of 1U
// need kChannelCount to stay within the bits of an unsigned int.
void StreamAgent::SetReportId(std::int32_t channel, std::int32_t reportId) {
    CallModule(NQ_MSG_SET_REPORT_ID, channel, reportId);
    // The probe channel's slot is left alone: StartProbe sets its report id and running state.
    if (channel == 0) return;
    platform::MutexLock lock(m_probeLock);
    const bool live = reportId >= 0 && reportId < kChannelCount;
    Probe* probe = ProbeOn(channel, live);
    if (probe == nullptr) return;
    // A channel that reported as another camera before no longer measures for it.
    if (probe->running && probe->reportId >= 0 && probe->reportId < kChannelCount)
        m_measuring &= ~(1U << probe->reportId);
    probe->reportId = reportId;
    probe->running = live;
    if (!live) return;
    // The camera behind the channel may be another one now: measured afresh.
    probe->result = ProbeResult{};
    m_measuring |= 1U << reportId;
}

// Starts a new measurement for the slots that report as this camera, since it may come back with
// another picture size. Both marks are needed: the bit lets OnVideoFrame pass a key frame on, and
// `running` lets MeasureLiveFrame accept it.
void StreamAgent::RemeasureAfterLoss(std::int32_t reportId) {
    if (reportId < 0 || reportId >= kChannelCount) return;
    platform::MutexLock lock(m_probeLock);
    for (std::size_t i = 1; i < m_probes.size(); ++i) {
        Probe& probe = m_probes[i];
        if (probe.channel == 0 || probe.reportId != reportId) continue;
        // The last size stands until the camera's next key frame tells another.
        probe.running = true;
        m_measuring |= 1U << reportId;
    }
}

// Gives the probe channel's slot while its probe runs, otherwise null; the caller holds
// m_probeLock. With orProbeChannel set the report id is not compared, for reports and frames that
// come under another number.
StreamAgent::Probe* StreamAgent::RunningProbe(std::int32_t reportId, bool orProbeChannel) {
    Probe& probe = m_probes[0];
    if (!probe.running) return nullptr;
    return orProbeChannel || probe.reportId == reportId ? &probe : nullptr;
}

// A refused login ends whatever probe is running; another failure ends it only if the report id
// matches. m_probeRunning repeats the slot's `running` so that OnVideoFrame can drop frames
// without the lock, and the two must change together.
void StreamAgent::EndProbe(std::int32_t reportId, bool orProbeChannel) {
    platform::MutexLock lock(m_probeLock);
    if (Probe* probe = RunningProbe(reportId, orProbeChannel)) {
        probe->running = false;
        m_probeRunning = false;
    }
}

// The probe's own decoder: a picture size is all it has to find out.
std::int32_t StreamAgent::ProbeDecoder() {
    // Created at the first need and kept for later measurements. A negative answer is not held as
    // final: the next call asks the codec agent again.
    if (m_probeDecoder < 0)
        m_probeDecoder = static_cast<std::int32_t>(Route(OID_CODEC_AGENT, OBJ_MSG_CREATE_CODEC));
    return m_probeDecoder;
}

void StreamAgent::ProbeFrame(std::int32_t reportId, const std::uint8_t* frame, std::size_t total) {
    MediaFrameHeader header{};
    // Copied out because the frame is a plain run of bytes; reading the copy needs no assumption
    // about the buffer's alignment.
    std::memcpy(&header, frame, kHeaderBytes);
    if (header.gopPosition != 0) return;  // only key frames are measured
    platform::MutexLock lock(m_probeLock);
    // The probe channel's pictures pulled over HTTP come under its opening
    // count, not under its report id.
    Probe* probe = RunningProbe(reportId, true);
    // A frame that gives no size leaves the probe running, so the next key frame is tried.
    if (probe == nullptr || !Measure(*probe, frame, total)) return;
    probe->running = false;
    m_probeRunning = false;
}

void StreamAgent::MeasureLiveFrame(std::int32_t reportId, const std::uint8_t* frame,
                                   std::size_t total) {
    // OnVideoFrame already holds the channel's staging lock at this point. The order is staging
    // lock first, then m_probeLock; code that holds m_probeLock must not wait for a staging lock,
    // or two threads could block each other.
    platform::MutexLock lock(m_probeLock);
    for (std::size_t i = 1; i < m_probes.size(); ++i) {
        Probe& probe = m_probes[i];
        // The bit was read without the lock, so the slot may have been finished or given to
        // another camera since; it is checked again here.
        if (!probe.running || probe.reportId != reportId) continue;
        if (Measure(probe, frame, total)) {
            probe.running = false;
            m_measuring &= ~(1U << reportId);
        }
        // Stops at the first matching slot. If the measurement failed, `running` and the bit are
        // still set and the next key frame comes here again.
        return;
    }
}

// Fills in the probe's size and codec and tells whether the measurement is finished. A JPEG's size
// stands in its header; other codecs go through a decoder. The caller holds m_probeLock, which
// also guards the one decoder and picture buffer shared by all probes. A missing codec table or
// decoder gives false and leaves the result untouched.
bool StreamAgent::Measure(Probe& probe, const std::uint8_t* frame, std::size_t total) {
    MediaFrameHeader header{};
    std::memcpy(&header, frame, kHeaderBytes);
    ProbeResult& found = probe.result;
    if (header.codec == kJpeg) {
        found.Width = header.width;
        found.Height = header.height;
        found.Codec = kJpeg;
        found.Found = 1;
        return true;
    }
    const auto* codecs =
        reinterpret_cast<const CodecTable*>(Route(OID_CODEC_AGENT, OBJ_MSG_GET_VIDEO_CODEC_TABLE));
    const std::int32_t decoder = ProbeDecoder();
    if (codecs == nullptr || codecs->OpenVideoDecode == nullptr || decoder < 0) return false;
    // Opened for a tiny picture: the decoder refuses the real one and tells its size.
    constexpr std::int32_t kSide = 16;
    // Room for the small picture at two bytes a pixel: 16 x 16 x 2 = 512 bytes.
    m_probePicture.resize(kSide * kSide * 2);
    // The decoder may still be open from the previous measurement, perhaps for another codec, as
    // nothing closes it at the end of this function.
    codecs->CloseVideoDecode(decoder);
    if (codecs->OpenVideoDecode(decoder, LibCodecFor(header.codec), kSide, kSide) < 0) return false;
    codecs->DecodeFrame(decoder, frame + kHeaderBytes, m_probePicture.data(),
                        static_cast<std::int32_t>(total - kHeaderBytes));
    std::int32_t width = 0, height = 0;
    codecs->GetRealSize(decoder, &width, &height);
    found.Width = width;
    found.Height = height;
    found.Codec = header.codec;
    found.Found = 1;
    return width > 0 && height > 0;  // else the next key frame is tried
}

// The reason that comes with a status says why the connection was lost
// (-1), why the attempt before this retry failed (1), or what the camera
// refused of a connection that plays (0, a track it would not send).
void StreamAgent::ShowReconnectStatus(const ReconnectStatus* status, const char* reason) {
    if (status == nullptr) return;
    const bool hasReason = reason != nullptr && reason[0] != '\0';
    if (hasReason) {
        // Holds the longest line: the retry text takes at most 62 characters around the reason
        // with two 11-character numbers, the reason at most 256, and the terminator makes 319.
        char line[320];
        const int number = status->channel + 1;
        if (status->status == 1)
            std::snprintf(line, sizeof line, "IPCam:%d retry %d, the last attempt failed: %.256s",
                          number, status->retryCount, reason);
        else if (status->status == 0)
            std::snprintf(line, sizeof line, "IPCam:%d plays, but: %.256s", number, reason);
        else
            std::snprintf(line, sizeof line, "IPCam:%d connection lost: %.256s", number, reason);
        TraceToHost(line);
    }
    // Starts out zeroed, so a status without a case below, such as 0 for a camera that plays,
    // sends an empty text and thereby clears the slot on the pane.
    OsdTextSlot slot{};
    slot.slot = kReconnectTextSlot;
    slot.item.anchor = status->reconnecting ? 5 : 0;
    slot.item.colour = kYellow;
    switch (status->status) {
        case -2:
            std::snprintf(slot.item.text, sizeof slot.item.text, "Connecting..");
            Route(OID_DISPLAY_AGENT, OBJ_MSG_RESET_DECODER, status->channel);
            break;
        case -1:
            std::snprintf(slot.item.text, sizeof slot.item.text, "ReConnecting..");
            // Takes and releases m_probeLock before m_textLock is taken below, so the two are not
            // held together here.
            RemeasureAfterLoss(status->channel);
            break;
        case 1:
            std::snprintf(slot.item.text, sizeof slot.item.text, "ReConnecting..(Retry%d)",
                          status->retryCount);
            break;
        default:
            break;
    }
    // Held while the text is sent and then kept. Otherwise a tick between the two steps could show
    // the older kept text over the new one.
    platform::MutexLock lock(m_textLock);
    PaneText* pane = status->channel >= 0 && status->channel < kChannelCount
                         ? &m_paneTexts[static_cast<std::size_t>(status->channel)]
                         : nullptr;
    if (pane != nullptr) {
        // The pane tells why until the camera plays again.
        if (status->status == 0 || status->status == -2)
            pane->reason.clear();
        else if (hasReason)
            pane->reason.assign(reason, strnlen(reason, 256));
        if (status->status != 0 && !pane->reason.empty()) {
            const std::size_t used = std::strlen(slot.item.text);
            // Appends behind the text already there; the remaining size is passed, so a long
            // reason is cut off at the end of the field.
            std::snprintf(slot.item.text + used, sizeof slot.item.text - used, ": %s",
                          pane->reason.c_str());
        }
    }
    // Off the live screen, or switched away before the text landed: the
    // next tick on the live screen shows all again.
    const bool shown = LiveViewOn() && ShowOnPane(status->channel, slot);
    if (!shown) m_liveViewSeen = false;
    // Kept even when it was shown, because the live view may go off and come back later. `waiting`
    // marks a text the display has not taken yet.
    if (pane != nullptr) {
        pane->slot = slot;
        pane->known = true;
        pane->waiting = !shown;
    }
}

void StreamAgent::ShowKeptTexts() {
    platform::MutexLock lock(m_textLock);
    const bool on = LiveViewOn();
    // True only on the first tick that finds the live view on after it was off, or after a text
    // failed to land; on other ticks nothing is sent again.
    const bool back = on && !m_liveViewSeen;
    m_liveViewSeen = on;
    if (!back) return;
    for (std::int32_t channel = 0; channel < kChannelCount; ++channel) {
        PaneText& pane = m_paneTexts[static_cast<std::size_t>(channel)];
        // An empty text the display has already taken needs no repeat. An empty one still waiting
        // must go out, since it clears an older text from the pane.
        if (!pane.known || (!pane.waiting && pane.slot.item.text[0] == '\0')) continue;
        pane.waiting = !ShowOnPane(channel, pane.slot);
        if (pane.waiting) m_liveViewSeen = false;  // gone again: shown when it is back
    }
}

// Answers the requests that have no entry in kStreamTable: the tick, the probe, the reconnect
// texts and the camera finder.
MsgArg StreamAgent::OnHubMessage(std::int32_t code, MsgArg p1, MsgArg p2) {
    switch (code) {
        case OBJ_MSG_TIMER_TICK:
            ShowKeptTexts();
            if (m_finder.Running()) {
                const std::string status = m_finder.PollFinderStatus();
                // The text belongs to a local string, so the host has to use it before its
                // callback returns.
                CallHost(HUB_MSG_SET_PROGRESS_TEXT, reinterpret_cast<MsgArg>(status.c_str()), 0);
            }
            return 0;
        case OBJ_MSG_CLEAR_ALL:
            m_finder.AllowFinder();
            return 0;
        case OBJ_MSG_PROBE_FRAME:
            return 0;  // probe frames reach the probe directly
        case OBJ_MSG_GET_CAMERA_DETAIL: {
            // p1: the stream channel measured (0: the probe channel); p2, when
            // given, a ProbeResult that receives a copy taken under the lock
            // (for a caller on another thread than the hub's).
            platform::MutexLock lock(m_probeLock);
            // Looks up without making a slot, so asking about an unknown channel answers 0 and
            // changes nothing.
            const Probe* probe = ProbeOn(static_cast<std::int32_t>(p1), false);
            if (probe == nullptr) return 0;
            if (p2 == 0) return reinterpret_cast<MsgArg>(&probe->result);
            *reinterpret_cast<ProbeResult*>(p2) = probe->result;
            return p2;
        }
        case OBJ_MSG_START_PROBE:
            return StartProbe(reinterpret_cast<const SourceRecord*>(p1));
        case OBJ_MSG_SET_STREAM_REPORT_ID:
            SetReportId(static_cast<std::int32_t>(p1), static_cast<std::int32_t>(p2));
            return 0;
        case OBJ_MSG_IS_PROBE_BUSY:
            // The answer is 0 while a probe runs and 1 when none does, so callers must test it
            // that way round.
            return m_probeRunning.load() ? 0 : 1;
        case OBJ_MSG_CLOSE_PROBE:
            // The same module message serves this request and the next; only the first argument
            // differs, -1 here and 0 for the release.
            CallModule(NQ_MSG_CLOSE_PROBE, -1, 0);
            return 0;
        case OBJ_MSG_RELEASE_PROBE:
            CallModule(NQ_MSG_CLOSE_PROBE, 0, 0);
            return 0;
        case OBJ_MSG_SHOW_RECONNECT_STATUS:
            ShowReconnectStatus(reinterpret_cast<const ReconnectStatus*>(p1),
                                reinterpret_cast<const char*>(p2));
            return 0;
        case OBJ_MSG_RUN_CAMERA_FINDER:
            Route(OID_PACER_AGENT, OBJ_MSG_TIMER_TICK);  // its progress shows on the tick
            m_finder.RunFinder();
            return 0;
        case OBJ_MSG_GET_FINDER_ITEMS:
            // The description is kept in a member so that the returned pointer outlives this call;
            // the next request of the same kind overwrites it.
            m_finderItems = ResultsOf(m_finder.Items());
            return reinterpret_cast<MsgArg>(&m_finderItems);
        case OBJ_MSG_GET_FINDER_DETAILS:
            m_finderDetails = ResultsOf(m_finder.Details());
            return reinterpret_cast<MsgArg>(&m_finderDetails);
        default:
            return 0;
    }
}
