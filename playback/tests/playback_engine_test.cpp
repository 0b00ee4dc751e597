// The playback engine on recordings written through the store's own write
// side and read back through the hub and the store module, with the codec
// library decoding: which frames reach the display, in which order, at which
// speed, and what the host and the audio module are told.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hub/codec_table.h"
#include "hub/messages.h"
#include "hub/playback_records.h"
#include "rate_meter.h"
#include "replay_harness.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"
#include "test_support/wait.h"

using replaytest::Call;
using replaytest::CodedFrames;
using replaytest::Drawn;
using replaytest::Harness;

namespace {

constexpr std::uint32_t kStepMs = 40;

// The times of the pictures drawn into a pane, in order.
std::vector<std::uint32_t> TimesOf(const std::vector<Drawn>& draws, std::int32_t pane) {
    std::vector<std::uint32_t> times;
    for (const Drawn& d : draws)
        if (d.pane == pane && !d.noPicture) times.push_back(d.timeMs);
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

namespace {

// A recording of `count` MPEG-4 frames of one channel, every `stepMs`, key
// frames every `gop`, with the first at firstMs.
void RecordMpeg4(Harness& harness, std::int32_t channel, int count, std::uint32_t stepMs, int gop,
                 std::uint32_t firstMs = 0) {
    static std::map<int, CodedFrames> made;  // by key-frame interval
    if (made.count(gop) == 0) made[gop] = replaytest::MakeFrames("mpeg4", 200, 96, 64, gop);
    const CodedFrames& coded = made[gop];
    for (int i = 0; i < count; ++i) {
        const auto& payload = coded.frames[static_cast<std::size_t>(i) % coded.frames.size()];
        harness.Record(channel, firstMs + static_cast<std::uint32_t>(i) * stepMs, CODEC_MP4V_ES,
                       coded.width, coded.height, i % gop == 0, payload);
    }
}

TEST(PlaybackEngine, ClockAdvancesByTheSpeedAndCatchesUpAfterALateTick) {
    struct Case {
        const char* name;
        int faster;  // steps up (negative: down) from x1 while playing
        std::uint32_t tickedMs;
        std::uint32_t lateMs;  // then one late tick after this much
        std::uint32_t clock;
    };
    const Case cases[] = {
        {"x1", 0, 250, 0, 250},
        {"x1 late", 0, 100, 30, 130},
        {"x1/4: one ms every fourth tick", -2, 400, 0, 100},
        {"x1/4 late", -2, 40, 20, 15},
        {"x1/8", -3, 800, 0, 100},
        {"x8: eight ms per tick", 3, 50, 0, 400},
        {"x8 late", 3, 10, 5, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness harness;
        harness.Finish();
        auto& engine = harness.Engine();
        engine.Play();
        for (int i = 0; i < c.faster; ++i) engine.Faster();
        for (int i = 0; i < -c.faster; ++i) engine.Slower();
        ASSERT_EQ(engine.GetState(), playback::kPlaying);
        const std::uint32_t start = engine.Clock();
        harness.Advance(c.tickedMs);
        if (c.lateMs > 0) {
            harness.Oversleep(c.lateMs - 1);
            harness.Advance(1);
        }
        EXPECT_EQ(engine.Clock() - start, c.clock);
    }
}

TEST(PlaybackEngine, SpeedLadderStopsAtItsEndsAndRepositionsOnReturnToNormal) {
    Harness harness;
    RecordMpeg4(harness, 0, 50, 40, 10);
    harness.Finish();
    auto& engine = harness.Engine();
    engine.Play();
    struct Step {
        bool faster;
        const char* label;
        bool audioOnly;  // back at x1: the store's audio is positioned, nothing seeks
        bool seeks;      // back at x1 from a fast speed: the video seeks
    };
    const Step steps[] = {
        {true, "x2", false, false},    {true, "x4", false, false},    {true, "x8", false, false},
        {true, "x8", false, false},    {false, "x4", false, false},   {false, "x2", false, false},
        {false, "x1", false, true},    {false, "x1/2", false, false}, {false, "x1/4", false, false},
        {false, "x1/8", false, false}, {false, "x1/8", false, false}, {true, "x1/4", false, false},
        {true, "x1/2", false, false},  {true, "x1", true, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        harness.ClearLog();
        if (step.faster) {
            engine.Faster();
        } else {
            engine.Slower();
        }
        ASSERT_TRUE(harness.WaitLanded());
        EXPECT_EQ(harness.SpeedLabels(), std::vector<std::string>{step.label});
        EXPECT_EQ(engine.GetState(), playback::kPlaying);
        EXPECT_EQ(harness.Calls(OID_STORE_AGENT, OBJ_MSG_POSITION_ALL_CHANNELS).size(),
                  step.audioOnly ? 1u : 0u);
        EXPECT_EQ(harness.Calls(OID_STORE_AGENT, OBJ_MSG_SEEK_ALL).size(), step.seeks ? 1u : 0u);
    }
}

TEST(PlaybackEngine, FastSpeedsShowKeyFramesAndEveryFourthJpegAtX4) {
    const CodedFrames jpeg = replaytest::MakeFrames("mjpeg", 40, 96, 64, 1);
    Harness harness;
    for (int i = 0; i < 40; ++i) {
        const auto ms = static_cast<std::uint32_t>(i) * kStepMs;
        harness.Record(0, ms, CODEC_JPEG, jpeg.width, jpeg.height, true, jpeg.frames[i], 1);
    }
    RecordMpeg4(harness, 1, 40, kStepMs, 10);
    harness.Finish();
    auto& engine = harness.Engine();
    engine.Play();
    engine.Faster();
    engine.Faster();
    ASSERT_EQ(engine.Speed(), 4);
    harness.Advance(500);  // 2000 ms of recording
    // The JPEG channel shows every fourth of the pictures fetched, the MPEG-4
    // channel its key frames only.
    const auto draws = harness.Draws();
    const auto spacing = [](const std::vector<std::uint32_t>& times) {
        std::vector<std::uint32_t> gaps;
        for (std::size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
        return gaps;
    };
    const auto jpegTimes = TimesOf(draws, 0);
    ASSERT_GE(jpegTimes.size(), 9u);
    EXPECT_EQ(spacing(jpegTimes), std::vector<std::uint32_t>(jpegTimes.size() - 1, 4 * kStepMs));
    const auto mpegTimes = TimesOf(draws, 1);
    ASSERT_GE(mpegTimes.size(), 3u);
    EXPECT_EQ(spacing(mpegTimes), std::vector<std::uint32_t>(mpegTimes.size() - 1, 10 * kStepMs));
    for (std::uint32_t t : mpegTimes) EXPECT_EQ(t % (10 * kStepMs), 0u) << "not a key frame";
}

TEST(PlaybackEngine, GapOfFiveSecondsIsSkippedAfterAHundredMisses) {
    Harness harness;
    RecordMpeg4(harness, 0, 25, kStepMs, 5);        // 0 .. 960 ms
    RecordMpeg4(harness, 0, 25, kStepMs, 5, 6000);  // 6000 .. 6960 ms
    harness.Finish();
    auto& engine = harness.Engine();
    engine.Play();
    harness.Advance(1200);  // the frames before the gap, then a hundred misses
    EXPECT_GE(engine.Clock(), 6000u);
    harness.Advance(1000);
    const auto times = TimesOf(harness.Draws(), 0);
    ASSERT_EQ(times.size(), 50u);
    EXPECT_EQ(times[24], 960u);
    EXPECT_EQ(times[25], 6000u);
    EXPECT_EQ(times.back(), 6960u);
}

// The section still being recorded grows while it plays (the store answers
// its duration as recorded so far): the slider's range follows once a
// picture reaches its end, and "Last Frame" goes to the end recorded now.
TEST(PlaybackEngine, TheSlidersRangeFollowsASectionThatGrowsWhileItPlays) {
    Harness harness;
    RecordMpeg4(harness, 0, 25, kStepMs, 5);  // 0 .. 960 ms
    harness.Finish();
    std::atomic<std::uint32_t> recorded{400};  // what the store has taken in
    harness.intercept = [&](const Call& call, MsgArg* answer) {
        if (call.category != OID_STORE_AGENT || call.message != OBJ_MSG_GET_SECTION_DURATION)
            return false;
        *answer = recorded.load();
        return true;
    };
    const auto ranges = [&] {
        std::vector<MsgArg> sent;
        for (const Call& c : harness.Calls(OID_HOST_AGENT, HUB_MSG_SET_PLAY_RANGE))
            sent.push_back(c.p1);
        return sent;
    };
    auto& engine = harness.Engine();
    engine.Play();
    EXPECT_EQ(ranges(), std::vector<MsgArg>{400});
    recorded = 960;
    harness.Advance(1500);  // every picture, and on past the last one
    EXPECT_EQ(TimesOf(harness.Draws(), 0).back(), 960u);
    // Grown once, when the picture at 400 ms was shown; the last picture asks
    // once more and finds nothing new.
    EXPECT_EQ(ranges(), (std::vector<MsgArg>{400, 960}));
    const std::size_t asked = harness.Calls(OID_STORE_AGENT, OBJ_MSG_GET_SECTION_DURATION).size();
    harness.Advance(500);
    EXPECT_EQ(harness.Calls(OID_STORE_AGENT, OBJ_MSG_GET_SECTION_DURATION).size(), asked);

    recorded = 5000;
    harness.ClearLog();
    engine.GoToEnd();
    EXPECT_EQ(ranges(), std::vector<MsgArg>{5000});
    EXPECT_EQ(engine.Clock(), 5000u);
    EXPECT_EQ(TimesOf(harness.Draws(), 0), std::vector<std::uint32_t>{800});
    const auto positions = harness.Calls(OID_HOST_AGENT, HUB_MSG_SET_PLAY_POSITION);
    ASSERT_FALSE(positions.empty());
    EXPECT_EQ(positions.back().p1, 5000);
}

TEST(PlaybackEngine, SegmentPlaysAgainFromItsStartOnceTheClockPassesItsEnd) {
    Harness harness;
    RecordMpeg4(harness, 0, 125, 200, 10);  // 0 .. 24800 ms, key frames every 2 s
    harness.Finish();
    auto& engine = harness.Engine();
    engine.Play();
    engine.Pause();
    engine.Seek(10000);
    engine.SetSegment(0);
    engine.Seek(20000);
    engine.SetSegment(1);
    EXPECT_EQ(engine.SegmentStart(), 10000u);
    EXPECT_EQ(engine.SegmentEnd(), 20000u);
    engine.Seek(10000);
    ASSERT_TRUE(harness.WaitLanded());
    engine.Play();
    engine.Faster();
    engine.Faster();
    engine.Faster();  // x8: the loop comes round sooner
    harness.ClearLog();
    harness.Advance(1600);  // 12800 ms of clock: past the end and round again
    EXPECT_LT(engine.Clock(), 20000u);
    const auto times = TimesOf(harness.Draws(), 0);
    ASSERT_FALSE(times.empty());
    // Up to the end of the segment, then its start again, and on from there.
    const auto back = std::adjacent_find(times.begin(), times.end(),
                                         [](std::uint32_t a, std::uint32_t b) { return b < a; });
    ASSERT_NE(back, times.end());
    EXPECT_GE(*back, 20000u);
    // Back at the segment's start: its picture, then on from there.
    EXPECT_EQ(*(back + 1), 10000u);
    EXPECT_LT(*(back + 1), 20000u);
    for (std::uint32_t t : times) EXPECT_LE(t, 22000u);
}

TEST(PlaybackEngine, OversizedPicturesAreNeitherDrawnNorDecodedPastTheBuffer) {
    const CodedFrames coded = replaytest::MakeFrames("mpeg4", 3, 96, 64, 1);
    Harness harness;
    harness.Record(2, 0, CODEC_MP4V_ES, 4096, 2160, true, coded.frames[0]);
    harness.Record(2, 40, CODEC_MP4V_ES, 96, 64, true, coded.frames[1]);
    harness.Finish();
    auto& engine = harness.Engine();
    engine.Play();
    harness.Advance(100);
    EXPECT_EQ(TimesOf(harness.Draws(), 2), std::vector<std::uint32_t>{40});

    // Decode itself refuses a picture larger than the buffer it is given.
    StoreFrame frame{};
    frame.record.width = 96;
    frame.record.height = 64;
    frame.record.codec = CODEC_MP4V_ES;
    frame.record.payloadLength = static_cast<std::uint32_t>(coded.frames[2].size());
    frame.payload = coded.frames[2].data();
    std::vector<std::uint8_t> small(96 * 64);
    EXPECT_LT(engine.Decode(3, frame, small.data(), small.size()), 0);
    std::vector<std::uint8_t> room(96 * 64 * 2);
    EXPECT_EQ(engine.Decode(3, frame, room.data(), room.size()), 0);
}

TEST(PlaybackEngine, SelectedAudioChannelPositionsTheStoreAheadUnlessNearTheEnd) {
    Harness harness;
    RecordMpeg4(harness, 0, 61, 1000, 10);  // a section of 60 s
    harness.Finish();
    auto& engine = harness.Engine();
    struct Case {
        std::uint32_t clock;
        std::int32_t channel;
        MsgArg position;  // -1: not positioned
    };
    const Case cases[] = {{1000, 2, 1600}, {59500, 1, 59500}, {1000, 4, -1}, {2000, -1, 2600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clock);
        harness.ClearLog();
        engine.SetClock(c.clock);
        engine.SelectAudioChannel(c.channel);
        const auto calls = harness.Calls(OID_STORE_AGENT, OBJ_MSG_POSITION_ALL_CHANNELS);
        if (c.position < 0) {
            EXPECT_TRUE(calls.empty());
        } else {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].p1, c.position);
            EXPECT_EQ(engine.SelectedAudioChannel(), c.channel);
        }
    }
}

TEST(RateMeter, AveragesTenIntervalsIgnoresRepeatsAndClosesOnALongPause) {
    RateMeter meter;
    for (std::uint32_t ms = 40; ms <= 360; ms += 40) meter.Add(ms);
    EXPECT_EQ(meter.Rate(), 0.0f) << "nine samples: not yet measured";
    meter.Add(360);  // the same position again: no infinite rate
    EXPECT_EQ(meter.Rate(), 0.0f);
    meter.Add(400);
    EXPECT_FLOAT_EQ(meter.Rate(), 25.0f);
    meter.Add(500);
    meter.Add(600);
    meter.Add(20000);  // a pause of more than 9999 ms closes with what was collected
    EXPECT_FLOAT_EQ(meter.Rate(), 10.0f);
}

}  // namespace

namespace {

TEST(PlaybackEngine, RecordedSoundOfTheSelectedChannelIsPlayedAtNormalSpeedOnly) {
    std::vector<std::uint8_t> pcm(320), mulaw(160), bytes8(160);
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::uint8_t>(i * 7);
    for (std::size_t i = 0; i < mulaw.size(); ++i) mulaw[i] = static_cast<std::uint8_t>(i * 3);
    for (std::size_t i = 0; i < bytes8.size(); ++i) bytes8[i] = static_cast<std::uint8_t>(i + 60);
    // Big-endian samples turned round, 8-bit samples widened.
    std::vector<std::uint8_t> swapped(pcm.size()), widened(2 * bytes8.size());
    for (std::size_t i = 0; i < pcm.size(); i += 2) {
        swapped[i] = pcm[i + 1];
        swapped[i + 1] = pcm[i];
    }
    for (std::size_t i = 0; i < bytes8.size(); ++i) {
        const auto sample = static_cast<std::uint16_t>((bytes8[i] - 128) * 256);
        widened[2 * i] = static_cast<std::uint8_t>(sample & 0xFF);
        widened[2 * i + 1] = static_cast<std::uint8_t>(sample >> 8);
    }
    struct Case {
        const char* name;
        std::int32_t codec;
        const std::vector<std::uint8_t>* payload;
        std::int32_t rate;  // the record's rate word
        std::int32_t selected;
        int faster;
        std::size_t playedBytes;                    // per block; 0 = nothing played
        const std::vector<std::uint8_t>* expected;  // the first block played, when known
        bool stored;                                // handed to the audio module as recorded
    };
    const Case cases[] = {
        {"raw PCM", 0, &pcm, 16, 0, 0, 320, &pcm, false},
        {"raw 8-bit PCM", 0, &bytes8, 8, 0, 0, 320, &widened, false},
        {"G.711 mu-law decoded", CODEC_PCMU, &mulaw, 64, 0, 0, 320, nullptr, false},
        {"linear big-endian", CODEC_L16, &pcm, 16, 0, 0, 320, &swapped, false},
        {"board audio", CODEC_BOARD_AUDIO, &pcm, 8, 0, 0, 0, nullptr, true},
        {"no channel selected", 0, &pcm, 16, -1, 0, 0, nullptr, false},
        {"x2", 0, &pcm, 16, 0, 1, 0, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness harness;
        RecordMpeg4(harness, 0, 25, kStepMs, 5);
        for (std::uint32_t ms = 0; ms < 1000; ms += 200)
            harness.RecordAudio(0, ms, c.codec, *c.payload, 8000, c.rate);
        harness.Finish();
        auto& engine = harness.Engine();
        // Channel 0 is selected from the start (a selection would position
        // the sound 600 ms ahead).
        if (c.selected != 0) engine.SelectAudioChannel(c.selected);
        engine.Play();
        for (int i = 0; i < c.faster; ++i) engine.Faster();
        harness.Advance(900);
        const auto played = harness.PcmPlayed();
        const auto stored = harness.Calls(OID_AUDIO_AGENT, OBJ_MSG_PLAY_STORED_AUDIO);
        if (c.playedBytes == 0) {
            EXPECT_TRUE(played.empty());
        } else {
            ASSERT_GE(played.size(), 4u);
            for (const auto& block : played) EXPECT_EQ(block.size(), c.playedBytes);
            if (c.expected != nullptr) {
                EXPECT_EQ(played[0], *c.expected);
            }
            // The audio module plays 16-bit samples, whatever was recorded.
            for (const std::int32_t bits : harness.PcmRateWords()) EXPECT_EQ(bits, 16);
        }
        EXPECT_EQ(stored.empty(), !c.stored);
        for (const Call& call : stored) {
            const auto* block = reinterpret_cast<const AudioBlock*>(call.p1);
            EXPECT_EQ(call.p2, 0);
            EXPECT_EQ(block->record.codec, CODEC_BOARD_AUDIO);
        }
    }
}

// The codec library's table and a new slot of it opened as a sound
// encoder; no table when the encoder does not open.
std::pair<const CodecTable*, std::int32_t> SoundEncoder(Harness& harness, LibCodecId codec,
                                                        std::int32_t rate, std::int32_t channels,
                                                        std::int32_t bitRate) {
    const auto* codecs = reinterpret_cast<const CodecTable*>(
        harness.Hub(OID_CODEC_AGENT, OBJ_MSG_GET_VIDEO_CODEC_TABLE));
    if (codecs == nullptr || codecs->OpenAudioEncode == nullptr) return {nullptr, -1};
    const auto slot = static_cast<std::int32_t>(harness.Hub(OID_CODEC_AGENT, OBJ_MSG_CREATE_CODEC));
    if (codecs->OpenAudioEncode(slot, codec, rate, channels, bitRate) != 0) return {nullptr, -1};
    return {codecs, slot};
}

// A camera's stereo MPEG audio: each decoded frame of two samples is played
// as one 16-bit sample, their mean.
TEST(PlaybackEngine, RecordedStereoSoundIsPlayedAsMono) {
    Harness harness;
    const auto [codecs, encoder] = SoundEncoder(harness, LibCodecId::Mp2, 16000, 2, 64000);
    ASSERT_NE(codecs, nullptr);
    RecordMpeg4(harness, 0, 25, kStepMs, 5);
    // Left and right the same, so that the mean is what each side holds.
    constexpr std::size_t kFrames = 1152;  // one coded frame
    std::vector<std::int16_t> stereo(2 * kFrames);
    std::vector<std::uint8_t> coded(8192);
    std::uint32_t ms = 0;
    for (int block = 0; block < 12; ++block) {
        for (std::size_t i = 0; i < kFrames; ++i)
            stereo[2 * i] = stereo[2 * i + 1] = static_cast<std::int16_t>(
                6000 *
                std::sin(2 * 3.14159265 * 400 * static_cast<double>(block * kFrames + i) / 16000));
        const std::int32_t bytes = codecs->EncodeAudioFrame(
            encoder, stereo.data(), coded.data(), static_cast<std::int32_t>(stereo.size()));
        if (bytes <= 0) continue;  // the coder holds its first frame back
        harness.RecordAudio(0, ms, CODEC_MPA,
                            std::vector<std::uint8_t>(coded.begin(), coded.begin() + bytes), 16000,
                            64);
        ms += 72;
    }
    harness.Finish();
    harness.Engine().Play();
    harness.Advance(600);
    const auto played = harness.PcmPlayed();
    ASSERT_GE(played.size(), 3u);
    for (const auto& block : played) EXPECT_EQ(block.size(), kFrames * 2);
    for (const std::int32_t bits : harness.PcmRateWords()) EXPECT_EQ(bits, 16);
    // A tone, not noise made of interleaved samples read as one stream:
    // neighbouring samples of a 400 Hz tone at 16 kHz differ by little.
    const auto& block = played[1];
    int loud = 0;
    for (std::size_t i = 2; i + 1 < block.size(); i += 2) {
        const auto now = static_cast<std::int16_t>(block[i] | (block[i + 1] << 8));
        const auto before = static_cast<std::int16_t>(block[i - 2] | (block[i - 1] << 8));
        EXPECT_LE(std::abs(now - before), 1200) << i;
        if (std::abs(now) > 3000) ++loud;
    }
    EXPECT_GT(loud, 100);
}

// G.726 at 32 kbit/s as a camera sends it, coded by the codec library,
// played by the hub's audio agent and the audio module into alsa-lib's file
// device: the decoded blocks reach the device as whole periods.
TEST(PlaybackEngine, RecordedG726SoundPlaysOnTheSoundDevice) {
    testsupport::TempFolder sound("sound-");
    const auto played = sound.Path() / "played.raw";
    std::ofstream(sound.Path() / "asound.conf")
        << "pcm.!default { type file slave.pcm { type null } file \"" << played.string()
        << "\" format raw }\n";
    setenv("ALSA_CONFIG_PATH", (sound.Path() / "asound.conf").c_str(), 1);
    std::vector<std::vector<std::uint8_t>> decoded;
    std::vector<std::int32_t> rateWords;
    {
        Harness harness(false, [](const std::filesystem::path& folder) {
            std::filesystem::copy_file(std::filesystem::path(DIST_DIR) / "SN_Voice.so",
                                       folder / "SN_Voice.so");
        });
        // The engine's sound goes to the hub's audio agent.
        harness.intercept = [&](const Call& call, MsgArg* answer) {
            if (call.category != OID_AUDIO_AGENT) return false;
            if (call.message == OBJ_MSG_PLAY_PCM) {
                const auto* pcm = reinterpret_cast<const PcmPlayRecord*>(call.p1);
                decoded.emplace_back(pcm->data, pcm->data + pcm->lengthBytes);
                rateWords.push_back(pcm->rateWord);
            }
            *answer = harness.Hub(call.category, call.message, call.p1, call.p2);
            return true;
        };
        const auto [codecs, encoder] = SoundEncoder(harness, LibCodecId::AdpcmG726, 8000, 1, 32000);
        ASSERT_NE(codecs, nullptr);
        RecordMpeg4(harness, 0, 25, kStepMs, 5);
        // 40 ms blocks of a 500 Hz tone.
        std::vector<std::int16_t> tone(320);
        std::vector<std::uint8_t> coded(4096);
        for (std::uint32_t ms = 0; ms < 1000; ms += 40) {
            for (std::size_t i = 0; i < tone.size(); ++i)
                tone[i] = static_cast<std::int16_t>(
                    8000 *
                    std::sin(2 * 3.14159265 * 500 * (ms * 8 + static_cast<double>(i)) / 8000));
            const std::int32_t bytes = codecs->EncodeAudioFrame(
                encoder, tone.data(), coded.data(), static_cast<std::int32_t>(tone.size()));
            ASSERT_EQ(bytes, 160);
            harness.RecordAudio(0, ms, CODEC_G726,
                                std::vector<std::uint8_t>(coded.begin(), coded.begin() + bytes),
                                8000, 32);
        }
        harness.Finish();
        harness.Engine().Play();
        harness.Advance(300);
        ASSERT_GE(decoded.size(), 3u);
        for (std::size_t i = 0; i < decoded.size(); ++i) {
            EXPECT_EQ(decoded[i].size(), 640u) << i;
            EXPECT_EQ(rateWords[i], 16) << i;
        }
        // The first three blocks, back to back, as the device is to write them.
        std::string expected;
        for (std::size_t i = 0; i < 3; ++i) expected.append(decoded[i].begin(), decoded[i].end());
        const bool written = testsupport::WaitFor(
            [&] { return testsupport::ReadBytes(played).find(expected) != std::string::npos; },
            std::chrono::seconds(10));
        EXPECT_TRUE(written);
        harness.Hub(OID_AUDIO_AGENT, OBJ_MSG_STOP_AUDIO_PLAY);
    }
    unsetenv("ALSA_CONFIG_PATH");
}

// Host mode 1: the store hands out blocks of pieces, each played when the
// audio module has room.
TEST(PlaybackEngine, HostModeOnePlaysABlockPieceByPieceWhenThereIsRoom) {
    std::uint8_t pieces[12] = {};
    std::uint8_t block[playback::kHostOneBlockBytes] = {};
    const std::uint16_t length = 4;
    for (int k = 0; k < 3; ++k)
        std::memcpy(block + playback::kHostOnePieceLengthsAt + 2 * k, &length, sizeof length);
    const std::int16_t count = 3;
    std::memcpy(block + playback::kHostOnePieceCountAt, &count, sizeof count);
    const std::uint8_t* data = pieces;
    std::memcpy(block + playback::kHostOneDataAt, &data, sizeof data);

    for (bool room : {true, false}) {
        SCOPED_TRACE(room ? "room" : "no room");
        Harness harness;
        harness.hostMode = HOST_MODE_VIEWER;
        RecordMpeg4(harness, 0, 25, kStepMs, 5);
        harness.Finish();
        int blocksGiven = 0;
        harness.intercept = [&](const Call& call, MsgArg* answer) {
            if (call.category == OID_STORE_AGENT &&
                call.message == OBJ_MSG_NEXT_AUDIO_FRAME_UNTIL) {
                *answer = blocksGiven++ == 0 ? reinterpret_cast<MsgArg>(block) : 0;
                return true;
            }
            if (call.category == OID_AUDIO_AGENT && call.message == OBJ_MSG_HAS_AUDIO_ROOM) {
                *answer = room ? 1 : 0;
                return true;
            }
            return false;
        };
        auto& engine = harness.Engine();
        ASSERT_EQ(engine.HostMode(), 1);
        engine.Play();
        harness.Advance(10);
        const auto played = harness.Calls(OID_AUDIO_AGENT, OBJ_MSG_PLAY_AUDIO_BLOCK);
        if (!room) {
            EXPECT_TRUE(played.empty());
            EXPECT_EQ(blocksGiven, 1) << "the block is held until there is room";
            continue;
        }
        ASSERT_EQ(played.size(), 3u);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(played[k].p1, reinterpret_cast<MsgArg>(pieces + 4 * k));
            EXPECT_EQ(played[k].p2, 4);
        }
        EXPECT_GT(blocksGiven, 1) << "a played block is released for the next";
    }
}

}  // namespace

namespace {

// The host's buttons one after another on a recording of two channels
// (0 .. 960 ms, key frames every 200 ms): what each one shows and reports.
TEST(PlaybackEngine, ButtonsShowTheFramesTheyNameAndReportThem) {
    Harness harness;
    RecordMpeg4(harness, 0, 25, kStepMs, 5);
    RecordMpeg4(harness, 1, 25, kStepMs, 5);
    harness.Finish();
    auto& engine = harness.Engine();
    struct Step {
        const char* name;
        std::function<void()> press;
        std::vector<std::uint32_t> shown;  // times drawn in pane 0
        std::int32_t state;
        std::uint32_t clock;
        std::int32_t message;  // a request the step must make
    };
    const Step steps[] = {
        {"first frames",
         [&] { engine.FirstFrames(); },
         {0},
         playback::kStopped,
         0,
         OBJ_MSG_REWIND_DONE},
        {"step forward",
         [&] { engine.StepForward(); },
         {40},
         playback::kStopped,
         40,
         HUB_MSG_SET_PLAY_POSITION},
        {"go to end",
         [&] { engine.GoToEnd(); },
         {800},
         playback::kPaused,
         960,
         HUB_MSG_SET_PLAY_POSITION},
        // A seek shows the key frame before the position at once and then
        // the picture at the position (decoded from that key frame at
        // 400 ms); the refresh shows them again.
        {"seek", [&] { engine.Seek(500); }, {400, 480}, playback::kPaused, 500, OBJ_MSG_CLEAR_ALL},
        {"refresh",
         [&] { engine.Refresh(); },
         {400, 480},
         playback::kPaused,
         500,
         HUB_MSG_HIDE_BACKGROUND},
        // Back at the start, the slider and the time leave the seek's
        // position.
        {"first frames again",
         [&] { engine.FirstFrames(); },
         {0},
         playback::kPaused,
         0,
         HUB_MSG_SET_PLAY_POSITION},
        {"stop", [&] { engine.Stop(); }, {0}, playback::kStopped, 0, OBJ_MSG_PAUSE_AUDIO},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        harness.ClearLog();
        step.press();
        ASSERT_TRUE(harness.WaitLanded());
        EXPECT_EQ(TimesOf(harness.Draws(), 0), step.shown);
        EXPECT_EQ(engine.GetState(), step.state);
        EXPECT_EQ(engine.Clock(), step.clock);
        bool asked = false;
        for (std::int32_t category : {OID_STORE_AGENT, OID_HOST_AGENT, OID_AUDIO_AGENT})
            asked = asked || !harness.Calls(category, step.message).empty();
        EXPECT_TRUE(asked) << step.message;
    }
}

}  // namespace

namespace {

// A step shows the picture recorded right after the one on the screen, on
// every channel, whatever the playback did before it.
TEST(PlaybackEngine, AStepShowsTheNextPictureAfterTheOneOnTheScreen) {
    struct Case {
        const char* name;
        int faster;            // presses of the faster button before playing on
        std::uint32_t playMs;  // of the monotonic clock
    };
    const Case cases[] = {
        {"normal speed", 0, 330}, {"normal speed, a frame due", 0, 357},
        {"after x8", 3, 150},     {"after x8, the next key frame read", 3, 170},
        {"after x4", 2, 260},     {"after x2", 1, 410},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness harness;
        RecordMpeg4(harness, 0, 100, kStepMs, 10);
        RecordMpeg4(harness, 1, 100, kStepMs, 10);
        harness.Finish();
        auto& engine = harness.Engine();
        engine.Play();
        for (int i = 0; i < c.faster; ++i) engine.Faster();
        harness.Advance(c.playMs);
        engine.Pause();
        std::uint32_t last[2] = {};
        for (std::int32_t pane : {0, 1}) {
            const auto shown = TimesOf(harness.Draws(), pane);
            ASSERT_FALSE(shown.empty());
            last[pane] = shown.back();
        }
        for (int step = 0; step < 3; ++step) {
            harness.ClearLog();
            engine.StepForward();
            for (std::int32_t pane : {0, 1}) {
                const auto shown = TimesOf(harness.Draws(), pane);
                ASSERT_EQ(shown.size(), 1u) << "step " << step << " pane " << pane;
                EXPECT_EQ(shown[0], last[pane] + kStepMs) << "step " << step << " pane " << pane;
                last[pane] = shown[0];
            }
        }
    }
}

}  // namespace

namespace {

// A fetch that hangs in the display (held there by the test) keeps the
// fetch lock: going to the first or last pictures, a step or a clip export
// given up after its wait tells the operator with one box and leaves the
// store alone; once the fetch ends, the same command runs without that box.
// (A jump never tells: it lands once the fetch ends, see below.)
TEST(PlaybackEngine, ACommandThatCannotTakeTheFetchTellsTheOperator) {
    const std::string kBusy = "Playback is busy, please try again !";
    Harness harness;
    RecordMpeg4(harness, 0, 50, kStepMs, 5);  // 0 .. 1960 ms
    harness.Finish();
    auto& engine = harness.Engine();
    engine.SetSegment(0);  // 0 .. the end
    const auto clip = harness.Folder() / "clip.avi";
    struct Case {
        const char* name;
        std::function<void()> command;
        std::int32_t storeMessage;  // the command's own request to the store
    };
    const Case cases[] = {
        {"first", [&] { engine.FirstFrames(); }, OBJ_MSG_FIRST_FRAME},
        {"last", [&] { engine.GoToEnd(); }, OBJ_MSG_LAST_FRAME},
        {"step forward", [&] { engine.StepForward(); }, OBJ_MSG_NEXT_FRAME},
        {"step back", [&] { engine.StepBack(); }, OBJ_MSG_PREV_KEY_FRAME},
        {"clip export", [&] { engine.ExportClip(clip.string()); }, OBJ_MSG_SEEK_ALL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::promise<void> drawing, release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> hold{true};
        harness.intercept = [&](const Call& call, MsgArg*) {
            if (call.category == OID_DISPLAY_AGENT && call.message == OBJ_MSG_DRAW_FRAME &&
                hold.exchange(false)) {
                drawing.set_value();
                released.wait();
            }
            return false;
        };
        std::thread fetch([&] { engine.FirstFrames(); });
        drawing.get_future().wait();
        harness.ClearLog();
        c.command();
        const auto boxes = harness.Boxes();
        EXPECT_TRUE(harness.Calls(OID_STORE_AGENT, c.storeMessage).empty());
        release.set_value();
        fetch.join();
        harness.intercept = nullptr;
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].second, kBusy);
        EXPECT_EQ(harness.BoxIcons().at(0), playback::BoxIcon::Warning);
        EXPECT_FALSE(std::filesystem::exists(clip));

        harness.ClearLog();
        c.command();
        EXPECT_FALSE(harness.Calls(OID_STORE_AGENT, c.storeMessage).empty());
        for (const auto& box : harness.Boxes()) EXPECT_NE(box.second, kBusy);
    }
    EXPECT_TRUE(std::filesystem::exists(clip));
}

}  // namespace

namespace {

// The fetch lock: a wait for it ends as soon as its holder lets go, and a
// wait that outlasts its time-out leaves it with the holder.
TEST(TimedLock, AWaitEndsWhenTheHolderLetsGoAndTimesOutWhileItHolds) {
    playback::TimedLock lock;
    ASSERT_TRUE(lock.try_lock());
    EXPECT_FALSE(lock.try_lock());
    EXPECT_FALSE(lock.try_lock_for(std::chrono::milliseconds(20)));

    std::promise<void> waiting;
    std::thread holder([&] {
        waiting.get_future().wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // most likely mid-wait
        lock.unlock();
    });
    waiting.set_value();
    EXPECT_TRUE(lock.try_lock_for(std::chrono::minutes(1)));
    holder.join();
    // Taken by the wait: nobody else gets it until it is let go.
    EXPECT_FALSE(lock.try_lock());
    lock.unlock();
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}

}  // namespace

namespace {

// A time told to the host, in ms from 10:00:00.000 ("YYYY-MM-DD HH:MM:SS
// mmm"); -1 when it is not one.
std::int64_t TimeTextMs(const Call& told) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, milli = 0;
    if (std::sscanf(reinterpret_cast<const char*>(told.p1), "%d-%d-%d %d:%d:%d %d", &year, &month,
                    &day, &hour, &minute, &second, &milli) != 7)
        return -1;
    return ((hour - 10) * 3600 + minute * 60 + second) * 1000 + milli;
}

std::int64_t ToldTimeMs(Harness& harness) {
    const auto told = harness.Calls(OID_HOST_AGENT, HUB_MSG_SET_PLAY_TIME_TEXT);
    return told.empty() ? -1 : TimeTextMs(told.back());
}

// Four channels recorded a frame every 40 ms, channel c from c * 10 ms on,
// with a key frame every `gop` frames; each channel's key frames lie 13 * c
// frames before those of channel 0, and like a camera's its recording
// begins with a key frame.
struct FourChannels {
    int frames;
    int gop;

    int Shift(std::int32_t c) const { return (13 * c) % gop; }
    int FirstFrame(std::int32_t c) const { return (gop - Shift(c)) % gop; }
    static std::uint32_t TimeOf(std::int32_t c, int i) {
        return static_cast<std::uint32_t>(c) * 10 + static_cast<std::uint32_t>(i) * kStepMs;
    }
    bool Key(std::int32_t c, int i) const { return (i + Shift(c)) % gop == 0; }
    void Record(Harness& harness) const {
        const CodedFrames coded = replaytest::MakeFrames("mpeg4", frames, 96, 64, gop);
        for (int i = 0; i < frames; ++i) {
            for (std::int32_t c = 0; c < playback::kChannels; ++c) {
                if (i < FirstFrame(c)) continue;
                const int source = (i + Shift(c)) % frames;
                harness.Record(c, TimeOf(c, i), CODEC_MP4V_ES, coded.width, coded.height, Key(c, i),
                               coded.frames[static_cast<std::size_t>(source)]);
            }
        }
    }
    // The picture a channel shows for a moment: the last one recorded at or
    // before it (only key frames counted for a key-frame landing); none
    // before the channel's recording begins.
    std::optional<std::uint32_t> Shows(std::int32_t c, std::uint32_t at,
                                       bool keyOnly = false) const {
        std::optional<std::uint32_t> picture;
        for (int i = FirstFrame(c); i < frames && TimeOf(c, i) <= at; ++i)
            if (!keyOnly || Key(c, i)) picture = TimeOf(c, i);
        return picture;
    }
    // The time the panes tell for a moment: the latest picture shown.
    std::uint32_t Told(std::uint32_t at, bool keyOnly = false) const {
        std::uint32_t latest = 0;
        for (std::int32_t c = 0; c < playback::kChannels; ++c)
            latest = std::max(latest, Shows(c, at, keyOnly).value_or(0));
        return latest;
    }
};

// What a pane shows last: the picture recorded at `wanted`, or no picture.
void ExpectPaneShows(const Harness& harness, std::int32_t pane,
                     std::optional<std::uint32_t> wanted) {
    std::optional<Drawn> last;
    for (const Drawn& d : harness.Draws())
        if (d.pane == pane) last = d;
    ASSERT_TRUE(last.has_value()) << "pane " << pane;
    if (wanted) {
        EXPECT_FALSE(last->noPicture) << "pane " << pane;
        EXPECT_EQ(last->timeMs, *wanted) << "pane " << pane;
    } else {
        EXPECT_TRUE(last->noPicture) << "pane " << pane << " shows " << last->timeMs;
    }
}

// What the panes and the time show after a landing on `at`.
void ExpectLandedOn(Harness& harness, const FourChannels& recording, std::uint32_t at,
                    bool keyOnly = false) {
    for (std::int32_t c = 0; c < playback::kChannels; ++c)
        ExpectPaneShows(harness, c, recording.Shows(c, at, keyOnly));
    for (const Drawn& d : harness.Draws()) {
        if (!d.noPicture) {
            EXPECT_FALSE(d.blank) << d.pane;
        }
    }
    EXPECT_EQ(ToldTimeMs(harness), static_cast<std::int64_t>(recording.Told(at, keyOnly)));
    const auto positions = harness.Calls(OID_HOST_AGENT, HUB_MSG_SET_PLAY_POSITION);
    ASSERT_FALSE(positions.empty());
    EXPECT_EQ(positions.back().p1, static_cast<MsgArg>(recording.Told(at, keyOnly)));
}

// A jump while paused (a seek, the bookmark's first pictures and seek, the
// time search's clock and refresh) shows on every one of four channels the
// picture recorded at the moment or the last one before it, whatever key
// frame each channel has before it; the time tells the latest of those
// pictures, and playing on continues right after them.
TEST(PlaybackEngine, AJumpShowsThePicturesOfItsMomentOnEveryChannelAndTellsTheirTime) {
    const FourChannels recording{200, 50};  // a key frame every 2 s
    Harness harness;
    recording.Record(harness);
    harness.Finish();
    auto& engine = harness.Engine();
    engine.Play();
    harness.Advance(300);
    engine.Pause();

    struct Jump {
        const char* how;
        std::function<void(std::uint32_t)> run;
    };
    const Jump jumps[] = {
        {"seek", [&](std::uint32_t at) { engine.Seek(at); }},
        {"bookmark",
         [&](std::uint32_t at) {
             engine.FirstFrames();
             engine.Seek(at);
         }},
        {"time search",
         [&](std::uint32_t at) {
             engine.SetClock(at);
             engine.Refresh();
         }},
    };
    // Moments on a key frame of channel 0 or of another channel, just before
    // and after key frames, inside a group of pictures, and before channels
    // 1 to 3 have recorded anything.
    const std::uint32_t moments[] = {4000, 3999, 5240, 5230, 2087, 6795, 7020, 1500, 120};
    for (const Jump& jump : jumps) {
        for (const std::uint32_t at : moments) {
            SCOPED_TRACE(std::string(jump.how) + " to " + std::to_string(at));
            harness.ClearLog();
            jump.run(at);
            ASSERT_TRUE(harness.WaitLanded());
            EXPECT_EQ(engine.Clock(), at);
            ExpectLandedOn(harness, recording, at);
        }
    }

    // Played on from a jump, every channel goes on with the picture after
    // the one it showed.
    engine.Seek(5230);
    ASSERT_TRUE(harness.WaitLanded());
    std::uint32_t last[playback::kChannels] = {};
    for (std::int32_t c = 0; c < playback::kChannels; ++c)
        last[c] = TimesOf(harness.Draws(), c).back();
    harness.ClearLog();
    engine.Play();
    harness.Advance(200);
    engine.Pause();
    for (std::int32_t c = 0; c < playback::kChannels; ++c) {
        const auto shown = TimesOf(harness.Draws(), c);
        ASSERT_FALSE(shown.empty()) << "pane " << c;
        EXPECT_EQ(shown.front(), last[c] + kStepMs) << "pane " << c;
    }
}

}  // namespace

namespace {

// A jump asked for while another still lands replaces it without a box: the
// older one's decoding stops at its next picture (held here in the display
// on channel 0 until the newer one is asked for), and the panes and the time
// end on the newer moment, exactly or on its key frames as it asked. With
// 10 s groups the older one would decode for long: it stops as well.
TEST(PlaybackEngine, ANewerJumpReplacesOneStillLanding) {
    struct Case {
        const char* name;
        int gop;
        bool firstKeyOnly;
        std::uint32_t first;
        bool secondKeyOnly;
        std::uint32_t second;
    };
    const Case cases[] = {
        {"jump, then jump", 50, false, 5230, false, 2087},
        {"drag step, then release", 50, true, 7020, false, 6795},
        {"jump, then drag step", 50, false, 6795, true, 3999},
        {"10 s groups: jump, then jump", 250, false, 9960, false, 5230},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FourChannels recording{300, c.gop};
        Harness harness;
        recording.Record(harness);
        harness.Finish();
        auto& engine = harness.Engine();
        const auto jump = [&](bool keyOnly, std::uint32_t at) {
            if (keyOnly) {
                engine.SeekKeyFrame(at);
            } else {
                engine.Seek(at);
            }
        };
        std::promise<void> drawing, release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> hold{true};
        harness.intercept = [&](const Call& call, MsgArg*) {
            if (call.category == OID_DISPLAY_AGENT && call.message == OBJ_MSG_DRAW_FRAME &&
                call.p1 == 0 && hold.exchange(false)) {
                drawing.set_value();
                released.wait();
            }
            return false;
        };
        harness.ClearLog();
        jump(c.firstKeyOnly, c.first);
        drawing.get_future().wait();
        jump(c.secondKeyOnly, c.second);
        EXPECT_EQ(engine.Clock(), c.second);
        release.set_value();
        ASSERT_TRUE(harness.WaitLanded());
        harness.intercept = nullptr;

        EXPECT_TRUE(harness.Boxes().empty());
        EXPECT_EQ(engine.Clock(), c.second);
        ExpectLandedOn(harness, recording, c.second, c.secondKeyOnly);
        // Channel 0 of the older landing went no further than the picture
        // held: the picture of its moment was never drawn.
        if (!c.firstKeyOnly && recording.Shows(0, c.first) != recording.Shows(0, c.first, true)) {
            for (std::uint32_t t : TimesOf(harness.Draws(), 0))
                EXPECT_NE(t, recording.Shows(0, c.first));
        }
    }
}

// With a key frame every 10 s, a jump shows every channel's key frame before
// the moment at once and then the picture of the moment, the time telling
// the pictures shown; a drag step shows the key frames only and tells their
// time.
TEST(PlaybackEngine, WithTenSecondGroupsAJumpShowsTheKeyFrameFirstThenTheMoment) {
    const FourChannels recording{300, 250};
    Harness harness;
    recording.Record(harness);
    harness.Finish();
    auto& engine = harness.Engine();
    for (const std::uint32_t at : {9960u, 11000u, 4000u}) {
        SCOPED_TRACE(at);
        harness.ClearLog();
        engine.Seek(at);
        ASSERT_TRUE(harness.WaitLanded());
        for (std::int32_t c = 0; c < playback::kChannels; ++c) {
            const auto shown = TimesOf(harness.Draws(), c);
            const std::optional<std::uint32_t> key = recording.Shows(c, at, true);
            const std::optional<std::uint32_t> exact = recording.Shows(c, at);
            std::vector<std::uint32_t> expected;
            if (key) expected.push_back(*key);
            if (exact && exact != key) expected.push_back(*exact);
            EXPECT_EQ(shown, expected) << "pane " << c;
        }
        std::vector<std::int64_t> told;
        for (const Call& text : harness.Calls(OID_HOST_AGENT, HUB_MSG_SET_PLAY_TIME_TEXT))
            told.push_back(TimeTextMs(text));
        // The key frames' time while they are shown, then the moment's.
        ASSERT_FALSE(told.empty());
        for (const std::int64_t t : told)
            EXPECT_TRUE(t == recording.Told(at, true) || t == recording.Told(at)) << t;
        EXPECT_EQ(told.back(), static_cast<std::int64_t>(recording.Told(at)));
        ExpectLandedOn(harness, recording, at);

        harness.ClearLog();
        engine.SeekKeyFrame(at);
        ASSERT_TRUE(harness.WaitLanded());
        ExpectLandedOn(harness, recording, at, true);
        for (std::int32_t c = 0; c < playback::kChannels; ++c)
            EXPECT_EQ(TimesOf(harness.Draws(), c).size(), recording.Shows(c, at, true) ? 1u : 0u)
                << "pane " << c;
    }
}

}  // namespace

namespace {

// Four channels recorded a frame every 40 ms from 0 to 12 s, a key frame
// every second of each run; channel 1's camera was off from 4 s to 9 s
// (its last frame at 3960 ms) and starts again with a key frame at 9000 ms.
struct CameraOutage {
    static constexpr std::int32_t kOff = 1;
    static constexpr std::uint32_t kLastBefore = 3960;
    static constexpr std::uint32_t kBack = 9000;
    static constexpr std::uint32_t kEnd = 12000;

