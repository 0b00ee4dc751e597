// Playback figures (printed, never asserted):
//   1. exporting a recorded 1920x1080 H.264 channel into an AVI clip against
//      ffmpeg copying the same frames into AVI from an elementary-stream dump
//      (which it must parse whole) and from an indexed Matroska file made
//      once from the same frames; the disks are synced before each timing,
//      so that the writeback of an earlier step is not charged to the next;
//   2. CPU time per second of x1 playback of four 704x576 MPEG-4 channels;
//   3. the same for four 1920x1080 H.264 channels, against four "ffmpeg -re"
//      decoding the same stream and scaling it to a pane (512x332) at the same
//      time, with the ratio of the two;
//   4. the time a jump takes while paused on those four channels (each
//      channel decodes from its key frame up to the moment), at a key frame,
//      in the middle of a group of pictures and just before the next key
//      frame, against four "ffmpeg -ss T -i file -frames:v 1" run at once on
//      the same frames, with the ratio; how long the caller (the screen) is
//      held by each jump; the same with a key frame every 4 s and every 10 s,
//      where the key frames show before the moment is decoded;
//   5. a drag of the position slider: a move every 16 ms for 3 s, each
//      showing the key frames at or before the position; the time from a
//      move to the pictures it asked for on every pane (median and worst);
//   6. x1 playback of the four 1080p channels beside 16 busy loops: how far
//      the latest picture shown lies behind the clock after 10 s and 60 s,
//      and the pictures drawn, against four "ffmpeg -re" beside the same
//      loops ("playback_bench busy" runs this one alone).
// The recording is made by the ffmpeg program and written through the hub
// into the store module, as the recorder does.
//
// Usage: playback_bench [export seconds, default 3600] [playback seconds, default 10]
//        playback_bench busy
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hub/codec_table.h"
#include "hub/messages.h"
#include "playback_engine.h"
#include "recording_hub.h"
#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Runs a program to its end; its exit code, or -1.
int Run(const std::vector<std::string>& args) {
    int exitCode = -1;
    testsupport::RunProgram(args, 3600, &exitCode);
    return exitCode;
}

std::vector<std::uint8_t> ReadAll(const fs::path& path) {
    const std::string bytes = testsupport::ReadBytes(path);
    return {bytes.begin(), bytes.end()};
}

// Splits an Annex B stream into access units, each starting at an access
// unit delimiter (NAL type 9).
std::vector<std::vector<std::uint8_t>> AccessUnits(const std::vector<std::uint8_t>& es) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i + 4 < es.size(); ++i) {
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 0 && es[i + 3] == 1 &&
            (es[i + 4] & 0x1F) == 9)
            starts.push_back(i);
    }
    std::vector<std::vector<std::uint8_t>> units;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : es.size();
        units.emplace_back(es.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                           es.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return units;
}

bool IsIdr(const std::vector<std::uint8_t>& unit) {
    for (std::size_t i = 0; i + 3 < unit.size(); ++i)
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 && (unit[i + 3] & 0x1F) == 5)
            return true;
    return false;
}

double CpuSeconds(int who = RUSAGE_SELF) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

MsgArg QuietHost(std::int32_t message, MsgArg, MsgArg) {
    return message == HUB_MSG_GET_HOST_MODE ? 2 : 1;
}

using Hub = replayfixture::RecordingHub;

// Told of every picture drawn: its pane and the frame's time.
using DrawObserver = std::function<void(std::int32_t pane, const StoreTime& time)>;

