/*
 * Takes live frames, pictures and sound of each channel and turns them into records for the store
 * agent. OnFrame filters by run state, record type and motion, then passes the frame to
 * WriteCompressed or WriteRaw; video that must be encoded goes through EncodeAndWrite and
 * ConfigureEncoder, and both ways end in Store. RecordAudio is a separate way with buffers of its
 * own. Other agents are reached through Route, which carries pointers and results as integers.
 * SetCodecTable has to run before anything can be encoded, and settings reach the frame threads
 * only through the view that RefreshSettings publishes.
 */
#include "record_path.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "hub/event_records.h"
#include "hub/interface_values.h"
#include "hub/messages.h"
#include "hub/settings_record.h"
#include "platform/clock.h"
#include "probe_result.h"
#include "routing.h"

namespace {

// A mask on the pacer's run state, so other bits do not matter: state 3 records, state 1 does not.
constexpr std::int32_t kRecordingBit = 2;
constexpr std::int32_t kBoardAudioCodec = 1007;
// With 160 samples a block, one call of RecordAudio codes at most 8 x 160 = 1280 samples of board
// sound.
constexpr std::size_t kBoardAudioBlocks = 8;
constexpr std::size_t kBoardAudioBlockSamples = 160;
constexpr std::size_t kAudioOutputBytes = 5000;
// The shortest time between two raw pictures of a channel when no throttle applies: 40 ms is at
// most 25 pictures a second.
constexpr std::int64_t kMinRawEncodeMs = 40;

// Frames of these two codecs are stored as key frames whatever flag the encoder returns.
bool IsIntraCodec(std::int32_t codec) {
    return codec == 4 || codec == 5;
}

}  // namespace

RecordPath::RecordPath(RecordPathHooks hooks)
    : m_hooks(std::move(hooks)), m_audioOutput(kAudioOutputBytes) {}

// The codec instances belong to the codec agent, which closes them when it
// goes (before the recording path at shutdown).
RecordPath::~RecordPath() = default;

// Used only to measure intervals. The times stored with frames come from the frames themselves, so
// a test clock in the hook changes the pacing and not the stamps.
std::int64_t RecordPath::Now() const {
    return m_hooks.nowMs ? m_hooks.nowMs() : platform::SystemClock().SteadyMs();
}

// Must run before the path can encode. The settings pointer has to be set before RefreshSettings,
// which copies from it; without a settings record the record codec keeps its initial value and the
// view is published with known false.
void RecordPath::SetCodecTable(const CodecTable* codecs) {
    m_codecs = codecs;
    m_settings =
        reinterpret_cast<const SettingsRecord*>(Route(OID_SETTING_AGENT, OBJ_MSG_GET_SETTINGS));
    if (m_settings != nullptr) m_recordCodec = m_settings->Record.CodecType;
    RefreshSettings();
    // Live sound is encoded on an instance of its own: one caller per instance.
    if (m_codecs != nullptr && m_codecs->OpenAudioEncode != nullptr && m_audioEncoder < 0) {
        // Any failure leaves m_audioEncoder at -1, and RecordAudio then drops the sound that needs
        // this encoder. The test for a negative number above keeps a repeated call from creating a
        // second instance.
        m_audioEncoder = static_cast<std::int32_t>(Route(OID_CODEC_AGENT, OBJ_MSG_CREATE_CODEC));
        if (m_audioEncoder >= 0 &&
            m_codecs->OpenAudioEncode(m_audioEncoder, LibCodecId::AdpcmG726, 8000, 1, 16000) < 0)
            m_audioEncoder = -1;
    }
}

// The encoders are not touched here: the next EncodeAndWrite of a channel loads the new codec, and
// ConfigureEncoder sees the difference and opens the encoder again.
void RecordPath::SetRecordCodec(std::int32_t codec) {
    m_recordCodec = codec;
    RefreshSettings();
}

void RecordPath::SetHostMode(std::int32_t mode) {
    m_hostMode = mode;
}

void RecordPath::SetEncoder(std::int32_t channel, std::int32_t instance) {
    if (channel < 0 || channel >= kChannelCount) return;
    Channel& state = m_channels[static_cast<std::size_t>(channel)];
    platform::MutexLock lock(state.lock);
    // The remembered size and quality describe the instance used before. Setting the codec to -1
    // makes the comparison in ConfigureEncoder fail, so the new instance is opened before its
    // first picture.
    state.encoder = instance;
    state.encoderCodec = -1;
}

