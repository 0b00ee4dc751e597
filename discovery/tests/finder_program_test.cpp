// The finder program as the hub runs it: the two memories made first, the
// finder started in a copy of its folder, cameras answering on a network of
// the test's own. What the finder leaves in the memories is read back by an
// independent decoder of their byte layout.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "hub/finder_records.h"
#include "network_scene.h"
#include "platform/runtime_folder.h"
#include "platform/shared_memory.h"
#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"

namespace fs = std::filesystem;
using discovery_test::Network;
using discovery_test::NetworkScene;

namespace {

constexpr char kActiDetails[] =
    "[Base]\nMode=0\nTotal=1\nDefault_H264_Url=rtsp://%s/h264\n"
    "Default_Mpeg4_Url=rtsp://%s/mpeg4\nDefault_Mjpeg_Url=http://%s/mjpeg\n"
    "Default_Http_pull=http://%s/pull.jpg\n"
    "[Cam0]\nName=ACM-1231\nRtsp=1\nVideo_Codec=1,0,1\nH264_Url=rtsp://%s/acm/h264\n";
constexpr char kVivotekDetails[] =
    "[Base]\nMode=1\nTotal=1\nDefault_Live0_Url=rtsp://%s/live.sdp\n"
    "[Cam0]\nName=IP7137\nRtsp=1\nVideo_Codec=0,1,1\nLive1=rtsp://%s/live2.sdp\n";

// A copy of the finder's folder, the run-time folder where the hub publishes
// the memories, and the memories themselves, made as the hub makes them.
class FinderRun {
public:
    explicit FinderRun(bool withCamBeacon = true) {
        fs::copy(FINDER_DIR, m_folder, fs::copy_options::recursive);
        fs::remove(m_folder / "IPStatus.ini");
        if (!withCamBeacon) fs::remove(m_folder / "CamBeacon.so");
        // Only the detail files of the test itself.
        fs::remove_all(m_folder / "IPCamInfo");
        fs::create_directory(m_folder / "IPCamInfo");
        testsupport::WriteBytes(m_folder / "IPCamInfo" / "ActiDetail.ini", kActiDetails);
        testsupport::WriteBytes(m_folder / "IPCamInfo" / "VivotekDetail.ini", kVivotekDetails);
        fs::create_directory(m_temp / "run");
        fs::permissions(m_temp / "run", fs::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", (m_temp / "run").c_str(), 1);
        m_itemsMade = m_items.Create(finder_memory::kItemsName, finder_memory::kBytes);
        m_detailsMade = m_details.Create(finder_memory::kDetailsName, finder_memory::kBytes);
    }
    bool MemoriesMade() const { return m_itemsMade && m_detailsMade; }
    const fs::path& Folder() const { return m_folder; }

    void SearchByMac(const std::string& mac) const {
        testsupport::WriteBytes(m_folder / "Discovery.ini", "[Vivotek]\nMAC=" + mac + "\n");
    }

    // Runs the finder to its end; its standard output.
    std::string Run(const NetworkScene& scene, int* exitCode) {
        scene.PrepareFinderEnvironment();
        return testsupport::RunProgram(scene.FinderCommand((m_folder / "LensSeeker").string()), 90,
                                       exitCode);
    }

    // The memories as the decoder reads them, one line per field group.
    std::vector<std::string> Decoded() const {
        std::vector<std::uint8_t> items(finder_memory::kBytes), details(finder_memory::kBytes);
        m_items.Read(items.data(), 0, items.size());
        m_details.Read(details.data(), 0, details.size());
        testsupport::WriteBytes(m_temp / "items.bin", items);
        testsupport::WriteBytes(m_temp / "details.bin", details);
        const std::string text = testsupport::RunProgram(
            {"/usr/bin/python3", DECODER_SCRIPT, (m_temp / "items.bin").string(),
             (m_temp / "details.bin").string()},
            30);
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }

    std::string Status() const { return testsupport::ReadBytes(m_folder / "IPStatus.ini"); }

private:
    testsupport::TempFolder m_temp{"finder-"};
    fs::path m_folder = m_temp.Path() / "LensSeeker";
    platform::SharedMemoryBlock m_items, m_details;
    bool m_itemsMade = false, m_detailsMade = false;
};

std::vector<std::string> Matching(const std::vector<std::string>& lines,
                                  const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : lines)
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
}

class FinderProgram : public ::testing::TestWithParam<Network> {
protected:
    void SetUp() override {
        m_scene = std::make_unique<NetworkScene>(GetParam());
        if (!m_scene->Unavailable().empty()) GTEST_SKIP() << m_scene->Unavailable();
        ASSERT_TRUE(m_run.MemoriesMade());
    }
    void StartCameras(const std::string& scene) { ASSERT_TRUE(m_scene->StartCameras(scene)); }
    std::string RunFinder() {
        int code = -1;
        const std::string output = m_run.Run(*m_scene, &code);
        EXPECT_EQ(code, 0) << output;  // a sanitizer finding ends it otherwise
        return output;
    }