playback::EngineEnvironment Environment(Hub& hub, std::atomic<long>* draws, bool threads,
                                        DrawObserver observer = {}) {
    playback::EngineEnvironment environment;
    environment.route = [&hub, draws, observer](std::int32_t category, std::int32_t message,
                                                MsgArg p1, MsgArg p2) -> MsgArg {
        switch (category) {
            case OID_DISPLAY_AGENT:
                if (message == OBJ_MSG_DRAW_FRAME && draws != nullptr) ++*draws;
                if (message == OBJ_MSG_DRAW_FRAME && observer)
                    observer(static_cast<std::int32_t>(p1),
                             reinterpret_cast<const VideoFrame*>(p2)->header.time);
                return 0;
            case OID_AUDIO_AGENT:
            case OID_HOST_AGENT:
            case OID_STRINGTABLE_AGENT:
                return message == HUB_MSG_GET_HOST_MODE ? 2 : 0;
            default:
                return hub.Route(category, message, p1, p2);
        }
    };
    environment.iconBox = [](playback::BoxIcon, std::string_view caption, std::string_view text) {
        std::printf("  message: %.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                    static_cast<int>(text.size()), text.data());
    };
    environment.threads = threads;
    return environment;
}

void ExportBench(const fs::path& folder, int seconds) {
    std::printf("Export of %d s of a 1920x1080 H.264 channel at 25 fps\n", seconds);
    const fs::path es = folder / "channel.h264";
    std::vector<std::string> make = replayfixture::FfmpegTestPicture("1920x1080");
    make.insert(make.end(),
                {"-t", std::to_string(seconds), "-c:v", "libx264", "-preset", "ultrafast", "-bf",
                 "0", "-g", "50", "-x264-params", "aud=1", "-f", "h264", es.string()});
    if (Run(make) != 0) {
        std::printf("  ffmpeg could not make the stream\n");
        return;
    }
    const auto units = AccessUnits(ReadAll(es));
    std::printf("  %zu frames, %.1f MB\n", units.size(),
                static_cast<double>(fs::file_size(es)) / 1e6);
    Hub hub(DIST_DIR, folder, QuietHost);
    for (std::size_t i = 0; i < units.size(); ++i)
        hub.Record(0, i * 40, CODEC_H264, 1920, 1080, IsIdr(units[i]), units[i]);
    hub.Finish();

    // The indexed peer: the same frames in Matroska, made before any timing.
    const fs::path indexed = folder / "channel.mkv";
    if (Run({"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "h264", "-r", "25",
             "-i", es.string(), "-c", "copy", indexed.string()}) != 0) {
        std::printf("  ffmpeg could not make the indexed file\n");
        return;
    }

    playback::PlaybackEngine engine(Environment(hub, nullptr, false));
    engine.Start();
    engine.SetClock(0);
    engine.SetSegment(0);
    sync();
    const auto clipStart = Clock::now();
    engine.ExportClip((folder / "clip.avi").string());
    const double ours = std::chrono::duration<double>(Clock::now() - clipStart).count();

    sync();
    const auto copyStart = Clock::now();
    const int copyExit =
        Run({"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "h264", "-r", "25",
             "-i", es.string(), "-c", "copy", (folder / "copy.avi").string()});
    const double copy = std::chrono::duration<double>(Clock::now() - copyStart).count();

    // Matroska keeps the frames length-prefixed; AVI wants start codes.
    sync();
    const auto indexedStart = Clock::now();
    const int indexedExit =
        Run({"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-ss", "0", "-i",
             indexed.string(), "-t", std::to_string(seconds), "-c", "copy", "-bsf:v",
             "h264_mp4toannexb", (folder / "indexed.avi").string()});
    const double indexedCopy = std::chrono::duration<double>(Clock::now() - indexedStart).count();
    if (copyExit != 0 || indexedExit != 0) {
        std::printf("  ffmpeg could not copy the frames\n");
        return;
    }

    const auto megabytes = [&](const char* name) {
        return static_cast<double>(fs::file_size(folder / name)) / 1e6;
    };
    std::printf("  export through the store:        %.2f s (%.1f MB)\n", ours,
                megabytes("clip.avi"));
    std::printf("  ffmpeg -c copy from the stream:  %.2f s (%.1f MB)\n", copy,
                megabytes("copy.avi"));
    std::printf("  ffmpeg -c copy from Matroska:    %.2f s (%.1f MB)\n", indexedCopy,
                megabytes("indexed.avi"));
    std::printf("  ratio export / copy from stream:   %.2f\n", ours / copy);
    std::printf("  ratio export / copy from Matroska: %.2f\n", ours / indexedCopy);
}

// Plays the recorded channels at x1 for `seconds`: CPU seconds per second.
double PlayAndMeasure(Hub& hub, int seconds, int channels) {
    std::atomic<long> draws{0};
    playback::PlaybackEngine engine(Environment(hub, &draws, true));
    engine.Start();
    const double cpuStart = CpuSeconds();
    const auto wallStart = Clock::now();
    engine.Play();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    engine.Pause();
    const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
    const double cpu = CpuSeconds() - cpuStart;
    std::printf("  %ld pictures drawn in %.1f s (%.1f per channel and second)\n", draws.load(),
                wall, static_cast<double>(draws.load()) / wall / channels);
    std::printf("  CPU: %.3f s per second of playback (%.1f %% of one core)\n", cpu / wall,
                100.0 * cpu / wall);
    return cpu / wall;
}

void PlaybackCpuBench(const fs::path& folder, int seconds) {
    std::printf("x1 playback of four 704x576 MPEG-4 channels for %d s\n", seconds);
    const fs::path frames = folder / "frames";
    fs::create_directories(frames);
    const int count = seconds * 25;
    std::vector<std::string> make = replayfixture::FfmpegTestPicture("704x576");
    make.insert(make.end(), {"-frames:v", std::to_string(count), "-c:v", "mpeg4", "-bf", "0", "-g",
                             "25", "-q:v", "4", "-f", "image2", (frames / "f%05d.m4v").string()});
    if (Run(make) != 0) {
        std::printf("  ffmpeg could not make the frames\n");
        return;
    }
    Hub hub(DIST_DIR, folder, QuietHost);
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%05d.m4v", i + 1);
        const auto payload = ReadAll(frames / name);
        for (std::int32_t ch = 0; ch < 4; ++ch)
            hub.Record(ch, static_cast<std::uint64_t>(i) * 40, CODEC_MP4V_ES, 704, 576, i % 25 == 0,
                       payload);
    }
    hub.Finish();
    PlayAndMeasure(hub, seconds, 4);
}

