#include "playback_engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>

#include "clip_export.h"
#include "hub/messages.h"
#include "hub/playback_records.h"
#include "platform/clock.h"

namespace playback {
static_assert(kLandingChannels == kChannels);
namespace {

constexpr std::uint64_t kClockWrap = 4000000000u;
constexpr auto kFetchWait = std::chrono::seconds(1);
constexpr std::int32_t kMissesBeforeGapSkip = 100;
// A step back to the picture shown reads at most this many frames forward.
constexpr std::int64_t kMaxFramesToShown = 100000;
constexpr std::uint32_t kAudioLeadMs = 600;
// Pictures of the dialogs' previews up to this many pixels a side.
constexpr std::int32_t kMaxPreviewSide = 8192;

// Text id of the message that a command could not run.
constexpr std::int32_t kTextPlaybackBusy = 0x1300D3;

// Sound as the audio module plays it: mono 16-bit samples. `bits` (8
// unsigned, 16 or 32 signed) and `channels` describe the interleaved
// samples in `in`; each frame becomes the mean of its samples. Answers the
// bytes written to `out` (at most outBytes), 0 for a width it does not know.
std::int32_t ToMono16(const std::uint8_t* in, std::int32_t inBytes, std::int32_t bits,
                      std::int32_t channels, bool bigEndian, std::uint8_t* out,
                      std::size_t outBytes) {
    if (bits != 8 && bits != 16 && bits != 32) return 0;
    if (channels < 1) channels = 1;
    const std::size_t sampleBytes = static_cast<std::size_t>(bits / 8);
    const std::size_t frameBytes = sampleBytes * static_cast<std::size_t>(channels);
    const std::size_t frames =
        std::min(static_cast<std::size_t>(std::max(inBytes, 0)) / frameBytes, outBytes / 2);
    auto sample = [&](const std::uint8_t* p) -> std::int32_t {
        if (bits == 8) return (static_cast<std::int32_t>(p[0]) - 128) * 256;
        std::uint32_t word = 0;
        for (std::size_t i = 0; i < sampleBytes; ++i) {
            const std::size_t at = bigEndian ? sampleBytes - 1 - i : i;
            word |= static_cast<std::uint32_t>(p[at]) << (8 * i);
        }
        // The top 16 bits of a wider sample.
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(word >> (bits - 16)));
    };
    for (std::size_t f = 0; f < frames; ++f) {
        std::int32_t sum = 0;
        for (std::int32_t c = 0; c < channels; ++c)
            sum += sample(in + f * frameBytes + static_cast<std::size_t>(c) * sampleBytes);
        const auto mean = static_cast<std::uint16_t>(static_cast<std::int16_t>(sum / channels));
        out[2 * f] = static_cast<std::uint8_t>(mean & 0xFF);
        out[2 * f + 1] = static_cast<std::uint8_t>(mean >> 8);
    }
    return static_cast<std::int32_t>(frames * 2);
}

// A frame out of the store's answer, which the store overwrites on its next
// fetch of that kind.
void CopyFrame(const StoreFrame& frame, LandingFrame& into) {
    into.frame = frame;
    const std::size_t length = frame.payload != nullptr ? frame.record.payloadLength : 0;
    into.payload.assign(frame.payload, frame.payload + length);
    into.frame.payload = into.payload.data();
}

}  // namespace

PlaybackEngine::PlaybackEngine(EngineEnvironment environment)
    : m_env(std::move(environment)),
      m_decodeBuffer(kDecodeBufferBytes),
      m_decodedAudio(kDecodedAudioBytes),
      m_playedAudio(kDecodedAudioBytes) {
    if (!m_env.nowMs) {
        m_env.nowMs = [] { return platform::SystemClock().SteadyMs(); };
    }
}

PlaybackEngine::~PlaybackEngine() {
    StopThreads();
}

// ------------------------------------------------------------ requests

MsgArg PlaybackEngine::Route(std::int32_t category, std::int32_t message, MsgArg p1, MsgArg p2) {
    return m_env.route ? m_env.route(category, message, p1, p2) : 0;
}

MsgArg PlaybackEngine::Store(std::int32_t message, MsgArg p1, MsgArg p2) {
    std::lock_guard lock(m_storeLock);
    return Route(OID_STORE_AGENT, message, p1, p2);
}

MsgArg PlaybackEngine::Host(std::int32_t message, MsgArg p1, MsgArg p2) {
    return Route(OID_HOST_AGENT, message, p1, p2);
}

const StoreFrame* PlaybackEngine::StoreFrameAnswer(std::int32_t message, MsgArg p1, MsgArg p2) {
    return reinterpret_cast<const StoreFrame*>(Store(message, p1, p2));
}

std::uint32_t PlaybackEngine::Duration() {
    return static_cast<std::uint32_t>(Store(OBJ_MSG_GET_SECTION_DURATION));
}

std::uint32_t PlaybackEngine::SendPlayRange() {
    const std::uint32_t duration = Duration();
    m_playRange = duration;
    Host(HUB_MSG_SET_PLAY_RANGE, duration);
    return duration;
}

void PlaybackEngine::FollowPlayRange(std::uint32_t positionMs) {
    const std::uint32_t range = m_playRange.load();
    if (positionMs < range) return;
    const std::uint32_t duration = Duration();
    // Asked once per picture beyond what the section holds (a closed
    // section's last picture), not on every one.
    m_playRange = std::max(duration, positionMs + 1);
    if (duration > range) Host(HUB_MSG_SET_PLAY_RANGE, duration);
}

std::string PlaybackEngine::Text(std::int32_t textId, const char* fallback) {
    const MsgArg text = Route(OID_STRINGTABLE_AGENT, OBJ_MSG_GET_TEXT, 0, textId);
    const char* chars = reinterpret_cast<const char*>(text);
    return chars != nullptr && chars[0] != '\0' ? std::string(chars) : std::string(fallback);
}