void RecordPath::ResetRecordTimers() {
    RefreshSettings();
    const std::int64_t now = Now();
    for (Channel& channel : m_channels) {
        platform::MutexLock lock(channel.lock);
        channel.needKey = true;
        // The interval counts from now, so a throttled channel waits one full interval before its
        // first write: at 1 frame a second nothing is written for the first 1000 ms.
        channel.lastWriteMs = now;
        channel.encodeGate = true;
    }
}

// Builds a complete new copy, compares it with the published one and swaps the pointer only on a
// difference. Readers on other threads hold either the old or the new copy, never a mixture. A
// setting added to the view must be added to the comparison too, or a change of it alone is not
// published.
void RecordPath::RefreshSettings() {
    auto view = std::make_shared<RecordSettingsView>();
    if (m_settings != nullptr) {
        view->known = true;
        view->frameRate = m_settings->Record.FrameRate;
        view->quality = m_settings->Record.Quality;
        view->type = m_settings->Record.Type;
        std::copy(std::begin(m_settings->Filters), std::end(m_settings->Filters),
                  view->filters.begin());
    }
    // Null before the first call, in which case the new view is published whatever it holds.
    const std::shared_ptr<const RecordSettingsView> current = m_view.load();
    if (current && current->known == view->known && current->frameRate == view->frameRate &&
        current->quality == view->quality && current->type == view->type &&
        std::equal(current->filters.begin(), current->filters.end(), view->filters.begin(),
                   [](const FilterFlags& a, const FilterFlags& b) {
                       return a.Mirror == b.Mirror && a.Invert == b.Invert &&
                              a.DeNoise == b.DeNoise;
                   }))
        return;  // unchanged: readers keep the copy they have
    m_view.store(std::move(view));
}

std::shared_ptr<const RecordSettingsView> RecordPath::SettingsView() const {
    // The caller shares ownership, so its copy stays valid when a newer one is published. Null
    // until RefreshSettings has run once.
    return m_view.load();
}

std::int64_t RecordPath::ThrottleMs(const RecordSettingsView& view) const {
    // The shortest time between two writes, cut to whole milliseconds: 15 frames a second give
    // 1000 / 15 = 66. Rate 7 gives 133 ms, which is 7.5 a second. Rates not listed give 0, which
    // means no waiting.
    switch (view.known ? view.frameRate : 30) {
        case 1:
            return 1000;
        case 3:
            return 333;
        case 7:
            return 133;
        case 15:
            return 66;
        default:
            return 0;
    }
}

bool RecordPath::Throttled(const RecordSettingsView& view) const {
    // Unknown settings and any host mode other than the recorder's leave the frame rate alone.
    return view.known && view.frameRate < 30 && m_hostMode.load() == HOST_MODE_RECORDER;
}

// Compressed video is encoded again for motion recording and for a channel
// that is mirrored or inverted.
bool RecordPath::ReencodesCompressed(std::int32_t ch, const RecordSettingsView& view) const {
    // Indexes without a check: the callers have tested the channel's range already.
    const FilterFlags& filters = view.filters[static_cast<std::size_t>(ch)];
    return view.type == RECORD_ON_MOTION || filters.Mirror || filters.Invert;
}