// The stream a 1080p camera sends (H.264 at 4 Mbit/s, 25 pictures a second,
// a key frame every 2 s), made with the ffmpeg program; false, said, when it
// could not be made.
bool MakeCameraStream(const fs::path& es, int seconds, int gop = 50) {
    std::vector<std::string> make = replayfixture::FfmpegTestPicture("1920x1080");
    make.insert(make.end(), {"-t",
                             std::to_string(seconds),
                             "-c:v",
                             "libx264",
                             "-preset",
                             "veryfast",
                             "-bf",
                             "0",
                             "-g",
                             std::to_string(gop),
                             "-keyint_min",
                             std::to_string(gop),
                             "-sc_threshold",
                             "0",
                             "-b:v",
                             "4M",
                             "-x264-params",
                             "aud=1",
                             "-f",
                             "h264",
                             es.string()});
    if (Run(make) == 0) return true;
    std::printf("  ffmpeg could not make the stream\n");
    return false;
}

// The camera stream recorded on all four channels of the hub's store.
void RecordOnFourChannels(Hub& hub, const fs::path& es) {
    const auto units = AccessUnits(ReadAll(es));
    for (std::size_t i = 0; i < units.size(); ++i)
        for (std::int32_t ch = 0; ch < 4; ++ch)
            hub.Record(ch, i * 40, CODEC_H264, 1920, 1080, IsIdr(units[i]), units[i]);
    hub.Finish();
}