    static bool Recorded(std::int32_t c, std::uint32_t ms) {
        return c != kOff || ms <= kLastBefore || ms >= kBack;
    }
    static bool Key(std::int32_t c, std::uint32_t ms) {
        return (c == kOff && ms >= kBack ? ms - kBack : ms) % 1000 == 0;
    }
    static void Record(Harness& harness) {
        const CodedFrames coded = replaytest::MakeFrames("mpeg4", 25, 96, 64, 25);
        for (std::uint32_t ms = 0; ms < kEnd; ms += kStepMs) {
            for (std::int32_t c = 0; c < playback::kChannels; ++c) {
                if (!Recorded(c, ms)) continue;
                const std::uint32_t run = c == kOff && ms >= kBack ? ms - kBack : ms;
                harness.Record(c, ms, CODEC_MP4V_ES, coded.width, coded.height, Key(c, ms),
                               coded.frames[(run / kStepMs) % coded.frames.size()]);
            }
        }
    }
    // What a pane shows for a moment: the channel's last picture at or
    // before it (key frames only for a key-frame landing) when its last
    // frame lies at most 2 s before the moment; else no picture.
    static std::optional<std::uint32_t> Shows(std::int32_t c, std::uint32_t at, bool keyOnly) {
        std::optional<std::uint32_t> last, picture;
        for (std::uint32_t ms = 0; ms <= at && ms < kEnd; ms += kStepMs) {
            if (!Recorded(c, ms)) continue;
            last = ms;
            if (!keyOnly || Key(c, ms)) picture = ms;
        }
        if (!last || *last + playback::kOutageMs < at) return std::nullopt;
        return picture;
    }
};

// Paused jumps before, into and after channel 1's outage and at the edges of
// the groups of pictures: every pane shows the picture of its channel at
// the moment, or no picture where the channel recorded nothing for more
// than 2 s before it (never its picture from before or after the outage),
// and the time tells the latest picture shown.
TEST(PlaybackEngine, AJumpIntoACamerasOutageShowsNoPictureOfAnotherTime) {
    Harness harness;
    CameraOutage::Record(harness);
    harness.Finish();
    auto& engine = harness.Engine();
    const std::uint32_t moments[] = {2999, 3000, 3960, 5000, 5960, 5961,
                                     7000, 8999, 9000, 9500, 4010, 200};
    for (const bool keyOnly : {false, true}) {
        for (const std::uint32_t at : moments) {
            SCOPED_TRACE(std::string(keyOnly ? "drag step" : "jump") + " to " + std::to_string(at));
            harness.ClearLog();
            if (keyOnly) {
                engine.SeekKeyFrame(at);
            } else {
                engine.Seek(at);
            }
            ASSERT_TRUE(harness.WaitLanded());
            std::uint32_t told = 0;
            for (std::int32_t c = 0; c < playback::kChannels; ++c) {
                const std::optional<std::uint32_t> wanted = CameraOutage::Shows(c, at, keyOnly);
                ExpectPaneShows(harness, c, wanted);
                told = std::max(told, wanted.value_or(0));
            }
            EXPECT_EQ(ToldTimeMs(harness), static_cast<std::int64_t>(told));
        }
    }
}

// Played through channel 1's outage at each speed, from before it and from a
// jump into it: its pane keeps its last picture for 2 s of the time played,
// then shows no picture until the key frame it records again (at 9 s); the
// other panes always show a picture.
TEST(PlaybackEngine, PlayingThroughACamerasOutageShowsNoPictureUntilItRecordsAgain) {
    struct Case {
        const char* name;
        int faster;  // presses of faster (negative: slower)
        std::uint32_t from;
    };
    const Case cases[] = {
        {"x1", 0, 3000},
        {"x4", 2, 3000},
        {"x8", 3, 3000},
        {"x1/2", -1, 3500},
        {"x1 from inside the outage", 0, 7000},
        {"x4 from inside the outage", 2, 7000},
    };
    Harness harness;
    CameraOutage::Record(harness);
    harness.Finish();
    auto& engine = harness.Engine();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine.Pause();
        while (engine.Speed() != 1) {
            if (engine.Speed() > 1) {
                engine.Slower();
            } else {
                engine.Faster();
            }
        }
        engine.Seek(c.from);
        ASSERT_TRUE(harness.WaitLanded());
        for (int i = 0; i < std::abs(c.faster); ++i) {
            if (c.faster > 0) {
                engine.Faster();
            } else {
                engine.Slower();
            }
        }
        ASSERT_TRUE(harness.WaitLanded());
        const std::int32_t speed = engine.Speed();
        harness.ClearLog();
        engine.Play();
        const std::uint32_t played = 10000 - c.from;  // of the clock, to 10 s
        harness.Advance(speed > 0 ? played / speed : played * -speed);
        engine.Pause();
        ASSERT_GE(engine.Clock(), 9900u);

        const std::uint32_t step = speed > 0 ? speed : 1;
        const std::uint32_t blankAt = CameraOutage::kLastBefore + playback::kOutageMs;
        for (std::int32_t pane = 0; pane < playback::kChannels; ++pane) {
            std::vector<Drawn> seen;
            for (const Drawn& d : harness.Draws())
                if (d.pane == pane) seen.push_back(d);
            ASSERT_FALSE(seen.empty()) << "pane " << pane;
            if (pane != CameraOutage::kOff) {
                for (const Drawn& d : seen) EXPECT_FALSE(d.noPicture) << "pane " << pane;
                continue;
            }
            // Pane 1: pictures before the outage, one clearing, then the
            // pictures from 9 s on.
            std::size_t cleared = seen.size();
            for (std::size_t i = 0; i < seen.size(); ++i) {
                if (seen[i].noPicture) {
                    EXPECT_EQ(cleared, seen.size()) << "cleared twice";
                    cleared = i;
                }
            }
            if (c.from < blankAt) {
                ASSERT_LT(cleared, seen.size()) << "never cleared";
                EXPECT_GT(seen[cleared].clockMs, blankAt);
                EXPECT_LE(seen[cleared].clockMs, blankAt + step);
                for (std::size_t i = 0; i < cleared; ++i)
                    EXPECT_LE(seen[i].timeMs, CameraOutage::kLastBefore);
            } else {
                EXPECT_EQ(cleared, seen.size()) << "the jump left it without a picture";
                cleared = 0;
                ASSERT_FALSE(seen.front().noPicture);
                EXPECT_EQ(seen.front().timeMs, CameraOutage::kBack);
            }
            const std::size_t next = c.from < blankAt ? cleared + 1 : 0;
            ASSERT_LT(next, seen.size()) << "no picture after the outage";
            EXPECT_EQ(seen[next].timeMs, CameraOutage::kBack);
            EXPECT_GE(seen[next].clockMs, CameraOutage::kBack);
            for (std::size_t i = next; i < seen.size(); ++i)
                EXPECT_GE(seen[i].timeMs, CameraOutage::kBack);
        }
    }
}

// The codec library's decoding, made slow: each picture decoded moves the
// engine's monotonic clock on by g_decodeMs, as a busy machine would.
std::atomic<Harness*> g_slowHarness{nullptr};
std::atomic<std::uint32_t> g_decodeMs{0};
codec_fn::DecodeFrame g_realDecode = nullptr;

std::int32_t SlowDecode(std::int32_t slot, const std::uint8_t* input, std::uint8_t* output,
                        std::int32_t length) {
    // The play of the test runs on the test's thread (no engine threads).
    if (Harness* harness = g_slowHarness.load()) harness->Oversleep(g_decodeMs.load());
    return g_realDecode(slot, input, output, length);
}

// Four channels with a key frame every 400 ms played at x1 (the channels'
// key frames lie apart). With a decoder that keeps up every frame of every
// channel is shown in order. With one that takes 100 ms a picture (the four
// channels 400 ms a turn) each channel skips to its last key frame due once
// its next picture lies more than 0.5 s behind the clock: every picture is
// shown within 0.5 s of the clock, and a picture that does not follow the
// one shown before is a key frame (the pictures after it decode whole).
TEST(PlaybackEngine, APlayWhoseDecodingFallsBehindSkipsToKeyFramesAndKeepsTheClock) {
    struct Case {
        const char* name;
        std::uint32_t decodeMs;
    };
    const Case cases[] = {{"keeping up", 0}, {"100 ms a picture", 100}};
    const FourChannels recording{250, 10};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness harness;
        recording.Record(harness);
        harness.Finish();
        CodecTable slow{};
        harness.intercept = [&](const Call& call, MsgArg* answer) {
            if (call.category != OID_CODEC_AGENT || call.message != OBJ_MSG_GET_VIDEO_CODEC_TABLE)
                return false;
            const auto* real = reinterpret_cast<const CodecTable*>(
                harness.Hub(OID_CODEC_AGENT, OBJ_MSG_GET_VIDEO_CODEC_TABLE));
            if (real == nullptr) return false;
            slow = *real;
            g_realDecode = real->DecodeFrame;
            slow.DecodeFrame = SlowDecode;
            *answer = reinterpret_cast<MsgArg>(&slow);
            return true;
        };
        g_slowHarness = &harness;
        g_decodeMs = c.decodeMs;
        auto& engine = harness.Engine();
        engine.Play();
        const std::uint32_t end = FourChannels::TimeOf(0, recording.frames - 1);
        while (engine.Clock() < end - 1000) harness.Advance(1);
        engine.Pause();
        g_slowHarness = nullptr;

        const auto draws = harness.Draws();
        for (std::int32_t pane = 0; pane < playback::kChannels; ++pane) {
            std::vector<std::uint32_t> times;
            for (const Drawn& d : draws) {
                if (d.pane != pane) continue;
                ASSERT_FALSE(d.noPicture) << "pane " << pane << " at clock " << d.clockMs;
                EXPECT_FALSE(d.blank) << "pane " << pane << " picture " << d.timeMs;
                EXPECT_LE(d.clockMs, d.timeMs + playback::kMostBehindMs)
                    << "pane " << pane << " picture " << d.timeMs;
                times.push_back(d.timeMs);
            }
            ASSERT_FALSE(times.empty()) << "pane " << pane;
            const int first = recording.FirstFrame(pane);
            if (c.decodeMs == 0) {
                std::vector<std::uint32_t> every;
                for (int i = first;
                     i < recording.frames && FourChannels::TimeOf(pane, i) <= times.back(); ++i)
                    every.push_back(FourChannels::TimeOf(pane, i));
                EXPECT_EQ(times, every) << "pane " << pane;
                EXPECT_GT(times.back(), end - 1200) << "pane " << pane;
                continue;
            }
            EXPECT_LT(times.size(), static_cast<std::size_t>(recording.frames / 2))
                << "pane " << pane << " skipped nothing";
            for (std::size_t k = 1; k < times.size(); ++k) {
                const int i = static_cast<int>((times[k] - pane * 10) / kStepMs);
                const bool follows = times[k] == times[k - 1] + kStepMs;
                EXPECT_TRUE(follows || recording.Key(pane, i))
                    << "pane " << pane << " went from " << times[k - 1] << " to " << times[k]
                    << ", not a key frame";
                EXPECT_GT(times[k], times[k - 1]) << "pane " << pane;
            }
        }
    }
}

}  // namespace