MsgArg RecordPath::OnFrame(std::int32_t ch, const FetchedFrame& frame, const VideoFrame* decoded,
                           bool* wantsPicture) {
    // Cleared before the first return, so the caller reads a definite answer on every way out.
    if (wantsPicture != nullptr) *wantsPicture = false;
    if (ch < 0 || ch >= kChannelCount) return 0;
    if ((Route(OID_PACER_AGENT, OBJ_MSG_GET_RUN_STATE) & kRecordingBit) == 0) return 0;
    // Loaded once and held for the whole call, so all decisions about this frame rest on the same
    // settings even if new ones are published meanwhile.
    const std::shared_ptr<const RecordSettingsView> view = m_view.load();
    static const RecordSettingsView kDefaults{};
    const RecordSettingsView& settings = view ? *view : kDefaults;
    const std::int32_t type = settings.type;
    if (type != RECORD_CONTINUOUS && type != RECORD_ON_MOTION && type != RECORD_CONTINUOUS_TOO)
        return 0;
    const bool motionMode = type == RECORD_ON_MOTION;
    // The exchange tells exactly one caller that the mode has changed, in either direction. Motion
    // seen under the former mode must not open recording under the new one, so every channel is
    // cleared. This happens without the channel locks, which is why motionRecord is atomic.
    if (m_motionMode.exchange(motionMode) != motionMode) {
        for (Channel& channel : m_channels) channel.motionRecord = false;
    }
    Channel& state = m_channels[static_cast<std::size_t>(ch)];
    const bool compressed = frame.header.kind == kCompressedVideo && frame.header.codec > 0;
    // A compressed frame that passes the inner test reaches WriteCompressed, which always encodes
    // again in motion mode and therefore asks for the picture. EncodePicture then tests
    // motionRecord once more.
    if (motionMode && !state.motionRecord) {
        // Whether this picture shows motion is known once it is decoded: a
        // compressed frame waits for its picture, which is checked then.
        if (!compressed || decoded != nullptr || wantsPicture == nullptr) return 0;
    }
    platform::MutexLock lock(state.lock);
    if (compressed) return WriteCompressed(state, ch, settings, frame, decoded, wantsPicture);
    return WriteRaw(state, ch, settings, frame);
}

// Takes no channel lock, since it reads only the run state and the published view. Before a view
// exists the answer is false.
bool RecordPath::EncodesPictures(std::int32_t ch) const {
    if (ch < 0 || ch >= kChannelCount) return false;
    if ((Route(OID_PACER_AGENT, OBJ_MSG_GET_RUN_STATE) & kRecordingBit) == 0) return false;
    const std::shared_ptr<const RecordSettingsView> view = m_view.load();
    return view && (Throttled(*view) || ReencodesCompressed(ch, *view));
}

MsgArg RecordPath::EncodePicture(std::int32_t ch, const VideoFrame& picture) {
    if (ch < 0 || ch >= kChannelCount) return 0;
    if ((Route(OID_PACER_AGENT, OBJ_MSG_GET_RUN_STATE) & kRecordingBit) == 0) return 0;
    const std::shared_ptr<const RecordSettingsView> view = m_view.load();
    static const RecordSettingsView kDefaults{};
    Channel& state = m_channels[static_cast<std::size_t>(ch)];
    // The frame was let through before its picture could be checked for motion, so the decision
    // falls here. The throttle is not tested again: WriteCompressed already used up the interval
    // when it asked for the picture.
    if (m_motionMode.load() && !state.motionRecord) return 0;
    platform::MutexLock lock(state.lock);
    return EncodeAndWrite(state, ch, view ? *view : kDefaults, picture);
}