// ------------------------------------------------------------ start

void PlaybackEngine::Start() {
    m_codecs =
        reinterpret_cast<const CodecTable*>(Route(OID_CODEC_AGENT, OBJ_MSG_GET_VIDEO_CODEC_TABLE));
    const auto create = [this] {
        return static_cast<std::int32_t>(Route(OID_CODEC_AGENT, OBJ_MSG_CREATE_CODEC));
    };
    const auto openDecoder = [this](std::int32_t slot, LibCodecId codec) {
        if (slot < 0 || m_codecs == nullptr) return;
        if (m_codecs->SetDePixelFormat) m_codecs->SetDePixelFormat(slot, LibPixelFormat::Yuyv422);
        if (m_codecs->OpenVideoDecode) m_codecs->OpenVideoDecode(slot, codec, 20, 20);
    };
    if (m_codecs != nullptr) {
        // Before the clock and the workers run: nothing else touches the
        // decoders yet.
        [&]() NO_THREAD_SAFETY_ANALYSIS {
            for (ChannelDecoder& decoder : m_decoders) {
                decoder.slot = create();
                openDecoder(decoder.slot, LibCodecId::Mpeg4);
            }
        }();
        m_spare.slot = create();
        openDecoder(m_spare.slot, LibCodecId::Mpeg4);
        m_exportEncoder = create();
        if (m_exportEncoder >= 0 && m_codecs->OpenVideoEncode)
            m_codecs->OpenVideoEncode(m_exportEncoder, LibCodecId::Mpeg4, 20, 20);
        m_exportDecoder = create();
        openDecoder(m_exportDecoder, LibCodecId::Mjpeg);
    }
    m_hostMode =
        Host(HUB_MSG_GET_HOST_MODE) == HOST_MODE_VIEWER ? HOST_MODE_VIEWER : HOST_MODE_RECORDER;
    m_running = true;
    m_landing.Start();
    if (m_env.threads) StartThreads();
}

void PlaybackEngine::StartThreads() {
    for (std::int32_t channel = 0; channel < kChannels; ++channel)
        m_videoWorkers[channel] = std::thread([this, channel] { Worker(channel); });
    m_audioWorker = std::thread([this] { Worker(-1); });
    m_clockThread = std::thread([this] { ClockLoop(); });
}

void PlaybackEngine::StopThreads() {
    m_landing.Stop();
    m_running = false;
    {
        platform::MutexLock lock(m_clockGateLock);
        m_clockGate.notify_all();
    }
    if (m_clockThread.joinable()) m_clockThread.join();
    { platform::MutexLock lock(m_wakeLock); }
    m_clockMoved.notify_all();
    for (std::thread& worker : m_videoWorkers)
        if (worker.joinable()) worker.join();
    if (m_audioWorker.joinable()) m_audioWorker.join();
}

// Each worker acts once whenever the clock has moved since its last turn:
// every channel has its own video worker, so that a channel whose pictures
// take long to decode holds up no other.
void PlaybackEngine::Worker(std::int32_t channel) {
    std::uint32_t last = 100;
    while (m_running) {
        {
            platform::MutexLock lock(m_wakeLock);
            // Every move of the clock and the stop notify under the lock:
            // nothing wakes an engine that does not play.
            while (m_running && m_clock.load() == last) lock.Wait(m_clockMoved);
        }
        if (!m_running) break;
        const std::uint32_t now = m_clock.load();
        if (now == last) continue;
        if (channel >= 0) {
            VideoStep(channel);
        } else {
            AudioStep();
        }
        last = now;
    }
}

// ------------------------------------------------------------ clock

// The clock is the position at the last rebase plus the monotonic time
// since then times the speed (a slow speed advances one millisecond every
// |speed| milliseconds), so a late tick catches up instead of slowing down.
// Ticks on millisecond deadlines while playing; a late tick skips the
// deadlines it missed. Paused or stopped, the thread sleeps until Play.
void PlaybackEngine::ClockLoop() {
    using namespace std::chrono;
    constexpr auto kPeriod = milliseconds(1);
    const platform::Clock& clock = platform::SystemClock();  // the ticks are a wait: the real clock
    auto next = clock.Steady();
    while (m_running) {
        if (m_state.load() != kPlaying) {
            platform::MutexLock lock(m_clockGateLock);
            while (m_running && m_state.load() != kPlaying) lock.Wait(m_clockGate);
            next = clock.Steady();
            continue;
        }
        next += kPeriod;
        std::this_thread::sleep_until(next);
        Tick();
        const auto now = clock.Steady();
        if (next + kPeriod < now) next = now;
    }
}

void PlaybackEngine::Tick() {
    if (m_state.load() != kPlaying) return;
    {
        platform::MutexLock lock(m_clockLock);
        if (m_state.load() != kPlaying) return;
        const std::int64_t now = m_env.nowMs();
        const std::uint64_t elapsed =
            static_cast<std::uint64_t>(std::max<std::int64_t>(0, now - m_baseNowMs));
        const std::int32_t speed = m_speed.load();
        const std::uint64_t advance = speed > 0 ? elapsed * static_cast<std::uint64_t>(speed)
                                                : elapsed / static_cast<std::uint64_t>(-speed);
        std::uint64_t next = m_baseClock + advance;
        if (next > kClockWrap) {
            next = 0;
            m_baseClock = 0;
            m_baseNowMs = now;
        }
        if (static_cast<std::uint32_t>(next) == m_clock.load()) return;
        m_clock = static_cast<std::uint32_t>(next);
    }
    { platform::MutexLock lock(m_wakeLock); }
    m_clockMoved.notify_all();
}

void PlaybackEngine::Rebase() {
    platform::MutexLock lock(m_clockLock);
    m_baseClock = m_clock.load();
    m_baseNowMs = m_env.nowMs();
}

