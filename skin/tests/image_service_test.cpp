/*
 * Checks the image service against a real bitmap from the test skin, and the event router against
 * a recording host callback. Images are registered under a control id and an index, and that same
 * pair later selects what is drawn or hit-tested. The list of reported problems and the host
 * record live outside the tested objects, so the tests that use them must empty or reset them.
 */
#include "image_service.h"

#include <gtest/gtest.h>

#include <QPainter>

#include "codes.h"
#include "event_router.h"
#include "hub/messages_skin.h"
#include "skin/control_ids.h"
#include "toolkit.h"

using namespace skin;

namespace {

// The key colour is filled in whether or not the mask is wanted; the drawing offset keeps its
// default unless a test sets it.
ImageRecord Record(const std::string& path, int srcX, int srcY, int w, int h, bool mask) {
    ImageRecord r;
    r.path = path;
    r.srcX = srcX;
    r.srcY = srcY;
    r.width = w;
    r.height = h;
    r.mask = mask;
    r.maskColour = Rgb{255, 0, 255};
    return r;
}

const std::string kSheet = std::string(TEST_SKIN_DIR) + "/test_sheet.bmp";

TEST(ImageService, OneReadPerFileAndMissingFilesReported) {
    SkinImageService images;
    // Drops problems reported earlier in the process, since the comparison below expects exactly
    // one message.
    TakeReportedProblems();
    ImageRecord a = Record(kSheet, 0, 0, 36, 36, true);
    ImageRecord b = Record(kSheet, 36, 0, 36, 36, false);
    EXPECT_TRUE(images.RegisterImage(BN_BUTTON0, 0, &a));
    EXPECT_TRUE(images.RegisterImage(BN_BUTTON1, 0, &b));
    EXPECT_EQ(images.FileReads(), 1);
    ImageRecord missing = Record(std::string(TEST_SKIN_DIR) + "/none.bmp", 0, 0, 4, 4, false);
    EXPECT_FALSE(images.RegisterImage(BN_BUTTON2, 0, &missing));
    EXPECT_FALSE(images.HasImage(BN_BUTTON2, 0));
    EXPECT_EQ(TakeReportedProblems(),
              std::vector<std::string>{"Can`nt open " + missing.path + " "});
    // After the cache is emptied the file is read again.
    images.Clear();
    EXPECT_FALSE(images.HasImage(BN_BUTTON0, 0));
    EXPECT_TRUE(images.RegisterImage(BN_BUTTON0, 0, &a));
    // The counter survives Clear, and the file that could not be opened added nothing: one read
    // before, one after.
    EXPECT_EQ(images.FileReads(), 2);
}

TEST(ImageService, DrawsWithTheKeyColourAndTestsPixels) {
    SkinImageService images;
    ImageRecord masked = Record(kSheet, 0, 0, 36, 36, true);
    masked.drawX = 2;
    masked.drawY = 3;
    ASSERT_TRUE(images.RegisterImage(BN_BUTTON0, 0, &masked));
    QImage target(50, 50, QImage::Format_RGB32);
    target.fill(qRgb(1, 2, 3));
    {
        QPainter painter(&target);
        images.Draw(painter, BN_BUTTON0, 0);
        images.Draw(painter, BN_BUTTON0, 7);  // no such image: nothing
    }
    // With the offset 2, 3 this is the image's pixel (0, 0); it keeps the fill colour because the
    // key colour is not painted. Target pixel (6, 9) is image pixel (4, 6).
    EXPECT_EQ(target.pixel(2, 3), qRgb(1, 2, 3));      // keyed corner
    EXPECT_EQ(target.pixel(6, 9), qRgb(96, 56, 144));  // the face
    // Hit tests count from the image's corner inside its picture.
    EXPECT_FALSE(images.IsOpaqueAt(BN_BUTTON0, 0, 0));
    EXPECT_TRUE(images.IsOpaqueAt(BN_BUTTON0, 10, 10));
    EXPECT_FALSE(images.IsOpaqueAt(BN_BUTTON0, 36, 10));  // outside the image
    // This picture starts at column 36 of the sheet, yet its hit tests still count from 0: (0, 0)
    // looks at sheet pixel (36, 0).
    ImageRecord second = Record(kSheet, 36, 0, 36, 36, true);
    ASSERT_TRUE(images.RegisterImage(CB_CHECK_BOX0, 0, &second));
    EXPECT_FALSE(images.IsOpaqueAt(CB_CHECK_BOX0, 0, 0));
    EXPECT_TRUE(images.IsOpaqueAt(CB_CHECK_BOX0, 5, 5));
    EXPECT_FALSE(images.IsOpaqueAt(PIC_FILE, 5, 5));
}

TEST(ImageService, GeneratedIdsNeverWrapOntoControls) {
    SkinImageService images;
    EXPECT_EQ(images.GenerateId(), kGeneratedIdFirst);
    std::int32_t last = 0;
    // GenerateId returns 0 once the ids are used up, which ends the loop. The last id handed out
    // must be 16777215, the largest 24-bit number, and its key must still differ from that of a
    // real control.
    for (std::int32_t id = images.GenerateId(); id != 0; id = images.GenerateId()) last = id;
    EXPECT_EQ(last, (1 << 24) - 1);
    EXPECT_NE(SkinImageService::ImageKey(last, 0), SkinImageService::ImageKey(BN_EXIT, 0));
    images.Clear();
    // Clear restarts the numbering, so an id generated before it can be handed out again.
    EXPECT_EQ(images.GenerateId(), kGeneratedIdFirst);
}

// The callback receives no context argument, so the calls are collected in a global that is
// cleared before each case.
std::vector<std::tuple<std::int32_t, MsgArg, MsgArg>> g_hostCalls;
MsgArg RecordHost(std::int32_t message, MsgArg p1, MsgArg p2) {
    g_hostCalls.emplace_back(message, p1, p2);
    return 0;
}

TEST(EventRouter, EventsAndHotKeysBecomeHostCalls) {
    OutletCallbackRecord host{};
    host.callback = RecordHost;
    SetHostRecord(&host);
    SkinEventRouter router;
    g_hostCalls.clear();
    // An empty list means the event must not reach the host, as with the minimise button, id 7000
    // and type 10. Value, track and selection events pass their value on, while click, hover and
    // edit focus replace it with 0: a click with value 9 arrives as 0. A click on the exit button
    // becomes its own message.
    const struct {
        SkinEvent event;
        std::vector<std::tuple<std::int32_t, MsgArg, MsgArg>> calls;
    } cases[] = {
        {{nullptr, SYS_BN_EXIT, kEventClick, 0}, {{SKIN_MSG_EXIT, 0, 0}}},
        {{nullptr, SYS_BN_MINISIZE, kEventClick, 0}, {}},
        {{nullptr, 7000, kEventClick, 0}, {}},
        {{nullptr, BN_BUTTON7, kEventClick, 9}, {{SKIN_MSG_CLICK, BN_BUTTON7, 0}}},
        {{nullptr, SD_SLIDER, kEventValueChanged, 42}, {{SKIN_MSG_VALUE_CHANGED, SD_SLIDER, 42}}},
        {{nullptr, SD_SLIDER, kEventTrackBegin, 1}, {{SKIN_MSG_TRACK_BEGIN, SD_SLIDER, 1}}},
        {{nullptr, SD_SLIDER, kEventTrackEnd, 2}, {{SKIN_MSG_TRACK_END, SD_SLIDER, 2}}},
        {{nullptr, BN_BUTTON1, kEventHover, 5}, {{SKIN_MSG_HOVER, BN_BUTTON1, 0}}},
        {{nullptr, CBB_COMBOBOX0, kEventComboSelect, 3},
         {{SKIN_MSG_COMBO_SELECT, CBB_COMBOBOX0, 3}}},
        {{nullptr, LB_LISTBOX0, kEventListSelect, 4}, {{SKIN_MSG_LIST_SELECT, LB_LISTBOX0, 4}}},
        {{nullptr, EB_EDITBOX0, kEventEditFocus, 4}, {{8, EB_EDITBOX0, 0}}},
        {{nullptr, 0, kEventWindowPos, 0}, {{SKIN_MSG_WINDOW_POS_CHANGED, 0, 0}}},
        {{nullptr, BN_BUTTON1, 10, 0}, {}},
    };
    for (const auto& c : cases) {
        g_hostCalls.clear();
        router.Deliver(c.event);
        EXPECT_EQ(g_hostCalls, c.calls) << c.event.controlId << " type " << c.event.type;
    }
    const struct {
        std::int32_t command;
        std::vector<std::tuple<std::int32_t, MsgArg, MsgArg>> calls;
    } hotKeys[] = {
        {kHotKeyCommandFirst, {{SKIN_MSG_HOTKEY, kHotKeyCommandFirst, 0}}},
        {kHotKeyCommandLast, {{SKIN_MSG_HOTKEY, kHotKeyCommandLast, 0}}},
        {SYS_BN_EXIT, {{SKIN_MSG_EXIT, 0, 0}}},
        {SYS_BN_MINISIZE, {}},
        {BN_BUTTON9, {{SKIN_MSG_CLICK, BN_BUTTON9, 0}}},
    };
    for (const auto& h : hotKeys) {
        g_hostCalls.clear();
        // Sent by object id rather than through router.Deliver, so the router must be alive and
        // reachable under kEventRouterId. Both ends of the command range arrive as hot-key
        // messages; the control ids act like clicks on those controls.
        SendToObject(kEventRouterId, kDeliverHotKey, h.command, 0);
        EXPECT_EQ(g_hostCalls, h.calls) << h.command;
    }
    // The record is a local variable, so its registration must not outlast this function.
    SetHostRecord(nullptr);
}

}  // namespace