// Four channels of the stream a 1080p camera sends, played at x1 while four
// ffmpeg programs decode the same stream at its own rate and scale it to a
// pane: both sides run over the same seconds, so a drift of the machine's
// speed touches both alike.
void H264PlaybackBench(const fs::path& folder, int seconds) {
    std::printf("x1 playback of four 1920x1080 H.264 channels for %d s, against ffmpeg -re\n",
                seconds);
    const fs::path es = folder / "camera.h264";
    if (!MakeCameraStream(es, seconds + 5)) return;
    Hub hub(DIST_DIR, folder, QuietHost);
    RecordOnFourChannels(hub, es);

    const double peerStart = CpuSeconds(RUSAGE_CHILDREN);
    std::vector<std::thread> peers;
    for (int n = 0; n < 4; ++n)
        peers.emplace_back([&] {
            Run({"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "h264", "-r",
                 "25", "-i", es.string(), "-t", std::to_string(seconds), "-vf",
                 "scale=512:332:flags=neighbor,format=bgra", "-f", "null", "-"});
        });
    const double ours = PlayAndMeasure(hub, seconds, 4);
    for (std::thread& peer : peers) peer.join();
    const double peer = (CpuSeconds(RUSAGE_CHILDREN) - peerStart) / seconds;
    std::printf("  4 x ffmpeg -re, decode and scale to 512x332: %.3f CPU-s per second\n", peer);
    std::printf("  ratio playback / ffmpeg:   %.2f\n", ours / peer);
}

// The value below which the given share of the values lie (0.5: the median).
double Quantile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

double Median(std::vector<double> values) {
    return Quantile(std::move(values), 0.5);
}

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Milliseconds of a recorded frame's time into the recording (the hub
// records from 10:00:00.000 on).
std::uint32_t RecordedMs(const StoreTime& time) {
    return static_cast<std::uint32_t>(
        ((time.hour - 10) * 3600 + time.minute * 60 + time.second) * 1000 + time.millisecond);
}

// Pictures drawn per pane, with their recorded time and when they were drawn.
class DrawLog {
public:
    DrawObserver Observer() {
        return [this](std::int32_t pane, const StoreTime& time) {
            std::lock_guard lock(m_lock);
            m_draws.push_back({pane, RecordedMs(time), Clock::now()});
        };
    }
    void Clear() {
        std::lock_guard lock(m_lock);
        m_draws.clear();
    }
    // When every pane has shown a picture that `wanted` accepts, from `since`
    // on and before `until` (each pane's first such picture); empty when one
    // did not.
    std::optional<Clock::time_point> AllShown(Clock::time_point since,
                                              const std::function<bool(std::uint32_t)>& wanted,
                                              Clock::time_point until = Clock::time_point::max()) {
        std::lock_guard lock(m_lock);
        Clock::time_point latest = since;
        for (std::int32_t pane = 0; pane < 4; ++pane) {
            bool found = false;
            for (const Draw& d : m_draws) {
                if (d.pane != pane || d.at < since || d.at >= until || !wanted(d.timeMs)) continue;
                latest = std::max(latest, d.at);
                found = true;
                break;
            }
            if (!found) return std::nullopt;
        }
        return latest;
    }

private:
    struct Draw {
        std::int32_t pane;
        std::uint32_t timeMs;
        Clock::time_point at;
    };
    std::mutex m_lock;
    std::vector<Draw> m_draws;
};

// The camera stream recorded on four channels of a hub's store in the
// folder, and an engine over them that has shown the first picture of each
// and is not playing; every picture it draws goes to the log.
struct PausedOnFourChannels {
    PausedOnFourChannels(const fs::path& folder, const fs::path& es)
        : hub(DIST_DIR, folder, QuietHost) {
        RecordOnFourChannels(hub, es);
        engine.emplace(Environment(hub, nullptr, false, log.Observer()));
        engine->Start();
        engine->FirstFrames();
    }

    Hub hub;
    DrawLog log;
    std::optional<playback::PlaybackEngine> engine;  // made once the store holds the recording
};

// Four ffmpeg programs at once, each seeking to the moment in the indexed
// file and decoding its one picture: the wall time in ms.
double PeerJump(const fs::path& indexed, std::uint32_t ms) {
    char at[32];
    std::snprintf(at, sizeof at, "%.3f", ms / 1000.0);
    const auto start = Clock::now();
    std::vector<std::thread> peers;
    for (int n = 0; n < 4; ++n)
        peers.emplace_back([&] {
            Run({"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-ss", at, "-i",
                 indexed.string(), "-frames:v", "1", "-f", "null", "-"});
        });
    for (std::thread& peer : peers) peer.join();
    return MsSince(start);
}