MsgArg RecordPath::WriteCompressed(Channel& state, std::int32_t ch,
                                   const RecordSettingsView& settings, const FetchedFrame& frame,
                                   const VideoFrame* decoded, bool* wantsPicture) {
    const bool throttled = Throttled(settings);
    if (throttled) {
        const std::int64_t now = Now();
        if (now - state.lastWriteMs < ThrottleMs(settings)) return 0;
        // Moved on even if the frame only leads to a request for its picture; otherwise each
        // following frame would ask for one too until the picture came back. At 3 frames a second,
        // a write at 0 ms refuses a frame at 332 ms and takes one at 333 ms.
        state.lastWriteMs = now;
    }
    // A throttled stream cannot be passed through with frames left out, because later frames of a
    // group may depend on the ones dropped.
    if (throttled || ReencodesCompressed(ch, settings)) {
        if (decoded == nullptr) {
            if (wantsPicture != nullptr) *wantsPicture = true;
            return 0;
        }
        // A copy, since the caller's picture is const and the time has to be replaced by the fetch
        // time.
        VideoFrame picture = *decoded;
        picture.header.time = frame.fetchTime;
        return EncodeAndWrite(state, ch, settings, picture);
    }

    // Stored as it arrived, from a key frame on. A frame that comes when a
    // new section is due is stored too: the store begins the new section
    // with each channel's frames from its last key frame, so a switch costs
    // no picture.
    const bool key = frame.header.gopPosition == 0;
    // Frames that depend on an earlier one cannot be decoded without it, so they are dropped until
    // a group starts.
    if (state.needKey && !key) return 0;
    state.needKey = false;
    const MsgArg section = Route(OID_STORE_AGENT, OBJ_MSG_NEED_NEW_SECTION, ch);
    if (section == 1) Route(OID_STORE_AGENT, OBJ_MSG_CHECK_DISKS_FULL);
    if (frame.payloadLength <= 0) return 0;
    const auto length = static_cast<std::size_t>(frame.payloadLength);
    FrameHeader& header = state.staging.header;
    // The staging record is reused for each frame of the channel; clearing it keeps fields of the
    // previous frame out of this one.
    header = FrameHeader{};
    header.keyFrame = key ? 1 : 0;
    header.dataLength = static_cast<std::uint32_t>(length);
    // The stream knows its picture size only for JPEG; the decoder knows it
    // always, from this frame or from the channel's last picture. Until the
    // channel's first picture is decoded, the size the stream agent measured
    // on the camera's first key frame (before it reached the ring) stands
    // in, so that no frame is stored without its size.
    std::uint32_t noted = state.pictureSize.load();
    if (noted == 0 && frame.header.width <= 0 && decoded == nullptr && !state.probedSizeAsked) {
        state.probedSizeAsked = true;  // not once per frame while no size was measured
        NoteMeasuredSize(ch);
        noted = state.pictureSize.load();
    }
    // The frame's own size comes first, then the decoded picture's, then the noted one. A noted
    // value of 0x07800438 gives 0x0780 = 1920 here and 0x0438 = 1080 below. If nothing is known
    // the size is stored as 0.
    const std::int32_t width = frame.header.width > 0 ? frame.header.width
                               : decoded != nullptr   ? decoded->header.width
                                                      : static_cast<std::int32_t>(noted >> 16);
    const std::int32_t height = frame.header.height > 0 ? frame.header.height
                                : decoded != nullptr    ? decoded->header.height
                                                        : static_cast<std::int32_t>(noted & 0xFFFF);
    header.width = static_cast<std::uint16_t>(std::clamp(width, 0, 65535));
    header.height = static_cast<std::uint16_t>(std::clamp(height, 0, 65535));
    header.time = frame.fetchTime;
    header.codec = frame.header.codec;
    header.jpegType = frame.header.jpegType;
    // The field has 8 bits. Position 256 is stored as 255; a plain cast would wrap it to 0, the
    // index of a key frame.
    header.gopIndex = static_cast<std::uint8_t>(std::clamp(frame.header.gopPosition, 0, 255));
    header.sequence = frame.sequence;
    // The payload is lent for the call: the store copies what it keeps.
    state.staging.data = frame.payload;
    return Store(state, ch);
}

MsgArg RecordPath::WriteRaw(Channel& state, std::int32_t ch, const RecordSettingsView& settings,
                            const FetchedFrame& frame) {
    if (!state.encodeGate) return 0;
    const std::int64_t now = Now();
    // Without a throttle, pictures arriving every 33 ms are refused at 33 ms and taken at 66 ms,
    // since the clock restarts only on a taken picture.
    const std::int64_t interval = Throttled(settings) ? ThrottleMs(settings) : kMinRawEncodeMs;
    if (now - state.lastWriteMs < interval) return 0;
    // The size test below multiplies in 64 bits: 65535 x 65535 x 2 is about 8.6 thousand million
    // and would overflow 32. Two bytes a pixel make a 704 x 576 picture 811008 bytes.
    const std::int32_t width = frame.header.width;
    const std::int32_t height = frame.header.height;
    // A raw picture must hold what its size says.
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535 ||
        static_cast<std::int64_t>(frame.payloadLength) <
            static_cast<std::int64_t>(width) * height * 2)
        return 0;
    state.encodeGate = false;
    // Set after the size test, so a picture that is refused as too short does not use up the
    // interval.
    state.lastWriteMs = now;
    VideoFrame picture{};
    picture.header.width = static_cast<std::uint16_t>(width);
    picture.header.height = static_cast<std::uint16_t>(height);
    picture.header.time = frame.fetchTime;
    picture.header.jpegType = frame.header.jpegType;
    picture.data = frame.payload;
    const MsgArg result = EncodeAndWrite(state, ch, settings, picture);
    state.encodeGate = true;
    return result;
}