void PlaybackEngine::SetClock(std::uint32_t ms) {
    {
        platform::MutexLock lock(m_clockLock);
        m_clock = ms;
        m_baseClock = ms;
        m_baseNowMs = m_env.nowMs();
    }
    { platform::MutexLock lock(m_wakeLock); }
    m_clockMoved.notify_all();
}

// ------------------------------------------------------------ video

void PlaybackEngine::VideoStep() {
    for (std::int32_t channel = 0; channel < kChannels; ++channel) VideoStep(channel);
}

void PlaybackEngine::VideoStep(std::int32_t channel) {
    if (!ValidChannel(channel) || m_state.load() != kPlaying) return;
    // A jump lands: the play goes on from its pictures once they are shown.
    if (m_landing.Busy()) return;
    // A command or a jump holds the fetch lock: this turn is skipped.
    if (!m_fetchLock.try_lock_shared()) return;
    SharedTimedLockHold hold(m_fetchLock, std::adopt_lock);
    PlayChannel(channel, m_speed.load() > 1 ? Fetch::Key : Fetch::Frame);
}

// Every speed reads each frame as it falls due, so that a channel that
// recorded nothing for a while of the time played shows no picture until its
// pictures come again; the fast speeds show key frames only. A channel whose
// next frame lies more than kMostBehindMs behind the clock skips to its last
// key frame due by then, once one is expected by the interval of its key
// frames; with none due yet it waits for the next one, its pane keeping its
// picture.
// The fetch lock is shared with the other channels' workers: the channel's
// decoder, play state and pane are this worker's alone meanwhile, which the
// analysis cannot follow.
void PlaybackEngine::PlayChannel(std::int32_t channel, Fetch kind) NO_THREAD_SAFETY_ANALYSIS {
    if (m_misses > kMissesBeforeGapSkip) SkipGap();
    PlayChannelState& play = m_play[channel];
    PaneState& pane = m_panes[channel];
    const std::uint32_t clock = Clock();
    bool skipped = false;
    if (play.skipping) {
        if (!SkipToKeyFrame(channel, clock, play.frame)) return;
        skipped = true;
    } else if (!FetchFrame(channel, OBJ_MSG_NEXT_FRAME_UNTIL, clock, play.frame)) {
        ++m_misses;
        if (!pane.noPicture.load() &&
            static_cast<std::int64_t>(Clock()) > pane.recordedMs.load() + kOutageMs)
            ShowNoPicture(channel, false);
        return;
    }
    m_misses = 0;
    const StoreFrame& frame = play.frame.frame;
    pane.recordedMs = frame.positionMs;
    if (frame.record.keyFlag != 0) {
        const std::int64_t interval = static_cast<std::int64_t>(frame.positionMs) - play.lastKeyMs;
        if (play.lastKeyMs >= 0 && interval > 0) play.keyIntervalMs = interval;
        play.lastKeyMs = frame.positionMs;
    }
    if (!skipped && static_cast<std::uint64_t>(frame.positionMs) + kMostBehindMs < clock) {
        const bool keyDue = play.lastKeyMs < 0 || play.keyIntervalMs < 0 ||
                            play.lastKeyMs + play.keyIntervalMs <= static_cast<std::int64_t>(clock);
        if (keyDue) {
            // The pane keeps its picture; the frames after it are skipped.
            pane.ahead = !pane.noPicture.load();
            play.skipping = true;
            if (!SkipToKeyFrame(channel, clock, play.frame)) return;
            skipped = true;
        }
    }
    if (kind == Fetch::Key && !skipped) {
        bool show = frame.record.keyFlag != 0;
        const std::int32_t speed = m_speed.load();
        if (show && frame.record.codec == CODEC_JPEG && speed > 1) {
            // Every picture is a key frame: show every speed-th one.
            ChannelDecoder& decoder = m_decoders[channel];
            show = decoder.skipCount % static_cast<std::uint32_t>(speed) == 0;
            ++decoder.skipCount;
        }
        if (!show) {
            pane.ahead = !pane.noPicture.load();
            return;
        }
    }
    const std::uint32_t position = frame.positionMs;
    ShowPlayed(channel, frame);
    FollowPlayRange(position);
    Report(frame.record.time, position, m_state.load() == kPlaying);
    if (m_segmentEnd != 0 && Clock() > m_segmentEnd) {
        // The clock goes back at once (with the request), so that the loop
        // is taken once.
        m_landing.Request(m_segmentStart, LandingKind::Exact);
    }
    m_decoders[channel].rate.Add(position);
}

// The store hands out the key frames due by the clock one by one and holds
// the first one past it, its channel then past that one: the channel goes
// back to the last key frame handed out (or, with none held, is right after
// it already and steps on to it again), so the frames after it follow.
bool PlaybackEngine::SkipToKeyFrame(std::int32_t channel, std::uint32_t clockMs,
                                    LandingFrame& key) {
    std::lock_guard lock(m_storeLock);
    std::optional<std::uint32_t> last;
    const StoreFrame* due = nullptr;
    while ((due = StoreFrameAnswer(OBJ_MSG_NEXT_KEY_FRAME_UNTIL, channel, clockMs)) != nullptr)
        last = due->positionMs;
    if (!last) return false;
    const StoreFrame* back = StoreFrameAnswer(OBJ_MSG_PREV_KEY_FRAME, channel);
    if (back != nullptr && back->positionMs < *last)
        back = StoreFrameAnswer(OBJ_MSG_NEXT_KEY_FRAME, channel);
    m_play[channel].skipping = false;
    if (back == nullptr || back->positionMs != *last || back->record.keyFlag == 0) return false;
    CopyFrame(*back, key);
    return true;
}

void PlaybackEngine::ShowPlayed(std::int32_t channel,
                                const StoreFrame& frame) NO_THREAD_SAFETY_ANALYSIS {
    std::vector<std::uint8_t>& picture = m_play[channel].picture;
    picture.resize(Drawable(frame) ? Yuy2Bytes(frame.record.width, frame.record.height) : 0);
    ShowIn(channel, frame, picture.data(), picture.size());
}

