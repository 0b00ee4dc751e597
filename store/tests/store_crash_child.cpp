// A recorder in a child process, for the crash and write-failure tests.
//
//   store_crash_child record|ring <install folder> <log file>
//     Records deterministic frames on four channels (and audio) until it is
//     killed, asking for new sections as the hub would. After each staged
//     block it appends {kind, channel, seq, monotonic ns} to the log file.
//     "ring": after six sections the disks count as full, so from then on
//     every new section reuses the oldest one.
//   store_crash_child fsize <install folder> <limit bytes> <frames>
//     Records with RLIMIT_FSIZE set and SIGXFSZ ignored, without section
//     rotation, so writes fail with EFBIG; prints what it saw and exits.
//   store_crash_child fsizekill <install folder> <limit bytes> <frames>
//     The same, but the first write past the limit kills the process.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "store/stream_recorder.h"
#include "store_test_util.h"

namespace {

using storetest::LogEntry;
using storetest::MonotonicNs;

VideoFrame MakeVideoFrame(const std::vector<std::uint8_t>& payload, bool key) {
    VideoFrame frame{};
    frame.header.keyFrame = key ? 1 : 0;
    frame.header.dataLength = static_cast<std::uint32_t>(payload.size());
    frame.header.width = 352;
    frame.header.height = 288;
    frame.header.time = LocalTimeNow();
    frame.header.codec = 3;
    frame.header.gopIndex = key ? 0 : 1;
    frame.data = payload.data();
    return frame;
}

AudioBlock MakeAudioBlock(const std::vector<std::uint8_t>& payload) {
    AudioBlock block{};
    block.record.payloadLength = static_cast<std::uint16_t>(payload.size());
    block.record.time = LocalTimeNow();
    block.record.codec = 0;
    block.record.sampleRate = 8000;
    block.record.rate = 16;
    block.data = payload.data();
    return block;
}

int Record(const std::string& install, const std::string& logPath, bool ring) {
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log < 0) return 2;
    StreamRecorder recorder(install);
    recorder.SetDataFileSizeProvider([] { return std::uint64_t{256} << 10; });
    recorder.Start(true);
    for (std::uint32_t seq = 0;; ++seq) {
        for (std::int32_t channel = 0; channel < kStoreChannels; ++channel) {
            if (!recorder.IsVideoSlotFree(channel)) continue;
            const auto payload = storetest::MakePayload(
                channel, seq, storetest::PayloadLength(channel, seq) % 2000 + 200);
            if (recorder.WriteFrame(channel, MakeVideoFrame(payload, seq % 10 == 0)) == 0) {
                const LogEntry entry{0, channel, seq, 0, MonotonicNs()};
                if (::write(log, &entry, sizeof entry) != sizeof entry) return 3;
            }
            if (seq % 4 == 0) {
                const auto audio = storetest::MakePayload(channel, seq, 100 + seq % 900);
                if (recorder.StageAudio(channel, MakeAudioBlock(audio)) == 0) {
                    const LogEntry entry{1, channel, seq, 0, MonotonicNs()};
                    if (::write(log, &entry, sizeof entry) != sizeof entry) return 3;
                }
            }
        }
        if (recorder.CheckNewSection() == 1) {
            if (ring &&
                recorder.WithVideo([](VideoStreamWriter& w) { return w.SectionCount(); }) >= 6) {
                recorder.GetDiskManager().SetReserveSize(1e9f);
            }
            recorder.CheckDiskSpace();
        }
        usleep(2000);
    }
}

int RecordWithSizeLimit(const std::string& install, std::uint64_t limitBytes, int frames,
                        bool killed) {
    // Killed: the first write past the limit ends the process (SIGXFSZ), as
    // a crash would in the middle of that write, and leaves no core file.
    const rlimit noCore{0, 0};
    if (!killed) std::signal(SIGXFSZ, SIG_IGN);
    if (killed && setrlimit(RLIMIT_CORE, &noCore) != 0) return 2;
    const rlimit limit{limitBytes, limitBytes};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    StreamRecorder recorder(install);
    recorder.SetDataFileSizeProvider([] { return std::uint64_t{64} << 10; });
    recorder.Start(false);
    int refused = 0;
    for (int seq = 0; seq < frames; ++seq) {
        const std::int32_t channel = seq % kStoreChannels;
        const auto payload = storetest::MakePayload(channel, static_cast<std::uint32_t>(seq),
                                                    storetest::PayloadLength(channel, seq));
        if (recorder.WriteFrame(channel, MakeVideoFrame(payload, seq % 8 < 4)) != 0) ++refused;
        // Batches of eight blocks, so that a failure meets a batch.
        if (seq % 8 == 7) recorder.WriteAllPending();
    }
    const std::uint64_t failed =
        recorder.WithVideo([](VideoStreamWriter& w) { return w.FailedWrites(); });
    recorder.Stop();
    std::printf("refused=%d failed=%llu\n", refused, static_cast<unsigned long long>(failed));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if ((mode == "record" || mode == "ring") && argc == 4) {
        return Record(argv[2], argv[3], mode == "ring");
    }
    if ((mode == "fsize" || mode == "fsizekill") && argc == 5) {
        return RecordWithSizeLimit(argv[2], std::strtoull(argv[3], nullptr, 10), std::atoi(argv[4]),
                                   mode == "fsizekill");
    }
    std::fprintf(stderr, "usage: store_crash_child record|fsize|fsizekill ...\n");
    return 1;
}
