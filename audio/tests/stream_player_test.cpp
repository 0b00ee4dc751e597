/*
 * Drives the stream player against a sink that holds back each write, so the tests can compare the
 * exact periods that reach the device. A typical test pushes chunks, starts playback, allows a
 * number of periods, waits for them and then reads the record. The later tests check the volume
 * arithmetic on plain buffers, and check through the audio manager that mute and volume survive a
 * restart and that the microphone is restored at the end.
 */
#include "stream_player.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "audio_manager.h"
#include "fake_devices.h"
#include "test_support/wait.h"
#include "volume.h"

namespace audio {
namespace {

using testing::FakeDevices;
using testing::FakeSink;

std::vector<std::uint8_t> Bytes(int n, std::uint8_t value) {
    return std::vector<std::uint8_t>(static_cast<std::size_t>(n), value);
}

class StreamPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A ring of four chunks of 320 bytes. At 8000 Hz, mono, 16 bits, one chunk is 160 samples
        // or 20 ms.
        player.SetRing(320, 4);
        ASSERT_TRUE(player.Open({1, 8000, 16}));
    }
    void TearDown() override {
        // A write held in the sink has no timeout, so it is let through before the player is
        // closed.
        sink->AllowAll();
        player.Close();
    }

    // The order of these members matters: the player is built from the devices and the devices
    // from the sink, and destruction runs the other way round.
    std::shared_ptr<FakeSink> sink = std::make_shared<FakeSink>();
    FakeDevices devices{sink};
    StreamPlayer player{devices};
};

TEST_F(StreamPlayerTest, ShortChunkIsPaddedAndAnEmptyRingPlaysSilence) {
    const auto half = Bytes(160, 0x11);
    player.Push(half.data(), 160);
    EXPECT_FALSE(player.Drained());
    player.Play();
    sink->Allow(2);
    ASSERT_TRUE(sink->WaitForPeriods(2));
    const auto periods = sink->Periods();
    std::vector<std::uint8_t> expected = half;
    // The missing 160 bytes are expected as zeros, which is silence in 16-bit sound.
    expected.resize(320, 0);
    EXPECT_EQ(periods[0], expected);
    EXPECT_EQ(periods[1], Bytes(320, 0));
    EXPECT_TRUE(player.Drained());
}

TEST_F(StreamPlayerTest, PushIntoAFullRingOrLongerThanAChunkIsDropped) {
    const auto chunk = Bytes(320, 1);
    for (int i = 0; i < 4; ++i) player.Push(chunk.data(), 320);
    EXPECT_FALSE(player.HasRoom());
    const auto extra = Bytes(320, 9);
    player.Push(extra.data(), 320);
    EXPECT_EQ(player.QueuedChunks(), 4);
    player.ResetRing();
    // One byte over the chunk size. The count staying at 0 shows that the push is refused whole
    // and not cut to 320 bytes.
    const auto tooLong = Bytes(321, 9);
    player.Push(tooLong.data(), 321);
    EXPECT_EQ(player.QueuedChunks(), 0);

    player.Push(chunk.data(), 320);
    player.Play();
    sink->Allow(1);
    ASSERT_TRUE(sink->WaitForPeriods(1));
    EXPECT_EQ(sink->Periods()[0], chunk);
}

TEST_F(StreamPlayerTest, PauseKeepsTheRingAndResumeContinuesInOrder) {
    for (std::uint8_t v = 1; v <= 3; ++v) {
        const auto chunk = Bytes(320, v);
        player.Push(chunk.data(), 320);
    }
    player.Play();
    sink->Allow(1);
    ASSERT_TRUE(sink->WaitForPeriods(1));
    player.Pause();
    // Chunk 2 may be on its way to the device already: let it through. The
    // device is then paused with chunk 3, and maybe chunk 2, in the ring.
    sink->Allow(1);
    // The pause reaches the device some time after Pause() returns, so the test polls the sink's
    // counter, under the sink's lock.
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            std::lock_guard lock(sink->lock);
            return sink->pauses == 1;
        },
        std::chrono::seconds(5)));
    const int queued = player.QueuedChunks();
    EXPECT_TRUE(queued == 1 || queued == 2) << queued;
    player.Resume();
    // The allowances come to 1 + 1 + 2 = 4. Wherever the pause took hold, the record therefore
    // ends with the three chunks and one period of silence.
    sink->Allow(2);
    ASSERT_TRUE(sink->WaitForPeriods(4));
    {
        std::lock_guard lock(sink->lock);
        EXPECT_EQ(sink->resumes, 1);
    }
    const auto periods = sink->Periods();
    for (std::uint8_t v = 1; v <= 3; ++v) EXPECT_EQ(periods[v - 1], Bytes(320, v)) << int{v};
    EXPECT_EQ(periods[3], Bytes(320, 0));
}

