// The motion mask editor against the real effects module, bound by the hub in
// the recorder's mode: a rectangle dragged over the picture becomes the
// channel's mask, and the detector then sees motion inside it only.
#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>

#include "camera_hub.h"
#include "camera_page.h"
#include "hub_in_folder.h"
#include "motion_mask_dialog.h"

namespace settings {
namespace {

constexpr std::int32_t kRecorderMode = 2;
constexpr int kWidth = 320;
constexpr int kHeight = 240;

// A grey picture with a bright block over the pixels of `area`.
std::vector<std::uint8_t> PictureWithBlock(const QRect& area) {
    std::vector<std::uint8_t> pixels = GreyPicture(kWidth, kHeight, 60, 60);
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            pixels[(static_cast<std::size_t>(y) * kWidth + x) * 2] = 220;
    return pixels;
}

class MotionMaskOnEffects : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"HubRelay.so", "QB_Refine.so"})
            m_hub.Copy(std::filesystem::path(DIST_DIR) / name, name);
        setenv("XDG_CONFIG_HOME", (m_hub.Folder() / "config").c_str(), 1);
        m_hub.Start(kRecorderMode);
        m_context = std::make_unique<PanelContext>(
            [this](std::int32_t category, std::int32_t message, MsgArg p1, MsgArg p2) {
                return m_hub.Route(category, message, p1, p2);
            },
            Seams{}, m_hub.Folder(), m_hub.Folder() / "config" / "Movara.conf");
        ChannelSizeRequest size{0, kWidth, kHeight};
        m_hub.Route(OID_VIDEOEFFECT_AGENT, OBJ_MSG_SET_FRAME_SIZE, reinterpret_cast<MsgArg>(&size));
    }

    // Sends the picture until the detector evaluates it against the last
    // evaluated one.
    MsgArg Evaluate(std::vector<std::uint8_t> pixels) {
        for (int attempt = 0; attempt < 64; ++attempt) {
            MotionRequest request{0, pixels.data(), ++m_frameId, 50, kWidth, kHeight};
            const MsgArg result = m_hub.Route(OID_VIDEOEFFECT_AGENT, OBJ_MSG_DETECT_MOTION_ONLY,
                                              reinterpret_cast<MsgArg>(&request));
            if (result != -1) return result;
        }
        return -1;
    }

    HubInFolder m_hub{"motion-mask"};
    std::unique_ptr<PanelContext> m_context;
    std::int32_t m_frameId = 0;
};

TEST_F(MotionMaskOnEffects, ADraggedRectangleIsTheMaskTheDetectorUses) {
    MotionSettings stored{};
    stored.RegionMode = true;
    stored.Sensitivity = 50;
    {
        MotionMaskDialog dialog(*m_context, 0, NewCameraRecord(), stored, nullptr);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        auto* picture = dialog.findChild<PreviewPicture*>("ctl4055");
        ASSERT_NE(picture, nullptr);
        QTest::mousePress(picture, Qt::LeftButton, {}, QPoint(1, 1));
        QTest::mouseMove(picture, QPoint(150, 112));
        QTest::mouseRelease(picture, Qt::LeftButton, {}, QPoint(150, 112));
        dialog.accept();
        stored = dialog.Result();
    }
    // Cells of 8 x 8 pixels: (1, 1) to (150, 112) on the control is (1, 1) to
    // (160, 119) in the picture.
    const auto* mask = reinterpret_cast<const MotionGrid*>(
        m_hub.Route(OID_VIDEOEFFECT_AGENT, OBJ_MSG_GET_MOTION_MASK, 0));
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->Width, kWidth);
    for (int row = 0; row < MotionGrid::kRows; ++row)
        for (int column = 0; column < MotionGrid::kColumns; ++column)
            EXPECT_EQ(MotionCell(*mask, column, row),
                      column >= 1 && column < 20 && row >= 1 && row < 14)
                << column << "," << row;
    EXPECT_EQ(std::memcmp(stored.Block, mask->Cells, MotionSettings::kBlockCount), 0);

    const auto still = GreyPicture(kWidth, kHeight, 60, 60);
    Evaluate(still);
    EXPECT_EQ(Evaluate(PictureWithBlock(QRect(200, 150, 100, 80))), 0);
    Evaluate(still);
    EXPECT_EQ(Evaluate(PictureWithBlock(QRect(16, 16, 100, 80))), 1);
}

}  // namespace
}  // namespace settings
