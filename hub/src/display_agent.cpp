#include "display_agent.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "agents.h"
#include "hub/display_records.h"
#include "hub/interface_values.h"
#include "hub/messages.h"
#include "platform/clock.h"
#include "routing.h"

namespace {

constexpr std::int32_t kPanes = kChannelCount;
// How often each channel traces how many pictures it decoded and drew.
constexpr std::int64_t kPictureCountTraceMs = 10000;
// How long a display-format change or shutdown waits for the frame loop.
constexpr auto kServiceWait = std::chrono::milliseconds(2000);
// Codec instances start with this codec and size until the first frame.
constexpr std::int32_t kPlaceholderSize = 20;

// The one display agent, for the module's route-back handler (a bare function).
std::atomic<DisplayAgent*> g_agent{nullptr};

// Hub messages that go to the module as they are.
constexpr Translation kDisplayTable[] = {
    {OBJ_MSG_DRAW_FRAME, PX_MSG_DRAW_FRAME, false},
    {OBJ_MSG_SET_MOTION_ICON, PX_MSG_SET_MOTION_ICON, false},
    {OBJ_MSG_SHOW_DISPLAY, PX_MSG_SHOW, false},
    {OBJ_MSG_SET_OSD_FONT, PX_MSG_SET_OSD_FONT, false},
    {OBJ_MSG_GET_FIRST_CHANNEL, PX_MSG_GET_FIRST_CHANNEL, true},
    {OBJ_MSG_SET_FIRST_CHANNEL, PX_MSG_SET_FIRST_CHANNEL, false},
    {OBJ_MSG_ADD_OSD_TEXT, PX_MSG_ADD_OSD_TEXT, true},
    {OBJ_MSG_SET_RECORD_ICON, PX_MSG_SET_RECORD_ICON, false},
    {OBJ_MSG_SET_MESSAGE_LINES, PX_MSG_SET_MESSAGE_LINES, false},
    {OBJ_MSG_GET_DISPLAY_WINDOW, PX_MSG_GET_DISPLAY_WINDOW, true},
    {OBJ_MSG_GET_LAYOUT, PX_MSG_GET_LAYOUT, true},
    {OBJ_MSG_CLEAR_OSD, PX_MSG_CLEAR_OSD, false},
    {OBJ_MSG_SET_PRESENT_EVERY_FRAME, PX_MSG_SET_PRESENT_EVERY_FRAME, false},
    {OBJ_MSG_SET_OSD_FLAGS, PX_MSG_SET_OSD_FLAGS, false},
    {OBJ_MSG_REDRAW_PANE, PX_MSG_REDRAW_PANE, false},
    {OBJ_MSG_TEST_SCAN_LINE, PX_MSG_TEST_SCAN_LINE, true},
    {OBJ_MSG_SET_SCAN_LINE_SYNC, PX_MSG_SET_SCAN_LINE_SYNC, false},
    {OBJ_MSG_CLEAR_AUDIO_ICONS, PX_MSG_CLEAR_AUDIO_ICONS, false},
    {OBJ_MSG_SET_AUDIO_ICON, PX_MSG_SET_AUDIO_ICON, false},
};

bool ValidChannel(std::int32_t channel) {
    return channel >= 0 && channel < kChannelCount;
}

// The codec library's codec for the system codecs the decoders take.
LibCodecId DecoderCodecFor(std::int32_t codec) {
    return codec >= CODEC_MPV && codec <= CODEC_JPEG ? LibCodecFor(codec) : LibCodecId::None;
}

}  // namespace

MsgArg DisplayAgent::RouteBack(std::int32_t message, MsgArg p1, MsgArg p2) noexcept {
    const foundation::BoundaryCall call{"Hub", message, "DisplayRouteBack", HubLog};
    return foundation::Guarded(call, kHubCallFailed, [&]() -> MsgArg {
        switch (message) {
            case PX_MSG_FULL_SCREEN_EXITED:
                return Route(OID_DISPLAY_AGENT, OBJ_MSG_REDRAW_ALL_PANES);
            case PX_MSG_FETCH_VIDEO_FRAME: {
                DisplayAgent* agent = g_agent.load();
                return agent ? reinterpret_cast<MsgArg>(
                                   agent->FetchVideoFrame(static_cast<std::int32_t>(p1)))
                             : 0;
            }
            case PX_MSG_GET_BIG_PANE_CHANNEL:
                return 16;
            case PX_MSG_GET_CAMERA_NAME: {
                DisplayAgent* agent = g_agent.load();
                return agent ? reinterpret_cast<MsgArg>(
                                   agent->CameraName(static_cast<std::int32_t>(p1)))
                             : 0;
            }
            case PX_MSG_ROUTE:
                return RouteRequest(reinterpret_cast<const RouteRecord*>(p1), false);
            case PX_MSG_SELECT_AUDIO_CHANNEL:
                Route(OID_AUDIO_AGENT, OBJ_MSG_SELECT_AUDIO_CHANNEL, p1, p2);
                Route(OID_PLAYBACK_AGENT, OBJ_MSG_SELECT_AUDIO_CHANNEL, p1, p2);
                return 0;
            default:
                return 0;
        }
    });
}