// Makes sure the channel has an open encoder for this codec, size and quality. It creates an
// instance on first need and opens it again only when one of the four values has changed;
// otherwise it returns at once, so a running group of pictures is not cut off.
bool RecordPath::ConfigureEncoder(Channel& state, std::int32_t codec, std::int32_t quality,
                                  std::int32_t width, std::int32_t height) {
    if (m_codecs == nullptr || m_codecs->OpenVideoEncode == nullptr) return false;
    if (state.encoder < 0) {
        state.encoder = static_cast<std::int32_t>(Route(OID_CODEC_AGENT, OBJ_MSG_CREATE_CODEC));
        if (state.encoder < 0) return false;
        state.encoderCodec = -1;
    }
    if (codec == state.encoderCodec && width == state.encoderWidth &&
        height == state.encoderHeight && quality == state.encoderQuality)
        return true;
    state.encoderCodec = codec;
    state.encoderWidth = width;
    state.encoderHeight = height;
    state.encoderQuality = quality;
    // Quality and pixel format are set between closing and opening, so that they are in place when
    // the encoder opens.
    m_codecs->CloseVideoEncode(state.encoder);
    m_codecs->SetQuality(state.encoder, quality);
    // The pictures handed to the encoder are YUY2, whatever the codec.
    m_codecs->PixelFormat(state.encoder, LibPixelFormat::Yuyv422);
    if (m_codecs->OpenVideoEncode(state.encoder, LibCodecFor(codec), width, height) < 0) {
        state.encoderCodec = -1;  // try again with the next picture
        return false;
    }
    return true;
}

MsgArg RecordPath::EncodeAndWrite(Channel& state, std::int32_t ch,
                                  const RecordSettingsView& settings, const VideoFrame& picture) {
    if (m_codecs == nullptr || picture.data == nullptr) return 0;
    const MsgArg section = Route(OID_STORE_AGENT, OBJ_MSG_NEED_NEW_SECTION, ch);
    if (section == 1) Route(OID_STORE_AGENT, OBJ_MSG_CHECK_DISKS_FULL);
    const std::int32_t width = picture.header.width;
    const std::int32_t height = picture.header.height;
    const std::int32_t recordCodec = m_recordCodec.load();
    // A failure returns before needKey is cleared below, so the request for a key frame stays for
    // the next picture.
    if (!ConfigureEncoder(state, recordCodec, settings.known ? settings.quality : 80, width,
                          height))
        return 0;
    // A new section, or a fresh start, has to begin with a frame that can be decoded alone.
    // needKey is cleared here because ResetFrameType makes that request of the encoder, which must
    // already be configured.
    if (section == 1 || section == 2 || state.needKey) {
        state.needKey = false;
        m_codecs->ResetFrameType(state.encoder);
    }
    state.staging.header = picture.header;
    const std::size_t outputBytes = static_cast<std::size_t>(width) * height * 2;
    // Grows to the largest picture seen and never shrinks, so a steady size allocates only once.
    if (state.encodeOutput.size() < outputBytes) state.encodeOutput.resize(outputBytes);
    std::int32_t keyFlag = 0;
    const std::int32_t length =
        m_codecs->EncodeFrame(state.encoder, picture.data, state.encodeOutput.data(),
                              static_cast<std::int32_t>(outputBytes), &keyFlag);
    // Nothing is written when the encoder gives no bytes; its result goes back to the caller as it
    // is.
    if (length < 1) return length;
    FrameHeader& header = state.staging.header;
    header.keyFrame = (IsIntraCodec(recordCodec) || keyFlag != 0) ? 1 : 0;
    header.dataLength = static_cast<std::uint32_t>(length);
    header.codec = recordCodec;
    header.jpegType = 1;
    header.gopIndex =
        static_cast<std::uint8_t>(std::clamp(m_codecs->GetFrameIndex(state.encoder), 0, 255));
    // Points into the channel's own buffer, which the next encoding overwrites. The channel lock
    // keeps that from happening during the write.
    state.staging.data = state.encodeOutput.data();
    return Store(state, ch);
}

// The last step of both video ways. The store receives the address of the staging record as an
// integer, so the lock must stay held until Route returns. A negative result is a refusal.
MsgArg RecordPath::Store(Channel& state, std::int32_t ch) {
    const MsgArg result =
        Route(OID_STORE_AGENT, OBJ_MSG_WRITE_FRAME, ch, reinterpret_cast<MsgArg>(&state.staging));
    ReportWrite(state, ch, result);
    return result;
}