void PlaybackEngine::ResetPlayChannels() {
    for (PlayChannelState& play : m_play) play.skipping = false;
}

void PlaybackEngine::SkipGap() {
    platform::MutexLock lock(m_gapLock);
    if (m_misses <= kMissesBeforeGapSkip) return;  // skipped meanwhile
    const auto due = static_cast<std::uint32_t>(Store(OBJ_MSG_GET_MIN_POSITION));
    const std::uint32_t now = Clock();
    if (static_cast<std::uint64_t>(now) + kGapMs >= due) return;
    // The gap is skipped, not played: what each channel recorded before it
    // counts as recorded up to its end.
    for (PaneState& pane : m_panes) {
        const std::int64_t recorded = pane.recordedMs.load();
        if (recorded >= 0) pane.recordedMs = recorded + (due - now);
    }
    SetClock(due);
}

// A fast play shows key frames only: the frames read after the one shown
// are gone from the store's channel. It goes back key frame by key frame to
// one at or before the picture shown and reads on up to that picture (the
// decoder, which decoded that picture last, is left alone), so the frame
// after it is held next.
void PlaybackEngine::BackToShown(std::int32_t channel) {
    PaneState& pane = m_panes[channel];
    const std::int64_t shown = pane.shownMs.load();
    if (!pane.ahead.exchange(false) || pane.noPicture.load() || shown < 0) return;
    constexpr int kMostKeysBack = 64;
    const StoreFrame* key = nullptr;
    for (int back = 0; back < kMostKeysBack; ++back) {
        key = StoreFrameAnswer(OBJ_MSG_PREV_KEY_FRAME, channel);
        // None, or the first group of pictures (the store reads on instead).
        if (key == nullptr || key->record.keyFlag == 0) return;
        if (key->positionMs <= shown) break;
    }
    if (key == nullptr || key->positionMs > shown) return;
    const auto until = static_cast<std::uint32_t>(shown);
    for (std::int64_t read = 0; read < kMaxFramesToShown; ++read)
        if (StoreFrameAnswer(OBJ_MSG_NEXT_FRAME_UNTIL, channel, until) == nullptr) break;
}

void PlaybackEngine::ShowNoPicture(std::int32_t channel, bool always) {
    if (!ValidChannel(channel)) return;
    m_panes[channel].ahead = false;
    if (m_panes[channel].noPicture.exchange(true) && !always) return;
    Route(OID_DISPLAY_AGENT, OBJ_MSG_REDRAW_PANE, channel);
}

void PlaybackEngine::Show(std::int32_t channel, const StoreFrame& frame) {
    ShowIn(channel, frame, m_decodeBuffer.data(), m_decodeBuffer.size());
}

bool PlaybackEngine::ShowIn(std::int32_t channel, const StoreFrame& frame, std::uint8_t* output,
                            std::size_t outputBytes) {
    // A picture shown ahead of the clock (the first frames) tells of no
    // recording before it.
    PaneState& pane = m_panes[channel];
    pane.recordedMs = std::min<std::int64_t>(frame.positionMs, Clock());
    pane.ahead = false;
    if (!Drawable(frame)) return false;
    if (Decode(channel, frame, output, outputBytes) < 0) return false;
    pane.shownMs = frame.positionMs;
    Draw(channel, frame.record.width, frame.record.height, frame.record.time, output);
    return true;
}

void PlaybackEngine::Draw(std::int32_t channel, std::int32_t width, std::int32_t height,
                          const StoreTime& time, const std::uint8_t* data) {
    VideoFrame picture{};
    picture.header.width = static_cast<std::uint16_t>(width);
    picture.header.height = static_cast<std::uint16_t>(height);
    picture.header.dataLength = static_cast<std::uint32_t>(Yuy2Bytes(width, height));
    picture.header.time = time;
    picture.data = data;
    m_panes[channel].noPicture = false;
    Route(OID_DISPLAY_AGENT, OBJ_MSG_DRAW_FRAME, channel, reinterpret_cast<MsgArg>(&picture));
}

int PlaybackEngine::Decode(std::int32_t channel, const StoreFrame& frame, std::uint8_t* output,
                           std::size_t outputBytes) {
    if (!ValidChannel(channel)) return -1;
    return DecodeWith(m_decoders[channel], frame, output, outputBytes);
}

int PlaybackEngine::DecodePreview(const StoreFrame& frame, std::vector<std::uint8_t>& picture) {
    const std::int32_t width = frame.record.width;
    const std::int32_t height = frame.record.height;
    if (width <= 0 || height <= 0 || width > kMaxPreviewSide || height > kMaxPreviewSide) return -5;
    picture.assign(Yuy2Bytes(width, height), 0);
    return DecodeWith(m_spare, frame, picture.data(), picture.size());
}

int PlaybackEngine::DecodeWith(ChannelDecoder& decoder, const StoreFrame& frame,
                               std::uint8_t* output, std::size_t outputBytes) {
    if (m_codecs == nullptr || output == nullptr) return -1;
    const std::size_t needed = Yuy2Bytes(frame.record.width, frame.record.height);
    if (needed == 0 || needed > outputBytes) return -5;  // would not fit the output
    const int ready = PrepareDecoder(decoder, frame);
    if (ready < 0) return ready;
    if (!m_codecs->DecodeFrame) return -1;
    return m_codecs->DecodeFrame(decoder.slot, frame.payload, output,
                                 static_cast<std::int32_t>(frame.record.payloadLength));
}

