// The camera picture dialog, the filter dialog and the motion mask editor:
// what they send the devices and the effects module, how they start and stop
// the preview, and the mask arithmetic of the editor.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSlider>
#include <algorithm>

#include "camera_hub.h"
#include "camera_page.h"
#include "camera_picture_dialog.h"
#include "filter_dialog.h"
#include "hub/interface_values.h"
#include "motion_mask_dialog.h"

namespace settings {
namespace {

// Counts through MotionCell over the 40 x 30 cells, so bits in the bytes after the last cell, 150
// and up, do not add to the number.
int SetCells(const MotionGrid& grid) {
    int count = 0;
    for (int row = 0; row < MotionGrid::kRows; ++row)
        for (int column = 0; column < MotionGrid::kColumns; ++column)
            count += MotionCell(grid, column, row) ? 1 : 0;
    return count;
}

// All cells start clear. The size matters even in an empty grid, because a drag is converted from
// control to picture coordinates by it.
MotionGrid Grid(std::int32_t width, std::int32_t height) {
    MotionGrid grid{};
    grid.Width = width;
    grid.Height = height;
    return grid;
}

// A cell's bit number is row * 40 + column. Column 3 of row 2 gives 83, which is byte 10, bit 3;
// the last cell, (39, 29), gives 1199, which is byte 149, bit 7.
TEST(MotionMask, CellsAreBitsLowestFirst) {
    const struct {
        int column, row, byte, bit;
    } cases[] = {{0, 0, 0, 0}, {7, 0, 0, 7},  {8, 0, 1, 0},
                 {0, 1, 5, 0}, {3, 2, 10, 3}, {39, 29, 149, 7}};
    for (const auto& test : cases) {
        MotionGrid grid = Grid(320, 240);
        SetMotionCell(grid, test.column, test.row);
        // All bytes are compared, not just the expected one, so a stray bit set elsewhere fails
        // too.
        for (int byte = 0; byte < MotionGrid::kCellBytes; ++byte)
            EXPECT_EQ(grid.Cells[byte], byte == test.byte ? 1 << test.bit : 0)
                << test.column << "," << test.row;
    }
}

// The expected values fit a control of 300 x 225: x = 75 in a picture 704 wide becomes 75 * 704 /
// 300 = 176. Cell sizes are rounded down, 704 / 40 to 17 and 576 / 30 to 19.
TEST(MotionMask, DragMarksTheCellsWhollyInsideIt) {
    const struct {
        int width, height;
        QPoint start, end;
        int firstColumn, lastColumn, firstRow, lastRow;  // none when first > last
    } cases[] = {
        // 8 x 8 cells; (30, 30) on the control is (32, 32) in the picture.
        {320, 240, {0, 0}, {30, 30}, 0, 3, 0, 3},
        // 17 x 19 cells: (176, 192) to (352, 384) in the picture.
        {704, 576, {75, 75}, {150, 150}, 11, 19, 11, 19},
        {704, 576, {150, 150}, {75, 75}, 1, 0, 1, 0},
        {320, 240, {10, 10}, {12, 40}, 1, 0, 1, 0},
    };
    // In the second case column 10 starts at 170, before 176, so 11 is the first; column 19 ends
    // at 340 and column 20 would end at 357, past 352. A drag that runs backwards marks nothing,
    // nor does one narrower than a cell, such as x from 10 to 12. A cell that ends exactly on the
    // drag's edge counts: four cells of 8 fill 0 to 32.
    for (const auto& test : cases) {
        MotionGrid grid = Grid(test.width, test.height);
        AddDraggedCells(grid, test.start, test.end);
        int expected = 0;
        for (int row = 0; row < MotionGrid::kRows; ++row)
            for (int column = 0; column < MotionGrid::kColumns; ++column) {
                // With first greater than last no cell satisfies this, so those cases expect an
                // empty grid.
                const bool inside = column >= test.firstColumn && column <= test.lastColumn &&
                                    row >= test.firstRow && row <= test.lastRow;
                expected += inside ? 1 : 0;
                EXPECT_EQ(MotionCell(grid, column, row), inside)
                    << test.width << " " << column << "," << row;
            }
        EXPECT_EQ(SetCells(grid), expected);
    }
}

// One grid goes through two drags, so what the first leaves behind is the starting point of the
// second.
TEST(MotionMask, DragClearsTheSecondGridButKeepsTheSizeAndAddsOnly) {
    MotionGrid grid = Grid(704, 576);
    // A non-zero fill makes the clearing visible; a fresh grid would already hold zeros here.
    std::fill(std::begin(grid.Unused), std::end(grid.Unused), 0xAA);
    // This cell lies far outside both drags, so it stays set only if a drag leaves earlier marks
    // alone.
    SetMotionCell(grid, 39, 29);
    AddDraggedCells(grid, {0, 0}, {30, 30});
    EXPECT_TRUE(std::all_of(std::begin(grid.Unused), std::end(grid.Unused),
                            [](std::uint8_t byte) { return byte == 0; }));
    EXPECT_EQ(grid.Width, 704);
    EXPECT_EQ(grid.Height, 576);
    EXPECT_TRUE(MotionCell(grid, 39, 29));
    // The second drag covers other cells, so the count must grow; a drag that replaced the marks
    // could not be told from one that adds without this number.
    const int first = SetCells(grid);
    AddDraggedCells(grid, {100, 100}, {130, 130});
    EXPECT_GT(SetCells(grid), first);
}

// The block starts with three cells set: two bits in 0x81 and one in 0x40. The grid's cell array
// is longer than the 150 bytes that hold cells, and the two bytes after them must stay zero
// through loading and inverting.
TEST(MotionMask, InvertCleanAndTheSettingsBlock) {
    MotionSettings settings{};
    settings.Block[0] = 0x81;
    settings.Block[149] = 0x40;
    MotionGrid grid = Grid(320, 240);
    // Filled beforehand to show that loading clears the bytes past the last cell, which the
    // settings block does not describe.
    grid.Cells[150] = 0xFF;
    grid.Cells[151] = 0xFF;
    LoadMask(grid, settings);
    EXPECT_EQ(grid.Cells[150], 0);
    EXPECT_EQ(grid.Cells[151], 0);
    // Kept for the byte-by-byte comparison after two inversions, which covers the size and the
    // unused bytes as well as the cells.
    const MotionGrid loaded = grid;

    InvertMask(grid);
    // Inverting sets the other 1197 of the 1200 cells. Were the spare bytes inverted too, the byte
    // 150 checked next would become 0xFF.
    EXPECT_EQ(SetCells(grid), 1200 - 3);
    EXPECT_EQ(grid.Cells[150], 0);
    InvertMask(grid);
    EXPECT_EQ(std::memcmp(&grid, &loaded, sizeof grid), 0);

    // Cleaning clears the cells but keeps the picture size, which later drags need.
    CleanMask(grid);
    SaveMask(settings, grid);
    EXPECT_TRUE(std::all_of(std::begin(settings.Block), std::end(settings.Block),
                            [](std::uint8_t byte) { return byte == 0; }));
    EXPECT_EQ(grid.Width, 320);
}

// From 10 to 100 the row is the value divided by 10, rounded down, less one: 55 gives row 4. The
// values outside that range, 5 and 150 among them, fall back to row 6, which stands for 70.
TEST(MotionMask, SensitivityRows) {
    const struct {
        std::int32_t stored;
        int row;
    } cases[] = {{30, 2}, {10, 0}, {100, 9}, {55, 4}, {5, 6}, {0, 6}, {-20, 6}, {150, 6}};
    for (const auto& test : cases) EXPECT_EQ(SensitivityRow(test.stored), test.row) << test.stored;
    EXPECT_EQ(RowSensitivity(6), 70);
}

// The whole picture is compared pixel by pixel, so paint outside the two marked cells fails as
// much as a missing dot.
TEST(MotionMask, CellsAreDrawnAsTheDotPattern) {
    QImage image(160, 120, QImage::Format_RGB32);
    image.fill(Qt::black);
    MotionGrid grid = Grid(160, 120);
    SetMotionCell(grid, 0, 0);
    SetMotionCell(grid, 21, 13);
    DrawMaskCells(image, grid, QColor(0, 255, 0));
    const QRect cells[] = {MaskCellArea(image.rect(), 0, 0), MaskCellArea(image.rect(), 21, 13)};
    int dots = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const bool inCell = cells[0].contains(x, y) || cells[1].contains(x, y);
            // The dots are counted from the picture's corner, not from the cell's: in the cell
            // that starts at (84, 52) they are (84, 52) and (86, 54).
            const bool dot = inCell && ((y % 4 == 0 && x % 4 == 0) || (y % 4 == 2 && x % 4 == 2));
            EXPECT_EQ(image.pixel(x, y), dot ? qRgb(0, 255, 0) : qRgb(0, 0, 0)) << x << "," << y;
            dots += dot ? 1 : 0;
        }
    // Were both areas empty, an untouched black picture would pass the loop; this rules that out.
    EXPECT_GT(dots, 0);
    // Cells of a 160 x 120 picture are 4 x 4 pixels, each edge moved by 0.7.
    EXPECT_EQ(cells[1], QRect(QPoint(84, 52), QPoint(87, 55)));
}

// Each pixel takes two bytes, luma first and then U or V, so the lumas are the bytes at even
// offsets.
std::vector<int> Lumas(const PreviewFrame& frame) {
    std::vector<int> lumas;
    for (std::size_t i = 0; i < frame.pixels.size(); i += 2) lumas.push_back(frame.pixels[i]);
    return lumas;
}

// Two neighbouring pixels share one U and one V, with U always on the left. Mirroring therefore
// has to reverse the lumas but keep U before V within a pair.
TEST(PreviewFrames, MirrorAndFlipMovePixelsNotColours) {
    // Three rows of six pixels, lumas 10 upwards; U and V mark each pair.
    std::vector<std::uint8_t> pixels;
    // Pixel 4 gets luma 14 and U 104, pixel 5 luma 15 and V 205, so the origin of any byte can be
    // read from its value.
    for (int pixel = 0; pixel < 18; ++pixel) {
        pixels.push_back(static_cast<std::uint8_t>(10 + pixel));
        pixels.push_back(static_cast<std::uint8_t>(pixel % 2 == 0 ? 100 + pixel : 200 + pixel));
    }
    PreviewFrame frame;
    ASSERT_TRUE(CopyPreviewFrame(pixels.data(), 6, 3, frame));
    MirrorRows(frame);
    EXPECT_EQ(Lumas(frame), (std::vector<int>{15, 14, 13, 12, 11, 10, 21, 20, 19, 18, 17, 16, 27,
                                              26, 25, 24, 23, 22}));
    // Reversing whole pixels would put 205 here, a V where a U belongs, and the colours would be
    // exchanged.
    EXPECT_EQ(frame.pixels[1], 104);  // the U of the last pair, now first
    EXPECT_EQ(frame.pixels[3], 205);
    // The flip works on the frame already mirrored, so the rows change places while each still
    // runs backwards.
    FlipRows(frame);
    EXPECT_EQ(Lumas(frame), (std::vector<int>{27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15,
                                              14, 13, 12, 11, 10}));
}

// The limit holds for each side by itself: 4999 passes and 5000 does not, however small the other
// side is. A side of zero is refused as well.
TEST(PreviewFrames, PicturesOf5000PixelsASideAreSkipped) {
    const struct {
        int width, height;
        bool copied;
    } cases[] = {{4999, 2, true},  {2, 4999, true}, {5000, 2, false},
                 {2, 5000, false}, {0, 10, false},  {10, 0, false}};
    for (const auto& test : cases) {
        const std::vector<std::uint8_t> pixels(static_cast<std::size_t>(test.width) * test.height *
                                               2);
        // A new frame for each case, so that a refused picture can be seen to leave it empty.
        PreviewFrame frame;
        EXPECT_EQ(CopyPreviewFrame(pixels.data(), test.width, test.height, frame), test.copied)
            << test.width << "x" << test.height;
        // Rows of an odd width hold its even part, as the converter reads them.
        const std::size_t rows = static_cast<std::size_t>(test.width & ~1) * 2 * test.height;
        // For 4999 x 2 that is 4998 * 2 * 2 = 19992 bytes, less than the source buffer holds.
        EXPECT_EQ(frame.pixels.size(), test.copied ? rows : 0u);
    }
}

// Runs the dialogs against a CameraHub, which answers their requests from the tables a test fills
// and records what was sent.
class CameraDialogs : public ::testing::Test {
protected:
    // Declared before the context, which is built from this hub and must not outlive it.
    CameraHub hub;
    PanelContext context{hub.Call(), hub.base.Fakes(), {}, {}};