// A write the store refuses loses the frame; the first of a run of refusals
// is told to the host and the event log, so that nobody trusts a recording
// that is not being made.
void RecordPath::ReportWrite(Channel& state, std::int32_t ch, MsgArg result) {
    // Any write that succeeds ends the run, so the next refusal is reported again. Results 0, -1,
    // -1, 0, -1 give two reports, for the second and the fifth write.
    if (result >= 0) {
        state.writeFailing = false;
        return;
    }
    if (state.writeFailing) return;
    state.writeFailing = true;
    // Channels count from 0 in the code and from 1 in the message. The string is kept in a local
    // because its address is passed on below.
    const std::string text = "Recording of channel " + std::to_string(ch + 1) + " failed";
    TraceToHost(text.c_str());
    Route(OID_EVENTLOG_AGENT, OBJ_MSG_LOG_EVENT_TEXT, EVT_ALARM,
          reinterpret_cast<MsgArg>(text.c_str()));
}

void RecordPath::UpdateMotion(std::int32_t ch, bool motion) {
    if (ch < 0 || ch >= kChannelCount) return;
    Channel& state = m_channels[static_cast<std::size_t>(ch)];
    const std::shared_ptr<const RecordSettingsView> view = m_view.load();
    platform::MutexLock lock(state.lock);
    state.motionNow = motion;
    if (motion) {
        // The first picture with motion after a still one starts a new piece of recording, which
        // needs a key frame. The published type is tested because m_motionMode follows it only at
        // the next OnFrame.
        if (state.motionRun == 0 && view && view->type == RECORD_ON_MOTION) state.needKey = true;
        // Wraps to 1 and not to 0, because 0 would look like the start of a new run.
        state.motionRun = state.motionRun >= 1'000'000'000 ? 1 : state.motionRun + 1;
    } else {
        state.motionRun = 0;
    }
    if (m_motionMode.load()) {
        // Opens or closes the gate that OnFrame and EncodePicture test.
        state.motionRecord = motion;
        state.needKey = true;
    }
}

// Prefers the probe's measurement for an IP camera with a stream channel, and otherwise takes the
// size in the source record. WriteCompressed calls this with the channel's lock held, so neither
// this method nor NotePictureSize may take that lock.
void RecordPath::NoteMeasuredSize(std::int32_t ch) {
    const auto* source =
        reinterpret_cast<const SourceRecord*>(Route(OID_ISMANAGER_AGENT, OBJ_MSG_GET_SOURCE, ch));
    if (source == nullptr) return;
    // Zeroed, so that Found reads 0 unless the stream agent fills it in.
    ProbeResult measured{};
    if (source->Type == SOURCE_IP_CAMERA && source->StreamChannel != 0 &&
        Route(OID_STREAM_AGENT, OBJ_MSG_GET_CAMERA_DETAIL, source->StreamChannel,
              reinterpret_cast<MsgArg>(&measured)) != 0 &&
        measured.Found != 0 && measured.Width > 0 && measured.Height > 0)
        NotePictureSize(ch, measured.Width, measured.Height);
    else
        NotePictureSize(ch, source->Width, source->Height);
}

void RecordPath::NotePictureSize(std::int32_t ch, std::int32_t width, std::int32_t height) {
    // An impossible size leaves the former one in place. The upper limit lets each side fit its 16
    // bits of the packed value.
    if (ch < 0 || ch >= kChannelCount || width <= 0 || height <= 0 || width > 65535 ||
        height > 65535)
        return;
    // Both sides go into one atomic value, so a reader never pairs the width of one picture with
    // the height of another: 1920 x 1080 becomes 0x07800438.
    m_channels[static_cast<std::size_t>(ch)].pictureSize =
        static_cast<std::uint32_t>(width) << 16 | static_cast<std::uint32_t>(height);
}