int PlaybackEngine::PrepareDecoder(ChannelDecoder& decoder, const StoreFrame& frame) {
    if (m_codecs == nullptr) return -1;
    const std::int32_t width = frame.record.width;
    const std::int32_t height = frame.record.height;
    if (Yuy2Bytes(width, height) == 0) return -5;
    if (frame.payload == nullptr || frame.record.payloadLength == 0 ||
        frame.record.payloadLength > static_cast<std::uint32_t>(INT32_MAX))
        return -4;
    if (decoder.slot < 0) return -1;
    const std::int32_t codec = frame.record.codec;
    const std::int32_t jpegType = frame.record.jpegType;
    if (m_codecs->PixelFormat) {
        if (codec == CODEC_MJPEG_REC) {
            if (jpegType == 1) m_codecs->PixelFormat(decoder.slot, LibPixelFormat::Yuvj422p);
        } else if (codec == CODEC_JPEG) {
            if (jpegType == 1) m_codecs->PixelFormat(decoder.slot, LibPixelFormat::Yuvj420p);
            if (jpegType == 2) m_codecs->PixelFormat(decoder.slot, LibPixelFormat::Yuvj422p);
        } else {
            m_codecs->PixelFormat(decoder.slot, LibPixelFormat::Yuyv422);
        }
    }
    // The display draws YUY2 pictures: every decoder writes that.
    if (m_codecs->SetDePixelFormat)
        m_codecs->SetDePixelFormat(decoder.slot, LibPixelFormat::Yuyv422);
    bool reopen = false;
    if (width != decoder.width || height != decoder.height) {
        decoder.width = width;
        decoder.height = height;
        reopen = true;
    }
    if (codec != decoder.codec) reopen = true;
    if (reopen) {
        if (m_codecs->CloseVideoDecode) m_codecs->CloseVideoDecode(decoder.slot);
        if (m_codecs->OpenVideoDecode)
            m_codecs->OpenVideoDecode(decoder.slot, LibCodecFor(codec), width, height);
        decoder.codec = codec;
    }
    return 0;
}

void PlaybackEngine::Report(const StoreTime& time, std::uint32_t positionMs, bool duringPlay) {
    platform::MutexLock lock(m_reportLock);
    const std::uint32_t last = m_lastReported.load();
    if (duringPlay && positionMs < last) return;
    if (positionMs == last) return;
    Announce(time, positionMs);
}

void PlaybackEngine::Announce(const StoreTime& time, std::uint32_t positionMs) {
    m_lastReported = positionMs;
    Host(HUB_MSG_SET_PLAY_POSITION, positionMs);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d %03d", time.year, time.month,
                  time.day, time.hour, time.minute, time.second, time.millisecond);
    m_timeText = text;
    Host(HUB_MSG_SET_PLAY_TIME_TEXT, reinterpret_cast<MsgArg>(m_timeText.c_str()));
    m_lastShownTime = time;
}

float PlaybackEngine::MeasuredRate(std::int32_t channel) const {
    return ValidChannel(channel) ? m_decoders[channel].rate.Rate() : 0.0f;
}

// Written only by Start, before any other thread runs: read without the lock.
std::int32_t PlaybackEngine::DecoderSlot(std::int32_t channel) const NO_THREAD_SAFETY_ANALYSIS {
    return ValidChannel(channel) ? m_decoders[channel].slot : -1;
}

// ------------------------------------------------------------ commands

bool PlaybackEngine::FirstFrames() {
    if (!LockForCommand(true)) return false;
    TimedLockHold hold(m_fetchLock, std::adopt_lock);
    SetClock(0);
    if (Store(OBJ_MSG_GET_SECTION_COUNT) == 0) {
        m_lastReported = 0;
        return true;
    }
    // Position 0 is reported unless it is already the last one reported, so
    // the slider and the time leave the position the playback was at.
    for (std::int32_t channel = 0; channel < kChannels; ++channel) {
        const StoreFrame* frame = StoreFrameAnswer(OBJ_MSG_FIRST_FRAME, channel);
        if (frame == nullptr) continue;
        const StoreTime time = frame->record.time;
        Show(channel, *frame);
        Report(time, 0, false);
    }
    m_lastReported = 0;
    Store(OBJ_MSG_REWIND_DONE);
    return true;
}

void PlaybackEngine::GoToEnd() {
    // Pausing first stops the play loop from taking the fetch lock again.
    Pause();
    if (!LockForCommand(true)) return;
    TimedLockHold hold(m_fetchLock, std::adopt_lock);
    // The section still being recorded ends later than when it was opened.
    SetClock(SendPlayRange());
    for (std::int32_t channel = 0; channel < kChannels; ++channel) {
        const StoreFrame* frame = StoreFrameAnswer(OBJ_MSG_LAST_FRAME, channel);
        if (frame == nullptr) continue;
        const StoreTime time = frame->record.time;
        Show(channel, *frame);
        Report(time, Clock(), false);
    }
}

void PlaybackEngine::StepForward() {
    if (!LockForCommand()) return;
    TimedLockHold hold(m_fetchLock, std::adopt_lock);
    for (std::int32_t channel = 0; channel < kChannels; ++channel) BackToShown(channel);
    for (std::int32_t channel = 0; channel < kChannels; ++channel) {
        const StoreFrame* frame = StoreFrameAnswer(OBJ_MSG_NEXT_FRAME, channel);
        if (frame == nullptr) continue;
        const StoreTime time = frame->record.time;
        const std::uint32_t position = frame->positionMs;
        Show(channel, *frame);
        Report(time, position, false);
        SetClock(position);
    }
}

void PlaybackEngine::StepBack() {
    if (!LockForCommand()) return;
    TimedLockHold hold(m_fetchLock, std::adopt_lock);
    for (std::int32_t channel = 0; channel < kChannels; ++channel) {
        const StoreFrame* frame = StoreFrameAnswer(OBJ_MSG_PREV_KEY_FRAME, channel);
        if (frame == nullptr) continue;
        const StoreTime time = frame->record.time;
        Show(channel, *frame);
        Report(time, Clock(), false);
    }
}