// Jumps while paused on four channels of the 1080p stream with a key frame
// every `gopFrames` pictures: per moment, the median of five jumps of the
// time until every pane shows its key frame and until every pane shows the
// picture of the moment (the landing), the worst time the caller was held,
// and the peer's time with the ratio.
void JumpBench(const fs::path& folder, int gopFrames, int seconds,
               const std::vector<std::uint32_t>& moments) {
    std::printf("Jumps while paused on four 1920x1080 H.264 channels, a key frame every %.1f s\n",
                gopFrames / 25.0);
    const fs::path es = folder / "camera.h264";
    if (!MakeCameraStream(es, seconds, gopFrames)) return;
    const fs::path indexed = folder / "camera.mkv";
    if (Run({"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "h264", "-r", "25",
             "-i", es.string(), "-c", "copy", indexed.string()}) != 0) {
        std::printf("  ffmpeg could not make the indexed file\n");
        return;
    }
    PausedOnFourChannels paused(folder, es);
    playback::PlaybackEngine& engine = *paused.engine;
    DrawLog& log = paused.log;
    const std::uint32_t groupMs = static_cast<std::uint32_t>(gopFrames) * 40;
    for (const std::uint32_t ms : moments) {
        constexpr int kRounds = 5;
        std::vector<double> keyShown, landed, held, peer;
        for (int round = 0; round < kRounds; ++round) {
            // Somewhere else first, so that each jump starts from afar.
            engine.Seek(0);
            engine.WaitForLanding(std::chrono::minutes(1));
            log.Clear();
            const auto start = Clock::now();
            engine.Seek(ms);
            held.push_back(MsSince(start));
            engine.WaitForLanding(std::chrono::minutes(1));
            landed.push_back(MsSince(start));
            const std::uint32_t key = ms / groupMs * groupMs;
            if (auto at = log.AllShown(start, [&](std::uint32_t t) { return t == key; }))
                keyShown.push_back(std::chrono::duration<double, std::milli>(*at - start).count());
            peer.push_back(PeerJump(indexed, ms));
        }
        const double ours = Median(landed);
        const double theirs = Median(peer);
        std::printf(
            "  %5.2f s after a key frame: key frames shown %4.0f ms, landed %4.0f ms "
            "(caller held at most %.1f ms); 4 x ffmpeg -ss: %4.0f ms; ratio %.2f\n",
            (ms % groupMs) / 1000.0, Median(keyShown), ours,
            *std::max_element(held.begin(), held.end()), theirs, ours / theirs);
    }
}

