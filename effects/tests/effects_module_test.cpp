// QB_Refine.so as the hub's effects agent sees it: bound through MsgOutlet,
// driven by numbered messages.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "hub/effects_records.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "platform/dynlib.h"
#include "yuy2_pictures.h"

namespace {

using effects_test::Picture;

// Messages carry their arguments as integers, so a record travels as its address and has to live
// until the call returns. The const only lets any record in: the module writes its answer into
// some of them, such as the size in a ReferenceFrameRequest.
MsgArg Arg(const void* record) {
    return reinterpret_cast<MsgArg>(record);
}

// Each test opens the library anew and talks to it only through the two function pointers taken
// from it. m_library is released with the fixture, after TearDown, so the dispatcher still points
// at loaded code when the exit message is sent.
class EffectsModule : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        m_library = platform::DynamicLibrary::Open(EFFECTS_LIBRARY, &error);
        ASSERT_TRUE(m_library) << error;
        m_outlet = m_library->Function<MsgOutletFn>("MsgOutlet");
        ASSERT_NE(m_outlet, nullptr);
    }
    void TearDown() override {
        // The dispatcher is null when SetUp failed, when a test never bound, or when a test has
        // already sent the exit message itself.
        if (m_dispatch) m_dispatch(QB_MSG_EXIT, 0, 0);
    }
    MsgFn Bind(std::uint32_t marker) {
        // Both records start zeroed, so a dispatcher the outlet does not fill in comes back as
        // null. That is how a refused marker shows, since the outlet returns the first record
        // either way.
        OutletRecord first{};
        first.marker = marker;
        OutletCallbackRecord second{};
        EXPECT_EQ(m_outlet(&first, &second), &first);
        return first.dispatcher;
    }
    void Start() {
        m_dispatch = Bind(kBindingMarker);
        ASSERT_NE(m_dispatch, nullptr);
        ASSERT_EQ(m_dispatch(QB_MSG_INIT, 0, 0), 0);
    }
    MsgArg Send(std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0) {
        return m_dispatch(message, p1, p2);
    }

    std::unique_ptr<platform::DynamicLibrary> m_library;
    MsgOutletFn m_outlet = nullptr;
    MsgFn m_dispatch = nullptr;
};

TEST_F(EffectsModule, BindsOnlyWithTheHubsMarkerAndServesNothingBeforeInit) {
    EXPECT_EQ(Bind(0), nullptr);
    EXPECT_EQ(Bind(kBindingMarker + 1), nullptr);
    m_dispatch = Bind(kBindingMarker);
    ASSERT_NE(m_dispatch, nullptr);
    Picture picture(64, 48, 255);
    MotionRequest motion{0, picture.Data(), 1, 100, 64, 48};
    EXPECT_EQ(Send(QB_MSG_DETECT_MOTION, Arg(&motion)), -1);
    // A null grid address is the answer both before init and after exit; between them the same
    // message gives a real one.
    EXPECT_EQ(Send(QB_MSG_GET_MOTION_MASK, 0), 0);
    ASSERT_EQ(Send(QB_MSG_INIT), 0);
    EXPECT_NE(Send(QB_MSG_GET_MOTION_MASK, 0), 0);
    ASSERT_EQ(Send(QB_MSG_EXIT), 0);
    EXPECT_EQ(Send(QB_MSG_GET_MOTION_MASK, 0), 0);
    // The exit message has been sent, so TearDown must not send it a second time.
    m_dispatch = nullptr;
}

TEST_F(EffectsModule, StartsWithSixteenChannelsMotionOnAndNoiseOff) {
    Start();
    // Channels 0 and 15 are the two ends of the range; 16, asked for below, is the first one
    // outside it and gets null.
    for (std::int32_t channel : {0, 15}) {
        const auto* mask =
            reinterpret_cast<const MotionGrid*>(Send(QB_MSG_GET_MOTION_MASK, channel));
        const auto* result =
            reinterpret_cast<const MotionGrid*>(Send(QB_MSG_GET_MOTION_RESULT, channel));
        ASSERT_NE(mask, nullptr);
        ASSERT_NE(result, nullptr);
        for (int row = 0; row < MotionGrid::kRows; ++row)
            for (int column = 0; column < MotionGrid::kColumns; ++column) {
                EXPECT_TRUE(MotionCell(*mask, column, row));
                EXPECT_FALSE(MotionCell(*result, column, row));
            }
        EXPECT_NE(Send(QB_MSG_GET_NOISE_FILTER_SLOT, channel), 0);
    }
    EXPECT_EQ(Send(QB_MSG_GET_MOTION_MASK, 16), 0);
    EXPECT_EQ(Send(QB_MSG_GET_NOISE_FILTER_SLOT, 16), 0);

    // Noise filtering is off: the picture is untouched.
    Picture picture(10, 10, 33);
    // No size is set first, because 10 x 10 is what a channel has from the start. The refused call
    // must not use up frame id 1: the same request is sent again below and has to count as the
    // first picture, which the slot then holds byte for byte.
    NoiseRequest noise{0, picture.Data(), 1, 10, 10};
    EXPECT_EQ(Send(QB_MSG_FILTER_NOISE, Arg(&noise)), -1);
    EXPECT_EQ(Send(QB_MSG_ENABLE_NOISE_FILTER, 1), 0);
    EXPECT_EQ(Send(QB_MSG_FILTER_NOISE, Arg(&noise)), 0);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(Send(QB_MSG_GET_NOISE_FILTER_SLOT, 0)),
                          picture.Data(), picture.bytes.size()),
              0);

    // Motion detection is on at 10 x 10 until switched off.
    MotionRequest motion{0, picture.Data(), 1, 100, 10, 10};
    EXPECT_EQ(Send(QB_MSG_DETECT_MOTION, Arg(&motion)), -1);  // the first picture
    EXPECT_EQ(Send(QB_MSG_ENABLE_MOTION_DETECT, 0), 0);
    // With id 1 as the reference, the ninth new picture, id 10, is the one a running detector
    // would test. The ids go on to 12 so that the switched-off detector is seen to pass that point
    // without an answer.
    for (std::int32_t id = 2; id <= 12; ++id) {
        motion.frameId = id;
        EXPECT_EQ(Send(QB_MSG_DETECT_MOTION, Arg(&motion)), -1) << id;
    }

    // Mirror and invert are not effects of this module.
    const Picture before = picture;
    DeinterlaceRequest whole{10, 10, picture.Data()};
    EXPECT_EQ(Send(QB_MSG_MIRROR_FRAME, Arg(&whole)), 0);
    EXPECT_EQ(Send(QB_MSG_INVERT_FRAME, Arg(&whole)), 0);
    // Both messages answer 0 although they do nothing, so only the bytes can show that the picture
    // was left alone.
    EXPECT_EQ(picture.bytes, before.bytes);
}