void PlaybackEngine::Play() {
    if (m_state.load() == kStopped) {
        SendPlayRange();
        m_lastReported = 100;
        if (m_fetchLock.try_lock_for(kFetchWait)) {
            TimedLockHold hold(m_fetchLock, std::adopt_lock);
            for (ChannelDecoder& decoder : m_decoders) {
                decoder.skipCount = 0;
                decoder.rate.Reset();
            }
        }
        SetClock(0);
        SendSpeedLabel();
    }
    {
        platform::MutexLock lock(m_audioLock);
        m_holding = false;
    }
    Rebase();
    {
        platform::MutexLock lock(m_clockGateLock);
        m_state = kPlaying;
    }
    m_clockGate.notify_all();
    Route(OID_AUDIO_AGENT, OBJ_MSG_RESUME_AUDIO);
    m_misses = 0;
    ResetAudio();
}

void PlaybackEngine::Pause() {
    m_state = kPaused;
    Route(OID_AUDIO_AGENT, OBJ_MSG_NOTIFY_AUDIO_PAUSE);
}

void PlaybackEngine::Stop() {
    Pause();
    FirstFrames();
    m_state = kStopped;
    Route(OID_AUDIO_AGENT, OBJ_MSG_PAUSE_AUDIO);
    Host(HUB_MSG_SET_PLAY_POSITION, 0);
}

// The landing sets the clock to the moment at once, with the jump's turn.
void PlaybackEngine::Seek(std::uint32_t positionMs) {
    m_landing.Request(positionMs, LandingKind::Exact);
}

void PlaybackEngine::SeekKeyFrame(std::uint32_t positionMs) {
    m_landing.Request(positionMs, LandingKind::KeyFrame);
}

bool PlaybackEngine::LockForCommand(bool dropLanding) {
    if (dropLanding) m_landing.Cancel();
    const auto start = platform::SystemClock().Steady();
    // A jump asked for just before lands first (the command follows it).
    if (m_landing.WaitIdle(std::chrono::duration_cast<std::chrono::milliseconds>(kFetchWait))) {
        const auto left = kFetchWait - (platform::SystemClock().Steady() - start);
        if (m_fetchLock.try_lock_for(std::max<std::chrono::steady_clock::duration>(left, {}))) {
            ResetPlayChannels();
            return true;
        }
    }
    Box(BoxIcon::Warning, "", Text(kTextPlaybackBusy, "Playback is busy, please try again !"));
    return false;
}

// ------------------------------------------------------------ landing

// The landing holds the fetch lock from its own thread for its workers,
// which decode with their channel's decoder meanwhile: the lock is taken and
// given back across these calls, which the analysis cannot follow.
bool PlaybackEngine::TakeFetch(std::chrono::milliseconds wait) NO_THREAD_SAFETY_ANALYSIS {
    if (!m_fetchLock.try_lock_for(wait)) return false;
    ResetPlayChannels();
    return true;
}

void PlaybackEngine::GiveFetch() NO_THREAD_SAFETY_ANALYSIS {
    m_fetchLock.unlock();
}

void PlaybackEngine::SeekStore(std::uint32_t positionMs) {
    Store(OBJ_MSG_SEEK_ALL, positionMs, 0);
    Route(OID_AUDIO_AGENT, OBJ_MSG_CLEAR_ALL);
}

void PlaybackEngine::MoveClock(std::uint32_t positionMs) {
    SetClock(positionMs);
}

bool PlaybackEngine::FetchFrame(std::int32_t channel, std::int32_t message, MsgArg p2,
                                LandingFrame& into) {
    std::lock_guard lock(m_storeLock);
    const StoreFrame* frame = StoreFrameAnswer(message, channel, p2);
    if (frame == nullptr) return false;
    CopyFrame(*frame, into);
    return true;
}

// Called by the channel's landing worker while the landing holds the fetch
// lock (see TakeFetch): that worker alone uses the channel's decoder then.
int PlaybackEngine::DecodeKept(std::int32_t channel,
                               const StoreFrame& frame) NO_THREAD_SAFETY_ANALYSIS {
    if (!ValidChannel(channel) || !Drawable(frame)) return -5;
    if (m_codecs == nullptr || !m_codecs->DecodeFrameKeep) return -1;
    ChannelDecoder& decoder = m_decoders[channel];
    const int ready = PrepareDecoder(decoder, frame);
    if (ready < 0) return ready;
    return m_codecs->DecodeFrameKeep(decoder.slot, frame.payload,
                                     static_cast<std::int32_t>(frame.record.payloadLength));
}

void PlaybackEngine::DrawKept(std::int32_t channel, std::int32_t width, std::int32_t height,
                              const StoreTime& time) {
    if (!ValidChannel(channel) || m_codecs == nullptr || !m_codecs->WriteDecodedPicture) return;
    std::vector<std::uint8_t>& buffer = m_landingPictures[channel];
    buffer.resize(Yuy2Bytes(width, height));
    if (buffer.empty() ||
        m_codecs->WriteDecodedPicture(DecoderSlot(channel), buffer.data(),
                                      static_cast<std::int32_t>(buffer.size())) < 0)
        return;
    Draw(channel, width, height, time, buffer.data());
}

void PlaybackEngine::Reach(std::int32_t channel, std::optional<std::uint32_t> lastRecordedMs) {
    if (!ValidChannel(channel)) return;
    m_panes[channel].ahead = false;
    m_panes[channel].recordedMs = lastRecordedMs ? static_cast<std::int64_t>(*lastRecordedMs) : -1;
    if (!lastRecordedMs) ShowNoPicture(channel, true);
}

void PlaybackEngine::Tell(const StoreTime& time, std::uint32_t positionMs) {
    platform::MutexLock lock(m_reportLock);
    Announce(time, positionMs);
}

