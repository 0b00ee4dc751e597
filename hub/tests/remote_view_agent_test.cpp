/*
 * Drives the remote view agent against a test module and a ring set, and the settings agent that
 * holds remote camera records. Hub messages go in through OnMessage and come out as lines of a
 * journal file named by an environment variable. Frames travel the other way: the test calls the
 * agent's route-back callback as the module would, then fetches the frame from the installed
 * rings. The rings must be installed and the module bound before either path is used.
 */
#include "remote_view_agent.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame_ring_set.h"
#include "hub/frame_records.h"
#include "hub/messages.h"
#include "hub/remote_records.h"
#include "setting_agent.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"

namespace {

// The member order matters: journal is built from folder, and agent comes last so that it is
// destroyed before the rings and the folder.
struct Rig {
    testsupport::TempFolder folder;
    std::string journal = (folder.Path() / "journal.txt").string();
    FrameRingSet rings{FrameRingHooks{}};
    RemoteViewAgent agent;

    Rig() {
        // Set before Bind, so the path is there whether the module reads it on loading or at its
        // first message.
        setenv("MOVARA_TEST_JOURNAL", journal.c_str(), 1);
        InstallFrameRingSet(&rings);
        for (int channel = 0; channel < 4; ++channel) rings.SetFrameCap(channel, -1);
        std::string error;
        EXPECT_TRUE(agent.Bind(YW_MODULE, &error)) << error;
    }
    ~Rig() {
        // Runs before the members are destroyed, so the global pointer is cleared while the rings
        // still exist.
        InstallFrameRingSet(nullptr);
        unsetenv("MOVARA_TEST_JOURNAL");
    }
    std::string LastLine() const {
        const auto lines = testsupport::ReadLines(journal);
        return lines.empty() ? "" : lines.back();
    }
    // Goes through the callback the agent publishes in Info, with the frame's address carried as a
    // plain number. The caller keeps the frame and its data alive for the length of the call.
    MsgArg Deliver(MsgArg channel, const VideoFrame* frame) {
        return agent.Info().routeBack(YW_MSG_FRAME_HEADER, channel,
                                      reinterpret_cast<MsgArg>(frame));
    }
};

TEST(RemoteViewAgent, HubMessagesReachTheClientUnchanged) {
    Rig rig;
    const struct {
        std::int32_t hub;
        std::int32_t module;
    } rows[] = {
        {OBJ_MSG_SET_REMOTE_SERVER, YW_MSG_SET_SERVER},
        {OBJ_MSG_START_ALL, YW_MSG_START},
        {OBJ_MSG_LOGIN_REMOTE_SERVER, YW_MSG_LOGIN},
        {OBJ_MSG_GET_REMOTE_CHANNEL_INFO, YW_MSG_GET_CAM_INFO},
        {OBJ_MSG_GET_REMOTE_CHANNEL_COUNT, YW_MSG_GET_CHANNELS},
        {OBJ_MSG_STOP_ALL, YW_MSG_STOP},
    };
    // The 7 is the test module's answer handed back, and the negative second value shows that the
    // sign survives the way through.
    for (const auto& row : rows) {
        EXPECT_EQ(rig.agent.OnMessage(row.hub, 123456, -9), 7) << row.hub;
        EXPECT_EQ(rig.LastLine(), "YW " + std::to_string(row.module) + " 123456 -9");
    }
    // A message the agent does not list reaches no module.
    EXPECT_EQ(rig.agent.OnMessage(OBJ_MSG_SET_REMOTE_CAMERA_INFO, 1, 2), 0);
    // The last line is still the one from the stop row, which proves that the unlisted message
    // added nothing.
    EXPECT_EQ(rig.LastLine(), "YW " + std::to_string(YW_MSG_STOP) + " 123456 -9");
}

TEST(RemoteViewAgent, ReceivedFramesReachTheRingOfTheirChannel) {
    Rig rig;
    const struct {
        int channel;
        std::int32_t codec;
        std::uint8_t gop;
        std::size_t bytes;
    } cases[] = {{2, 2, 0, 300000}, {0, 2, 3, 17}, {3, 4, 0, 5000}};
    // Codec 4 is the odd one out: it sets jpegType, and its width of 704 arrives as it was sent,
    // while codec 2 frames of the same size show -2 in the ring's header.
    for (const auto& c : cases) {
        std::vector<std::uint8_t> data(c.bytes, static_cast<std::uint8_t>(c.channel + 1));
        VideoFrame frame{};
        frame.header.dataLength = static_cast<std::uint32_t>(c.bytes);
        frame.header.codec = c.codec;
        frame.header.width = 704;
        frame.header.height = 576;
        frame.header.gopIndex = c.gop;
        frame.header.keyFrame = c.gop == 0;
        frame.header.jpegType = c.codec == 4 ? 1 : 0;
        frame.data = data.data();
        // The display decodes it from the ring: the client is to make no picture.
        EXPECT_EQ(rig.Deliver(c.channel, &frame), kRemoteFrameTaken);
        // The fetch also takes the frame out of its ring; the check at the end relies on that when
        // it expects channels 0, 2 and 3 to be empty again.
        const FetchedFrame* got = rig.rings.FetchVideoFrame(c.channel);
        ASSERT_NE(got, nullptr) << c.channel;
        EXPECT_EQ(got->header.kind, kCompressedVideo);
        EXPECT_EQ(got->header.codec, c.codec);
        EXPECT_EQ(got->header.gopPosition, c.gop);
        EXPECT_EQ(got->header.width, c.codec == 4 ? 704 : -2);
        ASSERT_EQ(got->payloadLength, static_cast<std::int32_t>(c.bytes));
        EXPECT_EQ(std::memcmp(got->payload, data.data(), c.bytes), 0);
    }
    // Channels the hub does not have, and empty frames, are dropped.
    std::uint8_t byte = 1;
    VideoFrame frame{};
    frame.header.dataLength = 1;
    frame.data = &byte;
    // The hub has channels 0 to 3, so -1 and 4 lie just outside on either side.
    for (MsgArg channel : {-1, 4, 65535}) rig.Deliver(channel, &frame);
    rig.Deliver(1, nullptr);
    // The data pointer stays valid here, so the zero length alone must cause the drop.
    frame.header.dataLength = 0;
    rig.Deliver(1, &frame);
    for (int channel = 0; channel < 4; ++channel)
        EXPECT_EQ(rig.rings.FetchVideoFrame(channel), nullptr) << channel;
}

// The viewer's camera records are kept per channel for the camera titles.
TEST(RemoteViewAgent, TheSettingsAgentKeepsTheRemoteCameraRecords) {
    testsupport::TempFolder folder;
    SettingAgent settings(folder.Path(), folder / "user.ini");
    // A zero second value reads the kept record instead of storing one; the answer is its address,
    // or 0 when the channel has none.
    auto kept = [&](MsgArg channel) {
        return reinterpret_cast<const CameraInfoRecord*>(
            settings.OnMessage(OBJ_MSG_SET_REMOTE_CAMERA_INFO, channel, 0));
    };
    EXPECT_EQ(kept(1), nullptr);
    CameraInfoRecord yard{};
    std::strcpy(yard.Name, "Yard");
    yard.Brightness = 61;
    CameraInfoRecord unterminated{};
    // Fills the whole name and leaves no terminating zero, which a plain string copy would run
    // past.
    std::memset(unterminated.Name, 'x', sizeof unterminated.Name);
    EXPECT_EQ(
        settings.OnMessage(OBJ_MSG_SET_REMOTE_CAMERA_INFO, 1, reinterpret_cast<MsgArg>(&yard)), 1);
    EXPECT_EQ(settings.OnMessage(OBJ_MSG_SET_REMOTE_CAMERA_INFO, 3,
                                 reinterpret_cast<MsgArg>(&unterminated)),
              1);
    for (MsgArg channel : {-1, 4, 16})
        EXPECT_EQ(settings.OnMessage(OBJ_MSG_SET_REMOTE_CAMERA_INFO, channel,
                                     reinterpret_cast<MsgArg>(&yard)),
                  0)
            << channel;
    ASSERT_NE(kept(1), nullptr);
    EXPECT_STREQ(kept(1)->Name, "Yard");
    EXPECT_EQ(kept(1)->Brightness, 61);
    ASSERT_NE(kept(3), nullptr);
    // One character is given up for the terminator, so the kept name is one shorter than the
    // field.
    EXPECT_EQ(std::string(kept(3)->Name), std::string(sizeof unterminated.Name - 1, 'x'));
    EXPECT_EQ(kept(0), nullptr);
    EXPECT_EQ(kept(4), nullptr);
}

}  // namespace
