#include "frame_ring_set.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// A frame as the capture side hands it over: header, then payload.
std::vector<std::uint8_t> MakeFrame(MediaKind kind, int codec, int gop, std::size_t payloadBytes,
                                    int width = -2, int height = -2, std::uint8_t fill = 0x5A) {
    MediaFrameHeader header{};
    header.kind = kind;
    header.codec = codec;
    header.width = width;
    header.height = height;
    header.gopPosition = gop;
    std::vector<std::uint8_t> bytes(sizeof header + payloadBytes, fill);
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
}

struct Rig {
    std::int64_t now = 0;
    StoreTime local{2026, 12, 16, 8, 0, 0, 0};
    std::int64_t wall = 1'797'000'000'000;  // the wall clock at the moment of `local`
    int sources = 1;
    int cores = 8;
    std::vector<int> alive;
    std::vector<std::string> reports;
    FrameRingSet set{FrameRingHooks{
        [this](int c) { alive.push_back(c); }, [this] { return sources; }, [this] { return now; },
        [this] { return local; }, [this](const char* text) { reports.push_back(text); },
        [this] { return wall; }, [this] { return cores; }}};

    bool Push(int channel, const std::vector<std::uint8_t>& frame) {
        return set.PushVideoFrame(channel, reinterpret_cast<const MediaFrameHeader*>(frame.data()),
                                  frame.size());
    }
    int Drain(int channel) {
        int n = 0;
        while (set.FetchVideoFrame(channel) != nullptr) ++n;
        return n;
    }
};

}  // namespace

TEST(FrameRingSet, FramesComeOutOldestFirstWithTheirPayloadAndSequence) {
    Rig rig;
    for (std::uint8_t i = 0; i < 3; ++i)
        ASSERT_TRUE(rig.Push(1, MakeFrame(kCompressedVideo, 3, i, 1000 + i, -2, -2, i)));
    for (std::uint8_t i = 0; i < 3; ++i) {
        const FetchedFrame* frame = rig.set.FetchVideoFrame(1);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->sequence, i);
        EXPECT_EQ(frame->header.gopPosition, i);
        EXPECT_EQ(frame->payloadLength, 1000 + i);
        EXPECT_EQ(frame->payload[0], i);
        EXPECT_EQ(frame->payload[frame->payloadLength - 1], i);
        EXPECT_EQ(frame->fetchTime.year, 2026);
    }
    EXPECT_EQ(rig.set.FetchVideoFrame(1), nullptr);
    EXPECT_EQ(rig.alive, (std::vector<int>{1, 1, 1}));
}

// The cap chooses the frames the display decodes; every frame is queued and
// fetched all the same, for the recording.
TEST(FrameRingSet, FrameCapLimitsWhatIsDecodedNeverWhatIsQueued) {
    struct Case {
        const char* name;
        int codec;
        int cap;
        int gopLength;  // positions 0..gopLength-1 repeat; -1: raw video
        int pushed;
        int decoded;
    };
    const Case cases[] = {
        {"JPEG with cap 30 decodes every frame", 4, 30, 1, 12, 12},
        {"JPEG with cap 4 decodes one frame in four", 4, 4, 1, 12, 3},
        {"MPEG-4 with cap 5 decodes the first five of each group", 3, 5, 12, 24, 10},
        {"no cap decodes everything", 3, -1, 12, 12, 12},
        {"raw video is never capped", -1, 1, -1, 12, 12},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.set.SetFrameCap(0, c.cap);
        int fetched = 0, decoded = 0;
        for (int i = 0; i < c.pushed; ++i) {
            const auto frame = c.gopLength < 0
                                   ? MakeFrame(kRawVideo, -1, -1, 16 * 16 * 2, 16, 16)
                                   : MakeFrame(kCompressedVideo, c.codec, i % c.gopLength, 200);
            ASSERT_TRUE(rig.Push(0, frame)) << c.name;
            const FetchedFrame* out = rig.set.FetchVideoFrame(0);
            ASSERT_NE(out, nullptr) << c.name;
            ++fetched;
            if (rig.set.DecodesFrame(0, out->header)) ++decoded;
        }
        EXPECT_EQ(fetched, c.pushed) << c.name;
        EXPECT_EQ(decoded, c.decoded) << c.name;
    }
}