// The clock goes on from the moment (it may have run on while the landing
// decoded): the play continues right after the pictures shown.
void PlaybackEngine::Landed(std::uint32_t positionMs, bool shown) {
    SetClock(positionMs);
    if (!shown) m_lastReported = positionMs;
    FollowPlayRange(positionMs);
}

namespace {

// The speed ladder from x1/8 to x8; its ends stay where they are.
struct SpeedStep {
    std::int32_t speed;
    const char* label;
};
constexpr SpeedStep kLadder[] = {{-8, "x1/8"}, {-4, "x1/4"}, {-2, "x1/2"}, {1, "x1"},
                                 {2, "x2"},    {4, "x4"},    {8, "x8"}};
constexpr int kLadderSteps = static_cast<int>(std::size(kLadder));

int LadderIndex(std::int32_t speed) {
    for (int i = 0; i < kLadderSteps; ++i)
        if (kLadder[i].speed == speed) return i;
    return 3;
}

}  // namespace

std::int32_t PlaybackEngine::StepSpeed(int direction) {
    const int index = std::clamp(LadderIndex(m_speed.load()) + direction, 0, kLadderSteps - 1);
    m_speed = kLadder[index].speed;
    SendSpeedLabel();
    return kLadder[index].speed;
}

void PlaybackEngine::Faster() {
    const bool wasPlaying = m_state.load() == kPlaying;
    Pause();
    if (StepSpeed(+1) == 1) Store(OBJ_MSG_POSITION_ALL_CHANNELS, Clock());
    if (wasPlaying) Play();
}

void PlaybackEngine::Slower() {
    const bool wasPlaying = m_state.load() == kPlaying;
    Pause();
    if (StepSpeed(-1) == 1) Seek(Clock());  // back to frame-by-frame fetching
    if (wasPlaying) Play();
}

void PlaybackEngine::SendSpeedLabel() {
    Host(HUB_MSG_SET_PLAY_SPEED_TEXT,
         reinterpret_cast<MsgArg>(kLadder[LadderIndex(m_speed.load())].label));
}

void PlaybackEngine::Refresh() {
    ProgressTick();
    SendPlayRange();
    // The pictures at the clock (a step back to the key frames before it
    // would show an earlier moment than the one chosen).
    Seek(Clock());
    ProgressTick();
    EndWaiting();
    Host(HUB_MSG_HIDE_BACKGROUND);
}

void PlaybackEngine::SetSegment(std::int32_t how) {
    switch (how) {
        case 0:
            m_segmentStart = Clock();
            m_segmentEnd = Duration();
            break;
        case 1:
            m_segmentEnd = Clock();
            break;
        case 2:
            m_segmentStart = m_segmentEnd = 0;
            break;
        default:
            break;
    }
}

void PlaybackEngine::SelectAudioChannel(std::int32_t channel) {
    if (channel > 3) return;
    m_audioChannel = channel;
    const std::uint64_t ahead = static_cast<std::uint64_t>(Clock()) + kAudioLeadMs;
    const std::uint32_t position = ahead < Duration() ? static_cast<std::uint32_t>(ahead) : Clock();
    Store(OBJ_MSG_POSITION_ALL_CHANNELS, position);
}

// ------------------------------------------------------------ audio

void PlaybackEngine::ResetAudio() {
    Route(OID_AUDIO_AGENT, OBJ_MSG_CLEAR_ALL);
    platform::MutexLock lock(m_audioLock);
    m_holding = false;
    m_piece = 0;
}

void PlaybackEngine::AudioStep() {
    if (m_speed.load() != 1 || m_state.load() != kPlaying) return;
    if (m_landing.Busy()) return;  // the sound follows the pictures of a jump
    if (m_hostMode == HOST_MODE_VIEWER) {
        AudioStepHostOne();
    } else {
        AudioStepHostTwo();
    }
}

void PlaybackEngine::AudioStepHostTwo() {
    const std::int32_t channel = m_audioChannel.load();
    if (!ValidChannel(channel)) return;
    {
        std::lock_guard lock(m_storeLock);
        const auto* block = reinterpret_cast<const AudioBlock*>(
            Route(OID_STORE_AGENT, OBJ_MSG_NEXT_AUDIO_FRAME_UNTIL, channel, Clock()));
        if (block == nullptr) return;
        m_audioHolder.record = block->record;
        const std::size_t length = block->data != nullptr ? block->record.payloadLength : 0;
        m_audioPayload.assign(block->data, block->data + length);
        m_audioHolder.record.payloadLength = static_cast<std::uint16_t>(length);
        m_audioHolder.data = m_audioPayload.data();
    }
    const AudioIndexRecord& record = m_audioHolder.record;
    const auto length = static_cast<std::int32_t>(m_audioPayload.size());
    // Raw sound: the rate word is its bits per sample.
    if (record.codec == 0) {
        PlaySound(m_audioPayload.data(), length, record.rate, 1, false);
        return;
    }
    if (record.codec == CODEC_BOARD_AUDIO) {
        Route(OID_AUDIO_AGENT, OBJ_MSG_PLAY_STORED_AUDIO, reinterpret_cast<MsgArg>(&m_audioHolder),
              channel);
        return;
    }
    // Linear sound as cameras send it: big-endian 16-bit samples.
    if (record.codec == CODEC_L16) {
        PlaySound(m_audioPayload.data(), length, 16, 1, true);
        return;
    }
    const std::int32_t slot = DecoderSlot(0);
    if (m_codecs == nullptr || slot < 0 || !m_codecs->DecodeAudioFrame || length == 0) return;
    SetUpAudioDecoder(record.codec, record.sampleRate, record.rate, 0);
    const std::int32_t decoded =
        m_codecs->DecodeAudioFrame(slot, m_audioPayload.data(), m_decodedAudio.data(), length);
    if (decoded <= 0) return;
    // The record's rate word is the coded rate (kbit/s): what the decoder
    // made is described by the decoder.
    std::int32_t channels = 1, sampleRate = 0, bits = 16;
    if (m_codecs->GetWaveFormat) m_codecs->GetWaveFormat(slot, &channels, &sampleRate, &bits);
    PlaySound(m_decodedAudio.data(), std::min<std::int32_t>(decoded, kDecodedAudioBytes), bits,
              channels, false);
}

