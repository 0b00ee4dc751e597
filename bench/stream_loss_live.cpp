// The stream client on a live camera, e.g. one behind bench/lossy_rtsp_relay.py:
// opens the URL over RTP/UDP (or interleaved), and from the first frame on
// collects for the given seconds what the module delivers. Prints the video
// frames per second, the key frames, whether the frames since key count up
// one by one between key frames, and decodes every H.264 frame with FFmpeg's
// decoder, counting the frames it refuses.
//
// Run: stream_loss_live URL [seconds, default 20] [tcp]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "h264_decode_check.h"
#include "hub/messages.h"
#include "module_host.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Counts {
    long frames = 0, keyFrames = 0, countBreaks = 0;
    int lastSinceKey = -1;
    DecodeCounts decoding;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: stream_loss_live URL [seconds] [tcp]\n");
        return 2;
    }
    const std::string url = argv[1];
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    const bool tcp = argc > 3 && std::strcmp(argv[3], "tcp") == 0;
    av_log_set_level(AV_LOG_QUIET);

    ModuleHost host;
    if (!host.Bound()) {
        std::fprintf(stderr, "the stream module did not load\n");
        return 1;
    }
    const MsgArg id = host.Call(NQ_MSG_ADD_CHANNEL);
    host.Call(NQ_MSG_SET_TCP_MODE, id, tcp ? 1 : 0);
    if (host.Call(NQ_MSG_OPEN_CHANNEL, id, reinterpret_cast<MsgArg>(url.c_str())) != 1) {
        std::fprintf(stderr, "the channel did not open\n");
        return 1;
    }
    Counts counts;
    H264DecodeCheck decoder;
    std::vector<CollectedFrame> batch;
    Clock::time_point end{};
    bool started = false;
    const auto giveUp = Clock::now() + std::chrono::seconds(30);
    while (started ? Clock::now() < end : Clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        {
            std::lock_guard lock(host.Sink().mutex);
            batch.swap(host.Sink().video);
            host.Sink().audio.clear();
        }
        if (!batch.empty() && !started) {
            started = true;
            end = Clock::now() + std::chrono::seconds(seconds);
        }
        for (const CollectedFrame& f : batch) {
            ++counts.frames;
            const int sinceKey = f.record.framesSinceKey;
            if (sinceKey == 0) ++counts.keyFrames;
            if (sinceKey != 0 && sinceKey != counts.lastSinceKey + 1) ++counts.countBreaks;
            counts.lastSinceKey = sinceKey;
            if (f.record.codec == kCodecH264)
                decoder.Decode(f.bytes.data(), f.bytes.size(), &counts.decoding);
        }
        batch.clear();
    }
    host.Call(NQ_MSG_CLOSE_CHANNEL, id);
    decoder.Flush(&counts.decoding);
    if (!started) {
        std::fprintf(stderr, "no frame in 30 s\n");
        return 1;
    }
    std::printf("%s over %s, %d s from the first frame:\n", url.c_str(), tcp ? "TCP" : "UDP",
                seconds);
    std::printf("  %.1f frames/s, %ld key frames, %ld breaks in the count since key\n",
                double(counts.frames) / seconds, counts.keyFrames, counts.countBreaks);
    std::printf("  decoded %ld, concealed %ld, decode errors %ld, reconnections %zu\n",
                counts.decoding.decoded, counts.decoding.concealed, counts.decoding.errors,
                host.Statuses().size());
    return 0;
}