// Once the ring has run dry the player writes a few periods of silence, so
// that the sound ends in silence, then lets the device play out and stop,
// and writes nothing more. The first chunk pushed after that is the very
// next period the device gets, and the player rests again after it.
TEST_F(StreamPlayerTest, RestsOnceTheSoundHasPlayedAndTheNextChunkComesFirst) {
    player.Play();
    const auto first = Bytes(320, 0x21);
    player.Push(first.data(), 320);
    // Whatever the player writes beyond the sound and its four periods of
    // silence blocks.
    sink->Allow(1 + 4);
    ASSERT_TRUE(sink->WaitForRests(1));
    std::size_t rested = 0;
    {
        // The lock is given up at the end of this block because Periods() takes the same mutex,
        // which is not recursive.
        std::lock_guard lock(sink->lock);
        rested = sink->rests[0];
        EXPECT_EQ(sink->periods.size(), rested);
    }
    EXPECT_GE(rested, 2u);  // the sound, then silence
    auto periods = sink->Periods();
    ASSERT_EQ(periods.size(), rested);
    // Playback began on an empty ring, yet no silence may come ahead of the first chunk.
    EXPECT_EQ(periods[0], first);
    for (std::size_t i = 1; i < rested; ++i) EXPECT_EQ(periods[i], Bytes(320, 0)) << i;
    EXPECT_TRUE(player.Drained());

    const auto second = Bytes(320, 0x42);
    player.Push(second.data(), 320);
    sink->AllowAll();
    ASSERT_TRUE(sink->WaitForRests(2));
    periods = sink->Periods();
    ASSERT_GT(periods.size(), rested);
    EXPECT_EQ(periods[rested], second);
    std::lock_guard lock(sink->lock);
    // The second run must be as long as the first: if the device first rested after 5 periods, it
    // rests again after 10.
    EXPECT_EQ(sink->rests[1], 2 * rested);
}

TEST_F(StreamPlayerTest, RingTakesMoreThanFiftyChunksWhenAskedTo) {
    // Replaces the four-chunk ring from SetUp while the player is open but not yet playing.
    player.SetRing(320, 60);
    const auto chunk = Bytes(320, 1);
    for (int i = 0; i < 60; ++i) player.Push(chunk.data(), 320);
    EXPECT_EQ(player.QueuedChunks(), 60);
    EXPECT_FALSE(player.HasRoom());
}

TEST_F(StreamPlayerTest, VolumeAppliesToTheSamplesAsTheyPlay) {
    const std::int16_t loud = 10000;
    std::vector<std::uint8_t> chunk(320);
    for (int i = 0; i < 320; i += 2) std::memcpy(&chunk[i], &loud, 2);
    for (int i = 0; i < 3; ++i) player.Push(chunk.data(), 320);
    // A gain of -25 dB is a factor of 10^(-25/20), about 0.0562, so 10000 becomes about 562.
    player.SetVolume(50);  // -25 dB
    EXPECT_EQ(player.Volume(), 50);
    player.Play();
    sink->Allow(1);
    ASSERT_TRUE(sink->WaitForPeriods(1));
    // The period after the one being written takes the new volume.
    player.SetVolume(0);
    sink->Allow(2);
    ASSERT_TRUE(sink->WaitForPeriods(3));
    const auto periods = sink->Periods();
    std::int16_t first = 0;
    // Bytes 318 and 319 are the last sample of the 320-byte period.
    std::memcpy(&first, periods[0].data() + 318, 2);
    EXPECT_NEAR(first, 562, 1);
    // The middle period is left unchecked: it may have been scaled at the old volume before
    // SetVolume(0) took effect.
    EXPECT_EQ(periods[2], Bytes(320, 0));
}