    // The tests call the dialogs' Tick themselves, so frames advance by a known number of steps
    // without an event loop.
    void Ticks(int count, const std::function<void()>& tick) {
        for (int i = 0; i < count; ++i) tick();
    }
    // Fills the answer for one device of one category. The names of the standards are written even
    // without a decoder, with a count of 0, so a dialog has to go by the decoder flag or the count
    // and not by the names. The reference stays usable for further changes.
    CameraInfoRecord& Info(std::int32_t category, std::int32_t device, bool decoder) {
        CameraInfoRecord& info = hub.info[{category, device}];
        info.SizeCount = 2;
        info.Sizes[0] = {640, 480};
        info.Sizes[1] = {2592, 1944};
        info.HasAnalogDecoder = decoder ? 1 : 0;
        info.StandardCount = decoder ? 3 : 0;
        CopyText(info.StandardNames[0], "NTSC_M");
        CopyText(info.StandardNames[1], "PAL_B");
        CopyText(info.StandardNames[2], "SECAM_B");
        return info;
    }
};

// The four levels differ from each other, so a mix-up between them shows. Sel 1 is the second
// size, 2592 x 1944; SelVS 7 lies outside the three standards that Info provides.
CameraPicture Given() {
    CameraPicture given;
    given.Index = 2;
    given.Brightness = 40;
    given.Contrast = 41;
    given.Saturation = 42;
    given.Hue = 43;
    given.Sel = 1;
    given.SelVS = 7;
    return given;
}

TEST_F(CameraDialogs, PictureWithoutDecoderHasNoStandard) {
    Info(OID_DEVICE_AGENT, 2, false);
    CameraPictureDialog dialog(context, false, Given(), nullptr);
    EXPECT_FALSE(dialog.findChild<QComboBox*>("ctl4042")->isEnabled());
    EXPECT_FALSE(dialog.findChild<QCheckBox*>("ctl4124")->isEnabled());
    EXPECT_EQ(dialog.findChild<QComboBox*>("ctl4037")->currentText(), "2592 x 1944");
    dialog.accept();
    // The 7 that was given is not kept: without a decoder the result says -1, while the chosen
    // size stays as it was.
    EXPECT_EQ(dialog.Result().SelVS, -1);
    EXPECT_EQ(dialog.Result().Sel, 1);
    EXPECT_TRUE(hub.Sent(OBJ_MSG_SET_VIDEO_STANDARD).empty());
    // The request names the device by its index, 2; at() throws, and so fails the test, when
    // nothing was sent.
    EXPECT_EQ(hub.Sent(OBJ_MSG_APPLY_PROC_AMP).at(0).p1, 2);
}

// The given standard 7 has no row in a list of three, so row 0 is shown. The true passed to the
// dialog goes with the card device category, as the requests below confirm.
TEST_F(CameraDialogs, PictureWithDecoderStartsOnTheFirstStandardForOneOutsideTheList) {
    Info(OID_CARDDEVICE_AGENT, 2, true);
    CameraPicture given = Given();
    given.Audio_Enable = true;
    CameraPictureDialog dialog(context, true, given, nullptr);
    auto* standards = dialog.findChild<QComboBox*>("ctl4042");
    EXPECT_TRUE(standards->isEnabled());
    EXPECT_EQ(standards->currentText(), "NTSC_M");
    EXPECT_TRUE(dialog.findChild<QCheckBox*>("ctl4124")->isChecked());
    standards->setCurrentIndex(2);
    // Exactly one request: falling back to the first standard while opening sent none, the user's
    // choice did.
    const auto sent = hub.Sent(OBJ_MSG_SET_VIDEO_STANDARD);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].category, OID_CARDDEVICE_AGENT);
    EXPECT_EQ(sent[0].p2, 2);
    // This button puts in fixed values, among them saturation 60, hue 40 and standard 1, and sends
    // them to the device at once. OK then stores them in place of the given 42 and 43.
    dialog.findChild<QPushButton*>("ctl4079")->click();
    EXPECT_EQ(dialog.findChild<QSlider*>("ctl4040")->value(), 60);
    EXPECT_EQ(hub.Sent(OBJ_MSG_SET_SATURATION).back().p2, 60);
    EXPECT_EQ(hub.Sent(OBJ_MSG_SET_VIDEO_STANDARD).back().p2, 1);
    dialog.accept();
    EXPECT_EQ(dialog.Result().SelVS, 1);
    EXPECT_EQ(dialog.Result().Hue, 40);
}

