// Remote view benchmark: four channels of 704 x 576 MPEG-4 video from the
// recorder's real network server (in a peer process fed moving pictures),
// against the ffmpeg program decoding frames the same server sent, captured
// once before the measurements and saved to files. The ffmpeg program runs
// beside each measurement, at the streams' own rate, over the same seconds:
// a drift of the machine's speed touches both sides alike. Two measurements:
//
//  - the whole viewer host: a viewer's hub in this process (hub core, frame
//    loop, remote-view agent and remote view client, display drawing into
//    an offscreen window, video effects, codec library), from the network
//    to the panes. Also prints the decodes made per picture drawn;
//  - the remote view client alone, decoding every frame into a picture, as
//    it does for a binder that asks for the pictures.
//
// Prints the processor time of each per second of video, the frames
// received and the ratio to the ffmpeg program's.
//
// Run: ./remote_view_bench [seconds, default 30]

#include <QApplication>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codec_binding.h"
#include "cpu_time.h"
#include "decoder_bank.h"
#include "hub/remote_records.h"
#include "platform/dynlib.h"
#include "platform/event_loop.h"
#include "remote_client.h"
#include "test_support/child_process.h"
#include "test_support/temp_folder.h"
#include "viewer_host.h"

namespace {

namespace fs = std::filesystem;

constexpr int kChannels = 4;
constexpr const char* kSize = "704x576";
constexpr auto kWarmUp = std::chrono::seconds(2);

using bench::ChildCpuSeconds;
using bench::CpuSeconds;
using Streams = std::array<std::vector<std::uint8_t>, kChannels>;

std::unique_ptr<testsupport::ChildProcess> StartServer(int port) {
    auto server = std::make_unique<testsupport::ChildProcess>(std::vector<std::string>{
        HOSTLINK_PEER, HOSTLINK_LIBRARY, std::to_string(port), VIDFORGE_LIBRARY, kSize});
    if (!server->Started() || server->ReadLine(20000) != "ready") {
        std::fprintf(stderr, "could not start the server\n");
        return nullptr;
    }
    return server;
}

// The ffmpeg program decoding the captured streams at their own rate, one
// program per channel, each waited for by a thread of its own.
class FfmpegPeer {
public:
    FfmpegPeer(const std::vector<fs::path>& files, double rate, int seconds)
        : m_before(ChildCpuSeconds()) {
        for (const fs::path& file : files)
            m_threads.emplace_back([this, file, rate, seconds] {
                int exitCode = -1;
                testsupport::RunProgram(
                    {"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-re", "-r",
                     std::to_string(rate), "-i", file.string(), "-t", std::to_string(seconds),
                     "-pix_fmt", "yuyv422", "-f", "null", "-"},
                    600, &exitCode);
                if (exitCode != 0) m_failed = true;
            });
    }
    ~FfmpegPeer() { Join(); }
    FfmpegPeer(const FfmpegPeer&) = delete;
    FfmpegPeer& operator=(const FfmpegPeer&) = delete;