void RecordPath::RecordAudio(std::int32_t ch, const FetchedFrame& frame) {
    if (ch < 0 || ch >= kChannelCount || frame.payloadLength <= 0) return;
    // Sound with a clock of its own (a camera's) keeps the time it was taken;
    // any other is taken now.
    const StoreTime now = CaptureTimeMs(frame.header) != 0 ? frame.fetchTime
                          : m_hooks.localTime              ? m_hooks.localTime()
                                                           : StoreTime{};
    const auto length = static_cast<std::size_t>(frame.payloadLength);
    // Zeroed, so fields that a branch does not set, such as extra for compressed sound, are stored
    // as 0.
    AudioBlock block{};
    block.record.time = now;
    block.record.channel = ch;

    if (frame.header.kind == kCompressedAudio) {
        // The record's length has 16 bits: 65536 bytes would be noted as 0, so a longer block is
        // dropped whole.
        if (length > 0xFFFF) return;
        block.record.payloadLength = static_cast<std::uint16_t>(length);
        block.record.codec = frame.header.codec;
        block.record.sampleRate = frame.header.sampleRate;
        block.record.rate = frame.header.audioBits;
        block.data = frame.payload;
    } else if (frame.header.kind == kRawAudio && frame.header.audioBits == 8) {
        // Board sound: 8-bit unsigned samples widened to 16 bits, then coded
        // in blocks of 160 samples by the outside codec's channel coder.
        const auto* sounds = reinterpret_cast<const SoundCodecTable*>(
            Route(OID_CODEC_AGENT, OBJ_MSG_GET_AUDIO_CODEC_TABLE));
        if (sounds == nullptr || sounds->Encode1 == nullptr) return;
        const std::size_t samples = std::min(length, kBoardAudioBlocks * kBoardAudioBlockSamples);
        m_widened.resize(samples);
        // Unsigned samples have their middle at 128. Taking that off and scaling by 256 turns 0
        // into -32768, 128 into 0 and 255 into 32512.
        for (std::size_t i = 0; i < samples; ++i)
            m_widened[i] =
                static_cast<std::int16_t>((static_cast<int>(frame.payload[i]) - 128) * 256);
        std::size_t total = 0;
        // Only whole blocks are coded: 400 samples give blocks at 0 and 160, and the last 80 are
        // left out.
        for (std::size_t at = 0; at + kBoardAudioBlockSamples <= samples;
             at += kBoardAudioBlockSamples) {
            // A coded block of 160 samples is far below the output's room;
            // the room is checked all the same.
            std::uint8_t coded[kBoardAudioBlockSamples * 2];
            const std::int32_t bytes =
                sounds->Encode1(ch, m_widened.data() + at, coded,
                                static_cast<std::int32_t>(kBoardAudioBlockSamples));
            // Ends the coding but keeps the blocks coded so far, which are still stored if there
            // are any.
            if (bytes <= 0) break;
            if (static_cast<std::size_t>(bytes) > sizeof coded ||
                total + static_cast<std::size_t>(bytes) > m_audioOutput.size())
                break;
            std::memcpy(m_audioOutput.data() + total, coded, static_cast<std::size_t>(bytes));
            total += static_cast<std::size_t>(bytes);
        }
        if (total == 0) return;
        block.record.payloadLength = static_cast<std::uint16_t>(total);
        block.record.codec = kBoardAudioCodec;
        block.record.sampleRate = 8000;
        block.record.rate = 8;
        block.record.extra = 16;
        block.data = m_audioOutput.data();
    } else if (frame.header.kind == kRawAudio) {
        if (m_codecs == nullptr || m_codecs->EncodeAudioFrame == nullptr || m_audioEncoder < 0)
            return;
        // The payload is read as 16-bit samples, so the count passed is half the byte length.
        const std::int32_t bytes = m_codecs->EncodeAudioFrame(
            m_audioEncoder, reinterpret_cast<const std::int16_t*>(frame.payload),
            m_audioOutput.data(), static_cast<std::int32_t>(length / 2));
        if (bytes <= 0 || static_cast<std::size_t>(bytes) >= kAudioOutputBytes) return;
        block.record.payloadLength = static_cast<std::uint16_t>(bytes);
        block.record.codec = m_audioCodec;
        block.record.sampleRate = 8000;
        block.record.rate = frame.header.audioBits;
        block.record.extra = frame.header.audioBits;
        block.data = m_audioOutput.data();
    } else {
        return;
    }
    // The block is a local, and its data points to the frame's payload or to the shared output
    // buffer, so the address is good only during this call.
    Route(OID_STORE_AGENT, OBJ_MSG_WRITE_AUDIO, ch, reinterpret_cast<MsgArg>(&block));
}
