// Capture times from RTP timestamps: a table of streams, each a run of
// frames (and sender reports) with their arrival on our clock and the time
// each frame must get.
#include "media_clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtp.h"

namespace streampull {
namespace {

constexpr std::int64_t kWall = 1'700'000'000'000;  // ms since the epoch
constexpr std::uint32_t kTicksPerMs = 90;          // a 90 kHz video clock

// A frame (or, with a report time, a sender report) of a stream.
struct Step {
    std::uint32_t ssrc;
    std::uint32_t rtp;
    std::int64_t arrival;   // ms after kWall
    std::int64_t expected;  // ms after kWall; for a report: its NTP time
    bool report = false;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    int arrivalAnchors;  // the first frame's included
    int reportAnchors;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

std::uint32_t Ticks(std::int64_t ms) {
    return std::uint32_t(std::int64_t(kTicksPerMs) * ms);
}

// Frames of one source every `every` ms of capture from `first` (ms), the
// RTP clock starting at `rtp0`; each arrives `delay` ms after capture and
// is expected at its arrival (the stream anchored at an arrival).
std::vector<Step> Steady(int count, std::int64_t first, std::int64_t every, std::uint32_t rtp0,
                         std::int64_t delay = 0, std::uint32_t ssrc = 7) {
    std::vector<Step> steps;
    for (int k = 0; k < count; ++k) {
        const std::int64_t at = first + k * every;
        steps.push_back({ssrc, rtp0 + Ticks(at), at + delay, at + delay});
    }
    return steps;
}

std::vector<Step> Join(std::vector<std::vector<Step>> parts) {
    std::vector<Step> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// 10 frames a second; after frame 9 the camera stalls for 5 s, then sends
// the 50 frames it held within 50 ms, and goes on live.
std::vector<Step> StallThenBurst() {
    std::vector<Step> steps = Steady(10, 0, 100, 5000);
    for (int k = 10; k < 60; ++k)
        steps.push_back({7, 5000 + Ticks(k * 100), 6000 + (k - 10), k * 100});
    for (int k = 60; k < 65; ++k)
        steps.push_back({7, 5000 + Ticks(k * 100), k * 100 + 20, k * 100});
    return steps;
}

// A camera clock 10 % slow: one frame a second of our time, 0.9 s of its
// own. Late by more than 2 s from our 21st second; anchored again at its
// arrival once that lasted 5 s (second 26).
std::vector<Step> SlowCameraClock() {
    std::vector<Step> steps;
    std::int64_t anchorArrival = 0;
    std::int64_t anchorRtpMs = 0;
    for (int k = 0; k < 30; ++k) {
        const std::int64_t rtpMs = k * 900;
        const std::int64_t arrival = k * 1000;
        if (k == 26) {
            anchorArrival = arrival;
            anchorRtpMs = rtpMs;
        }
        steps.push_back({7, Ticks(rtpMs), arrival, anchorArrival + (rtpMs - anchorRtpMs)});
    }
    return steps;
}

const Case kCases[] = {
    {"SteadyStreamFollowsTheRtpClock", Steady(20, 0, 40, 123456, 15), 1, 0},
    {"FramesArrivingEarlierThanTheFirstPullTheAnchor",
     // The first frame came 30 ms late; the next ones on time: they are
     // never put after their arrival, and the spacing stays the camera's.
     Join({{{7, 0, 30, 30}}, Steady(5, 40, 40, 0)}), 1, 0},
    {"BurstAfterAStallKeepsTheCameraTimes", StallThenBurst(), 1, 0},
    {"TimestampWrapsAt2To32", Steady(40, 0, 40, 0xFFFFFFFFu - Ticks(600)), 1, 0},
    {"TimestampStepsBackIsAnchoredAgain",
     Join({Steady(5, 0, 100, 900000), {{7, 10, 500, 500}, {7, 10 + Ticks(100), 600, 600}}}), 2, 0},
    {"TimestampJumpsForwardIsAnchoredAgain",
     Join({Steady(5, 0, 100, 0), {{7, Ticks(60000), 500, 500}, {7, Ticks(60100), 600, 600}}}), 2,
     0},
    {"SlowCameraClockIsAnchoredAgain", SlowCameraClock(), 2, 0},
    {"FastCameraClockNeverRunsAhead",
     // 10 % fast: every frame is put at its arrival, never after it.
     {{7, Ticks(0), 0, 0},
      {7, Ticks(1100), 1000, 1000},
      {7, Ticks(2200), 2000, 2000},
      {7, Ticks(3300), 3000, 3000}},
     1,
     0},
    {"SenderReportMovesTheAnchor",
     // Frames are taken every 100 ms and come 80 ms later. The first one
     // anchors the stream at its arrival; the report (RTP time 50 ms at
     // NTP 50 ms) puts the next ones where the camera took them; a report
     // 1 h off our clock is not followed.
     {{7, Ticks(0), 80, 80},
      {7, Ticks(50), 0, 50, true},
      {7, Ticks(100), 180, 100},
      {7, Ticks(200), 280, 200},
      {7, Ticks(400), 0, 3'600'000 + 400, true},
      {7, Ticks(300), 380, 300},
      {7, Ticks(400), 480, 400}},
     1,
     1},
    {"NewSourceIsAnchoredAtItsArrival",
     Join({Steady(3, 0, 100, 0), Steady(3, 300, 100, 777777, 0, 9)}), 2, 0},
    {"SmallStepBackNeverRunsBackwards",
     // The step back shows frames in decoding order: the next ones are
     // dated by their decoding, one shortest step after the frame before
     // (here no earlier than the last time handed out).
     {{7, Ticks(0), 0, 0},
      {7, Ticks(100), 100, 100},
      {7, Ticks(60), 140, 100},
      {7, Ticks(200), 200, 100},
      {7, Ticks(300), 300, 180}},
     1,
     0},
};

class MediaClockTable : public ::testing::TestWithParam<Case> {};

TEST_P(MediaClockTable, FramesGetTheirCaptureTimes) {
    const Case& c = GetParam();
    MediaClock clock(90000);
    std::int64_t last = 0;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        if (s.report) {
            // A report arrives 100 ms after the frame before it.
            clock.NoteSenderReport(s.ssrc, kWall + s.expected, s.rtp,
                                   kWall + c.steps[i - 1].arrival + 100);
            continue;
        }
        const std::int64_t time = clock.Stamp(s.ssrc, s.rtp, kWall + s.arrival);
        EXPECT_EQ(time - kWall, s.expected) << "frame " << i;
        EXPECT_LE(time - kWall, s.arrival) << "frame " << i << " lies after its arrival";
        if (i > 0) {
            EXPECT_GE(time, last) << "frame " << i << " runs backwards";
        }
        last = time;
    }
    EXPECT_EQ(clock.ArrivalAnchors(), c.arrivalAnchors);
    EXPECT_EQ(clock.ReportAnchors(), c.reportAnchors);
}

INSTANTIATE_TEST_SUITE_P(Streams, MediaClockTable, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

// A new session (a reconnection) starts from its first frame's arrival,
// at its own clock rate, whatever its source and timestamps.
TEST(MediaClock, RestartAnchorsAgainAtTheNewRate) {
    MediaClock clock(90000);
    EXPECT_EQ(clock.Stamp(7, 0, kWall + 1000), kWall + 1000);
    EXPECT_EQ(clock.Stamp(7, Ticks(100), kWall + 1100), kWall + 1100);
    clock.Restart(8000);
    EXPECT_EQ(clock.Stamp(7, 5000, kWall + 1300), kWall + 1300);
    EXPECT_EQ(clock.Stamp(7, 5000 + 8 * 500, kWall + 1900), kWall + 1800);
    EXPECT_EQ(clock.ArrivalAnchors(), 2);
}

// A camera with B-frames sends in decoding order: display times I0 P3 B1
// B2 P6 B4 B5 ... (in frame intervals of 40 ms), or with a pyramid of them
// I0 P4 B2 b1 b3 P8 ..., one frame every 40 ms. Stored in that order, the
// frames must not come in bunches of one time: from the second group on
// they are 40 ms apart, never after their arrival and never behind it by
// more than twice the reorder depth and a frame.
TEST(MediaClock, FramesInDecodingOrderAreSpacedEvenly) {
    const std::vector<std::vector<int>> groups = {{3, 1, 2}, {4, 2, 1, 3}};
    for (const auto& group : groups) {
        SCOPED_TRACE(group.size());
        MediaClock clock(90000);
        std::vector<int> display = {0};
        for (int g = 0; g < 10; ++g)
            for (int k : group) display.push_back(g * int(group.size()) + k);
        std::vector<std::int64_t> times;
        for (std::size_t n = 0; n < display.size(); ++n) {
            const std::int64_t arrival = kWall + 40 * std::int64_t(n);
            const std::int64_t time = clock.Stamp(7, 5000 + Ticks(40 * display[n]), arrival);
            EXPECT_LE(time, arrival) << n;
            EXPECT_GE(time, arrival - 40 * std::int64_t(2 * group.size() + 1)) << n;
            times.push_back(time);
        }
        for (std::size_t n = 2 * group.size() + 1; n < times.size(); ++n)
            EXPECT_EQ(times[n] - times[n - 1], 40) << n;
        EXPECT_EQ(clock.ArrivalAnchors(), 1);
    }
}

TEST(MediaClock, SenderReportIsReadFromAnRtcpCompound) {
    // RR with no blocks, then SR: SSRC 0x01020304, NTP 3913056000.5 s
    // (2024-01-01 00:00:00.5 UTC), RTP 0x00015F90.
    const std::vector<std::uint8_t> compound = {
        0x80, 201,  0,    1,    9,    9,    9,    9,    0x80, 200,  0, 6, 1, 2, 3, 4, 0xE9, 0x3C,
        0x7F, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x01, 0x5F, 0x90, 0, 0, 0, 0, 0, 0, 0,    0};
    SenderReport report;
    ASSERT_TRUE(FindSenderReport(compound.data(), compound.size(), &report));
    EXPECT_EQ(report.ssrc, 0x01020304u);
    EXPECT_EQ(report.rtpTimestamp, 90000u);
    EXPECT_EQ(NtpToUnixMs(report.ntpSeconds, report.ntpFraction), 1'704'067'200'500);
    EXPECT_FALSE(FindSenderReport(compound.data(), 8, &report));
}

}  // namespace
}  // namespace streampull