    FinderRun m_run;
    std::unique_ptr<NetworkScene> m_scene;
};

TEST_P(FinderProgram, NoCameraGivesReadyStateAndEmptyLists) {
    StartCameras("none");
    RunFinder();
    EXPECT_EQ(m_run.Decoded(), (std::vector<std::string>{"state 2", "items 0", "details 0"}));
    EXPECT_EQ(m_run.Status(), "[Status]\nMsg=Wait..\n");
}

TEST_P(FinderProgram, FindsEachMakersCamerasWithTheirDetails) {
    StartCameras("cameras");
    m_run.SearchByMac("00:02:d1:44:55:66");
    const std::string output = RunFinder();
    const auto lines = m_run.Decoded();
    EXPECT_EQ(Matching(lines, "state"), std::vector<std::string>{"state 2"});
    // In the makers' order; the Acti probe's echo, the second AMTK answer of
    // one key and a truncated AMTK answer add nothing.
    EXPECT_EQ(
        Matching(lines, "item"),
        (std::vector<std::string>{"items 5", "item Axis|10.0.0.11|P1344",
                                  "item Acti|10.0.0.21|ACM-1231", "item Vivotek|10.0.0.41|IP7137",
                                  "item Vivotek|10.0.0.42|FD8134", "item AMTK|10.0.0.31|AM-7710"}));
    EXPECT_EQ(Matching(lines, "detail"),
              (std::vector<std::string>{
                  "details 5",
                  // No detail file for Axis and AMTK: all empty.
                  "detail 0|0|||||0000||||",
                  "detail 0|1|http://%s/pull.jpg|rtsp://%s/acm/h264|rtsp://%s/mpeg4|"
                  "http://%s/mjpeg|1101||||",
                  "detail 1|1|||||0011|rtsp://%s/live.sdp|rtsp://%s/live2.sdp||",
                  "detail 1|0|||||0000|rtsp://%s/live.sdp|||", "detail 0|0|||||0000||||"}));
    EXPECT_NE(output.find("Start to discover the devices in the LAN\n"), std::string::npos);
    EXPECT_NE(output.find("IP address: 10.0.0.41       Server Type: IP7137-EU CameraName:Door\n"
                          "MAC address:0002d1112233 HTTP port: 80   FTP port: 21   Language: EN\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("Discover device by MAC\n"), std::string::npos);
    EXPECT_NE(output.find("DRM thread stopped\n"), std::string::npos);
    EXPECT_EQ(m_run.Status(), "[Status]\nMsg=Wait..\n");
}

TEST_P(FinderProgram, WithoutTheAxisLibraryTheOtherMakersStillReport) {
    FinderRun run(false);
    StartCameras("cameras");
    int code = -1;
    run.Run(*m_scene, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(
        Matching(run.Decoded(), "item"),
        (std::vector<std::string>{"items 3", "item Acti|10.0.0.21|ACM-1231",
                                  "item Vivotek|10.0.0.41|IP7137", "item AMTK|10.0.0.31|AM-7710"}));
}

// 400 cameras, and a flood of datagrams of every length: the memories get
// what fits, with the counts of what was written. A busy machine drops the
// datagrams the finder is too slow to take (the kernel counts them as
// receive buffer errors), so of the 400 answers of "many" fewer than fit may
// arrive; the 2000 of "flood" always overfill the memories.
TEST_P(FinderProgram, WritesNoMoreThanTheMemoriesHold) {
    for (const char* scene : {"many", "flood"}) {
        SCOPED_TRACE(scene);
        const bool many = std::string(scene) == "many";
        FinderRun run;
        StartCameras(scene);
        int code = -1;
        const std::string output = run.Run(*m_scene, &code);
        EXPECT_EQ(code, 0) << output;
        const auto lines = run.Decoded();
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], "state 2");
        const auto items = Matching(lines, "item ");
        EXPECT_EQ(lines[1], "items " + std::to_string(items.size()));
        if (many) {
            EXPECT_LE(items.size(), 341u);
        } else {
            EXPECT_EQ(items.size(), 341u);
        }
        // Every address is a real one: the answer's own, or its sender's.
        for (const std::string& item : items) {
            const std::string prefix = "item Acti|";
            ASSERT_EQ(item.rfind(prefix, 0), 0u) << item;
            const std::string ip =
                item.substr(prefix.size(), item.find('|', prefix.size()) - prefix.size());
            in_addr address{};
            EXPECT_EQ(inet_pton(AF_INET, ip.c_str(), &address), 1) << item;
        }
        if (many) {
            // The answers are kept in the order they came, each with its own
            // address.
            int previous = -1;
            for (const std::string& item : items) {
                const std::string number = item.substr(item.rfind("ACM-") + 4);
                const int camera = std::stoi(number);
                EXPECT_GT(camera, previous) << item;
                previous = camera;
                EXPECT_EQ(item, "item Acti|10.1." + std::to_string(camera / 200) + "." +
                                    std::to_string(camera % 200 + 1) + "|ACM-" + number);
            }
        }
        EXPECT_EQ(Matching(lines, "details"), std::vector<std::string>{"details 26"});
        EXPECT_EQ(Matching(lines, "detail ").size(), 26u);
    }
}

INSTANTIATE_TEST_SUITE_P(, FinderProgram, ::testing::Values(Network::Namespaces, Network::Loopback),
                         [](const ::testing::TestParamInfo<Network>& run) {
                             return run.param == Network::Namespaces ? "Namespaces" : "Loopback";
                         });

}  // namespace