// Moving a slider changes the device immediately, so Cancel has to send the given values again and
// not merely drop the edits.
TEST_F(CameraDialogs, PictureCancelPutsTheGivenValuesBack) {
    Info(OID_DEVICE_AGENT, 2, true);
    CameraPicture given = Given();
    given.SelVS = 1;
    CameraPictureDialog dialog(context, false, given, nullptr);
    dialog.findChild<QSlider*>("ctl4038")->setValue(70);
    dialog.reject();
    std::vector<MsgArg> brightness;
    for (const Request& request : hub.Sent(OBJ_MSG_SET_BRIGHTNESS)) {
        EXPECT_EQ(request.category, OID_DEVICE_AGENT);
        EXPECT_EQ(request.p1, 2);
        brightness.push_back(request.p2);
    }
    // Two requests in all, the move and its undoing, so opening the dialog sends no brightness.
    EXPECT_EQ(brightness, (std::vector<MsgArg>{70, 40}));
    // Hue was never moved, yet Cancel sends it as well: the whole given picture goes back.
    EXPECT_EQ(hub.Sent(OBJ_MSG_SET_HUE).back().p2, 43);
    EXPECT_EQ(hub.Sent(OBJ_MSG_SET_VIDEO_STANDARD).back().p2, 1);
    EXPECT_EQ(dialog.Result().Brightness, 40);
}