void PlaybackEngine::PlaySound(const std::uint8_t* samples, std::int32_t bytes, std::int32_t bits,
                               std::int32_t channels, bool bigEndian) {
    const std::int32_t played = ToMono16(samples, bytes, bits, channels, bigEndian,
                                         m_playedAudio.data(), m_playedAudio.size());
    if (played <= 0) return;
    PcmPlayRecord pcm{m_playedAudio.data(), played, 16};
    Route(OID_AUDIO_AGENT, OBJ_MSG_PLAY_PCM, reinterpret_cast<MsgArg>(&pcm));
}

void PlaybackEngine::SetUpAudioDecoder(std::int32_t codec, std::int32_t sampleRate,
                                       std::int32_t bitRate, std::int32_t channels) {
    AudioDecoderSettings& now = m_audioDecoder;
    if (codec == now.codec && sampleRate == now.sampleRate &&
        (bitRate == now.bitRate || bitRate <= 0))
        return;
    const std::int32_t slot = DecoderSlot(0);
    if (m_codecs->CloseAudioDecode) m_codecs->CloseAudioDecode(slot);
    now.codec = codec;
    now.sampleRate = sampleRate;
    now.bitRate = bitRate;
    now.channels = channels > 0 ? channels : 1;
    std::int32_t openRate = sampleRate;
    std::int32_t openBitRate = bitRate;
    if (codec == CODEC_PCMU || codec == CODEC_PCMA) {
        openRate = 8000;
        openBitRate = 64;
    }
    if (m_codecs->OpenAudioDecode)
        m_codecs->OpenAudioDecode(slot, LibCodecFor(codec), now.channels, openRate,
                                  openBitRate * 1000);
}

void PlaybackEngine::AudioStepHostOne() {
    platform::MutexLock lock(m_audioLock);
    if (!m_holding) {
        const auto* block = reinterpret_cast<const std::uint8_t*>(
            Store(OBJ_MSG_NEXT_AUDIO_FRAME_UNTIL, 0, Clock()));
        if (block == nullptr) return;
        std::memcpy(m_heldBlock, block, kHostOneBlockBytes);
        m_holding = true;
        m_piece = 0;
    }
    if (Route(OID_AUDIO_AGENT, OBJ_MSG_HAS_AUDIO_ROOM) == 0) return;
    std::int16_t count = 0;
    std::memcpy(&count, m_heldBlock + kHostOnePieceCountAt, sizeof count);
    constexpr std::int32_t kMaxPieces =
        static_cast<std::int32_t>((kHostOnePieceCountAt - kHostOnePieceLengthsAt) / 2);
    if (count <= 0 || count > kMaxPieces || m_piece >= count) {
        m_holding = false;  // nothing (more) to play in this block
        return;
    }
    std::uint16_t length = 0;
    std::memcpy(&length, m_heldBlock + kHostOnePieceLengthsAt + 2 * m_piece, sizeof length);
    const std::uint8_t* data = nullptr;
    std::memcpy(&data, m_heldBlock + kHostOneDataAt, sizeof data);
    if (data != nullptr && length > 0) {
        Route(OID_AUDIO_AGENT, OBJ_MSG_PLAY_AUDIO_BLOCK,
              reinterpret_cast<MsgArg>(data + static_cast<std::size_t>(m_piece) * length), length);
    }
    if (++m_piece >= count) m_holding = false;
}

// ------------------------------------------------------------ dialogs

void PlaybackEngine::ChooseMoment(std::int32_t channel, const StoreTime& time) {
    BeginWaiting();
    {
        platform::MutexLock lock(m_momentLock);
        m_moment = Moment{channel, time};
    }
    m_sections.momentChosen = true;
}

PlaybackEngine::Moment PlaybackEngine::ChosenMoment() const {
    platform::MutexLock lock(m_momentLock);
    return m_moment;
}

StoreTime PlaybackEngine::LastShownTime() {
    platform::MutexLock lock(m_reportLock);
    return m_lastShownTime;
}

// ------------------------------------------------------------ progress

void PlaybackEngine::BeginWaiting() {
    m_waiting = true;
    m_progressValue = 0;
    Host(HUB_MSG_SHOW_PROGRESS, 1);
    Host(HUB_MSG_SET_PROGRESS_TEXT, reinterpret_cast<MsgArg>("Waiting.."));
    Host(HUB_MSG_SET_PROGRESS_POS, 0);
    Host(HUB_MSG_SET_PROGRESS_RANGE, 100);
    if (m_env.waitingChanged) m_env.waitingChanged(true);
}

void PlaybackEngine::ProgressTick() {
    if (!m_waiting.load()) return;
    Host(HUB_MSG_SET_PROGRESS_POS, m_progressValue);
    m_progressValue += 15;
    if (m_progressValue > 100) m_progressValue = 0;
}

void PlaybackEngine::EndWaiting() {
    Host(HUB_MSG_SHOW_PROGRESS, 0);
    m_waiting = false;
    if (m_env.waitingChanged) m_env.waitingChanged(false);
}

// ------------------------------------------------------------ clip export

void PlaybackEngine::Box(BoxIcon icon, const std::string& caption, const std::string& text) {
    if (m_env.iconBox) m_env.iconBox(icon, caption, text);
}

bool PlaybackEngine::BeginExport() {
    return ClipExport(*this).Begin();
}

void PlaybackEngine::ExportClip(const std::string& path) {
    ClipExport exporter(*this);
    if (exporter.Begin()) exporter.Write(path);
}

void PlaybackEngine::WriteClip(const std::string& path) {
    ClipExport(*this).Write(path);
}

}  // namespace playback