TEST_F(EffectsModule, DetectsFiltersAndDeinterlacesThroughItsMessages) {
    Start();
    ChannelSizeRequest size{3, 320, 240};
    EXPECT_EQ(Send(QB_MSG_SET_FRAME_SIZE, Arg(&size)), 0);
    Picture still(320, 240, 20), moved(320, 240, 20);
    for (int y = 100; y < 140; ++y)
        for (int x = 200; x < 240; ++x) moved.Luma(x, y) = 230;

    EXPECT_EQ(Send(QB_MSG_SET_MASK_MODE, 3, 1), 0);
    MotionRequest request{3, still.Data(), 0, 100, 320, 240};
    // Id 1 becomes the reference and ids 2 to 9 are merely counted, so the moved picture has to
    // arrive as id 10 to be compared.
    for (std::int32_t id = 1; id <= 9; ++id) {
        request.frameId = id;
        EXPECT_EQ(Send(QB_MSG_DETECT_MOTION, Arg(&request)), -1);
    }
    request.frameId = 10;
    request.pixels = moved.Data();
    EXPECT_EQ(Send(QB_MSG_DETECT_MOTION, Arg(&request)), 1);
    const auto* result = reinterpret_cast<const MotionGrid*>(Send(QB_MSG_GET_MOTION_RESULT, 3));
    // At 320 x 240 a cell is 8 x 8 pixels. Cell (26, 13) covers x 208 to 215 and y 104 to 111,
    // inside the moved square; cell (10, 13) starts at x 80, far to its left.
    EXPECT_TRUE(MotionCell(*result, 26, 13));
    EXPECT_FALSE(MotionCell(*result, 10, 13));
    EXPECT_EQ(result->Width, 320);
    EXPECT_EQ(result->Height, 240);

    // The reference is the moved picture now; a small buffer learns its size.
    std::vector<std::uint8_t> buffer(16);
    ReferenceFrameRequest reference{buffer.data(), 0, 0, buffer.size()};
    // The call fails but still fills in width and height, from which the caller works out the 320
    // * 240 * 2 = 153600 bytes it needs.
    EXPECT_EQ(Send(QB_MSG_GET_REFERENCE_FRAME, 3, Arg(&reference)), -1);
    EXPECT_EQ(reference.width, 320);
    EXPECT_EQ(reference.height, 240);
    buffer.resize(320 * 240 * 2);
    // The record is built again because resizing the vector can move its bytes, and the old record
    // still gives a size of 16.
    reference = {buffer.data(), 0, 0, buffer.size()};
    EXPECT_EQ(Send(QB_MSG_GET_REFERENCE_FRAME, 3, Arg(&reference)), 0);
    EXPECT_EQ(buffer, moved.bytes);

    // A combed picture loses its combs.
    Picture combed(24, 6, 50);
    for (int y = 1; y < 6; y += 2)
        for (int x = 0; x < 24; ++x) combed.Luma(x, y) = 200;
    DeinterlaceRequest whole{24, 6, combed.Data()};
    EXPECT_EQ(Send(QB_MSG_DEINTERLACE, Arg(&whole)), 0);
    // Rows 0 and 2 are both 50, so their difference is 0 and 200 lies outside the range; the row
    // takes (50 + 50 + 1) / 2 = 50.
    EXPECT_EQ(combed.Luma(5, 1), 50);
    EXPECT_EQ(combed.Luma(5, 3), 50);
    EXPECT_EQ(combed.Luma(5, 5), 200);  // the last odd row has no row below
}

}  // namespace