// A device that runs for a channel is shown from the display and left
// running; another one is started for the preview and stopped on close.
TEST_F(CameraDialogs, PicturePreviewStartsOnlyADeviceThatIsNotRunning) {
    Info(OID_DEVICE_AGENT, 2, false);
    hub.running.insert({OID_DEVICE_AGENT, 2});
    // The device's index is 2 but it feeds channel 3, and the display's pictures are kept by
    // channel.
    hub.mappedChannel[{OID_DEVICE_AGENT, 2}] = 3;
    hub.displayPictures[3] = hub.DisplayPicture(GreyPicture(2592, 1944, 235, 16), 2592, 1944);
    {
        CameraPictureDialog dialog(context, false, Given(), nullptr);
        dialog.show();
        Ticks(3, [&] { dialog.Tick(); });
        dialog.reject();
    }
    EXPECT_TRUE(hub.Sent(OBJ_MSG_START_DEVICE_POLL).empty());
    EXPECT_TRUE(hub.Sent(OBJ_MSG_STOP_DEVICE).empty());
    // The frame is asked for by the mapped channel 3, not by the device's index 2.
    EXPECT_EQ(hub.Sent(OBJ_MSG_GET_FRAME_BUFFER).at(0).p1, 3);

    // From here the device counts as stopped, so its picture has to come from the device itself
    // after a start.
    hub.running.clear();
    hub.SetDevicePicture(OID_DEVICE_AGENT, 2, 2592, 1944, 200);
    {
        CameraPictureDialog dialog(context, false, Given(), nullptr);
        dialog.show();
        Ticks(3, [&] { dialog.Tick(); });
        EXPECT_EQ(hub.started, (std::set<std::int32_t>{2}));
        EXPECT_EQ(dialog.findChild<PreviewPicture*>("ctl4055")->Image().size(), QSize(2592, 1944));
    }
    // This dialog was neither accepted nor rejected: its destruction alone has to stop the device.
    EXPECT_TRUE(hub.started.empty());
    // The hub's record covers both halves of the test, so this also shows again that the first
    // dialog stopped nothing.
    EXPECT_EQ(hub.Sent(OBJ_MSG_STOP_DEVICE).size(), 1u);
}