    // Waits for the programs: their processor time per second of video,
    // below 0 when one failed.
    double Finish(int seconds) {
        Join();
        return m_failed ? -1 : (ChildCpuSeconds() - m_before) / seconds;
    }

private:
    void Join() {
        for (std::thread& thread : m_threads)
            if (thread.joinable()) thread.join();
    }
    const double m_before;
    std::atomic<bool> m_failed{false};
    std::vector<std::thread> m_threads;
};

// The streams captured for the ffmpeg program: one file per channel and
// their frames per second per channel.
struct Capture {
    std::vector<fs::path> files;
    double rate = 0;
};

// Prints the ffmpeg program's figures beside ours; false when it failed.
bool CompareWithFfmpeg(FfmpegPeer& peer, int seconds, const char* what, double ours) {
    const double theirs = peer.Finish(seconds);
    if (theirs < 0) {
        std::fprintf(stderr, "the ffmpeg program failed\n");
        return false;
    }
    std::printf(
        "ffmpeg program (decode the server's frames from files, at the same time): "
        "%.3f CPU s per second\n",
        theirs);
    std::printf("ratio %s / ffmpeg: %.2f\n", what, theirs > 0 ? ours / theirs : 0.0);
    return true;
}

// The whole viewer host, from the network to the panes.
bool MeasureViewerHost(const fs::path& folder, int seconds, const Capture& capture) {
    const int port = testsupport::FreePort();
    auto server = StartServer(port);
    if (!server) return false;
    fs::create_directories(folder / "hub");
    double ours = 0;
    std::uint64_t decodes = 0;
    std::unique_ptr<FfmpegPeer> peer;
    long received = 0, drawn = 0;
    {
        tether::test::ViewerHost host(folder / "hub", {TAP_CANVAS_LIBRARY, TAP_TETHER_LIBRARY,
                                                       VIDFORGE_LIBRARY, EFFECTS_LIBRARY});
        if (!host.Ready() || host.LogIn(port) != kChannels) {
            std::fprintf(stderr, "the viewer host could not log in to the server\n");
            return false;
        }
        // Counting begins once the streams run.
        platform::PumpUntil([] { return false; }, kWarmUp);
        host.Note(true);
        peer = std::make_unique<FfmpegPeer>(capture.files, capture.rate, seconds);
        const std::uint64_t decodesBefore = host.Decodes();
        const double start = CpuSeconds();
        platform::PumpUntil([] { return false; }, std::chrono::seconds(seconds));
        host.Note(false);
        ours = (CpuSeconds() - start) / seconds;
        decodes = host.Decodes() - decodesBefore;
        for (int c = 0; c < kChannels; ++c) {
            received += host.Received(c);
            drawn += host.Drawn(c);
        }
        host.EndRemoteView();
    }
    std::printf("== whole viewer host (four channels, network to panes)\n");
    std::printf("received %ld frames of %s in %d s (%.1f per second per channel), %ld drawn\n",
                received, kSize, seconds, received / static_cast<double>(seconds) / kChannels,
                drawn);
    std::printf("decodes per picture drawn: %.2f (%llu decodes)\n",
                drawn > 0 ? static_cast<double>(decodes) / static_cast<double>(drawn) : 0.0,
                static_cast<unsigned long long>(decodes));
    std::printf("viewer host: %.3f CPU s per second\n", ours);
    return CompareWithFfmpeg(*peer, seconds, "viewer host", ours);
}

// What the remote view client received over the counted seconds.
struct ClientRun {
    Streams streams;  // each channel's from its first key frame on
    std::array<int, kChannels> frames{}, pictures{};
    int received = 0;  // every frame of every channel, those before a key frame too
    double cpuPerSecond = 0;
};

// Receives the server's streams on `port` with the remote view client: the
// warm-up, then `seconds` counted. With `bank` it decodes every frame;
// `begin` runs as the counting begins. False when it could not log in.
bool RunClient(int port, int seconds, tether::DecoderBank* bank, const std::function<void()>& begin,
               ClientRun* run) {
    std::mutex lock;
    bool counting = false;
    tether::ClientHooks hooks;
    hooks.frame = [&](int channel, const VideoFrame& f) {
        const bool decoded = bank != nullptr && bank->Decode(channel, f) != nullptr;
        std::lock_guard g(lock);
        if (!counting || channel < 0 || channel >= kChannels) return;
        ++run->received;
        // Each channel's file begins with a key frame, as a stream must.
        auto& stream = run->streams[static_cast<std::size_t>(channel)];
        if (stream.empty() && f.header.keyFrame == 0) return;
        stream.insert(stream.end(), f.data, f.data + f.header.dataLength);
        ++run->frames[static_cast<std::size_t>(channel)];
        if (decoded) ++run->pictures[static_cast<std::size_t>(channel)];
    };
    tether::RemoteClient client(hooks, false);
    RemoteServerRecord record{};
    std::strcpy(record.server, "127.0.0.1");
    record.port = port;
    std::strcpy(record.user, "admin");
    std::strcpy(record.password, "secret");
    if (client.Login(record) != 1 || client.ChannelCount() != kChannels) {
        std::fprintf(stderr, "could not log in to the server on port %d\n", port);
        return false;
    }
    client.Start();
    std::this_thread::sleep_for(kWarmUp);
    if (begin) begin();
    {
        std::lock_guard g(lock);
        counting = true;
    }
    const double start = CpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    {
        std::lock_guard g(lock);
        counting = false;
    }
    run->cpuPerSecond = (CpuSeconds() - start) / seconds;
    client.Stop();
    return true;
}

// The server's streams for the ffmpeg program, received once before the
// measurements (a warm-up more than they last) and saved to files.
bool CaptureStreams(const fs::path& folder, int seconds, Capture* capture) {
    const int port = testsupport::FreePort();
    auto server = StartServer(port);
    if (!server) return false;
    const int captured = seconds + 2 * static_cast<int>(kWarmUp.count());
    ClientRun run;
    if (!RunClient(port, captured, nullptr, nullptr, &run)) return false;
    int total = 0;
    for (int c = 0; c < kChannels; ++c) {
        const auto& stream = run.streams[static_cast<std::size_t>(c)];
        const auto file = folder / ("ch" + std::to_string(c) + ".m4v");
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(stream.data()),
                   static_cast<std::streamsize>(stream.size()));
        capture->files.push_back(file);
        total += run.frames[static_cast<std::size_t>(c)];
    }
    capture->rate = run.received / static_cast<double>(captured) / kChannels;
    std::printf("captured %d frames for the ffmpeg program (%.1f per second per channel)\n", total,
                capture->rate);
    return capture->rate > 0;
}

