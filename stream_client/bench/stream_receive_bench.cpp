// CPU time to receive and depacketise one 1920x1080 H.264 stream at 4 Mbit/s
// over TCP interleaved from the test camera for 30 s, against ffmpeg copying
// the same mount to nowhere in the same run. Prints both and their ratio.
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "hub/messages.h"
#include "module_host.h"

namespace {

double CpuSeconds(const rusage& usage) {
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double OwnCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return CpuSeconds(usage);
}

double ChildrenCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return CpuSeconds(usage);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    TestCamera camera("none");
    if (!camera.Running()) {
        std::fprintf(stderr, "the test camera did not start\n");
        return 1;
    }
    const std::string url = camera.Url("/h264hd");

    std::size_t frames = 0;
    std::size_t bytes = 0;
    double ours = 0;
    {
        ModuleHost host;
        const MsgArg id = host.Call(NQ_MSG_ADD_CHANNEL);
        host.Call(NQ_MSG_SET_TCP_MODE, id, 1);
        const double before = OwnCpuSeconds();
        if (host.Call(NQ_MSG_OPEN_CHANNEL, id, reinterpret_cast<MsgArg>(url.c_str())) != 1) {
            std::fprintf(stderr, "the channel did not open\n");
            return 1;
        }
        for (int s = 0; s < seconds; ++s) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            for (const auto& f : host.Video()) bytes += f.bytes.size();
            frames += host.Video().size();
            host.Clear();
        }
        host.Call(NQ_MSG_CLOSE_CHANNEL, id);
        ours = OwnCpuSeconds() - before;
    }

    const double childrenBefore = ChildrenCpuSeconds();
    RunProgram({"/usr/bin/ffmpeg", "-v", "error", "-rtsp_transport", "tcp", "-i", url, "-t",
                std::to_string(seconds), "-c", "copy", "-f", "null", "-"},
               seconds + 30);
    // The camera's own time is not counted: it is still running, not reaped.
    const double ffmpeg = ChildrenCpuSeconds() - childrenBefore;

    std::printf("stream client: %.2f s CPU for %zu frames (%.1f MB) in %d s\n", ours, frames,
                double(bytes) / 1e6, seconds);
    std::printf("ffmpeg -c copy: %.2f s CPU in %d s\n", ffmpeg, seconds);
    std::printf("ratio (stream client / ffmpeg): %.2f\n", ffmpeg > 0 ? ours / ffmpeg : 0.0);
    return 0;
}
