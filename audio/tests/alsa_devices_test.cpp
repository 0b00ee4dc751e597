// The ALSA devices without a sound card: alsa-lib's "file" plugin over a
// "null" sink writes what is played into a file and reads what is captured
// from one; the test mixer plugin keeps a card's switches in a file.
#include "alsa_devices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "stream_player.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"
#include "test_support/wait.h"
#include "wave_capture.h"

namespace audio {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds alsa-lib configuration text that defines a PCM named "recorder", the name the tests then
// open. Playback lands in the first file and capture comes from the second; a test passes
// /dev/null for the direction it does not use.
std::string FileDevice(const std::filesystem::path& out, const std::filesystem::path& in) {
    return "pcm.recorder { type file slave.pcm { type null } file \"" + out.string() +
           "\" infile \"" + in.string() + "\" format raw }";
}

// The ring takes 640-byte chunks, and the pushed 640 + 200 bytes do not fill a second one. The 440
// bytes missing from 1280 must arrive as zeros, not be dropped or left over from older data.
TEST(AlsaDevicesTest, PlayedChunksReachTheDevicePaddedToWholePeriods) {
    testsupport::TempFolder folder;
    const auto out = folder.Path() / "played.raw";
    AlsaDevices devices("recorder", "none", FileDevice(out, "/dev/null"));
    StreamPlayer player(devices);
    player.SetRing(640, 10);
    ASSERT_TRUE(player.Open({1, 8000, 16}));
    const Bytes first(640, 0x21);
    const Bytes second(200, 0x42);
    player.Push(first.data(), 640);
    player.Push(second.data(), 200);
    player.Play();
    ASSERT_TRUE(testsupport::WaitFor([&] { return player.Drained(); }, std::chrono::seconds(5)));
    player.Close();

    const std::string raw = testsupport::ReadBytes(out);
    const Bytes played(raw.begin(), raw.end());
    // Only a lower bound, because further periods of silence may have been played before the
    // close.
    ASSERT_GE(played.size(), 1280u);
    EXPECT_EQ(played.size() % 640, 0u);
    Bytes expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    // Zeros up to the length really played cover both the padding of the second chunk and any
    // silent periods after it.
    expected.resize(played.size(), 0);
    EXPECT_EQ(played, expected);
}

// The ALSA devices, each rest of the output counted.
class CountedRests : public PcmDevices {
public:
    // Keeps references to the devices and lends its own counter to the outputs, so it must outlive
    // the player that uses it. The tests get this by declaring it before the player.
    explicit CountedRests(AlsaDevices& devices) : m_devices(devices) {}
    std::unique_ptr<PcmOutput> OpenOutput(const PcmFormat& format, int periodBytes) override {
        auto output = m_devices.OpenOutput(format, periodBytes);
        // A failed open stays null, so the player sees the failure instead of a wrapper around
        // nothing.
        return output ? std::make_unique<Output>(std::move(output), m_rests) : nullptr;
    }
    // This wrapper serves playback alone, so capture and microphone calls are answered with
    // failure or do nothing.
    std::unique_ptr<PcmInput> OpenInput(const PcmFormat&, int) override { return nullptr; }
    bool SetMicrophoneMuted(bool) override { return false; }
    void RestoreMicrophone() override {}
    int Rests() const { return m_rests; }

private:
    class Output : public PcmOutput {
    public:
        Output(std::unique_ptr<PcmOutput> output, std::atomic<int>& rests)
            : m_output(std::move(output)), m_rests(rests) {}
        bool Write(const std::uint8_t* data, int bytes) override {
            return m_output->Write(data, bytes);
        }
        void SetPaused(bool paused) override { m_output->SetPaused(paused); }
        void Rest() override {
            m_output->Rest();
            // Counted after the inner call returns, so a test that sees the new count knows that
            // the device has finished going to rest.
            ++m_rests;
        }