// A drag of the slider over a recording with a key frame every `gopFrames`
// pictures: a move every 16 ms for 3 s across the recording, each showing the key frames at
// or before its position; per move, the time until every pane shows them
// (moves whose pictures a later move to another group replaced before they
// were all shown are counted apart).
void DragBench(const fs::path& folder, int gopFrames) {
    std::printf(
        "A drag of the slider on four 1920x1080 H.264 channels, a key frame every %.1f s, a move "
        "every 16 ms\n",
        gopFrames / 25.0);
    const fs::path es = folder / "camera.h264";
    if (!MakeCameraStream(es, 30, gopFrames)) return;
    const std::uint32_t groupMs = static_cast<std::uint32_t>(gopFrames) * 40;
    PausedOnFourChannels paused(folder, es);
    playback::PlaybackEngine& engine = *paused.engine;
    DrawLog& log = paused.log;
    log.Clear();
    struct Move {
        Clock::time_point at;
        std::uint32_t key;
    };
    std::vector<Move> moves;
    std::vector<double> held;
    const auto dragStart = Clock::now();
    constexpr int kMoves = 3000 / 16;
    for (int i = 0; i < kMoves; ++i) {
        const auto due = dragStart + std::chrono::milliseconds(16 * i);
        std::this_thread::sleep_until(due);
        // Back and forth over the 30 s recording, 20 s each way.
        const double phase = std::fmod(i * 16.0 / 1500.0, 2.0);
        const auto position = static_cast<std::uint32_t>(28000 * (phase < 1 ? phase : 2 - phase));
        const auto start = Clock::now();
        engine.SeekKeyFrame(position);
        held.push_back(MsSince(start));
        moves.push_back({start, position / groupMs * groupMs});
    }
    engine.WaitForLanding(std::chrono::minutes(1));
    std::vector<double> latency;
    for (std::size_t i = 0; i < moves.size(); ++i) {
        const Move& move = moves[i];
        // Shown before the drag went on to another group.
        auto until = Clock::time_point::max();
        for (std::size_t later = i + 1; later < moves.size(); ++later) {
            if (moves[later].key == move.key) continue;
            until = moves[later].at;
            break;
        }
        const auto shown = log.AllShown(
            move.at, [&](std::uint32_t t) { return t == move.key; }, until);
        if (shown)
            latency.push_back(std::chrono::duration<double, std::milli>(*shown - move.at).count());
    }
    std::printf(
        "  %zu moves, %zu shown (the others replaced first); move to pictures: median %.0f ms, "
        "90 %% within %.0f ms, worst %.0f ms; caller held at most %.1f ms\n",
        moves.size(), latency.size(), Median(latency), Quantile(latency, 0.9),
        latency.empty() ? 0.0 : *std::max_element(latency.begin(), latency.end()),
        *std::max_element(held.begin(), held.end()));
}

// The load average of the last minute, as /proc/loadavg tells it (-1 when unreadable).
double LoadAverage() {
    double load = -1;
    if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1) load = -1;
        std::fclose(file);
    }
    return load;
}

