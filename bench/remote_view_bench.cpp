// Remote view benchmark: the remote view client receives and decodes four
// channels of 704 x 576 MPEG-4 video from the recorder's real network server
// (in a peer process fed moving pictures) for a while, then the ffmpeg
// program decodes the very frames received, saved to files, in the same
// run. Prints the processor time of each per second of video, the frames
// received and the ratio.
//
// Run: ./remote_view_bench [seconds, default 30]

#include <array>
#include <chrono>
#include <csignal>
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
#include "remote_client.h"
#include "test_support/child_process.h"
#include "test_support/temp_folder.h"

namespace {

constexpr int kChannels = 4;
constexpr const char* kSize = "704x576";

using bench::ChildCpuSeconds;
using bench::CpuSeconds;

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    testsupport::TempFolder folder("remote-view-bench-");
    const int port = testsupport::FreePort();
    auto server = std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{HOSTLINK_PEER, HOSTLINK_LIBRARY, std::to_string(port),
                                 VIDFORGE_LIBRARY, kSize},
        folder / "server.log");
    if (!server->Started()) {
        std::fprintf(stderr, "could not start the server\n");
        return 1;
    }

    std::string error;
    auto library = platform::DynamicLibrary::Open(VIDFORGE_LIBRARY, &error);
    if (!library) {
        std::fprintf(stderr, "VidForge: %s\n", error.c_str());
        return 1;
    }
    CodecTable codecs{};
    if (!tether::test::BindVideoCodecs(*library, codecs)) {
        std::fprintf(stderr, "VidForge: the video entries are missing\n");
        return 1;
    }
    std::array<std::int32_t, tether::kChannels> slots;
    slots.fill(-1);
    for (int c = 0; c < kChannels; ++c) slots[static_cast<std::size_t>(c)] = codecs.CreateCodec();

    std::mutex lock;
    std::array<std::vector<std::uint8_t>, kChannels> streams;
    std::array<int, kChannels> frames{}, pictures{};
    std::array<bool, kChannels> keyed{};
    bool counting = false;
    int result = 1;
    {
        tether::DecoderBank bank(&codecs, slots);
        tether::ClientHooks hooks;
        hooks.frame = [&](int channel, const VideoFrame& f) {
            const bool decoded = bank.Decode(channel, f) != nullptr;
            std::lock_guard g(lock);
            if (!counting || channel >= kChannels) return;
            // Each channel's file begins with a key frame, as a stream must.
            auto& started = keyed[static_cast<std::size_t>(channel)];
            if (!started && f.header.keyFrame == 0) return;
            started = true;
            auto& stream = streams[static_cast<std::size_t>(channel)];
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
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (client.Login(record) != 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (client.State() == tether::LinkState::Up && client.ChannelCount() == kChannels) {
            client.Start();
            // Counting begins once the streams run.
            std::this_thread::sleep_for(std::chrono::seconds(2));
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
            const double ours = (CpuSeconds() - start) / seconds;
            client.Stop();
            result = 0;
            int total = 0, decoded = 0;
            for (int c = 0; c < kChannels; ++c) {
                total += frames[static_cast<std::size_t>(c)];
                decoded += pictures[static_cast<std::size_t>(c)];
            }
            std::printf(
                "received %d frames of %s in %d s (%.1f per second per channel), %d "
                "decoded\n",
                total, kSize, seconds, total / static_cast<double>(seconds) / kChannels, decoded);
            std::printf("remote view client (receive + decode): %.3f CPU s per second\n", ours);

            server.reset();
            const double before = ChildCpuSeconds();
            for (int c = 0; c < kChannels; ++c) {
                const auto file = folder / ("ch" + std::to_string(c) + ".m4v");
                std::ofstream(file, std::ios::binary)
                    .write(
                        reinterpret_cast<const char*>(streams[static_cast<std::size_t>(c)].data()),
                        static_cast<std::streamsize>(streams[static_cast<std::size_t>(c)].size()));
                int exitCode = -1;
                testsupport::RunProgram({"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-i",
                                         file.string(), "-pix_fmt", "yuyv422", "-f", "null", "-"},
                                        600, &exitCode);
                if (exitCode != 0) result = 1;
            }
            const double theirs = (ChildCpuSeconds() - before) / seconds;
            std::printf(
                "ffmpeg program (decode the same frames from files): %.3f CPU s per "
                "second\n",
                theirs);
            std::printf("ratio client / ffmpeg: %.2f\n", theirs > 0 ? ours / theirs : 0.0);
        } else {
            std::fprintf(stderr, "could not log in to the server on port %d\n", port);
        }
    }
    return result;
}