DisplayAgent::DisplayAgent(const DisplayAgentParts& parts)
    : ModuleAgent(ModuleInfoOf(OID_DISPLAY_AGENT), kDisplayTable), m_parts(parts) {
    g_agent = this;
}

DisplayAgent::~DisplayAgent() {
    Unregister();  // no hub message may reach the members below while they go
    StopDecoders();
    DisplayAgent* self = this;
    g_agent.compare_exchange_strong(self, nullptr);
}

const SettingsRecord* DisplayAgent::Settings() const {
    return reinterpret_cast<const SettingsRecord*>(Route(OID_SETTING_AGENT, OBJ_MSG_GET_SETTINGS));
}

// ------------------------------------------------------------- lifecycle

void DisplayAgent::Init() {
    if (m_parts.recording) m_parts.recording->SetHostMode(m_parts.hostMode);
    // The input sources capture sound only outside recorder mode.
    Route(OID_ISMANAGER_AGENT, OBJ_MSG_SET_CAPTURE_AUDIO,
          m_parts.hostMode != HOST_MODE_RECORDER ? 1 : 0);
    if (!IsBound()) return;

    m_codecs = m_parts.codecTable;
    if (m_codecs == nullptr && m_parts.codecs != nullptr) m_codecs = &m_parts.codecs->Codecs();
    for (std::int32_t channel = 0;
         channel < kChannelCount && m_codecs != nullptr && m_parts.codecs != nullptr; ++channel) {
        const auto instance =
            static_cast<std::int32_t>(m_parts.codecs->OnMessage(OBJ_MSG_CREATE_CODEC, 0, 0));
        if (instance < 0) continue;
        if (m_codecs->OpenVideoDecode)
            m_codecs->OpenVideoDecode(instance, LibCodecId::Mpeg4, kPlaceholderSize,
                                      kPlaceholderSize);
        Channel& state = m_channels[channel];
        state.decoder = instance;
        // The recording encodes on an instance of its own: a channel's
        // pictures are decoded on its decoder thread while the frame loop
        // encodes its raw pictures.
        const auto encoder =
            static_cast<std::int32_t>(m_parts.codecs->OnMessage(OBJ_MSG_CREATE_CODEC, 0, 0));
        if (encoder >= 0 && m_codecs->OpenVideoEncode)
            m_codecs->OpenVideoEncode(encoder, LibCodecId::Mpeg4, kPlaceholderSize,
                                      kPlaceholderSize);
        if (m_parts.recording && encoder >= 0) m_parts.recording->SetEncoder(channel, encoder);
    }
    StartDecoders();

    const SettingsRecord* settings = Settings();
    if (!StartModule(settings ? settings->System.DisplayFormat : 2)) {
        StopDecoders();  // as with no display module at all
        return;
    }

    if (m_parts.recording) {
        if (m_codecs) m_parts.recording->SetCodecTable(m_codecs);
        if (settings) m_parts.recording->SetRecordCodec(settings->Record.CodecType);
    }
    m_state = kRunning;
    AllPanesDirty();
}

bool DisplayAgent::StartModule(std::int32_t format) {
    if (!InitModule(PX_MSG_INIT, m_parts.displayWindow, format)) return false;
    CallModule(PX_MSG_SET_SCAN_LINE_SYNC, 1);
    CallModule(PX_MSG_SET_FULL_SCREEN, 0);
    CallModule(PX_MSG_SET_LAYOUT, LAYOUT_2X2, 1);
    CallModule(PX_MSG_CLEAR_OSD);
    CallModule(PX_MSG_SHOW, 1);
    return true;
}