TEST(VolumeTest, PercentAndAttenuationMapBothWays) {
    struct Case {
        int percent;
        int hundredthsDb;
    };
    // Each percent below 100 costs 50 hundredths of a dB, so 99 gives -50 and 1 gives -4950. Zero
    // leaves that line and drops to -10000, and values outside 0 to 100 are clamped.
    for (const Case c : {Case{0, -10000}, Case{-5, -10000}, Case{1, -4950}, Case{50, -2500},
                         Case{99, -50}, Case{100, 0}, Case{150, 0}})
        EXPECT_EQ(PercentToHundredthsDb(c.percent), c.hundredthsDb) << c.percent;
    for (const Case c : {Case{50, -2500}, Case{0, -10000}, Case{100, 0}, Case{1, -4950}})
        EXPECT_EQ(HundredthsDbToPercent(c.hundredthsDb), c.percent) << c.hundredthsDb;
}

TEST(VolumeTest, AttenuationOfSixDbHalvesSixteenAndEightBitSamples) {
    std::vector<std::uint8_t> s16 = {0x10, 0x27, 0xF0, 0xD8};  // 10000, -10000
    // A gain of -6.02 dB is a factor of about 0.5.
    ApplyAttenuation(s16.data(), 4, 16, -602);
    std::int16_t a = 0, b = 0;
    std::memcpy(&a, &s16[0], 2);
    std::memcpy(&b, &s16[2], 2);
    EXPECT_NEAR(a, 5000, 5);
    EXPECT_NEAR(b, -5000, 5);
    // 8-bit samples are unsigned around 128: 228 is +100 and halves to +50, which is 178; 28 is
    // -100 and becomes 78; 128 stays put.
    std::vector<std::uint8_t> u8 = {228, 28, 128};
    ApplyAttenuation(u8.data(), 3, 8, -602);
    EXPECT_NEAR(u8[0], 178, 1);
    EXPECT_NEAR(u8[1], 78, 1);
    EXPECT_EQ(u8[2], 128);
    // Silence in 8-bit sound is the midpoint 128, not 0.
    ApplyAttenuation(u8.data(), 3, 8, kSilentHundredthsDb);
    EXPECT_EQ(u8, (std::vector<std::uint8_t>{128, 128, 128}));
}

// The operator's mute and volume outlive a restart of playback.
TEST(AudioManagerTest, MuteHoldsAcrossRestartsAndUnmuteRestoresTheVolume) {
    auto sink = std::make_shared<FakeSink>();
    sink->AllowAll();
    AudioManager manager(std::make_unique<FakeDevices>(sink), nullptr);
    manager.SetPlayFormat({0, 0, 1, 8000, 16});
    manager.SetPlayBuffers({1280, 10});
    manager.StartPlay();
    EXPECT_EQ(manager.Player().Volume(), 100);
    manager.SetVolume(60);
    manager.MutePlayback(true);
    // The second mute must not save the muted volume 0 as the one to restore.
    manager.MutePlayback(true);
    EXPECT_EQ(manager.Player().Volume(), 0);
    manager.StopPlay();
    // A different chunk size shows that the restart takes up new buffer settings while the mute
    // stays.
    manager.SetPlayBuffers({640, 10});
    manager.StartPlay();
    EXPECT_EQ(manager.Player().Volume(), 0);
    EXPECT_EQ(manager.Player().ChunkBytes(), 640);
    manager.MutePlayback(false);
    EXPECT_EQ(manager.Player().Volume(), 60);
    manager.StopPlay();
}

TEST(AudioManagerTest, MicrophoneMuteReachesTheCardAndIsUndoneAtTheEnd) {
    auto sink = std::make_shared<FakeSink>();
    {
        AudioManager manager(std::make_unique<FakeDevices>(sink), nullptr);
        manager.MuteMicrophone(true);
        EXPECT_TRUE(sink->microphoneMuted);
        manager.MuteMicrophone(false);
        EXPECT_FALSE(sink->microphoneMuted);
        // Unmuting does not count as restoring; that happens when the manager is destroyed at the
        // end of this block.
        EXPECT_EQ(sink->microphoneRestores, 0);
    }
    EXPECT_EQ(sink->microphoneRestores, 1);
}

}  // namespace
}  // namespace audio
