// The landing of a jump over a fake store and decoder: which pictures are
// decoded and drawn, and that a newer landing or a cancel stops an older
// one's decoding at its next picture.
#include "seek_landing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "hub/messages.h"

namespace {

constexpr std::uint32_t kStepMs = 40;
// Drawn for a pane that shows no picture.
constexpr std::uint32_t kNoPicture = UINT32_MAX;

// One recorded channel per pane: a frame every 40 ms, a key frame every
// `gop` frames. The store's seek puts a channel on its key frame at or
// before the moment. The decode of a chosen picture waits until the test
// lets it go.
class FakeHost : public playback::LandingHost {
public:
    FakeHost(int frames, int gop) : m_frames(frames), m_gop(gop) {}

    bool TakeFetch(std::chrono::milliseconds) override {
        std::lock_guard lock(m_lock);
        ++m_fetchesTaken;
        return true;
    }
    void GiveFetch() override {
        std::lock_guard lock(m_lock);
        ++m_fetchesGiven;
    }
    void SeekStore(std::uint32_t positionMs) override {
        std::unique_lock lock(m_lock);
        StopAt(m_seekGate, lock);
        const int frame = std::min<int>(static_cast<int>(positionMs / kStepMs), m_frames - 1);
        for (int& cursor : m_cursor) cursor = frame / m_gop * m_gop;
    }
    void MoveClock(std::uint32_t positionMs) override {
        std::lock_guard lock(m_lock);
        m_clock.push_back(positionMs);
    }
    bool FetchFrame(std::int32_t channel, std::int32_t message, MsgArg p2,
                    playback::LandingFrame& into) override {
        std::lock_guard lock(m_lock);
        int& cursor = m_cursor[channel];
        if (cursor >= m_frames) return false;
        const std::uint32_t at = static_cast<std::uint32_t>(cursor) * kStepMs;
        if (message == OBJ_MSG_NEXT_FRAME_UNTIL && at > static_cast<std::uint32_t>(p2))
            return false;
        if (message != OBJ_MSG_NEXT_FRAME_UNTIL && message != OBJ_MSG_NEXT_FRAME) return false;
        into.payload.assign(16, 1);
        into.frame = StoreFrame{};
        into.frame.record.width = 16;
        into.frame.record.height = 16;
        into.frame.record.keyFlag = cursor % m_gop == 0 ? 1 : 0;
        into.frame.record.time.millisecond = static_cast<std::uint16_t>(at % 1000);
        into.frame.record.time.second = static_cast<std::uint16_t>(at / 1000);
        into.frame.positionMs = at;
        into.frame.payload = into.payload.data();
        ++cursor;
        return true;
    }
    int DecodeKept(std::int32_t channel, const StoreFrame&) override {
        std::unique_lock lock(m_lock);
        ++m_decodes[channel];
        if (channel == 0 && m_decodes[0] == m_holdAt) StopAt(m_decodeGate, lock);
        return 0;
    }
    void DrawKept(std::int32_t channel, std::int32_t, std::int32_t,
                  const StoreTime& time) override {
        std::lock_guard lock(m_lock);
        m_drawn[channel].push_back(time.second * 1000u + time.millisecond);
    }
    void Reach(std::int32_t channel, std::optional<std::uint32_t> lastRecordedMs) override {
        std::lock_guard lock(m_lock);
        if (!lastRecordedMs) m_drawn[channel].push_back(kNoPicture);
    }
    void Tell(const StoreTime& time, std::uint32_t) override {
        std::lock_guard lock(m_lock);
        m_told.push_back(time.second * 1000u + time.millisecond);
    }
    void Landed(std::uint32_t positionMs, bool) override {
        std::lock_guard lock(m_lock);
        m_landed.push_back(positionMs);
    }

    // A point where the landing's thread stops, once armed, until the test
    // releases it: channel 0's n-th decode (HoldDecode), or the next store
    // seek (Arm(m_seekGate)).
    struct Gate {
        bool armed = false;
        bool held = false;
    };
    void StopAt(Gate& gate, std::unique_lock<std::mutex>& lock) {
        if (!gate.armed) return;
        gate.held = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !gate.armed; });
    }
    void Arm(Gate& gate) {
        std::lock_guard lock(m_lock);
        gate.armed = true;
    }
    void HoldDecode(int n) {
        std::lock_guard lock(m_lock);
        m_holdAt = n;
        m_decodeGate.armed = true;
    }
    void WaitHeld(const Gate& gate) {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [&] { return gate.held; });
    }
    void Release(Gate& gate) {
        std::lock_guard lock(m_lock);
        gate.armed = false;
        m_changed.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_frames;
    int m_gop;
    int m_cursor[playback::kLandingChannels] = {};
    int m_decodes[playback::kLandingChannels] = {};
    std::vector<std::uint32_t> m_drawn[playback::kLandingChannels];
    std::vector<std::uint32_t> m_told;
    std::vector<std::uint32_t> m_landed;
    int m_fetchesTaken = 0;
    int m_fetchesGiven = 0;
    int m_holdAt = -1;
    Gate m_decodeGate;
    Gate m_seekGate;
    std::vector<std::uint32_t> m_clock;  // every clock the landing set, in turn
};

