// The hub core hands its clock to what stamps and measures time in the hub:
// a fake clock, years away from the real one, shows in the event log and in
// the times of fetched frames.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hub/interface_values.h"
#include "hub/messages.h"
#include "hub_core.h"
#include "routing.h"
#include "test_support/fake_clock.h"
#include "test_support/temp_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// 2031-05-06 07:08:09.250 UTC.
const std::chrono::system_clock::time_point kFakeNow =
    std::chrono::sys_days{std::chrono::year{2031} / 5 / 6} + 7h + 8min + 9s + 250ms;

// A file that cannot be opened gives an empty string, so the caller's comparison fails instead of
// an exception ending the test.
std::string FirstLine(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

class HubCoreClock : public ::testing::Test {
protected:
    void SetUp() override { m_core.LoadModules(); }

    // With the zone pinned to UTC, local time equals kFakeNow's UTC fields and the literal dates
    // below hold on any machine.
    testsupport::ScopedTimeZone m_zone{"UTC0"};
    testsupport::TempFolder m_temp{"hubclock-"};
    testsupport::FakeClock m_clock{kFakeNow};
    // Declared last because it is built from the folder and the clock; members are destroyed in
    // reverse, so both outlive the core.
    HubCore m_core{m_temp.Path(), 0, HOST_MODE_RECORDER, m_clock};
};

TEST_F(HubCoreClock, EventLinesAreDatedByTheCoresClock) {
    Route(OID_EVENTLOG_AGENT, OBJ_MSG_LOG_EVENT, 14, 3);
    m_clock.Advance(23h + 51min + 51s);  // the next morning, 07:00:00.250
    Route(OID_EVENTLOG_AGENT, OBJ_MSG_LOG_EVENT, 14, 3);
    const fs::path log = m_temp.Path() / "WebViewer" / "LOG";
    // Twenty characters cover the date, the time and the semicolon, leaving the event's own text
    // out of the comparison.
    EXPECT_EQ(FirstLine(log / "2031_05_06.txt").substr(0, 20), "2031/05/06 07:08:09;");
    EXPECT_EQ(FirstLine(log / "2031_05_07.txt").substr(0, 20), "2031/05/07 07:00:00;");
}

TEST_F(HubCoreClock, AFetchedFrameIsDatedByItsCaptureOnTheCoresClock) {
    MediaFrameHeader header{};
    header.kind = kCompressedVideo;
    header.codec = 3;
    header.width = header.height = -2;
    // Must be set before the memcpy below, since the pushed bytes hold a copy of the header.
    SetCaptureTimeMs(header, platform::MsSinceEpoch(kFakeNow - 1500ms));  // 1.5 s before now
    std::vector<std::uint8_t> frame(sizeof header + 64, 0x5A);
    std::memcpy(frame.data(), &header, sizeof header);
    ASSERT_TRUE(HubPushVideoFrame(2, reinterpret_cast<const MediaFrameHeader*>(frame.data()),
                                  frame.size()));

    const FetchedFrame* fetched = m_core.FrameRings()->FetchVideoFrame(2);
    ASSERT_NE(fetched, nullptr);
    const StoreTime& t = fetched->fetchTime;
    // 09.250 s less 1.500 s is 07.750 s; dating by the fetch would give second 9 and millisecond
    // 250 instead.
    EXPECT_EQ(std::vector<int>({t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond}),
              std::vector<int>({2031, 5, 6, 7, 8, 7, 750}));
}

}  // namespace
