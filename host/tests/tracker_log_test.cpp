// The trace client against a stand-in viewer: a datagram socket bound where
// the viewer listens. The shared memory exists only while a viewer is there.
#include "tracker_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QGuiApplication>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/shared_memory.h"
#include "sysinfo/pc_sys_info.h"
#include "test_support/host_test_support.h"
#include "test_support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Each test process its own name, so that tests can run side by side.
const std::string kMapping = "MappingFile-test" + std::to_string(getpid());

// Whether any block of this test's name exists, published or not.
bool MappingExists() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/dev/shm", ec))
        if (entry.path().filename().string().rfind(kMapping + "-", 0) == 0) return true;
    return false;
}

class Tracker : public ::testing::Test {
protected:
    testsupport::TempFolder m_temp{"tracker-"};
    const fs::path m_folder = m_temp.Path();
};

}  // namespace

TEST_F(Tracker, WithoutAViewerNothingIsCreatedAndLinesAreDropped) {
    TrackerLog log;
    EXPECT_FALSE(log.Connect(m_folder, fs::path(DIST_DIR) / "HostSurvey.so", kMapping));
    EXPECT_FALSE(log.IsConnected());
    log.Write("dropped");
    EXPECT_FALSE(MappingExists());
}

TEST_F(Tracker, AViewerGetsHelloThePcDescriptionAndCutLines) {
    hosttest::TraceViewer viewer(m_folder);
    {
        TrackerLog log;
        ASSERT_TRUE(log.Connect(m_folder, fs::path(DIST_DIR) / "HostSurvey.so", kMapping));
        EXPECT_TRUE(MappingExists());
        // The viewer finds the block through the run-time folder.
        platform::SharedMemoryBlock viewerSide;
        ASSERT_TRUE(viewerSide.Open(m_folder, kMapping, TrackerLog::kMappingBytes));
        // Hello, seven lines, a block of five per screen and the last line.
        const std::size_t screens = QGuiApplication::screens().size();
        auto messages = viewer.Take(1 + 7 + 5 * screens + 1);
        ASSERT_EQ(messages.size(), 1 + 7 + 5 * screens + 1);
        EXPECT_EQ(messages[0], std::make_pair(TrackerLog::kHello, std::string()));
        EXPECT_EQ(messages[1].second, "#####System Info#####");
        EXPECT_EQ(messages[2].second.rfind("CPU:", 0), 0u);
        EXPECT_EQ(messages[5].second.rfind("RAM:", 0), 0u);
        EXPECT_NE(messages[5].second, "RAM:");
        EXPECT_EQ(messages.back().second, "=#####System Info#####");

        log.Write(std::string(2000, 'x'));
        messages = viewer.Take(1);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].first, TrackerLog::kLine);
        EXPECT_EQ(messages[0].second, std::string(1023, 'x'));
        EXPECT_EQ(std::string(static_cast<const char*>(viewerSide.Data())), std::string(1023, 'x'));

        // A description with more than ten displays gives ten display blocks.
        PcSysInfoRecord record{};
        record.displayCount = 12;
        log.WritePcInfo(record);
        messages = viewer.Take(7u + 10u * 5u + 1u);
        int blocks = 0;
        for (const auto& message : messages)
            if (message.second.rfind("=====Display", 0) == 0) ++blocks;
        EXPECT_EQ(blocks, 10);
        EXPECT_EQ(messages.size(), 7u + 10u * 5u + 1u);
    }
    EXPECT_FALSE(MappingExists());  // removed with the host's trace client
}