// A 10 s group: a jump 9.96 s into it decodes 250 pictures on each channel
// and draws the key frame and the picture of the moment. Held at channel
// 0's fifth picture, a newer jump, or a cancel, stops that landing there:
// channel 0 decodes no further picture of it and never draws its moment.
TEST(SeekLanding, ANewerJumpOrACancelStopsTheDecodingOfAnUnfinishedOne) {
    struct Case {
        const char* name;
        bool newer;  // a newer jump (else a cancel)
    };
    for (const Case c : {Case{"newer jump", true}, Case{"cancel", false}}) {
        SCOPED_TRACE(c.name);
        FakeHost host(300, 250);
        playback::SeekLanding landing(host);
        landing.Start();

        landing.Request(9960, playback::LandingKind::Exact);
        ASSERT_TRUE(landing.WaitIdle(std::chrono::minutes(1)));
        for (std::int32_t ch = 0; ch < playback::kLandingChannels; ++ch) {
            EXPECT_EQ(host.m_decodes[ch], 250);
            EXPECT_EQ(host.m_drawn[ch], (std::vector<std::uint32_t>{0, 9960}));
        }
        EXPECT_EQ(host.m_told.back(), 9960u);
        EXPECT_EQ(host.m_landed, std::vector<std::uint32_t>{9960});

        for (auto& decodes : host.m_decodes) decodes = 0;
        for (auto& drawn : host.m_drawn) drawn.clear();
        host.m_landed.clear();
        host.HoldDecode(5);
        landing.Request(9000, playback::LandingKind::Exact);
        host.WaitHeld(host.m_decodeGate);
        EXPECT_TRUE(landing.Busy());
        if (c.newer) {
            landing.Request(4000, playback::LandingKind::Exact);
        } else {
            landing.Cancel();
        }
        host.Release(host.m_decodeGate);
        ASSERT_TRUE(landing.WaitIdle(std::chrono::minutes(1)));
        EXPECT_FALSE(landing.Busy());
        // The landing calls the host under its own lock: the host's is not
        // held across a call into the landing.
        landing.Stop();
        std::lock_guard lock(host.m_lock);
        // Channel 0: five pictures of the older landing, then the newer one's
        // 101 (0 .. 4000 ms).
        EXPECT_EQ(host.m_decodes[0], c.newer ? 5 + 101 : 5);
        for (std::uint32_t t : host.m_drawn[0]) EXPECT_NE(t, 9000u);
        if (c.newer) {
            for (std::int32_t ch = 0; ch < playback::kLandingChannels; ++ch)
                EXPECT_EQ(host.m_drawn[ch].back(), 4000u) << ch;
            EXPECT_EQ(host.m_told.back(), 4000u);
            EXPECT_EQ(host.m_landed, std::vector<std::uint32_t>{4000});
        } else {
            EXPECT_TRUE(host.m_landed.empty());
        }
        EXPECT_EQ(host.m_fetchesTaken, host.m_fetchesGiven);
    }
}

// A key-frame landing decodes and draws one picture per channel: the key
// frame at or before the moment, whose time it tells.
TEST(SeekLanding, AKeyFrameLandingDecodesOnePicturePerChannel) {
    FakeHost host(300, 50);
    playback::SeekLanding landing(host);
    landing.Start();
    for (const std::uint32_t at : {7960u, 2000u, 11000u}) {
        SCOPED_TRACE(at);
        for (auto& decodes : host.m_decodes) decodes = 0;
        for (auto& drawn : host.m_drawn) drawn.clear();
        landing.Request(at, playback::LandingKind::KeyFrame);
        ASSERT_TRUE(landing.WaitIdle(std::chrono::minutes(1)));
        const std::uint32_t key = at / 2000 * 2000;
        for (std::int32_t ch = 0; ch < playback::kLandingChannels; ++ch) {
            EXPECT_EQ(host.m_decodes[ch], 1);
            EXPECT_EQ(host.m_drawn[ch], std::vector<std::uint32_t>{key});
        }
        EXPECT_EQ(host.m_told.back(), key);
    }
}

// A jump whose landing is still in the store's seek when a newer one comes:
// the older one never sets the clock again (the panes, the time shown and a
// segment marked meanwhile all follow the newer jump), and only the newer
// one lands.
TEST(SeekLanding, AnOlderJumpNeverSetsTheClockAfterANewerOne) {
    FakeHost host(300, 50);
    playback::SeekLanding landing(host);
    landing.Start();
    host.Arm(host.m_seekGate);
    landing.Request(1000, playback::LandingKind::Exact);
    host.WaitHeld(host.m_seekGate);
    landing.Request(5000, playback::LandingKind::Exact);
    host.Release(host.m_seekGate);
    ASSERT_TRUE(landing.WaitIdle(std::chrono::minutes(1)));
    landing.Stop();
    std::lock_guard lock(host.m_lock);
    ASSERT_GE(host.m_clock.size(), 2u);
    EXPECT_EQ(host.m_clock.front(), 1000u);
    const auto newer = std::find(host.m_clock.begin(), host.m_clock.end(), 5000u);
    ASSERT_NE(newer, host.m_clock.end());
    EXPECT_TRUE(std::all_of(newer, host.m_clock.end(), [](std::uint32_t ms) { return ms == 5000; }))
        << ::testing::PrintToString(host.m_clock);
    EXPECT_EQ(host.m_landed, std::vector<std::uint32_t>{5000});
}

}  // namespace
