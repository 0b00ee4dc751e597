// The device agent: its device test and restart with a stand-in capture
// module, its frame callback, through which only whole YUY2 pictures reach
// the rings, and what it does while a device of the capture module fails.
#include "device_agent.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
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
#include "hub/outlet.h"
#include "pacer.h"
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

// The agent with the host and the input-source manager's stand-in around
// it, bound to the module a test sets up in its folder or names.
class AgentTest : public ::testing::Test {
protected:
    explicit AgentTest(const std::string& prefix) : m_folder(prefix) {}
    void Bind(const fs::path& module) {
        g_hostCalls.clear();
        m_host.callback = TestHost;
        AttachHost(&m_host);
        std::string error;
        ASSERT_TRUE(m_agent->Bind(module, &error)) << error;
        m_library = platform::DynamicLibrary::Open(module);
        ASSERT_NE(m_library, nullptr);
    }
    void TearDown() override {
        m_agent->Exit();
        AttachHost(nullptr);
    }
    // What the host was sent as a given message, in order.
    static std::vector<std::string> HostTexts(std::int32_t message) {
        std::vector<std::string> texts;
        for (const auto& [sent, text] : g_hostCalls)
            if (sent == message) texts.push_back(text);
        return texts;
    }

    testsupport::TempFolder m_folder;
    OutletCallbackRecord m_host{};
    SourcesStandIn m_sources;
    std::unique_ptr<ModuleAgent> m_agent = CreateModuleAgent(OID_DEVICE_AGENT, m_folder.Path());
    std::unique_ptr<platform::DynamicLibrary> m_library;
};