TEST_F(CameraDialogs, FilterInvertShowsAtOnceAndCancelKeepsTheFlags) {
    // Device 0 is marked as running, so the dialog takes the picture of its channel 1 from the
    // display and starts nothing.
    hub.running.insert({OID_DEVICE_AGENT, 0});
    hub.displayPictures[1] = hub.DisplayPicture(GreyPicture(64, 48, 16, 235), 64, 48);
    SourceRecord source = NewCameraRecord();
    FilterDialog dialog(context, 1, source, FilterFlags{false, false, false}, nullptr);
    dialog.show();
    Ticks(2, [&] { dialog.Tick(); });
    EXPECT_EQ(dialog.Picture().pixel(0, 0), qRgb(255, 255, 255));
    // No Tick follows before the picture is checked, so the dialog must redraw the frame it
    // already holds.
    dialog.findChild<QCheckBox*>("ctl4068")->setChecked(true);
    EXPECT_EQ(dialog.Picture().pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(dialog.Picture().pixel(0, 47), qRgb(255, 255, 255));
    dialog.reject();
    EXPECT_FALSE(dialog.Result().Invert);
    EXPECT_TRUE(hub.Sent(OBJ_MSG_START_DEVICE_POLL).empty());
}

// The display's picture already has the stored flag applied. With the box ticked and the flag
// stored, mirroring once more would turn the preview back the wrong way.
TEST_F(CameraDialogs, FilterMirrorsThePreviewUnlessTheStoredFlagDoesAlready) {
    // The left half bright, the right half dark.
    std::vector<std::uint8_t> pixels = GreyPicture(64, 48, 16, 16);
    // Writes the luma bytes alone, at twice the pixel number, and leaves the colour bytes between
    // them as they are.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 32; ++x) pixels[(static_cast<std::size_t>(y) * 64 + x) * 2] = 235;
    hub.running.insert({OID_DEVICE_AGENT, 0});
    hub.displayPictures[0] = hub.DisplayPicture(pixels, 64, 48);
    const SourceRecord source = NewCameraRecord();
    for (const bool stored : {false, true}) {
        FilterDialog dialog(context, 0, source, FilterFlags{stored, false, false}, nullptr);
        dialog.show();
        dialog.findChild<QCheckBox*>("ctl4120")->setChecked(true);
        Ticks(2, [&] { dialog.Tick(); });
        const bool mirrored = dialog.Picture().pixel(0, 10) == qRgb(0, 0, 0);
        EXPECT_EQ(mirrored, !stored);
        // Looking at the right edge too keeps a picture that is black all over from passing as
        // mirrored.
        EXPECT_EQ(dialog.Picture().pixel(63, 10) == qRgb(255, 255, 255), !stored);
    }
    // The dialog mirrors its own copy; no request goes out for it.
    EXPECT_TRUE(hub.Sent(OBJ_MSG_MIRROR_FRAME).empty());
}

// All three flags are turned round from what was given, so a box that is not read on OK shows up
// in the result.
TEST_F(CameraDialogs, FilterOkStoresTheBoxesAndDenoisesInThePreviewSlot) {
    const SourceRecord source = NewCameraRecord();
    hub.SetDevicePicture(OID_DEVICE_AGENT, 0, 2592, 1944, 120);
    {
        FilterDialog dialog(context, 2, source, FilterFlags{true, true, false}, nullptr);
        dialog.show();
        dialog.findChild<QCheckBox*>("ctl4120")->setChecked(false);
        dialog.findChild<QCheckBox*>("ctl4068")->setChecked(false);
        dialog.findChild<QCheckBox*>("ctl4122")->setChecked(true);
        Ticks(3, [&] { dialog.Tick(); });
        EXPECT_EQ(dialog.Picture().size(), QSize(2592, 1944));
        dialog.accept();
        EXPECT_FALSE(dialog.Result().Mirror);
        EXPECT_FALSE(dialog.Result().Invert);
        EXPECT_TRUE(dialog.Result().DeNoise);
    }
    // The loop below would pass on an empty list, so at least one size request is demanded first.
    ASSERT_FALSE(hub.frameSizes.empty());
    for (const ChannelSizeRequest& size : hub.frameSizes) {
        // The dialog belongs to channel 2, but its noise filter works in slot 4, apart from the
        // channel's own.
        EXPECT_EQ(size.channel, 4);
        EXPECT_EQ(size.width, 2592);
        EXPECT_EQ(size.height, 1944);
    }
    // As many noise requests as size requests, all for slot 4: the size is announced for each
    // filtered frame.
    EXPECT_EQ(hub.noiseChannels, std::vector<std::int32_t>(hub.frameSizes.size(), 4));
    // OK and the destruction that follows it send one stop between them, not two.
    EXPECT_EQ(hub.Sent(OBJ_MSG_STOP_DEVICE).size(), 1u);
}

// An IP camera has no local device to poll. Its preview is selected and reconnected by channel,
// here 3, and ended once although the dialog is first rejected and then destroyed.
TEST_F(CameraDialogs, IpCameraPreviewIsReconnectedAndEnded) {
    hub.previewPicture = hub.DisplayPicture(GreyPicture(2592, 1944, 90, 90), 2592, 1944);
    const SourceRecord source = [] {
        SourceRecord ip = NewCameraRecord();
        ip.Type = SOURCE_IP_CAMERA;
        return ip;
    }();
    {
        FilterDialog dialog(context, 3, source, FilterFlags{}, nullptr);
        dialog.show();
        Ticks(2, [&] { dialog.Tick(); });
        EXPECT_EQ(dialog.Picture().size(), QSize(2592, 1944));
        dialog.reject();
    }
    EXPECT_EQ(hub.Sent(OBJ_MSG_SELECT_PREVIEW_CHANNEL).at(0).p1, 3);
    EXPECT_EQ(hub.Sent(OBJ_MSG_RECONNECT_SOURCE).at(0).p1, 3);
    EXPECT_EQ(hub.Sent(OBJ_MSG_END_RECONNECT).size(), 1u);
    EXPECT_TRUE(hub.Sent(OBJ_MSG_START_DEVICE_POLL).empty());
}

// A width of 5000 is the first one refused, so after three ticks there is still no picture, not a
// cut or scaled one.
TEST_F(CameraDialogs, OversizedPicturesAreSkipped) {
    hub.SetDevicePicture(OID_DEVICE_AGENT, 0, 5000, 8, 120);
    FilterDialog dialog(context, 0, NewCameraRecord(), FilterFlags{}, nullptr);
    dialog.show();
    Ticks(3, [&] { dialog.Tick(); });
    EXPECT_TRUE(dialog.Picture().isNull());
}

// The editor works directly on the mask that the hub holds for channel 1, and hands the edits back
// through its result on OK.
TEST_F(CameraDialogs, MotionEditorLoadsTheMaskAndStoresItsEdits) {
    MotionSettings stored{};
    stored.RegionMode = false;
    // Below the range of 10 to 100, so the box shows 70, and OK stores 70 even though nobody
    // touched it.
    stored.Sensitivity = 5;
    stored.Block[3] = 0x10;
    hub.masks[1].Cells[150] = 0xFF;
    hub.motionAnswer = 1;
    hub.running.insert({OID_DEVICE_AGENT, 0});
    hub.displayPictures[1] = hub.DisplayPicture(GreyPicture(2592, 1944, 100, 100), 2592, 1944);
    MotionMaskDialog dialog(context, 1, NewCameraRecord(), stored, nullptr);
    // The mask is loaded during construction, before the dialog is shown, and the stale byte 150
    // is cleared with it.
    EXPECT_EQ(hub.masks[1].Cells[3], 0x10);
    EXPECT_EQ(hub.masks[1].Cells[150], 0);
    EXPECT_EQ(dialog.findChild<QComboBox*>("ctl4112")->currentText(), "70");
    dialog.show();
    dialog.findChild<QCheckBox*>("ctl4066")->setChecked(true);
    EXPECT_EQ(hub.Sent(OBJ_MSG_SET_MASK_MODE).back().p2, 1);
    Ticks(3, [&] { dialog.Tick(); });
    const auto detect = hub.Sent(OBJ_MSG_DETECT_MOTION_ONLY);
    // Three ticks lead to two detections, so one tick passes without any. Each detection has its
    // size request.
    ASSERT_EQ(detect.size(), 2u);
    ASSERT_EQ(hub.frameSizes.size(), 2u);
    // Detection uses the channel's own slot, 1, unlike the filter dialog's preview.
    EXPECT_EQ(hub.frameSizes[1].channel, 1);
    EXPECT_EQ(hub.frameSizes[1].width, 2592);
    EXPECT_EQ(dialog.findChild<PreviewPicture*>("ctl4055")->Image().size(), QSize(2592, 1944));
    // Inverts the mask: byte 3 goes from 0x10 to 0xEF, and the empty byte 0 to 0xFF.
    dialog.findChild<QPushButton*>("ctl4068")->click();
    dialog.accept();
    EXPECT_EQ(dialog.Result().Sensitivity, 70);
    EXPECT_TRUE(dialog.Result().RegionMode);
    EXPECT_EQ(dialog.Result().Block[3], 0xEF);
    EXPECT_EQ(dialog.Result().Block[0], 0xFF);
}

// The installation's motion icon over the editor's picture: at the top left
// while the detector reports motion (in either region mode), gone when it
// reports none; its colour-key pixels show the picture.
TEST_F(CameraDialogs, MotionEditorShowsTheInstalledMotionIconWhileMotionIsSeen) {
    const QImage icon(QString(DIST_DIR "/skins/motion_icon.bmp"));
    // A file that cannot be read gives an empty image, which would leave the comparisons below
    // with no pixels; the test ends here instead.
    ASSERT_EQ(icon.size(), QSize(14, 19));
    // The fixture's context has an empty folder, so this test builds one that points at the
    // installation with the icon.
    const PanelContext installed{hub.Call(), hub.base.Fakes(), DIST_DIR, {}};
    hub.running.insert({OID_DEVICE_AGENT, 0});
    // An even grey, so that one pixel can serve as the reference for the whole picture.
    hub.displayPictures[1] = hub.DisplayPicture(GreyPicture(320, 240, 90, 90), 320, 240);
    MotionMaskDialog dialog(installed, 1, NewCameraRecord(), MotionSettings{}, nullptr);
    dialog.show();
    auto* picture = dialog.findChild<PreviewPicture*>("ctl4055");
    ASSERT_NE(picture, nullptr);

    // Of the icon's figure pixels, how many the picture shows; and whether
    // every other pixel of the corner shows the grey picture.
    struct Corner {
        int figure = 0, shown = 0;
        bool restIsPicture = true;
    };
    const auto corner = [&] {
        Corner seen;
        const QImage image = picture->Image();
        // Taken well outside the 14 x 19 corner, where the icon cannot reach.
        const QRgb grey = image.pixel(100, 100);
        for (int y = 0; y < icon.height(); ++y)
            for (int x = 0; x < icon.width(); ++x) {
                const QRgb want = icon.pixel(x, y);
                // The mask drops the alpha byte, which pixel() returns as 0xFF for an opaque
                // image; without it the colour key would never match.
                if ((want & 0xFFFFFF) == 0xFF00FF) {
                    seen.restIsPicture = seen.restIsPicture && image.pixel(x, y) == grey;
                } else {
                    ++seen.figure;
                    seen.shown += image.pixel(x, y) == want ? 1 : 0;
                }
            }
        return seen;
    };

    // The second round starts with the icon gone, so it has to appear anew in region mode.
    for (const bool regionMode : {false, true}) {
        SCOPED_TRACE(regionMode ? "region mode" : "whole picture");
        dialog.findChild<QCheckBox*>("ctl4066")->setChecked(regionMode);
        hub.motionAnswer = 1;
        Ticks(3, [&] { dialog.Tick(); });
        Corner seen = corner();
        // Without enough figure pixels the next check could pass as 0 equal to 0.
        EXPECT_GT(seen.figure, 20);
        EXPECT_EQ(seen.shown, seen.figure);
        EXPECT_TRUE(seen.restIsPicture);

        hub.motionAnswer = 0;
        // A single tick without motion has to be enough to take the icon away.
        dialog.Tick();
        seen = corner();
        EXPECT_EQ(seen.shown, 0);
        EXPECT_TRUE(seen.restIsPicture);
    }
}

}  // namespace
}  // namespace settings