// Threads that spin until the object goes: a machine busy with other work.
class BusyLoops {
public:
    explicit BusyLoops(int count) {
        for (int i = 0; i < count; ++i)
            m_loops.emplace_back([this] {
                volatile std::uint64_t spin = 0;
                while (!m_stop.load(std::memory_order_relaxed)) spin = spin + 1;
            });
    }
    ~BusyLoops() {
        m_stop = true;
        for (std::thread& loop : m_loops) loop.join();
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_loops;
};

// The last frame count an ffmpeg progress file names (0 for none yet).
long ProgressFrames(const fs::path& progress) {
    const std::string text = testsupport::ReadBytes(progress);
    const std::size_t at = text.rfind("frame=");
    return at == std::string::npos ? 0 : std::atol(text.c_str() + at + 6);
}

// Four channels of the 1080p camera stream played at x1 beside 16 busy
// loops (two per core of an 8-core machine): at 10 s and at 60 s of play,
// how far the latest picture shown on each pane lies behind the clock, and
// the pictures drawn; then four "ffmpeg -re" decoding the same stream beside
// the same loops, the picture each has decoded by then against the time.
void BusyPlaybackBench(const fs::path& folder) {
    constexpr int kLoops = 16;
    constexpr int kMarks[] = {10, 60};
    constexpr int kPlaySeconds = 60;
    std::printf("x1 playback of four 1920x1080 H.264 channels beside %d busy loops\n", kLoops);
    const fs::path es = folder / "camera.h264";
    if (!MakeCameraStream(es, kPlaySeconds + 5)) return;
    Hub hub(DIST_DIR, folder, QuietHost);
    RecordOnFourChannels(hub, es);

    std::mutex lock;
    std::uint32_t latest[4] = {0, 0, 0, 0};
    std::atomic<long> draws{0};
    const DrawObserver observer = [&](std::int32_t pane, const StoreTime& time) {
        if (pane < 0 || pane >= 4) return;
        std::lock_guard hold(lock);
        latest[pane] = std::max(latest[pane], RecordedMs(time));
    };
    {
        playback::PlaybackEngine engine(Environment(hub, &draws, true, observer));
        engine.Start();
        engine.FirstFrames();
        draws = 0;
        const BusyLoops loops(kLoops);
        const auto start = Clock::now();
        engine.Play();
        for (int mark : kMarks) {
            std::this_thread::sleep_until(start + std::chrono::seconds(mark));
            const std::uint32_t clock = engine.Clock();
            std::uint32_t shown[4];
            {
                std::lock_guard hold(lock);
                std::copy(std::begin(latest), std::end(latest), shown);
            }
            const std::uint32_t oldest = *std::min_element(std::begin(shown), std::end(shown));
            std::printf(
                "  after %2d s: clock %6.2f s, latest pictures %6.2f %6.2f %6.2f %6.2f s "
                "(furthest behind %5.2f s); %ld of %d pictures drawn; load average %.1f\n",
                mark, clock / 1000.0, shown[0] / 1000.0, shown[1] / 1000.0, shown[2] / 1000.0,
                shown[3] / 1000.0, (static_cast<double>(clock) - oldest) / 1000.0, draws.load(),
                mark * 25 * 4, LoadAverage());
        }
        engine.Pause();
    }

    const BusyLoops loops(kLoops);
    std::vector<std::unique_ptr<testsupport::ChildProcess>> peers;
    std::vector<fs::path> progress;
    const auto start = Clock::now();
    for (int n = 0; n < 4; ++n) {
        progress.push_back(folder / ("progress" + std::to_string(n) + ".txt"));
        peers.push_back(std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{"/usr/bin/ffmpeg",
                                     "-nostdin",
                                     "-loglevel",
                                     "error",
                                     "-progress",
                                     progress.back().string(),
                                     "-stats_period",
                                     "0.1",
                                     "-re",
                                     "-f",
                                     "h264",
                                     "-r",
                                     "25",
                                     "-i",
                                     es.string(),
                                     "-t",
                                     std::to_string(kPlaySeconds + 1),
                                     "-vf",
                                     "scale=512:332:flags=neighbor,format=bgra",
                                     "-f",
                                     "null",
                                     "-"},
            folder / ("ffmpeg" + std::to_string(n) + ".log")));
    }
    for (int mark : kMarks) {
        std::this_thread::sleep_until(start + std::chrono::seconds(mark));
        long frames[4];
        long total = 0;
        for (int n = 0; n < 4; ++n) total += frames[n] = ProgressFrames(progress[n]);
        const long oldest = *std::min_element(std::begin(frames), std::end(frames));
        std::printf(
            "  4 x ffmpeg -re after %2d s: latest pictures %6.2f %6.2f %6.2f %6.2f s (furthest "
            "behind %5.2f s); %ld of %d pictures decoded; load average %.1f\n",
            mark, frames[0] / 25.0, frames[1] / 25.0, frames[2] / 25.0, frames[3] / 25.0,
            mark - oldest / 25.0, total, mark * 25 * 4, LoadAverage());
    }
    peers.clear();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "busy") == 0) {
        const testsupport::TempFolder temp("playback-bench-");
        BusyPlaybackBench(temp.Path());
        return 0;
    }
    const int exportSeconds = argc > 1 ? std::atoi(argv[1]) : 3600;
    const int playSeconds = argc > 2 ? std::atoi(argv[2]) : 10;
    const testsupport::TempFolder temp("playback-bench-");
    const fs::path& folder = temp.Path();
    fs::create_directories(folder / "export");
    fs::create_directories(folder / "play");
    fs::create_directories(folder / "h264");
    for (const char* name : {"jump2", "jump4", "jump10", "drag2", "drag10"})
        fs::create_directories(folder / name);
    ExportBench(folder / "export", exportSeconds);
    PlaybackCpuBench(folder / "play", playSeconds);
    H264PlaybackBench(folder / "h264", playSeconds);
    JumpBench(folder / "jump2", 50, 12, {6000, 7000, 7900});
    JumpBench(folder / "jump4", 100, 12, {7000});
    JumpBench(folder / "jump10", 250, 22, {19500});
    DragBench(folder / "drag2", 50);
    DragBench(folder / "drag10", 250);
    fs::create_directories(folder / "busy");
    BusyPlaybackBench(folder / "busy");
    return 0;
}