// The remote view client alone, decoding every frame it receives.
bool MeasureClient(int seconds, const Capture& capture) {
    const int port = testsupport::FreePort();
    auto server = StartServer(port);
    if (!server) return false;
    std::string error;
    auto library = platform::DynamicLibrary::Open(VIDFORGE_LIBRARY, &error);
    if (!library) {
        std::fprintf(stderr, "VidForge: %s\n", error.c_str());
        return false;
    }
    CodecTable codecs{};
    if (!tether::test::BindVideoCodecs(*library, codecs)) {
        std::fprintf(stderr, "VidForge: the video entries are missing\n");
        return false;
    }
    std::array<std::int32_t, tether::kChannels> codecSlots;
    codecSlots.fill(-1);
    for (int c = 0; c < kChannels; ++c)
        codecSlots[static_cast<std::size_t>(c)] = codecs.CreateCodec();

    ClientRun run;
    std::unique_ptr<FfmpegPeer> peer;
    {
        tether::DecoderBank bank(&codecs, codecSlots);
        const auto begin = [&] {
            peer = std::make_unique<FfmpegPeer>(capture.files, capture.rate, seconds);
        };
        if (!RunClient(port, seconds, &bank, begin, &run)) return false;
    }
    int total = 0, decoded = 0;
    for (int c = 0; c < kChannels; ++c) {
        total += run.frames[static_cast<std::size_t>(c)];
        decoded += run.pictures[static_cast<std::size_t>(c)];
    }
    std::printf("== remote view client alone (receive + decode every frame)\n");
    std::printf("received %d frames of %s in %d s (%.1f per second per channel), %d decoded\n",
                total, kSize, seconds, total / static_cast<double>(seconds) / kChannels, decoded);
    std::printf("remote view client: %.3f CPU s per second\n", run.cpuPerSecond);
    return CompareWithFfmpeg(*peer, seconds, "client", run.cpuPerSecond);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    testsupport::TempFolder folder("remote-view-bench-");
    fs::create_directories(folder / "host");
    fs::create_directories(folder / "capture");
    Capture capture;
    if (!CaptureStreams(folder / "capture", seconds, &capture)) return 1;
    const bool host = MeasureViewerHost(folder / "host", seconds, capture);
    const bool client = MeasureClient(seconds, capture);
    return host && client ? 0 : 1;
}
