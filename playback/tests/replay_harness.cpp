/*
 * Runs a playback engine against a real recording and keeps what it asks for. A test writes frames
 * and audio through the hub, ends the recording with Finish, then moves time by hand with Advance.
 * Engine requests arrive in EngineRoute, which logs them, offers them to intercept, answers for
 * the display, audio, host and string table itself, and passes the rest to the hub. The logs sit
 * behind m_lock and are read as copies; the play positions told to the hub's host sit in a
 * process-wide list behind its own lock.
 */
#include "replay_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "hub/messages.h"
#include "hub/playback_records.h"
#include "test_support/child_process.h"
#include "test_support/files.h"

namespace fs = std::filesystem;

namespace replaytest {
namespace {

// Shared by every Harness in the process, since TestHost is a plain function with no object to
// write to; a new Harness empties the list.
std::mutex g_hostLock;
std::vector<MsgArg> g_hostPositions;

// The host the hub talks to keeps the play positions and answers 2 for the
// host mode and 1 for everything else.
MsgArg TestHost(std::int32_t message, MsgArg p1, MsgArg) {
    if (message == HUB_MSG_SET_PLAY_POSITION) {
        std::lock_guard lock(g_hostLock);
        g_hostPositions.push_back(p1);
    }
    return message == HUB_MSG_GET_HOST_MODE ? 2 : 1;
}

}  // namespace

std::vector<MsgArg> HostPositions() {
    std::lock_guard lock(g_hostLock);
    return g_hostPositions;
}

// Any codec name other than mjpeg and h264 takes the mpeg4 branch, and gop has no effect on mjpeg.
// B-frames are off in both other branches, so the files stand in decoding order as well as display
// order.
CodedFrames MakeFrames(const std::string& codec, int count, int width, int height, int gop) {
    testsupport::TempFolder folder("replay-frames-");
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    std::vector<std::string> argv = replayfixture::FfmpegTestPicture(size);
    argv.insert(argv.end(), {"-frames:v", std::to_string(count)});
    std::string extension = "bin";
    if (codec == "mjpeg") {
        argv.insert(argv.end(), {"-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-q:v", "3"});
        extension = "jpg";
    } else if (codec == "h264") {
        // Equal keyint and min-keyint with scenecut off put key frames exactly gop frames apart,
        // so a test can work out the key flag from the frame index.
        argv.insert(argv.end(),
                    {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "0", "-x264-params",
                     "keyint=" + std::to_string(gop) + ":min-keyint=" + std::to_string(gop) +
                         ":scenecut=0"});
    } else {
        argv.insert(argv.end(), {"-c:v", "mpeg4", "-bf", "0", "-g", std::to_string(gop)});
    }
    argv.insert(argv.end(), {"-f", "image2", (folder.Path() / ("f%04d." + extension)).string()});
    int exitCode = -1;
    testsupport::RunProgram(argv, 60, &exitCode);
    CodedFrames made;
    made.width = width;
    made.height = height;
    // The image2 muxer numbers its files from 1, so frames[0] comes from f0001.
    for (int i = 1; i <= count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%04d.%s", i, extension.c_str());
        const std::string bytes = testsupport::ReadBytes(folder.Path() / name);
        made.frames.emplace_back(bytes.begin(), bytes.end());
    }
    return made;
}

Harness::Harness(bool withModule,
                 const std::function<void(const std::filesystem::path&)>& prepare) {
    if (prepare) prepare(m_folder.Path());
    {
        // The lock ends with this block, before the hub starts: TestHost takes the same mutex when
        // a position is set.
        std::lock_guard lock(g_hostLock);
        g_hostPositions.clear();
    }
    m_hub = std::make_unique<replayfixture::RecordingHub>(DIST_DIR, m_folder.Path(), TestHost,
                                                          withModule);
    // Thrown because a constructor cannot use the ASSERT macros, which return from the function.
    if (!m_hub->Started()) throw std::runtime_error("the hub does not start");
}

Harness::~Harness() {
    // Cleared first, so that a draw logged during the teardown gets clock 0. The engine goes
    // before the hub because EngineRoute forwards to m_hub.
    m_running = nullptr;
    m_engine.reset();
    m_hub.reset();
}

// Goes straight to the hub: neither logged nor offered to intercept, unlike Route.
MsgArg Harness::Hub(std::int32_t category, std::int32_t message, MsgArg p1, MsgArg p2) {
    return m_hub->Route(category, message, p1, p2);
}

void Harness::Record(std::int32_t channel, std::uint32_t ms, std::int32_t codec, std::int32_t width,
                     std::int32_t height, bool key, const std::vector<std::uint8_t>& payload,
                     std::int32_t jpegType) {
    ASSERT_TRUE(m_hub->Record(channel, ms, codec, width, height, key, payload, jpegType))
        << "channel " << channel << " at " << ms << " ms";
}

void Harness::RecordAudio(std::int32_t channel, std::uint32_t ms, std::int32_t codec,
                          const std::vector<std::uint8_t>& payload, std::int32_t sampleRate,
                          std::int32_t rate) {
    AudioBlock block{};
    // The length field has 16 bits, so a payload must stay below 65536 bytes.
    block.record.payloadLength = static_cast<std::uint16_t>(payload.size());
    block.record.time = replayfixture::TimeOf(ms);
    block.record.codec = codec;
    block.record.channel = channel;
    block.record.sampleRate = sampleRate;
    block.record.rate = rate;
    // Borrowed, not copied: block and payload need to live only as long as the Hub call below.
    block.data = payload.data();
    Hub(OID_STORE_AGENT, OBJ_MSG_WRITE_AUDIO, channel, reinterpret_cast<MsgArg>(&block));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void Harness::Finish(const std::function<void(const std::filesystem::path&)>& damage) {
    if (!damage) {
        m_hub->Finish();
        return;
    }
    // The store is closed while damage edits its files and opened again afterwards, so that
    // playback meets the changed files.
    Hub(OID_STORE_AGENT, OBJ_MSG_CLOSE_MODULE, 0);
    std::filesystem::path records;
    // The record folder is recognised by its CBF_V0.idt; if several folders hold one, the last
    // found is used.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Folder()))
        if (entry.path().filename() == "CBF_V0.idt") records = entry.path().parent_path();
    ASSERT_FALSE(records.empty()) << "no recording below " << Folder();
    damage(records);
    Hub(OID_STORE_AGENT, OBJ_MSG_OPEN_STORE, 0);
    Hub(OID_STORE_AGENT, OBJ_MSG_SELECT_SECTION, 0);
}

playback::PlaybackEngine& Harness::Engine() {
    if (!m_engine) {
        playback::EngineEnvironment environment;
        environment.route = [this](std::int32_t category, std::int32_t message, MsgArg p1,
                                   MsgArg p2) { return EngineRoute(category, message, p1, p2); };
        environment.nowMs = [this] { return m_nowMs; };
        environment.iconBox = [this](playback::BoxIcon icon, std::string_view caption,
                                     std::string_view text) {
            std::lock_guard lock(m_lock);
            // Copied out of the views, and pushed together with the icon so that Boxes and
            // BoxIcons match by index.
            m_boxes.emplace_back(std::string(caption), std::string(text));
            m_boxIcons.push_back(icon);
        };
        // Without threads the engine moves on through the steps that Advance calls.
        environment.threads = false;
        m_engine = std::make_unique<playback::PlaybackEngine>(std::move(environment));
        // Set before Start, so that anything drawn while starting already carries the engine's
        // clock.
        m_running = m_engine.get();
        m_engine->Start();
    }
    return *m_engine;
}

void Harness::Advance(std::uint32_t ms) {
    playback::PlaybackEngine& engine = Engine();
    // One round per millisecond: Advance(40) on a fresh harness takes the clock from 1000 to 1040
    // in 40 rounds.
    for (std::uint32_t i = 0; i < ms; ++i) {
        ++m_nowMs;
        engine.Tick();
        engine.VideoStep();
        engine.WaitForLanding(std::chrono::minutes(1));
        engine.AudioStep();
    }
}

MsgArg Harness::EngineRoute(std::int32_t category, std::int32_t message, MsgArg p1, MsgArg p2) {
    const Call call{category, message, p1, p2};
    {
        std::lock_guard lock(m_lock);
        m_calls.push_back(call);
    }
    MsgArg answer = 0;
    // Called without m_lock, so an intercept may read the logs; the request it answers is already
    // among the calls.
    if (intercept && intercept(call, &answer)) return answer;
    // Held to the end of the function, also across the hub's Route below. The mutex is not
    // recursive, so nothing reached from there may come back to EngineRoute or a log reader on the
    // same thread.
    std::lock_guard lock(m_lock);
    switch (category) {
        case OID_DISPLAY_AGENT:
            if (message == OBJ_MSG_DRAW_FRAME) {
                const auto* picture = reinterpret_cast<const VideoFrame*>(p2);
                const std::size_t bytes =
                    static_cast<std::size_t>(picture->header.width) * picture->header.height * 2;
                // Starting with low above high makes a picture of no size count as blank: 0 - 255
                // is below 16.
                std::uint8_t low = 255, high = 0;
                // Two bytes per pixel with luma at the even offsets: 96 x 64 gives 12288 bytes and
                // 6144 luma samples.
                for (std::size_t i = 0; i < bytes; i += 2) {
                    low = std::min(low, picture->data[i]);
                    high = std::max(high, picture->data[i]);
                }
                const StoreTime& t = picture->header.time;
                // 10:01:02.500 gives (0 + 60 + 2) * 1000 + 500 = 62500. The sum is unsigned, so an
                // hour before 10 wraps to a huge value.
                const std::uint32_t timeMs =
                    ((t.hour - 10u) * 3600u + t.minute * 60u + t.second) * 1000u + t.millisecond;
                m_draws.push_back(Drawn{static_cast<std::int32_t>(p1), picture->header.width,
                                        picture->header.height, timeMs, high - low <= 16, false,
                                        EngineClock()});
            }
            // Cleared panes go into the same list as pictures, which keeps their order relative to
            // each other.
            if (message == OBJ_MSG_REDRAW_PANE)
                m_draws.push_back(
                    Drawn{static_cast<std::int32_t>(p1), 0, 0, 0, true, true, EngineClock()});
            return message == OBJ_MSG_GET_FIRST_CHANNEL ? firstChannel : 0;
        case OID_AUDIO_AGENT:
            if (message == OBJ_MSG_PLAY_PCM) {
                const auto* pcm = reinterpret_cast<const PcmPlayRecord*>(p1);
                m_pcm.emplace_back(pcm->data, pcm->data + pcm->lengthBytes);
                m_pcmRateWords.push_back(pcm->rateWord);
            }
            // There is room for audio at every request, so the fake module does not hold the
            // engine back.
            return message == OBJ_MSG_HAS_AUDIO_ROOM ? 1 : 0;
        case OID_HOST_AGENT:
            if (message == HUB_MSG_SET_PLAY_SPEED_TEXT)
                m_labels.emplace_back(reinterpret_cast<const char*>(p1));
            // The engine sees the test's hostMode, while the hub itself gets the fixed 2 from
            // TestHost.
            return message == HUB_MSG_GET_HOST_MODE ? hostMode : 0;
        case OID_STRINGTABLE_AGENT:
            return 0;
        default:
            break;
    }
    return m_hub->Route(category, message, p1, p2);
}

std::uint32_t Harness::EngineClock() const {
    // Null before the engine is made and during teardown, which gives 0.
    const playback::PlaybackEngine* engine = m_running.load();
    return engine != nullptr ? engine->Clock() : 0;
}

std::vector<Drawn> Harness::Draws() const {
    std::lock_guard lock(m_lock);
    return m_draws;
}

// p1 and p2 are kept as raw values: a pointer among them may be stale by the time the test reads
// it.
std::vector<Call> Harness::Calls(std::int32_t category, std::int32_t message) const {
    std::lock_guard lock(m_lock);
    std::vector<Call> found;
    for (const Call& call : m_calls)
        if (call.category == category && call.message == message) found.push_back(call);
    return found;
}

std::vector<std::string> Harness::SpeedLabels() const {
    std::lock_guard lock(m_lock);
    return m_labels;
}

std::vector<std::pair<std::string, std::string>> Harness::Boxes() const {
    std::lock_guard lock(m_lock);
    return m_boxes;
}

std::vector<playback::BoxIcon> Harness::BoxIcons() const {
    std::lock_guard lock(m_lock);
    return m_boxIcons;
}

std::vector<std::vector<std::uint8_t>> Harness::PcmPlayed() const {
    std::lock_guard lock(m_lock);
    return m_pcm;
}

std::vector<std::int32_t> Harness::PcmRateWords() const {
    std::lock_guard lock(m_lock);
    return m_pcmRateWords;
}

// Leaves the clock, the engine and the list behind HostPositions as they are.
void Harness::ClearLog() {
    std::lock_guard lock(m_lock);
    m_draws.clear();
    m_calls.clear();
    m_labels.clear();
    m_boxes.clear();
    m_boxIcons.clear();
    m_pcm.clear();
    m_pcmRateWords.clear();
}

}  // namespace replaytest
