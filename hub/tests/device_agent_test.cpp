// The device agent: its device test and restart with a stand-in capture
// module, and its frame callback, through which only whole YUY2 pictures
// reach the rings.
#include "device_agent.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agents.h"
#include "foundation/registry.h"
#include "frame_ring_set.h"
#include "hub/messages.h"
#include "platform/dynlib.h"
#include "routing.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

FrameRingHooks Hooks() {
    FrameRingHooks hooks;
    hooks.markAlive = [](int) {};
    hooks.sourceCount = [] { return 1; };
    hooks.nowMs = [] { return std::int64_t{0}; };
    hooks.localTime = [] { return StoreTime{}; };
    hooks.report = [](const char*) {};
    return hooks;
}

class DeviceFrames : public ::testing::Test {
protected:
    void SetUp() override { InstallFrameRingSet(&rings); }
    void TearDown() override { InstallFrameRingSet(nullptr); }
    FrameRingSet rings{Hooks()};
};

TEST_F(DeviceFrames, OnlyAWholeYuy2PictureIsPushed) {
    struct Case {
        const char* what;
        std::int32_t size;
        std::int32_t kind;
        bool pushed;
    };
    const Case cases[] = {
        {"640x480 YUY2", 614404, 1, true},
        {"640x480 converted", 614404, 2, true},
        {"one byte short", 614403, 1, false},
        {"one byte long", 614405, 1, false},
        {"RGB24 bytes", 640 * 480 * 3 + 4, 2, false},
        {"header only", 4, 1, false},
        {"nothing", 0, 1, false},
    };
    std::vector<std::uint8_t> buffer(640 * 480 * 3 + 4, 0x80);
    auto* frame = reinterpret_cast<CaptureFrameBuffer*>(buffer.data());
    frame->width = 640;
    frame->height = 480;
    frame->picture[0] = 0x11;
    for (const Case& c : cases) {
        DeviceAgent::FrameCallback(1, frame, c.size, c.kind);
        const FetchedFrame* fetched = rings.FetchVideoFrame(1);
        EXPECT_EQ(fetched != nullptr, c.pushed) << c.what;
        if (fetched == nullptr) continue;
        EXPECT_EQ(fetched->header.kind, 0) << c.what;
        EXPECT_EQ(fetched->header.codec, -1) << c.what;
        EXPECT_EQ(fetched->header.width, 640) << c.what;
        EXPECT_EQ(fetched->header.height, 480) << c.what;
        EXPECT_EQ(fetched->payloadLength, 614400) << c.what;
        EXPECT_EQ(fetched->payload[0], 0x11) << c.what;
    }
    DeviceAgent::FrameCallback(1, nullptr, 614404, 1);
    EXPECT_EQ(rings.FetchVideoFrame(1), nullptr);
}

// The agent with a stand-in capture module that journals what it receives.
MsgArg TestHost(std::int32_t message, MsgArg p1, MsgArg);
std::vector<std::pair<std::int32_t, std::string>> g_hostCalls;

MsgArg TestHost(std::int32_t message, MsgArg p1, MsgArg) {
    g_hostCalls.emplace_back(message, p1 != 0 ? reinterpret_cast<const char*>(p1) : "");
    return 0;
}

// The input-source manager's place: what the agent asks of it.
class SourcesStandIn : public RegisteredObject {
public:
    SourcesStandIn() { RegisterAs(OID_ISMANAGER_AGENT); }
    ~SourcesStandIn() override { Unregister(); }
    MsgArg OnMessage(std::int32_t code, MsgArg, MsgArg) override {
        codes.push_back(code);
        return 0;
    }
    std::vector<std::int32_t> codes;
};

class DeviceAgentTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("MOVARA_TEST_JOURNAL", (m_folder / "journal.txt").c_str(), 1);
        g_hostCalls.clear();
        m_host.callback = TestHost;
        AttachHost(&m_host);
        const fs::path module = fs::path(MODULE_DIR) / "CV_TestDevice.so";
        std::string error;
        ASSERT_TRUE(m_agent->Bind(module, &error)) << error;
        m_library = platform::DynamicLibrary::Open(module);
        ASSERT_NE(m_library, nullptr);
        m_sendUp = m_library->Function<MsgArg (*)(std::int32_t, MsgArg, MsgArg)>("TestSendUp");
        ASSERT_NE(m_sendUp, nullptr);
        m_agent->Init();
    }
    void TearDown() override {
        m_agent->Exit();
        AttachHost(nullptr);
        unsetenv("MOVARA_TEST_JOURNAL");
    }
    // The module's journal lines since the last call.
    std::vector<std::string> Journal() {
        std::vector<std::string> lines;
        const fs::path file = m_folder / "journal.txt";
        if (fs::exists(file)) lines = testsupport::ReadLines(file);
        std::vector<std::string> fresh(lines.begin() + static_cast<long>(m_seen), lines.end());
        m_seen = lines.size();
        return fresh;
    }
    std::vector<std::string> Progress() const {
        std::vector<std::string> texts;
        for (const auto& [message, text] : g_hostCalls)
            if (message == HUB_MSG_SET_PROGRESS_TEXT) texts.push_back(text);
        return texts;
    }

    testsupport::TempFolder m_folder{"device-agent-"};
    OutletCallbackRecord m_host{};
    SourcesStandIn m_sources;
    std::unique_ptr<ModuleAgent> m_agent = CreateModuleAgent(OID_DEVICE_AGENT, m_folder.Path());
    std::unique_ptr<platform::DynamicLibrary> m_library;
    MsgArg (*m_sendUp)(std::int32_t, MsgArg, MsgArg) = nullptr;
    std::size_t m_seen = 0;
};

// The module's side of a device test of two devices.
const std::vector<std::string> kDeviceTest = {"CV 27005 0", "CV 27018 0", "CV 27008 0",
                                              "CV 27012 0", "CV 27007 0", "CV 27012 1",
                                              "CV 27007 1", "CV 27006 0"};

TEST_F(DeviceAgentTest, DeviceTestReadsEachDeviceAndItsFirstPicture) {
    // The "Device" step: the module with the hub's callback, then the converters.
    EXPECT_EQ(Journal(), (std::vector<std::string>{"CV 27001", "CV 27024 0"}));

    SendToObject(OID_DEVICE_AGENT, OBJ_MSG_DETECT_DEVICES, 0, 0);
    EXPECT_EQ(Journal(), kDeviceTest);
    // Two devices take four of the eight progress steps; the rest pass empty.
    EXPECT_EQ(Progress(), (std::vector<std::string>{"Check Device:1..", "device:1 size:64 x 48",
                                                    "Check Device:2..", "device:2 size:64 x 48", "",
                                                    "", "", ""}));
    for (std::int32_t d = 0; d < 2; ++d) {
        const auto* info = reinterpret_cast<const CameraInfoRecord*>(
            SendToObject(OID_DEVICE_AGENT, OBJ_MSG_GET_DEVICE_INFO, d, 0));
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->Brightness, 10 + d);
        EXPECT_EQ(info->SelectedSizeIndex, 0);  // the device's current size
        const auto* frame = reinterpret_cast<const CaptureFrameBuffer*>(
            SendToObject(OID_DEVICE_AGENT, OBJ_MSG_GET_DEVICE_FRAME, d, 0));
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->width, 64);
        EXPECT_EQ(frame->picture[64 * 48 * 2 - 1], 0x40 + d);  // copied whole, by its header
    }
    EXPECT_EQ(SendToObject(OID_DEVICE_AGENT, OBJ_MSG_GET_DEVICE_FRAME, 2, 0), 0);
}

TEST_F(DeviceAgentTest, RecheckedDeviceRestartsTheModuleOnceOnTheNextTick) {
    Journal();
    const char* line = "DeviceName - Cam";
    m_sendUp(HUB_MSG_TRACE_TEXT, reinterpret_cast<MsgArg>(line), 0);
    ASSERT_EQ(g_hostCalls.size(), 1u);
    EXPECT_EQ(g_hostCalls[0], std::make_pair(std::int32_t{HUB_MSG_TRACE_TEXT}, std::string(line)));

    m_sendUp(CV_MSG_DEVICE_RECHECKED, 0, 0);
    EXPECT_TRUE(Journal().empty());  // not from inside the module's call
    SendToObject(OID_DEVICE_AGENT, OBJ_MSG_TIMER_TICK, 0, 0);
    std::vector<std::string> restart = {"CV 27002 0", "CV 27001", "CV 27024 0"};
    restart.insert(restart.end(), kDeviceTest.begin(), kDeviceTest.end());
    EXPECT_EQ(Journal(), restart);
    EXPECT_EQ(m_sources.codes, (std::vector<std::int32_t>{OBJ_MSG_STOP_ALL, OBJ_MSG_START_ALL}));
    SendToObject(OID_DEVICE_AGENT, OBJ_MSG_TIMER_TICK, 0, 0);
    EXPECT_TRUE(Journal().empty());
}

}  // namespace
