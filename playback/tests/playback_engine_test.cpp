// The playback engine on recordings written through the store's own write
// side and read back through the hub and the store module, with the codec
// library decoding: which frames reach the display, in which order, at which
// speed, and what the host and the audio module are told.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "hub/codec_table.h"
#include "hub/messages.h"
#include "rate_meter.h"
#include "replay_harness.h"

using replaytest::Call;
using replaytest::CodedFrames;
using replaytest::Drawn;
using replaytest::Harness;

namespace {

constexpr std::uint32_t kStepMs = 40;

std::vector<std::uint32_t> TimesOf(const std::vector<Drawn>& draws, std::int32_t pane) {
    std::vector<std::uint32_t> times;
    for (const Drawn& d : draws)
        if (d.pane == pane) times.push_back(d.timeMs);
    return times;
}

// Every frame of one channel at 40 ms, key frames every `gop` frames.
void RecordChannel(Harness& harness, std::int32_t channel, std::int32_t codec,
                   const CodedFrames& coded, int gop, std::uint32_t firstMs = 0,
                   std::int32_t jpegType = 0) {
    for (std::size_t i = 0; i < coded.frames.size(); ++i) {
        harness.Record(channel, firstMs + static_cast<std::uint32_t>(i) * kStepMs, codec,
                       coded.width, coded.height, i % gop == 0, coded.frames[i], jpegType);
    }
}

TEST(PlaybackEngine, PlaysEveryFrameInOrderAtNormalSpeedForEachCodec) {
    struct Case {
        const char* name;
        const char* ffmpegCodec;
        std::int32_t codec;
        std::int32_t jpegType;
        int gop;
    };
    const Case cases[] = {
        {"MPEG-4", "mpeg4", CODEC_MP4V_ES, 0, 10},
        {"H.264", "h264", CODEC_H264, 0, 10},
        {"JPEG", "mjpeg", CODEC_JPEG, 1, 1},
        {"recorder MJPEG", "mjpeg", CODEC_MJPEG_REC, 1, 1},
    };
    constexpr int kFrames = 25;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CodedFrames coded = replaytest::MakeFrames(c.ffmpegCodec, kFrames, 176, 144, c.gop);
        ASSERT_EQ(coded.frames.size(), static_cast<std::size_t>(kFrames));
        Harness harness;
        RecordChannel(harness, 1, c.codec, coded, c.gop, 0, c.jpegType);
        harness.Finish();
        auto& engine = harness.Engine();
        EXPECT_EQ(engine.GetState(), playback::kStopped);
        engine.Play();
        EXPECT_EQ(engine.GetState(), playback::kPlaying);
        harness.Advance(kFrames * kStepMs + 100);

        const auto draws = harness.Draws();
        std::vector<std::uint32_t> expected;
        for (int i = 0; i < kFrames; ++i) expected.push_back(i * kStepMs);
        EXPECT_EQ(TimesOf(draws, 1), expected);
        for (const Drawn& d : draws) {
            EXPECT_EQ(d.pane, 1);
            EXPECT_EQ(d.width, 176);
            EXPECT_EQ(d.height, 144);
            EXPECT_FALSE(d.blank) << "picture at " << d.timeMs;
        }
        // The slider followed every frame, in order, from the first one past
        // the 100 ms that a fresh start counts as already reported.
        std::vector<MsgArg> reported, due;
        for (const Call& call : harness.Calls(OID_HOST_AGENT, HUB_MSG_SET_PLAY_POSITION))
            reported.push_back(call.p1);
        for (std::uint32_t ms : expected)
            if (ms > 100) due.push_back(ms);
        EXPECT_EQ(reported, due);
    }
}

}  // namespace