    private:
        std::unique_ptr<PcmOutput> m_output;
        std::atomic<int>& m_rests;
    };
    AlsaDevices& m_devices;
    std::atomic<int> m_rests{0};
};

// The player rests between two sounds with the device stopped; the sound
// after the rest still reaches the device whole, after the first sound and
// its silence.
TEST(AlsaDevicesTest, SoundAfterARestReachesTheDevice) {
    testsupport::TempFolder folder;
    const auto out = folder.Path() / "played.raw";
    AlsaDevices alsa("recorder", "none", FileDevice(out, "/dev/null"));
    CountedRests devices(alsa);
    StreamPlayer player(devices);
    player.SetRing(640, 10);
    ASSERT_TRUE(player.Open({1, 8000, 16}));
    const Bytes first(640, 0x21);
    const Bytes second(640, 0x42);
    // Playing starts with an empty ring here, unlike in the test above, where the chunks are
    // pushed first.
    player.Play();
    player.Push(first.data(), 640);
    ASSERT_TRUE(
        testsupport::WaitFor([&] { return devices.Rests() == 1; }, std::chrono::seconds(5)));
    // Pushed only after the first rest was counted, so this sound has to wake a device that was
    // stopped.
    player.Push(second.data(), 640);
    ASSERT_TRUE(
        testsupport::WaitFor([&] { return devices.Rests() == 2; }, std::chrono::seconds(5)));
    player.Close();

    const std::string raw = testsupport::ReadBytes(out);
    const Bytes played(raw.begin(), raw.end());
    ASSERT_EQ(played.size() % 640, 0u);
    // Four periods are the least that can hold the first sound and the three silent periods
    // expected after it.
    ASSERT_GE(played.size(), 4 * 640u);
    std::vector<std::size_t> sounds;  // the periods that are not silence
    // Walks the output period by period. A sound that was split, shifted or damaged would give a
    // period equal to neither pattern, or more than two that are not silent.
    for (std::size_t at = 0; at < played.size(); at += 640) {
        const Bytes period(played.begin() + static_cast<std::ptrdiff_t>(at),
                           played.begin() + static_cast<std::ptrdiff_t>(at + 640));
        if (period != Bytes(640, 0)) {
            sounds.push_back(at);
            EXPECT_EQ(period, sounds.size() == 1 ? first : second) << at;
        }
    }
    ASSERT_EQ(sounds.size(), 2u);
    EXPECT_EQ(sounds[0], 0u);
    // An offset of 2560 or more means that the periods at 640, 1280 and 1920 were all silent,
    // given that the sounds found are just the two.
    EXPECT_GE(sounds[1], 4 * 640u);  // the first sound's silence came before it
}

// Collects copies of the blocks. The receiver adds them on the capture thread while the test
// thread looks at them, hence the lock. Count takes the lock itself, so it must not be called
// while the caller holds it.
struct Delivered {
    std::mutex lock;
    std::vector<Bytes> blocks;
    std::size_t Count() {
        std::lock_guard guard(lock);
        return blocks.size();
    }
};

TEST(AlsaDevicesTest, CaptureDeliversTheInputInBlocksAndContinuesAfterARestart) {
    testsupport::TempFolder folder;
    const auto in = folder.Path() / "microphone.raw";
    // 2 channels, 8 kHz, 16 bits: 1600 bytes are 50 ms.
    Bytes input(1600 * 8);
    // Each 1600-byte stretch is filled with its own number, 1 to 8, so a lost, repeated or shifted
    // block shows in its content: byte 1599 is 1 and byte 1600 is 2.
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<std::uint8_t>(i / 1600 + 1);
    testsupport::WriteBytes(in, input);
    AlsaDevices devices("recorder", "none", FileDevice("/dev/null", in));
    WaveCapture capture(devices);
    capture.SetFormat({2, 8000, 16});
    capture.SetBuffers(1600, 30);
    Delivered delivered;
    const auto receiver = [&](const std::uint8_t* data, int bytes) {
        std::lock_guard guard(delivered.lock);
        // The bytes are copied because the capture reuses its block after the receiver returns.
        delivered.blocks.emplace_back(data, data + bytes);
    };
    ASSERT_TRUE(capture.Start(receiver));
    // More than three blocks may arrive before the stop takes effect, so the checks below use the
    // count taken after it.
    ASSERT_TRUE(
        testsupport::WaitFor([&] { return delivered.Count() >= 3; }, std::chrono::seconds(5)));
    capture.Stop();
    const std::size_t beforeRestart = delivered.Count();
    const int next = capture.NextIndex();
    // A new capture starts at block 0 and moves on once per delivery, wrapping at 30: after 3
    // deliveries the index is 3, after 30 it is 0 again. A block dropped by the stop does not move
    // it.
    EXPECT_EQ(next, static_cast<int>(beforeRestart % 30));
    {
        std::lock_guard guard(delivered.lock);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ(delivered.blocks[i], Bytes(1600, static_cast<std::uint8_t>(i + 1))) << i;
    }
    // Nothing arrives once stopped.
    EXPECT_EQ(delivered.Count(), beforeRestart);

    // The same receiver goes on filling the same list, so a count above the old one proves that
    // the restarted capture delivers. Only the sizes of the later blocks are checked, not their
    // content.
    ASSERT_TRUE(capture.Start(receiver));
    ASSERT_TRUE(testsupport::WaitFor([&] { return delivered.Count() > beforeRestart; },
                                     std::chrono::seconds(5)));
    capture.Stop();
    // Taken after the last call to Count, which would otherwise block on this lock.
    std::lock_guard guard(delivered.lock);
    for (const auto& block : delivered.blocks) EXPECT_EQ(block.size(), 1600u);
}

// A control device of the test mixer plugin named "card" over `state`.
std::string TestMixer(const std::filesystem::path& state) {
    // The first entry tells alsa-lib which library implements the control type, the second defines
    // a device of that type. TEST_MIXER_PLUGIN has to be defined as a string literal by the build.
    return std::string("ctl_type.testmixer { lib \"") + TEST_MIXER_PLUGIN +
           "\" }\nctl.card { type testmixer state \"" + state.string() + "\" }\n";
}

TEST(AlsaDevicesTest, MicrophoneMuteTouchesOnlyTheMicrophoneAndIsUndoneAsFound) {
    // One call on the devices and what it must leave behind. The steps of a case run in order on
    // the same object, so a restore depends on the steps before it.
    struct Step {
        int mute;  // 1 mute, 0 unmute, -1 restore
        // The result expected from SetMicrophoneMuted; not looked at for a restore, which returns
        // nothing to compare.
        bool found;
        const char* after;  // the card's switches after the step
    };
    struct Case {
        const char* name;
        const char* card;
        std::vector<Step> steps;
    };
    // A line of the state holds a switch's two values and its name. In these two cards no switch
    // counts as a microphone's capture switch, so the text must stay the same throughout.
    const char* const desktop = "1 1 Capture Switch\n1 1 Master Playback Switch\n";
    const char* const playbackMic = "1 1 Capture Switch\n1 1 Mic Playback Switch\n";
    // The first case starts from the uneven values 1 0 and mutes twice with an unmute between. The
    // restore must bring back 1 0, so the state to remember is the one found at first, not the 1 1
    // seen before the second mute.
    const Case cases[] = {
        {"mic beside the card's capture switch",
         "1 1 Capture Switch\n1 0 Mic Capture Switch\n",
         {{1, true, "1 1 Capture Switch\n0 0 Mic Capture Switch\n"},
          {0, true, "1 1 Capture Switch\n1 1 Mic Capture Switch\n"},
          {1, true, "1 1 Capture Switch\n0 0 Mic Capture Switch\n"},
          {-1, true, "1 1 Capture Switch\n1 0 Mic Capture Switch\n"}}},
        {"a microphone named by its place",
         "1 1 Capture Switch\n1 1 Front Mic Capture Switch\n",
         {{1, true, "1 1 Capture Switch\n0 0 Front Mic Capture Switch\n"},
          {-1, true, "1 1 Capture Switch\n1 1 Front Mic Capture Switch\n"}}},
        {"found muted, unmuted, left muted at the end",
         "0 0 Mic Capture Switch\n",
         {{0, true, "1 1 Mic Capture Switch\n"}, {-1, true, "0 0 Mic Capture Switch\n"}}},
        {"only the card's capture switch",
         desktop,
         {{1, false, desktop}, {0, false, desktop}, {-1, false, desktop}}},
        {"a microphone that only plays through",
         playbackMic,
         {{1, false, playbackMic}, {-1, false, playbackMic}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder, state file and devices object for each case keep the remembered switches
        // of one case out of the next.
        testsupport::TempFolder folder;
        const auto state = folder.Path() / "card.state";
        testsupport::WriteBytes(state, std::string(c.card));
        AlsaDevices devices("none", "card", TestMixer(state));
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE(i);
            if (step.mute < 0)
                devices.RestoreMicrophone();
            else
                EXPECT_EQ(devices.SetMicrophoneMuted(step.mute == 1), step.found);
            // The whole state is compared after each step, so a change to a neighbouring switch
            // fails as well.
            EXPECT_EQ(testsupport::ReadBytes(state), step.after);
        }
    }
}

TEST(AlsaDevicesTest, AMixerThatDoesNotOpenChangesNothing) {
    testsupport::TempFolder folder;
    // The state file is never created, so the control device is defined but cannot be opened.
    AlsaDevices devices("none", "card", TestMixer(folder.Path() / "no-such-card"));
    EXPECT_FALSE(devices.SetMicrophoneMuted(true));
    // A restore with nothing muted before it must simply return.
    devices.RestoreMicrophone();
    // Here the control name itself is absent from the configuration, which has to end in the same
    // refusal.
    AlsaDevices nameless("none", "no-such-device", TestMixer(folder.Path() / "no-such-card"));
    EXPECT_FALSE(nameless.SetMicrophoneMuted(true));
}

}  // namespace
}  // namespace audio