void DisplayAgent::StopServicing(State next) {
    m_state = next;
    // A wait: the real clock.
    const platform::Clock& clock = platform::SystemClock();
    const auto deadline = clock.Steady() + kServiceWait;
    for (Channel& channel : m_channels) {
        while (!channel.gate.load() && clock.Steady() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // No frame is handed over now; the decoder threads finish what they have.
    WaitUntilDecoded();
}

void DisplayAgent::StopPictures() {
    StopServicing(kNotInitialised);
    StopDecoders();
}

void DisplayAgent::Exit() {
    // No picture may be drawn into a module that is going away.
    StopPictures();
    ModuleAgent::Exit();
}

void DisplayAgent::PanesChanged() {
    // A pane without frames is redrawn by the frame loop's next visit.
    if (m_parts.rings) m_parts.rings->VideoWake().Notify();
}

void DisplayAgent::AllPanesDirty() {
    for (Channel& channel : m_channels) channel.overlayDirty = true;
    PanesChanged();
}

// ------------------------------------------------------- decoder threads

void DisplayAgent::StartDecoders() {
    for (std::int32_t channel = 0; channel < kChannelCount; ++channel) {
        Channel& state = m_channels[channel];
        if (state.worker.joinable()) continue;
        state.jobs.Start();
        state.worker = std::thread([this, channel] { DecoderThread(channel); });
    }
    // The frame cap's governor counts the decoders that run side by side.
    if (m_parts.rings) m_parts.rings->SetDecoderThreads(kChannelCount);
}

void DisplayAgent::StopDecoders() {
    if (m_parts.rings) m_parts.rings->SetDecoderThreads(0);
    for (Channel& state : m_channels) {
        state.jobs.Stop();
        if (state.worker.joinable()) state.worker.join();
    }
}

void DisplayAgent::WaitUntilDecoded() {
    for (Channel& state : m_channels) state.jobs.WaitUntilDrained();
}

void DisplayAgent::Post(std::int32_t channel, const FetchedFrame& frame, bool record, bool keep) {
    DecodeJob job;
    job.frame = frame;
    if (frame.payload != nullptr && frame.payloadLength > 0)
        job.payload.assign(frame.payload, frame.payload + frame.payloadLength);
    job.frame.payload = job.payload.data();
    job.record = record;
    m_channels[channel].jobs.Push(std::move(job), keep ? kRecordingBacklog : kDisplayBacklog);
}

void DisplayAgent::DecoderThread(std::int32_t channel) {
    const std::string name = "decode ch" + std::to_string(channel + 1);
    pthread_setname_np(pthread_self(), name.c_str());
    Channel& state = m_channels[channel];
    state.countedFromMs = m_parts.clock->SteadyMs();
    state.decodedPictures = 0;
    state.drawnPictures = 0;
    for (;;) {
        DecodeJob job;
        if (!state.jobs.Take(job)) break;
        DecodeAndShow(channel, job);
        TracePictureCounts(channel, state);
        state.jobs.Finished();
    }
}

void DisplayAgent::TracePictureCounts(std::int32_t channel, Channel& state) {
    const std::int64_t now = m_parts.clock->SteadyMs();
    if (now - state.countedFromMs < kPictureCountTraceMs) return;
    char line[128];
    std::snprintf(line, sizeof line, "Display:%d decoded %d drawn %d pictures in %lld ms",
                  channel + 1, state.decodedPictures, state.drawnPictures,
                  static_cast<long long>(now - state.countedFromMs));
    TraceToHost(line);
    state.countedFromMs = now;
    state.decodedPictures = 0;
    state.drawnPictures = 0;
}

// ------------------------------------------------------------ frame loop

const FetchedFrame* DisplayAgent::FetchVideoFrame(std::int32_t channel) {
    return m_parts.rings ? m_parts.rings->FetchVideoFrame(channel) : nullptr;
}

void DisplayAgent::ShowChannelFrame(std::int32_t channel) {
    if (!ValidChannel(channel) || m_state != kRunning) return;
    Channel& state = m_channels[channel];
    if (!state.gate.exchange(false)) return;
    struct Reopen {
        std::atomic<bool>& gate;
        ~Reopen() { gate = true; }
    } reopen{state.gate};
    if (m_state != kRunning) return;  // a reconfiguration began meanwhile

    const FetchedFrame* fetched = FetchVideoFrame(channel);
    if (fetched == nullptr) {
        // Off the live screen a pane is not redrawn: it shows a recorded
        // picture. It is redrawn when the live view returns.
        if (m_displayEnabled.load() && state.overlayDirty.exchange(false))
            CallModule(PX_MSG_REDRAW_PANE, channel);
        return;
    }
    state.overlayDirty = false;
    if (state.haveSequence && fetched->sequence == state.lastSequence) return;
    state.haveSequence = true;
    state.lastSequence = fetched->sequence;

    // The recording has every frame first, whatever the display makes of it.
    const bool skip = channel == m_skipChannel.load();
    bool wantsPicture = false;
    bool allFrames = false;
    if (!skip && m_parts.recording) {
        m_parts.recording->OnFrame(channel, *fetched, nullptr, &wantsPicture);
        allFrames = m_parts.recording->EncodesPictures(channel);
    }
    // The frame cap limits what the display decodes; a channel recorded from
    // its pictures is decoded whole.
    if (allFrames || wantsPicture || fetched->header.kind != kCompressedVideo ||
        m_parts.rings == nullptr || m_parts.rings->DecodesFrame(channel, fetched->header))
        Post(channel, *fetched, wantsPicture, wantsPicture || allFrames);
}

void DisplayAgent::DecodeAndShow(std::int32_t channel, DecodeJob& job) {
    Channel& state = m_channels[channel];
    // A YUY2 picture is made straight into a buffer no reader holds, and
    // published when whole: no copy for the readers.
    PictureBuffer target = state.kept.Blank();
    KeptPicture& kept = *target;
    VideoFrame output{};
    output.header.sequence = job.frame.sequence;
    DecodedPicture planes{};
    // The decoder's planes stay valid while the decode lock is held.
    platform::MutexLock decoding(state.decodeLock);
    const int decoded = DecodePicture(channel, state, job, kept, output, planes);
    if (decoded < 0) return;  // no picture: nothing is drawn or recorded
    const PictureEffects effects = EffectsFor(channel, output.header);
    if (!WriteForReaders(state, job, kept, output, effects.changesPicture)) return;
    // Held while it is drawn and recorded; readers may hold it longer.
    const std::shared_ptr<const KeptPicture> shown = Keep(state, std::move(target), output);
    if (channel == m_skipChannel.load()) return;

    // Effects that change the picture work on a copy: the kept picture stays
    // as it was decoded.
    VideoFrame picture = output;
    if (effects.changesPicture) {
        state.picture.assign(kept.pixels.begin(),
                             kept.pixels.begin() + static_cast<long>(output.header.dataLength));
        picture.data = state.picture.data();
    }
    if (!Show(channel, state, job.frame, picture, planes, effects)) return;
    decoding.Unlock();
    if (job.record && decoded > 0 && m_parts.recording) {
        picture.header.time = job.frame.fetchTime;
        m_parts.recording->EncodePicture(channel, picture);
    }
}

namespace {
// A raw picture: checked against its payload, whose copy becomes the kept
// picture; false when it does not fit.
bool TakeRawPicture(DecodeJob& job, KeptPicture& kept, VideoFrame& output) {
    const std::int32_t width = job.frame.header.width;
    const std::int32_t height = job.frame.header.height;
    const std::size_t bytes = Yuy2Bytes(width, height);
    if (bytes == 0 || width > DisplayAgent::kMaxRawWidth || height > DisplayAgent::kMaxRawHeight ||
        job.frame.payloadLength < 0 || static_cast<std::size_t>(job.frame.payloadLength) < bytes ||
        job.payload.size() < bytes)
        return false;
    kept.pixels.swap(job.payload);
    output.header.width = static_cast<std::uint16_t>(width);
    output.header.height = static_cast<std::uint16_t>(height);
    output.header.dataLength = static_cast<std::uint32_t>(bytes);
    output.data = kept.pixels.data();
    return true;
}
}  // namespace

int DisplayAgent::DecodePicture(std::int32_t channel, Channel& state, DecodeJob& job,
                                KeptPicture& kept, VideoFrame& output, DecodedPicture& planes) {
    FetchedFrame& frame = job.frame;
    const auto start = m_parts.clock->Steady();
    const int decoded = DecodeChannelFrame(state, channel, frame, kept.pixels, &output, &planes);
    if (decoded == 0) return TakeRawPicture(job, kept, output) ? 0 : -1;
    if (decoded < 0) {
        state.decodeError = true;
        return decoded;
    }
    ++state.decodedPictures;
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_parts.clock->Steady() - start)
            .count();
    if (m_parts.rings) m_parts.rings->UpdateFrameCap(channel, static_cast<int>(elapsedMs));
    frame.header.width = output.header.width;
    frame.header.height = output.header.height;
    return decoded;
}

DisplayAgent::PictureEffects DisplayAgent::EffectsFor(std::int32_t channel,
                                                      const FrameHeader& header) {
    const std::shared_ptr<const RecordSettingsView> view =
        m_parts.recording ? m_parts.recording->SettingsView() : nullptr;
    PictureEffects effects;
    if (view) effects.filters = view->filters[static_cast<std::size_t>(channel)];
    effects.deinterlace = Deinterlaces(channel, header.width, header.height);
    effects.changesPicture = effects.deinterlace || effects.filters.Mirror ||
                             effects.filters.Invert || effects.filters.DeNoise;
    return effects;
}

bool DisplayAgent::WriteForReaders(Channel& state, const DecodeJob& job, KeptPicture& kept,
                                   VideoFrame& output, bool changesPicture) {
    if (output.data != nullptr ||
        !WantsYuy2(state, job, output.header.width, output.header.height, changesPicture))
        return true;
    if (WriteDecoded(state, kept.pixels, &output)) return true;
    state.decodeError = true;
    return false;
}

std::shared_ptr<const KeptPicture> DisplayAgent::Keep(Channel& state, PictureBuffer target,
                                                      const VideoFrame& output) {
    if (output.data != nullptr) return state.kept.Publish(std::move(target), output.header);
    state.kept.FallBehind();
    return nullptr;
}

bool DisplayAgent::Show(std::int32_t channel, Channel& state, const FetchedFrame& frame,
                        VideoFrame& picture, const DecodedPicture& planes,
                        const PictureEffects& effects) {
    platform::MutexLock lock(m_drawLock);
    if (m_state != kRunning) return false;
    // Off the live screen the panes show recorded pictures: a live picture
    // still goes through the effects, motion detection and the recording,
    // but is not drawn.
    const bool draw = m_displayEnabled.load();
    if (picture.data != nullptr) {
        ApplyEffects(channel, frame, picture, effects);
        if (draw) CallModule(PX_MSG_DRAW_FRAME, channel, reinterpret_cast<MsgArg>(&picture));
    } else {
        ChannelSizeRequest size{channel, picture.header.width, picture.header.height};
        Route(OID_VIDEOEFFECT_AGENT, OBJ_MSG_SET_FRAME_SIZE, reinterpret_cast<MsgArg>(&size));
        DetectMotion(channel, frame, picture);
        if (draw) DrawPlanes(channel, picture.header, planes);
    }
    if (draw) ++state.drawnPictures;
    return true;
}

void DisplayAgent::DrawPlanes(std::int32_t channel, const FrameHeader& header,
                              const DecodedPicture& planes) {
    PlanarVideoFrame planar{};
    planar.header = header;
    for (std::size_t plane = 0; plane < 3; ++plane) {
        planar.planes[plane] = planes.planes[plane];
        planar.strides[plane] = planes.strides[plane];
    }
    CallModule(PX_MSG_DRAW_PLANAR_FRAME, channel, reinterpret_cast<MsgArg>(&planar));
}

bool DisplayAgent::WantsYuy2(Channel& state, const DecodeJob& job, std::int32_t width,
                             std::int32_t height, bool changesPicture) {
    const bool motionReads =
        m_parts.hostMode == HOST_MODE_RECORDER && state.motionCadence.Reads(width, height);
    return changesPicture || job.record || motionReads ||
           state.kept.Wanted(m_parts.clock->SteadyMs());
}

bool DisplayAgent::WriteDecoded(Channel& state, std::vector<std::uint8_t>& buffer,
                                VideoFrame* out) {
    const std::size_t bytes = Yuy2Bytes(out->header.width, out->header.height);
    buffer.resize(bytes);
    if (bytes == 0 || !m_codecs->WriteDecodedPicture ||
        m_codecs->WriteDecodedPicture(state.decoder, buffer.data(),
                                      static_cast<std::int32_t>(bytes)) != 0)
        return false;
    out->header.dataLength = static_cast<std::uint32_t>(bytes);
    out->data = buffer.data();
    return true;
}

int DisplayAgent::DecodeChannelFrame(Channel& state, std::int32_t channel,
                                     const FetchedFrame& frame, std::vector<std::uint8_t>& buffer,
                                     VideoFrame* out, DecodedPicture* planes) {
    const MediaFrameHeader& header = frame.header;
    if (header.codec < 0) return 0;
    if (header.kind < kRawVideo || header.kind > kCompressedAudio) return -2;
    if (header.gopPosition == state.lastGopPosition && header.gopPosition != 0) return -2;
    if (header.kind != kCompressedVideo) return 0;
    state.lastGopPosition = header.gopPosition;
    if (m_codecs == nullptr || state.decoder < 0 || !m_codecs->DecodeFrameKeep) return -1;
    if (frame.payload == nullptr || frame.payloadLength <= 0) return -1;

    if (header.codec == CODEC_JPEG) {
        if (m_codecs->PixelFormat) {
            if (header.jpegType == 1)
                m_codecs->PixelFormat(state.decoder, LibPixelFormat::Yuvj420p);
            if (header.jpegType == 2)
                m_codecs->PixelFormat(state.decoder, LibPixelFormat::Yuvj422p);
        }
        // A JPEG picture without its end marker is not decoded.
        const std::uint8_t* end = frame.payload + frame.payloadLength;
        if (frame.payloadLength < 2 || end[-2] != 0xFF || end[-1] != 0xD9) return -1;
    }
    ConfigureDecoder(state, header.codec, header.width, header.height);
    out->header.width = out->header.height = 0;
    out->data = nullptr;

    // Decoded in place. The YUY2 picture is written when the caller wants no
    // planes, or when the picture is not 4:2:0.
    DecodedPicture own{};
    DecodedPicture& picture = planes != nullptr ? *planes : own;
    if (m_codecs->DecodeFrameKeep(state.decoder, frame.payload, frame.payloadLength) != 0 ||
        !m_codecs->GetDecodedPicture || m_codecs->GetDecodedPicture(state.decoder, &picture) != 0 ||
        picture.width <= 0 || picture.height <= 0 || picture.width > UINT16_MAX ||
        picture.height > UINT16_MAX)
        return -1;
    out->header.width = static_cast<std::uint16_t>(picture.width);
    out->header.height = static_cast<std::uint16_t>(picture.height);
    if (m_parts.recording)
        m_parts.recording->NotePictureSize(channel, picture.width, picture.height);
    if (planes != nullptr && picture.format == LibPixelFormat::Yuv420p) return 1;
    return WriteDecoded(state, buffer, out) ? 1 : -1;
}

void DisplayAgent::OpenDecoder(Channel& state, std::int32_t width, std::int32_t height) {
    if (m_codecs->CloseVideoDecode) m_codecs->CloseVideoDecode(state.decoder);
    if (m_codecs->OpenVideoDecode)
        m_codecs->OpenVideoDecode(state.decoder, DecoderCodecFor(state.decoderCodec), width,
                                  height);
}

void DisplayAgent::ConfigureDecoder(Channel& state, std::int32_t codec, std::int32_t width,
                                    std::int32_t height) {
    const bool sameWidth = width == state.decoderWidth || width <= 0;
    const bool sameHeight = height == state.decoderHeight || height <= 0;
    if (codec == state.decoderCodec && sameWidth && sameHeight) return;
    if (DecoderCodecFor(codec) == LibCodecId::None) return;
    state.decoderCodec = codec;
    // The stream client gives -2 for a size it does not know.
    if (width <= 0 || height <= 0) {
        OpenDecoder(state, kUnknownSizeWidth, kUnknownSizeHeight);
        return;
    }
    state.decoderWidth = width;
    state.decoderHeight = height;
    OpenDecoder(state, width, height);
}

const VideoFrame* DisplayAgent::Kept(std::int32_t channel, MsgArg hold) {
    auto* held = reinterpret_cast<std::shared_ptr<const VideoFrame>*>(hold);
    if (held != nullptr) held->reset();
    if (!ValidChannel(channel)) return nullptr;
    return m_channels[channel].kept.HandOut(held, m_parts.clock->SteadyMs());
}

// The deinterlacer works on large pictures of a capture device with an
// analogue decoder. Ask about the device that feeds this channel, not the
// device whose index happens to equal the channel number.
bool DisplayAgent::Deinterlaces(std::int32_t channel, std::int32_t width, std::int32_t height) {
    if (width < 640 || height < 480) return false;
    const auto* source = reinterpret_cast<const SourceRecord*>(
        Route(OID_ISMANAGER_AGENT, OBJ_MSG_GET_SOURCE, channel));
    if (source == nullptr || source->Type != SOURCE_CAPTURE_DEVICE || source->Index < 0)
        return false;
    const auto* device = reinterpret_cast<const CameraInfoRecord*>(
        Route(OID_DEVICE_AGENT, OBJ_MSG_GET_DEVICE_INFO, source->Index));
    return device != nullptr && device->HasAnalogDecoder;
}

// Motion detection only reads the picture; the other effects change it.
void DisplayAgent::ApplyEffects(std::int32_t channel, const FetchedFrame& frame,
                                VideoFrame& picture, const PictureEffects& effects) {
    const FilterFlags& filters = effects.filters;
    auto* pixels = const_cast<std::uint8_t*>(picture.data);
    const std::int32_t width = picture.header.width;
    const std::int32_t height = picture.header.height;
    ChannelSizeRequest size{channel, width, height};
    Route(OID_VIDEOEFFECT_AGENT, OBJ_MSG_SET_FRAME_SIZE, reinterpret_cast<MsgArg>(&size));

    DeinterlaceRequest whole{width, height, pixels};
    if (effects.deinterlace)
        Route(OID_VIDEOEFFECT_AGENT, OBJ_MSG_DEINTERLACE, reinterpret_cast<MsgArg>(&whole));
    if (filters.Mirror)
        Route(OID_VIDEOEFFECT_AGENT, OBJ_MSG_MIRROR_FRAME, reinterpret_cast<MsgArg>(&whole));
    if (filters.Invert)
        Route(OID_VIDEOEFFECT_AGENT, OBJ_MSG_INVERT_FRAME, reinterpret_cast<MsgArg>(&whole));
    DetectMotion(channel, frame, picture);
    if (filters.DeNoise) {
        NoiseRequest noise{channel, pixels, static_cast<std::int32_t>(frame.sequence), width,
                           height};
        Route(OID_VIDEOEFFECT_AGENT, OBJ_MSG_FILTER_NOISE, reinterpret_cast<MsgArg>(&noise));
    }
}

// Motion detection reads the picture only on the calls its cadence expects;
// for the others a picture drawn from the decoder's planes has no YUY2
// picture, and the detector is handed the last one made, which it does not
// read unless a caller outside the live view moved it on.
void DisplayAgent::DetectMotion(std::int32_t channel, const FetchedFrame& frame,
                                const VideoFrame& picture) {
    if (m_parts.hostMode != HOST_MODE_RECORDER) return;
    Channel& state = m_channels[channel];
    state.motionCadence.Reads(picture.header.width, picture.header.height);
    const std::uint8_t* pixels = picture.data;
    if (pixels == nullptr) {
        std::shared_ptr<const KeptPicture> last = state.kept.Latest();
        if (last == nullptr || last->frame.header.width != picture.header.width ||
            last->frame.header.height != picture.header.height)
            return;
        pixels = last->pixels.data();
        state.motionPicture = std::move(last);
    }
    state.motion = MotionRequest{channel,
                                 const_cast<std::uint8_t*>(pixels),
                                 static_cast<std::int32_t>(frame.sequence),
                                 0,
                                 picture.header.width,
                                 picture.header.height};
    const MsgArg result = Route(OID_VIDEOEFFECT_AGENT, OBJ_MSG_DETECT_MOTION,
                                reinterpret_cast<MsgArg>(&state.motion));
    state.motionCadence.Answered(result);
    if (result >= 0 && m_parts.recording) m_parts.recording->UpdateMotion(channel, result > 0);
}

// ------------------------------------------------------------ the panes

void DisplayAgent::UpdateCameraTitles() {
    const auto* system =
        reinterpret_cast<const SystemSettings*>(Route(OID_SETTING_AGENT, OBJ_MSG_GET_OSD_SETTINGS));
    if (system == nullptr) return;
    CallModule(PX_MSG_SET_OSD_FONT, system->OSD_FontIndex);
    for (std::int32_t pane = 0; pane < kPanes; ++pane) {
        const auto* source = reinterpret_cast<const SourceRecord*>(
            Route(OID_ISMANAGER_AGENT, OBJ_MSG_GET_SOURCE, pane));
        // A viewer has no sources: the camera records of its recorder name the panes.
        const auto* remote = source != nullptr
                                 ? nullptr
                                 : reinterpret_cast<const CameraInfoRecord*>(Route(
                                       OID_SETTING_AGENT, OBJ_MSG_SET_REMOTE_CAMERA_INFO, pane));
        OsdTextSlot slot{};
        slot.item.anchor = ((source != nullptr && source->Type >= SOURCE_CAPTURE_DEVICE &&
                             source->Type <= SOURCE_BOARD_INPUT) ||
                            remote != nullptr) &&
                                   system->OSD_Enable
                               ? 1
                               : 0;
        slot.item.x = 40;
        slot.item.y = 0;
        if (source != nullptr)
            std::memcpy(slot.item.text, source->Name,
                        std::min(sizeof source->Name, sizeof slot.item.text - 1));
        else if (remote != nullptr)
            std::memcpy(slot.item.text, remote->Name,
                        std::min(sizeof remote->Name, sizeof slot.item.text - 1));
        slot.item.text[sizeof slot.item.text - 1] = '\0';
        slot.item.colour = system->OSD_Color;
        CallModule(PX_MSG_SET_OSD_TEXT, pane, reinterpret_cast<MsgArg>(&slot));
        m_channels[pane].overlayDirty = true;
    }
    PanesChanged();
}

void DisplayAgent::SetDisplayFormat(std::int32_t format) {
    if (m_state != kRunning) return;
    // The frame loop stops before the module is torn down and made again.
    StopServicing(kReconfiguring);
    CallModule(PX_MSG_EXIT);
    if (!StartModule(format)) {
        StopDecoders();
        return;
    }
    AllPanesDirty();
    UpdateCameraTitles();
    m_state = kRunning;
}

const char* DisplayAgent::CameraName(std::int32_t channel) {
    m_cameraName = "Cam" + std::to_string(channel + 1);
    return m_cameraName.c_str();
}

MsgArg DisplayAgent::OnHubMessage(std::int32_t code, MsgArg p1, MsgArg p2) {
    const auto channel = static_cast<std::int32_t>(p1);
    switch (code) {
        case OBJ_MSG_SET_RECORD_CODEC:
            if (m_parts.recording) m_parts.recording->SetRecordCodec(channel);
            return 0;
        case OBJ_MSG_RESET_RECORD_TIMERS:
            if (m_parts.recording) m_parts.recording->ResetRecordTimers();
            return 0;
        case OBJ_MSG_DECODE_FRAME: {
            const auto* frame = reinterpret_cast<const FetchedFrame*>(p2);
            if (!ValidChannel(channel) || frame == nullptr) return 0;
            m_decodeOutput = VideoFrame{};
            Channel& state = m_channels[channel];
            platform::MutexLock lock(state.decodeLock);
            return DecodeChannelFrame(state, channel, *frame, m_decodePicture, &m_decodeOutput) > 0
                       ? reinterpret_cast<MsgArg>(&m_decodeOutput)
                       : 0;
        }
        case OBJ_MSG_GET_PREVIEW_FRAME:
            return reinterpret_cast<MsgArg>(Kept(m_previewChannel.load(), p2));
        case OBJ_MSG_SET_SKIP_CHANNEL:
            m_skipChannel = channel;
            return 0;
        case OBJ_MSG_SET_LAYOUT:
            CallModule(PX_MSG_SET_LAYOUT, p1, p2);
            AllPanesDirty();
            return 0;
        case OBJ_MSG_SET_FULL_SCREEN:
            CallModule(PX_MSG_SET_FULL_SCREEN, p1);
            AllPanesDirty();
            return 0;
        case OBJ_MSG_GET_FRAME_SIZE:
            return ValidChannel(channel) ? reinterpret_cast<MsgArg>(&m_channels[channel].frameSize)
                                         : 0;
        case OBJ_MSG_SHOW_CHANNEL_FRAME:
            ShowChannelFrame(channel);
            return 0;
        case OBJ_MSG_ENABLE_DISPLAY: {
            bool wasEnabled = false;
            {
                // Once the live view is off no live picture is being drawn.
                platform::MutexLock lock(m_drawLock);
                wasEnabled = m_displayEnabled.exchange(p1 != 0);
            }
            // Back on the live screen a pane without new pictures is redrawn
            // at once instead of keeping the recorded picture it showed.
            if (p1 != 0 && !wasEnabled) AllPanesDirty();
            return 0;
        }
        case OBJ_MSG_SET_OSD_TEXT: {
            // A pane's status text (a camera's connection, its video loss)
            // is live status: off the live screen the panes show recorded
            // pictures with their own texts, and it is refused (0). Checked
            // under the lock the switch of the live view takes, so a text
            // decided on the live screen cannot land after the playback
            // screen cleared the panes' texts.
            platform::MutexLock lock(m_drawLock);
            if (!m_displayEnabled.load()) return 0;
            CallModule(PX_MSG_SET_OSD_TEXT, p1, p2);
            if (ValidChannel(channel)) m_channels[channel].overlayDirty = true;
            lock.Unlock();
            PanesChanged();
            return 1;
        }
        case OBJ_MSG_GET_FRAME_BUFFER:
            return reinterpret_cast<MsgArg>(Kept(channel, p2));
        case OBJ_MSG_UPDATE_CAMERA_TITLES:
            UpdateCameraTitles();
            return 0;
        case OBJ_MSG_SELECT_PREVIEW_CHANNEL:
            m_previewChannel = channel;
            return 0;
        case OBJ_MSG_IS_DISPLAY_ENABLED:
            return m_displayEnabled ? 1 : 0;
        case OBJ_MSG_REDRAW_ALL_PANES:
            AllPanesDirty();
            return 0;
        case OBJ_MSG_RESET_DECODER:
            if (ValidChannel(channel)) {
                // The channel's decoder thread reads it while decoding.
                platform::MutexLock lock(m_channels[channel].decodeLock);
                m_channels[channel].decoderCodec = -1;
            }
            return 0;
        case OBJ_MSG_SET_DISPLAY_FORMAT:
            SetDisplayFormat(channel);
            return 0;
        case OBJ_MSG_SET_FRAME_SIZE: {
            const auto* size = reinterpret_cast<const FrameSize*>(p2);
            if (ValidChannel(channel) && size != nullptr) m_channels[channel].frameSize = *size;
            return 0;
        }
        case OBJ_MSG_GET_CHANNEL_CODEC:
            return ValidChannel(channel) ? m_channels[channel].decoder : 0;
        case OBJ_MSG_TIMER_TICK:
            // The tick comes on the thread that edits the settings: changes
            // made since the last one are published to the frame loop.
            if (m_parts.recording) m_parts.recording->RefreshSettings();
            return 0;
        default:  // the decode-flag reset and numbers without a case
            return 0;
    }
}