// The agent with a stand-in capture module that journals what it receives.
class DeviceAgentTest : public AgentTest {
protected:
    DeviceAgentTest() : AgentTest("device-agent-") {}
    void SetUp() override {
        setenv("MOVARA_TEST_JOURNAL", (m_folder / "journal.txt").c_str(), 1);
        Bind(fs::path(MODULE_DIR) / "CV_TestDevice.so");
        m_sendUp = m_library->Function<MsgArg (*)(std::int32_t, MsgArg, MsgArg)>("TestSendUp");
        ASSERT_NE(m_sendUp, nullptr);
        m_agent->Init();
    }
    void TearDown() override {
        AgentTest::TearDown();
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
    static std::vector<std::string> Progress() { return HostTexts(HUB_MSG_SET_PROGRESS_TEXT); }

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

TEST_F(DeviceAgentTest, ChangedDevicesRestartTheModuleAndItsDevicesOnlyOnTheNextTick) {
    ChannelMapRecord map{};
    for (int d = 0; d < 4; ++d) map.Channel[d] = map.SizeIndex[d] = -1;
    map.Channel[1] = 3;
    SendToObject(OID_DEVICE_AGENT, OBJ_MSG_SET_CHANNEL_MAP, reinterpret_cast<MsgArg>(&map), 0);
    SendToObject(OID_DEVICE_AGENT, OBJ_MSG_START_ALL, 0, 0);
    Journal();
    const char* line = "DeviceName - Cam";
    m_sendUp(HUB_MSG_TRACE_TEXT, reinterpret_cast<MsgArg>(line), 0);
    ASSERT_EQ(g_hostCalls.size(), 1u);
    EXPECT_EQ(g_hostCalls[0], std::make_pair(std::int32_t{HUB_MSG_TRACE_TEXT}, std::string(line)));

    m_sendUp(CV_MSG_DEVICE_RECHECKED, 0, 0);
    EXPECT_TRUE(Journal().empty());  // not from inside the module's call
    SendToObject(OID_DEVICE_AGENT, OBJ_MSG_TIMER_TICK, 0, 0);
    // The module afresh, its devices tested, then started again on the
    // sources' map; the other sources are not touched.
    std::vector<std::string> restart = {"CV 27002 0", "CV 27001", "CV 27024 0"};
    restart.insert(restart.end(), kDeviceTest.begin(), kDeviceTest.end());
    restart.insert(restart.end(), {"CV 27010", "CV 27003 0"});
    EXPECT_EQ(Journal(), restart);
    EXPECT_TRUE(m_sources.codes.empty());
    SendToObject(OID_DEVICE_AGENT, OBJ_MSG_TIMER_TICK, 0, 0);
    EXPECT_TRUE(Journal().empty());

    // With the sources stopped, a restart leaves the devices stopped.
    SendToObject(OID_DEVICE_AGENT, OBJ_MSG_STOP_ALL, 0, 0);
    Journal();
    m_sendUp(CV_MSG_DEVICE_RECHECKED, 0, 0);
    SendToObject(OID_DEVICE_AGENT, OBJ_MSG_TIMER_TICK, 0, 0);
    const std::vector<std::string> stopped = Journal();
    ASSERT_FALSE(stopped.empty());
    EXPECT_EQ(stopped.back(), "CV 27006 0");
}

// A restart waits for the hub's window tick: asking for it wakes a tick that
// had stopped for lack of work, and the agent wants ticks until it ran.
TEST_F(DeviceAgentTest, ARestartWakesTheSleepingWindowTickUntilItRan) {
    Pacer pacer(nullptr);
    pacer.SetTickDemand([this] { return m_agent->WantsWindowTick(); });
    pacer.StartPacer();
    pacer.PacerTick();
    ASSERT_FALSE(pacer.WindowTickRunning());
    EXPECT_FALSE(m_agent->WantsWindowTick());

    m_sendUp(CV_MSG_DEVICE_RECHECKED, 0, 0);
    EXPECT_TRUE(m_agent->WantsWindowTick());
    EXPECT_TRUE(pacer.WindowTickRunning());
    Journal();
    pacer.PacerTick();  // reaches the agent, which restarts the module
    EXPECT_FALSE(Journal().empty());
    EXPECT_FALSE(m_agent->WantsWindowTick());
    EXPECT_FALSE(pacer.WindowTickRunning());
    pacer.StopPacer();
}

// The agent over the capture module's test flavour, with the probe program
// beside it and five synthetic capture nodes, the second of which never
// starts streaming.
class FailingDeviceTest : public AgentTest {
protected:
    FailingDeviceTest() : AgentTest("failing-device-") {}
    void SetUp() override {
        testsupport::WriteBytes(m_folder / "SyntheticDevices.txt",
                                "name=A format=YUYV size=64x48\n"
                                "name=B format=YUYV size=64x48 fail=streamon\n"
                                "name=C format=YUYV size=64x48\n"
                                "name=D format=YUYV size=64x48\n"
                                "name=E format=YUYV size=64x48\n");
        const fs::path module = m_folder / "CV_GraphCap.so";
        fs::copy_file(SYNTHETIC_MODULE, module);
        fs::copy_file(SYNTHETIC_PROBE, m_folder / "ProbeCap");
        fs::permissions(m_folder / "ProbeCap", fs::perms::owner_all);
        Bind(module);
        m_agent->Init();
        // The module's own dispatcher, to tick its device monitor; its
        // messages up still go to the agent.
        auto outlet = m_library->Function<OutletRecord* (*)(OutletRecord*, OutletCallbackRecord*)>(
            "MsgOutlet");
        ASSERT_NE(outlet, nullptr);
        m_record.marker = kBindingMarker;
        m_callbacks.callback = DeviceAgent::RouteBack;
        outlet(&m_record, &m_callbacks);
        ASSERT_NE(m_record.dispatcher, nullptr);
    }
    std::vector<std::int32_t> StatusWords() const {
        const std::string bytes = testsupport::ReadBytes(m_folder / "QRDS.txt");
        std::vector<std::int32_t> words(bytes.size() / 4);
        std::memcpy(words.data(), bytes.data(), words.size() * 4);
        return words;
    }
    static std::size_t Traced(const std::string& line) {
        const auto traces = HostTexts(HUB_MSG_TRACE_TEXT);
        return static_cast<std::size_t>(std::count(traces.begin(), traces.end(), line));
    }

    OutletRecord m_record{};
    OutletCallbackRecord m_callbacks{};
};

TEST_F(FailingDeviceTest, AFailingDeviceRestartsNoOtherSource) {
    SendToObject(OID_DEVICE_AGENT, OBJ_MSG_DETECT_DEVICES, 0, 0);
    ASSERT_EQ(SendToObject(OID_DEVICE_AGENT, OBJ_MSG_GET_DEVICE_COUNT, 0, 0), 4);
    ChannelMapRecord map{};
    for (int d = 0; d < 4; ++d) map.Channel[d] = d, map.SizeIndex[d] = -1;
    SendToObject(OID_DEVICE_AGENT, OBJ_MSG_SET_CHANNEL_MAP, reinterpret_cast<MsgArg>(&map), 0);
    SendToObject(OID_DEVICE_AGENT, OBJ_MSG_START_ALL, 0, 0);
    // The probe counts as many devices as the module holds.
    const std::vector<std::int32_t> checked{4, 4, 1, -15, 1, 1};
    EXPECT_EQ(StatusWords(), checked);
    const std::size_t checksBefore = Traced("DSVideoCap::DoCheckDS()");

    // The failed device is stopped on one tick and checked again on each
    // further one; the hub serves any restart on its own next tick.
    for (int tick = 0; tick < 4; ++tick) {
        m_record.dispatcher(CV_MSG_MONITOR_TICK, 0, 0);
        SendToObject(OID_DEVICE_AGENT, OBJ_MSG_TIMER_TICK, 0, 0);
    }
    EXPECT_GE(Traced("DSVideoCap::DoCheckDS()"), checksBefore + 3);
    EXPECT_EQ(StatusWords(), checked);
    EXPECT_TRUE(m_sources.codes.empty());
    EXPECT_EQ(Traced("DeviceAgent::TestDS()"), 1u);  // the module was not started afresh
    for (std::int32_t d : {0, 2, 3})
        EXPECT_EQ(SendToObject(OID_DEVICE_AGENT, OBJ_MSG_IS_DEVICE_RUNNING, d, 0), 1) << d;
    EXPECT_EQ(SendToObject(OID_DEVICE_AGENT, OBJ_MSG_IS_DEVICE_RUNNING, 1, 0), 0);
}

}  // namespace
