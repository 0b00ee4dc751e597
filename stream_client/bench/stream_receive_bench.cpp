// CPU time to receive and depacketise one 1920x1080 H.264 stream at 4 Mbit/s
// over TCP interleaved from the test camera, against ffmpeg copying the same
// mount to nowhere in the same run. Both are measured in steady state: the
// window starts a few seconds after the first frame has come through, so
// connecting, ffmpeg's start-up and its probing of the stream are left out.
// Prints processor seconds and frames of both windows and the ratio of CPU
// per frame.
//
//   stream_receive_bench [seconds measured, default 30]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hub/messages.h"
#include "module_host.h"
#include "test_support/child_process.h"

namespace {

using Clock = std::chrono::steady_clock;

// Time after the first frame before the window opens.
constexpr auto kWarmUp = std::chrono::seconds(3);
// The longest wait for a first frame.
constexpr auto kFirstFrameTimeout = std::chrono::seconds(30);

double OwnCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// User and system time of a running process, from /proc/<pid>/stat; -1 when
// it cannot be read.
double ProcessCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto name = text.rfind(')');
    if (name == std::string::npos) return -1;
    std::istringstream fields(text.substr(name + 2));
    std::string field;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i < 14 && fields >> field; ++i) {
    }
    unsigned long long user = 0, system = 0;
    if (!(fields >> user >> system)) return -1;
    return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

// ffmpeg copying a stream to nowhere, reporting its frame count on a pipe.
class Ffmpeg {
public:
    explicit Ffmpeg(const std::string& url)
        : m_process({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-nostats", "-progress",
                     "pipe:1", "-rtsp_transport", "tcp", "-i", url, "-c", "copy", "-f", "null",
                     "-"}) {}
    pid_t Pid() const { return m_process.Pid(); }

    // Reads the progress lines that have come, waiting up to waitMs for
    // more; returns the last frame count reported.
    long Frames(int waitMs) {
        for (std::string line = m_process.ReadLine(waitMs); !line.empty();
             line = m_process.ReadLine(0)) {
            if (line.rfind("frame=", 0) == 0) m_frames = std::atol(line.c_str() + 6);
        }
        return m_frames;
    }

private:
    testsupport::ChildProcess m_process;
    long m_frames = 0;
};

struct Window {
    double cpu = 0;
    long frames = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    const auto span = std::chrono::seconds(seconds);
    TestCamera camera("none");
    if (!camera.Running()) {
        std::fprintf(stderr, "the test camera did not start\n");
        return 1;
    }
    const std::string url = camera.Url("/h264hd");

    Window ours;
    std::size_t bytes = 0;
    {
        ModuleHost host;
        const MsgArg id = host.Call(NQ_MSG_ADD_CHANNEL);
        host.Call(NQ_MSG_SET_TCP_MODE, id, 1);
        if (host.Call(NQ_MSG_OPEN_CHANNEL, id, reinterpret_cast<MsgArg>(url.c_str())) != 1) {
            std::fprintf(stderr, "the channel did not open\n");
            return 1;
        }
        const auto deadline = Clock::now() + kFirstFrameTimeout;
        while (host.Video().empty() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (host.Video().empty()) {
            std::fprintf(stderr, "no frame from the stream client\n");
            return 1;
        }
        std::this_thread::sleep_for(kWarmUp);
        host.Clear();
        const double before = OwnCpuSeconds();
        const auto end = Clock::now() + span;
        while (Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            for (const auto& f : host.Video()) bytes += f.bytes.size();
            ours.frames += static_cast<long>(host.Video().size());
            host.Clear();
        }
        ours.cpu = OwnCpuSeconds() - before;
        host.Call(NQ_MSG_CLOSE_CHANNEL, id);
    }

    Window theirs;
    {
        Ffmpeg ffmpeg(url);
        if (ffmpeg.Pid() <= 0) {
            std::fprintf(stderr, "ffmpeg did not start\n");
            return 1;
        }
        const auto deadline = Clock::now() + kFirstFrameTimeout;
        while (ffmpeg.Frames(100) == 0 && Clock::now() < deadline) {
        }
        if (ffmpeg.Frames(0) == 0) {
            std::fprintf(stderr, "no frame from ffmpeg\n");
            return 1;
        }
        std::this_thread::sleep_for(kWarmUp);
        const long framesBefore = ffmpeg.Frames(0);
        const double before = ProcessCpuSeconds(ffmpeg.Pid());
        std::this_thread::sleep_for(span);
        // Progress comes every half second: wait for the report that closes the window.
        theirs.frames = ffmpeg.Frames(600) - framesBefore;
        theirs.cpu = ProcessCpuSeconds(ffmpeg.Pid()) - before;
    }

    std::printf("steady state over %d s, after %lld s from the first frame\n", seconds,
                static_cast<long long>(kWarmUp.count()));
    std::printf("stream client: %.2f s CPU for %ld frames (%.1f MB)\n", ours.cpu, ours.frames,
                double(bytes) / 1e6);
    std::printf("ffmpeg -c copy: %.2f s CPU for %ld frames\n", theirs.cpu, theirs.frames);
    const double ourPerFrame = ours.frames > 0 ? ours.cpu / ours.frames : 0.0;
    const double theirPerFrame = theirs.frames > 0 ? theirs.cpu / theirs.frames : 0.0;
    std::printf("ratio of CPU per frame (stream client / ffmpeg): %.2f\n",
                theirPerFrame > 0 ? ourPerFrame / theirPerFrame : 0.0);
    return 0;
}
