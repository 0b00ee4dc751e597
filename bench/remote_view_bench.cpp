// Remote view benchmark: four channels of 704 x 576 MPEG-4 video from the
// recorder's real network server (in a peer process fed moving pictures),
// against the ffmpeg program decoding the very frames received, saved to
// files, in the same run. Two measurements:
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
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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

// The ffmpeg program's processor time per second of video for decoding the
// streams from files; below 0 when it failed.
double FfmpegSeconds(const fs::path& folder, const Streams& streams, int seconds) {
    const double before = ChildCpuSeconds();
    for (int c = 0; c < kChannels; ++c) {
        const auto& stream = streams[static_cast<std::size_t>(c)];
        const auto file = folder / ("ch" + std::to_string(c) + ".m4v");
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(stream.data()),
                   static_cast<std::streamsize>(stream.size()));
        int exitCode = -1;
        testsupport::RunProgram({"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-i", file.string(),
                                 "-pix_fmt", "yuyv422", "-f", "null", "-"},
                                600, &exitCode);
        if (exitCode != 0) return -1;
    }
    return (ChildCpuSeconds() - before) / seconds;
}

// Ends the server, has the ffmpeg program decode the streams and prints its
// figures beside ours; false when it failed.
bool CompareWithFfmpeg(std::unique_ptr<testsupport::ChildProcess>& server, const fs::path& folder,
                       const Streams& streams, int seconds, const char* what, double ours) {
    server.reset();
    const double theirs = FfmpegSeconds(folder, streams, seconds);
    if (theirs < 0) return false;
    std::printf("ffmpeg program (decode the same frames from files): %.3f CPU s per second\n",
                theirs);
    std::printf("ratio %s / ffmpeg: %.2f\n", what, theirs > 0 ? ours / theirs : 0.0);
    return true;
}

// The whole viewer host, from the network to the panes.
bool MeasureViewerHost(const fs::path& folder, int seconds) {
    const int port = testsupport::FreePort();
    auto server = StartServer(port);
    if (!server) return false;
    fs::create_directories(folder / "hub");
    Streams streams;
    double ours = 0;
    std::uint64_t decodes = 0;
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
        const std::uint64_t decodesBefore = host.Decodes();
        const double start = CpuSeconds();
        platform::PumpUntil([] { return false; }, std::chrono::seconds(seconds));
        host.Note(false);
        ours = (CpuSeconds() - start) / seconds;
        decodes = host.Decodes() - decodesBefore;
        for (int c = 0; c < kChannels; ++c) {
            received += host.Received(c);
            drawn += host.Drawn(c);
            streams[static_cast<std::size_t>(c)] = host.Stream(c);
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
    return CompareWithFfmpeg(server, folder, streams, seconds, "viewer host", ours);
}

// The remote view client alone, decoding every frame it receives.
bool MeasureClient(const fs::path& folder, int seconds) {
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

    std::mutex lock;
    Streams streams;
    std::array<int, kChannels> frames{}, pictures{};
    bool counting = false;
    double ours = 0;
    {
        tether::DecoderBank bank(&codecs, codecSlots);
        tether::ClientHooks hooks;
        hooks.frame = [&](int channel, const VideoFrame& f) {
            const bool decoded = bank.Decode(channel, f) != nullptr;
            std::lock_guard g(lock);
            if (!counting || channel >= kChannels) return;
            // Each channel's file begins with a key frame, as a stream must.
            auto& stream = streams[static_cast<std::size_t>(channel)];
            if (stream.empty() && f.header.keyFrame == 0) return;
            stream.insert(stream.end(), f.data, f.data + f.header.dataLength);
            ++frames[static_cast<std::size_t>(channel)];
            if (decoded) ++pictures[static_cast<std::size_t>(channel)];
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
        ours = (CpuSeconds() - start) / seconds;
        client.Stop();
    }
    int total = 0, decoded = 0;
    for (int c = 0; c < kChannels; ++c) {
        total += frames[static_cast<std::size_t>(c)];
        decoded += pictures[static_cast<std::size_t>(c)];
    }
    std::printf("== remote view client alone (receive + decode every frame)\n");
    std::printf("received %d frames of %s in %d s (%.1f per second per channel), %d decoded\n",
                total, kSize, seconds, total / static_cast<double>(seconds) / kChannels, decoded);
    std::printf("remote view client: %.3f CPU s per second\n", ours);
    return CompareWithFfmpeg(server, folder, streams, seconds, "client", ours);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    testsupport::TempFolder folder("remote-view-bench-");
    fs::create_directories(folder / "host");
    fs::create_directories(folder / "client");
    const bool host = MeasureViewerHost(folder / "host", seconds);
    const bool client = MeasureClient(folder / "client", seconds);
    return host && client ? 0 : 1;
}