// A key frame larger than the slots makes them grow; the frames queued before
// it are kept, in order.
TEST(FrameRingSet, GrowingSlotsKeepTheQueuedFrames) {
    Rig rig;
    for (std::uint8_t i = 0; i < 5; ++i)
        ASSERT_TRUE(rig.Push(0, MakeFrame(kCompressedVideo, 3, i + 1, 50'000, -2, -2, i)));
    ASSERT_TRUE(rig.Push(0, MakeFrame(kCompressedVideo, 3, 0, 300'000, -2, -2, 5)));
    for (std::uint8_t i = 0; i < 6; ++i) {
        const FetchedFrame* frame = rig.set.FetchVideoFrame(0);
        ASSERT_NE(frame, nullptr) << int{i};
        EXPECT_EQ(frame->sequence, i);
        EXPECT_EQ(frame->payloadLength, i < 5 ? 50'000 : 300'000);
        EXPECT_EQ(frame->payload[frame->payloadLength - 1], i);
    }
    EXPECT_EQ(rig.set.FetchVideoFrame(0), nullptr);
}

// A push leaves a notice for the thread that fetches, even when it comes
// before that thread waits.
TEST(FrameRingSet, PushesWakeTheFetchingThread) {
    Rig rig;
    const auto past = std::chrono::steady_clock::now();
    EXPECT_FALSE(rig.set.VideoWake().WaitUntil(past));
    ASSERT_TRUE(rig.Push(3, MakeFrame(kCompressedVideo, 3, 0, 100)));
    EXPECT_TRUE(rig.set.VideoWake().WaitUntil(past));
    EXPECT_FALSE(rig.set.VideoWake().WaitUntil(past));  // taken
    EXPECT_FALSE(rig.set.AudioWake().WaitUntil(past));
    const auto sound = MakeFrame(kRawAudio, 0, 0, 640);
    ASSERT_TRUE(rig.set.PushAudioFrame(3, reinterpret_cast<const MediaFrameHeader*>(sound.data()),
                                       sound.size()));
    EXPECT_TRUE(rig.set.AudioWake().WaitUntil(past));
    EXPECT_EQ(rig.set.VideoFetches(), 0u);
    rig.Drain(3);
    EXPECT_EQ(rig.set.VideoFetches(), 1u);

    // A thread already asleep wakes on the push.
    std::thread sleeper([&] {
        EXPECT_TRUE(rig.set.VideoWake().WaitUntil(std::chrono::steady_clock::now() +
                                                  std::chrono::seconds(30)));
    });
    ASSERT_TRUE(rig.Push(3, MakeFrame(kCompressedVideo, 3, 1, 100)));
    sleeper.join();
}

TEST(FrameRingSet, RingLimitsAndSizeChanges) {
    Rig rig;
    // Twenty slots: a 21st frame before any fetch is refused.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(rig.Push(2, MakeFrame(kRawVideo, -1, -1, 8 * 8 * 2, 8, 8)));
    EXPECT_FALSE(rig.Push(2, MakeFrame(kRawVideo, -1, -1, 8 * 8 * 2, 8, 8)));

    // Audio for a channel whose video ring is full is discarded.
    const auto sound = MakeFrame(kRawAudio, 0, 0, 640);
    EXPECT_FALSE(rig.set.PushAudioFrame(2, reinterpret_cast<const MediaFrameHeader*>(sound.data()),
                                        sound.size()));
    EXPECT_TRUE(rig.set.IsAudioRingEmpty(2));

    // A new picture size empties the ring before the new frame is stored.
    ASSERT_TRUE(rig.Push(2, MakeFrame(kRawVideo, -1, -1, 4 * 4 * 2, 4, 4)));
    EXPECT_EQ(rig.Drain(2), 1);

    EXPECT_TRUE(rig.set.PushAudioFrame(2, reinterpret_cast<const MediaFrameHeader*>(sound.data()),
                                       sound.size()));
    const FetchedFrame* audio = rig.set.FetchAudioFrame(2);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->payloadLength, 640);
    EXPECT_TRUE(rig.set.IsAudioRingEmpty(2));
}

TEST(FrameRingSet, RefusesWhatCannotBeHeldAndGrowsForWhatCan) {
    Rig rig;
    const auto frame = MakeFrame(kCompressedVideo, 3, 0, 100);
    EXPECT_FALSE(rig.Push(-1, frame));
    EXPECT_FALSE(rig.Push(4, frame));
    EXPECT_FALSE(rig.set.PushVideoFrame(0, nullptr, 100));
    EXPECT_FALSE(rig.set.PushVideoFrame(0, reinterpret_cast<const MediaFrameHeader*>(frame.data()),
                                        sizeof(MediaFrameHeader) - 1));
    // A raw frame that carries more bytes than its picture size claims.
    EXPECT_FALSE(rig.Push(0, MakeFrame(kRawVideo, -1, -1, 64 * 64 * 2, 8, 8)));

    // A picture larger than the first fetch buffer still comes out whole.
    const std::size_t big = 2000 * 1600 * 2;
    ASSERT_TRUE(rig.Push(1, MakeFrame(kRawVideo, -1, -1, big, 2000, 1600, 0x33)));
    const FetchedFrame* fetched = rig.set.FetchVideoFrame(1);
    ASSERT_NE(fetched, nullptr);
    EXPECT_EQ(static_cast<std::size_t>(fetched->payloadLength), big);
    EXPECT_EQ(fetched->payload[big - 1], 0x33);
    // A compressed frame larger than any before grows the channel's slots.
    EXPECT_TRUE(rig.Push(0, MakeFrame(kCompressedVideo, 3, 0, 250'000)));
    EXPECT_EQ(rig.set.FetchVideoFrame(0)->payloadLength, 250'000);

    // A picture beyond any sane size is refused, and said once.
    MediaFrameHeader huge{};
    huge.kind = kRawVideo;
    huge.width = 8000;
    huge.height = 5000;
    EXPECT_FALSE(rig.set.PushVideoFrame(2, &huge, sizeof huge + 16));
    EXPECT_FALSE(rig.set.PushVideoFrame(2, &huge, sizeof huge + 16));
    EXPECT_EQ(rig.reports.size(), 1u);
}

TEST(FrameRingSet, AudioBlocksOfVaryingSizeKeepTheirQueue) {
    Rig rig;
    for (std::size_t bytes : {700u, 900u, 640u, 900u}) {
        const auto block = MakeFrame(kCompressedAudio, 1002, 0, bytes);
        ASSERT_TRUE(rig.set.PushAudioFrame(
            3, reinterpret_cast<const MediaFrameHeader*>(block.data()), block.size()));
    }
    for (std::int32_t bytes : {700, 900, 640, 900}) {
        const FetchedFrame* block = rig.set.FetchAudioFrame(3);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->payloadLength, bytes);
    }
    EXPECT_TRUE(rig.set.IsAudioRingEmpty(3));
}

// The governor's budget: 1000 / slowest average decode x 0.9 pictures per
// second for the decoders that run at once, shared by the sources. Decoders
// on threads of their own run side by side as far as there are cores; with
// one thread for all (0 threads) every decoder shares one core.
TEST(FrameRingSet, GovernorSetsTheCapFromDecodeTimesSourcesAndCores) {
    struct Case {
        const char* name;
        int sources;
        int threads;  // channels decoding on threads of their own
        int cores;
        int decodeMs;
        int gop;  // positions 0..gop repeat
        int expectCap;
    };
    const Case cases[] = {
        // One thread for all: 1000 / (4 x 20) x 0.9 = 11 pictures per second.
        {"one thread, intra-only, 4 sources at 20 ms: budget 11, cap 4", 4, 0, 8, 20, 0, 4},
        {"one thread, intra-only, fast decodes keep all", 1, 0, 8, 2, 0, 1},
        {"one thread, GOP of 30, budget 11: cap 11", 4, 0, 8, 20, 29, 11},
        {"one thread, GOP of 12, budget 11: cap 4", 4, 0, 8, 20, 11, 4},
        {"one thread, GOP with budget above 30: no cap", 1, 0, 8, 5, 11, -1},
        {"one thread, one frame in budget rounds up to a cap of 1", 4, 0, 8, 200, 11, 1},
        // 1080p at 8 ms with a group of 50.
        {"one thread, 4 sources at 8 ms: budget 28, cap 28", 4, 0, 8, 8, 49, 28},
        {"4 threads on 8 cores, 4 sources at 8 ms: no cap", 4, 4, 8, 8, 49, -1},
        {"4 threads on 8 cores, 4 sources at 20 ms: budget 45, no cap", 4, 4, 8, 20, 11, -1},
        {"4 threads on 8 cores, 4 sources at 40 ms: budget 22, cap 8", 4, 4, 8, 40, 11, 8},
        {"4 threads on 2 cores share them: budget 22, cap 8", 4, 4, 2, 20, 11, 8},
        {"4 threads on 1 core are one: budget 11, cap 4", 4, 4, 1, 20, 11, 4},
        {"threads beyond the sources do not count: budget 22", 2, 4, 8, 40, 11, 8},
        {"4 threads, intra-only at 80 ms: budget 11, cap 4", 4, 4, 8, 80, 0, 4},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.sources = c.sources;
        rig.cores = c.cores;
        rig.set.SetDecoderThreads(c.threads);
        // 30 frames at 30 fps measure the rate and the group length.
        for (int i = 0; i < 30; ++i) {
            rig.now = i * 1000 / 29;  // frames 0 and 29 are one second apart
            rig.Push(0, MakeFrame(kCompressedVideo, 3, i % (c.gop + 1), 100));
            rig.Drain(0);
        }
        ASSERT_NEAR(rig.set.GetMeasuredFps(0), 30.0f, 0.5f) << c.name;
        rig.now = 2000;
        for (int i = 0; i < 11; ++i) rig.set.UpdateFrameCap(0, c.decodeMs);
        rig.now = 4999;
        rig.set.UpdateFrameCap(0, c.decodeMs);
        EXPECT_EQ(rig.set.GetFrameCap(0), FrameRingSet::kInitialFrameCap) << c.name;  // too soon
        rig.now = 5000;
        rig.set.UpdateFrameCap(0, c.decodeMs);
        EXPECT_EQ(rig.set.GetFrameCap(0), c.expectCap) << c.name;
    }
}

// A decoder's first picture costs far more than the rest (its start, a key
// frame on cold caches): it neither sets the cap alone nor counts in the
// first window. The cap follows the decodes of a whole window; decodes that
// stay slow lower it, and faster ones lift it again.
TEST(FrameRingSet, TheFirstDecodeAloneDoesNotSetTheCap) {
    Rig rig;
    rig.sources = 4;
    rig.set.SetDecoderThreads(4);
    for (int i = 0; i < 30; ++i) {
        rig.now = i * 1000 / 29;
        rig.Push(0, MakeFrame(kCompressedVideo, 3, i % 50, 100));
        rig.Drain(0);
    }
    // A decode every 40 ms, the first of them 600 ms.
    const auto decodeFor = [&rig](int ms, int count) {
        for (int i = 0; i < count; ++i) {
            rig.now += 40;
            rig.set.UpdateFrameCap(0, ms);
        }
    };
    decodeFor(600, 1);
    decodeFor(6, 74);  // two seconds and some: the window is not over
    EXPECT_EQ(rig.set.GetFrameCap(0), FrameRingSet::kInitialFrameCap);
    decodeFor(6, 1);  // three seconds after the first decode
    EXPECT_EQ(rig.set.GetFrameCap(0), -1);

    decodeFor(60, 75);  // a machine that cannot keep up: budget 15
    EXPECT_EQ(rig.set.GetFrameCap(0), 15);
    decodeFor(6, 75);
    EXPECT_EQ(rig.set.GetFrameCap(0), -1);
}

// Four capture threads and the frame loop at once: every frame that comes out
// is whole and in its channel's order (some are dropped when a ring is full).
TEST(FrameRingSet, FourProducersAndTheFrameLoop) {
    Rig rig;
    for (int channel = 0; channel < 4; ++channel) rig.set.SetFrameCap(channel, -1);
    std::atomic<bool> done{false};
    std::vector<std::thread> producers;
    for (int channel = 0; channel < 4; ++channel) {
        producers.emplace_back([&rig, channel] {
            for (int n = 0; n < 3000; ++n) {
                // The payload repeats the frame's number, so a torn frame shows.
                auto frame = MakeFrame(kCompressedVideo, 3, n % 12, 64 + channel * 100, -2, -2,
                                       static_cast<std::uint8_t>(n));
                auto* header = reinterpret_cast<MediaFrameHeader*>(frame.data());
                header->extra = n;
                rig.set.PushVideoFrame(channel, header, frame.size());
            }
        });
    }
    std::array<int, 4> last{-1, -1, -1, -1};
    std::array<int, 4> seen{};
    bool whole = true;
    std::thread loop([&] {
        while (!done.load()) {
            for (int channel = 0; channel < 4; ++channel) {
                const FetchedFrame* frame = rig.set.FetchVideoFrame(channel);
                if (frame == nullptr) continue;
                const int n = frame->header.extra;
                whole = whole && n > last[channel] && frame->payloadLength == 64 + channel * 100 &&
                        frame->payload[0] == static_cast<std::uint8_t>(n) &&
                        frame->payload[frame->payloadLength - 1] == static_cast<std::uint8_t>(n);
                last[channel] = n;
                ++seen[channel];
            }
        }
    });
    for (auto& producer : producers) producer.join();
    // The loop empties what is left.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    done = true;
    loop.join();
    EXPECT_TRUE(whole);
    for (int channel = 0; channel < 4; ++channel) EXPECT_GT(seen[channel], 0) << channel;
}

// A frame whose source has a clock of its own (a camera's RTP clock) is
// dated by it, however late it is fetched; any other frame by its fetch.
TEST(FrameRingSet, AFrameWithACaptureTimeIsDatedByIt) {
    Rig rig;
    // The time a frame of the channel with this capture time (0: none) is dated with.
    const auto dated = [&rig](int channel, std::int64_t captureMs) {
        auto frame = MakeFrame(kCompressedVideo, 3, 0, 100);
        SetCaptureTimeMs(*reinterpret_cast<MediaFrameHeader*>(frame.data()), captureMs);
        EXPECT_TRUE(rig.Push(channel, frame));
        const FetchedFrame* fetched = rig.set.FetchVideoFrame(channel);
        if (fetched == nullptr) return std::vector<int>{};
        EXPECT_EQ(CaptureTimeMs(fetched->header), captureMs);
        const StoreTime& t = fetched->fetchTime;
        return std::vector<int>(
            {t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond});
    };
    EXPECT_EQ(dated(0, 0), std::vector<int>({2026, 12, 16, 8, 0, 0, 0}));
    EXPECT_EQ(dated(1, rig.wall - 1500), std::vector<int>({2026, 12, 16, 7, 59, 58, 500}));
    EXPECT_EQ(dated(2, rig.wall - (8 * 3600 * 1000 + 250)),
              std::vector<int>({2026, 12, 15, 23, 59, 59, 750}));
    // Never after the fetch.
    EXPECT_EQ(dated(3, rig.wall + 400), std::vector<int>({2026, 12, 16, 8, 0, 0, 0}));

    // A channel's times never step back by a moment (the wall clock read a
    // millisecond after the local one)...
    rig.wall += 1;
    EXPECT_EQ(dated(1, rig.wall - 1502), std::vector<int>({2026, 12, 16, 7, 59, 58, 500}));
    // ... but follow the clock when it is set back.
    rig.local = StoreTime{2026, 12, 16, 7, 0, 0, 0};
    rig.wall -= 3600 * 1000;
    EXPECT_EQ(dated(0, 0), std::vector<int>({2026, 12, 16, 7, 0, 0, 0}));

    // Camera sound likewise.
    auto block = MakeFrame(kCompressedAudio, 1003, 0, 160);
    SetCaptureTimeMs(*reinterpret_cast<MediaFrameHeader*>(block.data()), rig.wall - 20);
    ASSERT_TRUE(rig.set.PushAudioFrame(2, reinterpret_cast<const MediaFrameHeader*>(block.data()),
                                       block.size()));
    const FetchedFrame* sound = rig.set.FetchAudioFrame(2);
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->fetchTime.second, 59);
    EXPECT_EQ(sound->fetchTime.millisecond, 980);
}

// A camera that stalled sends what it held back all at once, before the
// frame loop takes any of it: the ring grows to keep the bunch, within its
// size budget. Local capture (raw video) keeps its twenty slots.
TEST(FrameRingSet, ACameraBurstIsKeptWithinTheRingBudget) {
    Rig rig;
    for (int n = 0; n < 150; ++n) {
        auto frame = MakeFrame(kCompressedVideo, 3, n % 10, 1000, -2, -2, std::uint8_t(n));
        reinterpret_cast<MediaFrameHeader*>(frame.data())->extra = n;
        ASSERT_TRUE(rig.Push(0, frame)) << "frame " << n;
    }
    for (int n = 0; n < 150; ++n) {
        const FetchedFrame* frame = rig.set.FetchVideoFrame(0);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->header.extra, n);
        EXPECT_EQ(frame->payload[999], std::uint8_t(n));
    }
    EXPECT_EQ(rig.set.FetchVideoFrame(0), nullptr);

    // 2 MB frames: slots of 2,005,160 bytes, 33 of them within 64 MiB.
    int kept = 0;
    while (kept < 40 && rig.Push(1, MakeFrame(kCompressedVideo, 3, 0, 2'000'000))) ++kept;
    EXPECT_EQ(kept, 33);
    EXPECT_EQ(rig.Drain(1), 33);
}
