/*
 * Checks the picture readers against files whose bytes the tests know. MakeBmp turns a BmpSpec
 * into a whole BMP in memory, so a test can state the bytes and the pixel that must come out,
 * while the refusal tests damage a good file by offset and expect a null image or false. The JPEG
 * and cursor tests start from files in TEST_SKIN_DIR, and one BMP test needs ImageMagick's convert
 * on the path. The last tests draw small masks as text to check window regions and the key colour.
 * Offsets in the BMP damage table follow the layout MakeBmp writes, so both must change together.
 */
#include "bitmap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "test_support.h"

using namespace skin;

namespace {

// Low byte first, as BMP and cursor files store numbers: 0x7C00 becomes 0x00, 0x7C. Bits above the
// low 16 are dropped.
void Put16(std::vector<std::uint8_t>& v, std::uint32_t x) {
    v.push_back(static_cast<std::uint8_t>(x));
    v.push_back(static_cast<std::uint8_t>(x >> 8));
}
void Put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    Put16(v, x & 0xFFFF);
    Put16(v, x >> 16);
}

// The tests fill this by position, so a new field belongs at the end; one put in the middle would
// shift the values of the specs below.
struct BmpSpec {
    std::int32_t width;
    std::int32_t height;  // negative: top-down
    int bits;
    std::uint32_t compression = 0;
    std::uint32_t headerSize = 40;
    std::vector<std::uint32_t> palette;  // 0xRRGGBB
    std::vector<std::uint32_t> masks;  // bit fields after a 40-byte header, or inside a larger one
    std::vector<std::vector<std::uint8_t>> rows;  // in file order, unpadded
};

// Lays out file header (14 bytes), info header, masks, colour table and pixels in that order.
// Nothing is validated, so a spec may contradict itself: the broken-file tests leave out masks and
// rows on purpose.
std::vector<std::uint8_t> MakeBmp(const BmpSpec& s) {
    std::vector<std::uint8_t> info;
    Put32(info, s.headerSize);
    Put32(info, static_cast<std::uint32_t>(s.width));
    Put32(info, static_cast<std::uint32_t>(s.height));
    Put16(info, 1);
    Put16(info, static_cast<std::uint32_t>(s.bits));
    Put32(info, s.compression);
    Put32(info, 0);
    Put32(info, 0);
    Put32(info, 0);
    Put32(info, static_cast<std::uint32_t>(s.palette.size()));
    Put32(info, 0);
    if (s.headerSize > 40) {
        // Inside a larger header the masks start at its byte 40, which is file byte 54, the same
        // place as behind a 40-byte header. The rest of the header is filled with zeros up to the
        // size it claims.
        for (std::uint32_t m : s.masks) Put32(info, m);
        while (info.size() < s.headerSize) info.push_back(0);
    } else {
        for (std::uint32_t m : s.masks) Put32(info, m);
    }
    // Colour table entries are stored blue, green, red and a zero byte, so 0x112233 is written as
    // 33 22 11 00.
    for (std::uint32_t c : s.palette) {
        info.push_back(static_cast<std::uint8_t>(c));
        info.push_back(static_cast<std::uint8_t>(c >> 8));
        info.push_back(static_cast<std::uint8_t>(c >> 16));
        info.push_back(0);
    }
    std::vector<std::uint8_t> pixels;
    // Rows are padded to a multiple of four bytes: 3 pixels of 1 bit take 4 bytes, and 2 pixels of
    // 24 bits take 6 bytes of colour in a stride of 8. A row longer than the stride would be cut
    // by the resize.
    const std::size_t stride = (static_cast<std::size_t>(s.width) * s.bits + 31) / 32 * 4;
    for (const auto& row : s.rows) {
        std::vector<std::uint8_t> padded = row;
        padded.resize(stride, 0);
        pixels.insert(pixels.end(), padded.begin(), padded.end());
    }
    std::vector<std::uint8_t> file = {'B', 'M'};
    Put32(file, static_cast<std::uint32_t>(14 + info.size() + pixels.size()));
    Put32(file, 0);
    // The pixels start right behind headers, masks and colour table; for a plain 24-bit file that
    // is 14 + 40 = 54.
    Put32(file, static_cast<std::uint32_t>(14 + info.size()));
    file.insert(file.end(), info.begin(), info.end());
    file.insert(file.end(), pixels.begin(), pixels.end());
    return file;
}

// Drops the alpha byte, so an expected colour can be written as 0xRRGGBB whatever alpha the
// reader's image format reports.
QRgb Pixel(const QImage& image, int x, int y) {
    return image.pixel(x, y) & 0xFFFFFFu;
}

TEST(BmpReader, DecodesEveryDepth) {
    // 1 bit, 3 x 2, bottom-up: file row 0 is the picture's last row.
    QImage one = DecodeBmp(MakeBmp({3, 2, 1, 0, 40, {0x000000, 0xFFFFFF}, {}, {{0xA0}, {0x40}}}));
    ASSERT_FALSE(one.isNull());
    // The leftmost pixel is the highest bit: 0xA0 is 1010 0000, giving white, black, white in the
    // bottom row, and 0x40 is 0100 0000, giving the one white pixel at x = 1 in the top row.
    EXPECT_EQ(Pixel(one, 0, 1), 0xFFFFFFu);
    EXPECT_EQ(Pixel(one, 1, 1), 0x000000u);
    EXPECT_EQ(Pixel(one, 2, 1), 0xFFFFFFu);
    EXPECT_EQ(Pixel(one, 1, 0), 0xFFFFFFu);

    QImage four =
        DecodeBmp(MakeBmp({3, 1, 4, 0, 40, {0x112233, 0x445566, 0x778899}, {}, {{0x12, 0x00}}}));
    ASSERT_FALSE(four.isNull());
    // The high half of a byte comes first, so 0x12, 0x00 holds the indices 1, 2, 0 and the last
    // half byte is padding.
    EXPECT_EQ(Pixel(four, 0, 0), 0x445566u);
    EXPECT_EQ(Pixel(four, 1, 0), 0x778899u);
    EXPECT_EQ(Pixel(four, 2, 0), 0x112233u);

    QImage eight =
        DecodeBmp(MakeBmp({2, 1, 8, 0, 40, {0xFF00FF, 0x010203, 0xABCDEF}, {}, {{2, 1}}}));
    ASSERT_FALSE(eight.isNull());
    EXPECT_EQ(Pixel(eight, 0, 0), 0xABCDEFu);
    EXPECT_EQ(Pixel(eight, 1, 0), 0x010203u);
    // An index past the colour table is black, not a read past it.
    QImage outside = DecodeBmp(MakeBmp({1, 1, 8, 0, 40, {0xFFFFFF}, {}, {{200}}}));
    ASSERT_FALSE(outside.isNull());
    EXPECT_EQ(Pixel(outside, 0, 0), 0u);

    // 24 bit, top-down.
    QImage rgb =
        DecodeBmp(MakeBmp({2, -2, 24, 0, 40, {}, {}, {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}}));
    ASSERT_FALSE(rgb.isNull());
    // Pixels are stored blue, green, red, so 1, 2, 3 reads as 0x030201. The negative height makes
    // file row 0 the top row; read bottom-up, the two rows would change places.
    EXPECT_EQ(Pixel(rgb, 0, 0), 0x030201u);
    EXPECT_EQ(Pixel(rgb, 1, 1), 0x0C0B0Au);

    QImage rgb16 = DecodeBmp(MakeBmp({1, 1, 16, 0, 40, {}, {}, {{0x00, 0x7C}}}));  // 555 red
    ASSERT_FALSE(rgb16.isNull());
    // The word is 0x7C00, red 31 of 31. It must widen to the full 255; a plain shift left by three
    // would stop at 248.
    EXPECT_EQ(Pixel(rgb16, 0, 0), 0xFF0000u);

    // 32 bit with bit fields inside a 124-byte header, as image tools write it.
    QImage v5 = DecodeBmp(MakeBmp(
        {1, 1, 32, 3, 124, {}, {0x0000FF00, 0x00FF0000, 0xFF000000}, {{0, 0x11, 0x22, 0x33}}}));
    ASSERT_FALSE(v5.isNull());
    // The four bytes form 0x33221100. The masks pick red from bits 8-15 (0x11), green from 16-23
    // (0x22) and blue from 24-31 (0x33), an order that a reader ignoring the masks would get
    // wrong.
    EXPECT_EQ(Pixel(v5, 0, 0), 0x112233u);
}

TEST(BmpReader, RefusesBrokenFiles) {
    const BmpSpec good{2, 2, 24, 0, 40, {}, {}, {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}};
    // The undamaged file must decode first, or the refusals below would prove nothing about the
    // damage.
    ASSERT_FALSE(DecodeBmp(MakeBmp(good)).isNull());
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> damage;
    };
    // The good file is 70 bytes: header size at 14, width at 18, height at 22, planes at 26, bit
    // count at 28, compression at 30 and pixels from 54. Single bytes are patched, so f[15] = 0x10
    // turns the header size 40 into 4136, and f[24] = 1 turns the height 2 into 65538.
    const Case cases[] = {
        {"not BM", [](auto& f) { f[0] = 'X'; }},
        {"pixels cut short", [](auto& f) { f.resize(f.size() - 3); }},
        {"pixel offset past the end",
         [](auto& f) {
             f[10] = 0xFF;
             f[11] = 0xFF;
         }},
        {"pixel offset inside the header", [](auto& f) { f[10] = 20; }},
        {"info header of 12 bytes", [](auto& f) { f[14] = 12; }},
        {"info header larger than the file", [](auto& f) { f[15] = 0x10; }},
        {"width 0", [](auto& f) { f[18] = 0; }},
        {"height too large", [](auto& f) { f[24] = 0x01; }},
        {"bit count 7", [](auto& f) { f[28] = 7; }},
        {"run-length compression", [](auto& f) { f[30] = 1; }},
        {"bit fields on 24 bits", [](auto& f) { f[30] = 3; }},
        {"two planes", [](auto& f) { f[26] = 2; }},
        {"only the file header", [](auto& f) { f.resize(20); }},
        // 58 bytes: the bit-field masks would lie at bytes 54-65.
        {"bit fields behind a 44-byte header at the end",
         [](auto& f) {
             f = MakeBmp({1, 1, 32, 3, 44, {}, {}, {}});
         }},
        {"bit fields behind a 48-byte header, cut inside the masks",
         [](auto& f) {
             // The file is 62 bytes long, so the first two masks fit whole and the third, at bytes
             // 62-65, lies past the end.
             f = MakeBmp({1, 1, 16, 3, 48, {}, {}, {}});
         }},
    };
    for (const Case& c : cases) {
        // Each case damages a fresh copy and gets its own empty error string, so neither damage
        // nor a message carries over to the next one.
        std::vector<std::uint8_t> file = MakeBmp(good);
        c.damage(file);
        std::string error;
        EXPECT_TRUE(DecodeBmp(file, &error).isNull()) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
    // A colour table larger than the bit count allows.
    std::vector<std::uint32_t> palette(300, 0);
    // Eight bits can address 256 colours, and this header announces 300.
    EXPECT_TRUE(DecodeBmp(MakeBmp({1, 1, 8, 0, 40, palette, {}, {{0}}})).isNull());
}

// ImageMagick writes the files here: a reader that only read our own
// writer's output could share its mistakes.
TEST(BmpReader, ReadsImageMagickFiles) {
    // The pictures go into a folder of their own, named after format and type so that the cases
    // don't overwrite each other.
    skintest::TempFolder folder;
    const struct {
        const char* format;
        const char* type;
    } cases[] = {
        {"BMP3", "truecolor"}, {"BMP3", "palette"}, {"BMP", "truecolor"}, {"BMP", "palette"}};
    for (const auto& c : cases) {
        const std::string out = folder.File(std::string(c.format) + c.type + ".bmp");
        const std::string command =
            std::string("convert -size 5x3 xc:'#102030' -fill '#C08040' -draw 'point 1,2' ") +
            "-type " + c.type + " " + c.format + ":" + out;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        QImage image = LoadPicture(out);
        ASSERT_FALSE(image.isNull()) << c.format << " " << c.type;
        EXPECT_EQ(image.size(), QSize(5, 3));
        EXPECT_EQ(Pixel(image, 0, 0), 0x102030u) << c.format << " " << c.type;
        // The marked pixel sits off both centre lines: a picture read upside down would show it at
        // (1, 0), a mirrored one at (3, 2).
        EXPECT_EQ(Pixel(image, 1, 2), 0xC08040u) << c.format << " " << c.type;
    }
    // The old 12-byte header of OS/2 files is not read, and refused cleanly.
    const std::string old = folder.File("old.bmp");
    ASSERT_EQ(std::system(("convert -size 5x3 xc:'#102030' BMP2:" + old).c_str()), 0);
    std::string error;
    EXPECT_TRUE(LoadPicture(old, &error).isNull());
    EXPECT_EQ(error, "bad info header size");
}

TEST(JpegReader, ColourGreyAndBrokenFiles) {
    const std::string skin = TEST_SKIN_DIR;
    QImage photo = LoadPicture(skin + "/photo.jpg");
    ASSERT_EQ(photo.size(), QSize(24, 16));
    // JPEG loses detail, so the colours are held to wide limits and sampled three pixels in from
    // either side, well away from the middle.
    const QColor left = photo.pixelColor(3, 8), right = photo.pixelColor(20, 8);
    EXPECT_GT(left.red(), 180);
    EXPECT_LT(left.blue(), 80);
    EXPECT_GT(right.blue(), 180);
    EXPECT_LT(right.red(), 100);

    // "grey.JPG": the extension in any case is JPEG; a grey picture stays grey.
    QImage grey = LoadPicture(skin + "/grey.JPG");
    ASSERT_EQ(grey.size(), QSize(24, 16));
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 24; ++x) {
            const QColor c = grey.pixelColor(x, y);
            ASSERT_EQ(c.red(), c.green());
            ASSERT_EQ(c.green(), c.blue());
        }
    }
    EXPECT_GT(grey.pixelColor(5, 2).red(), 200);
    EXPECT_LT(grey.pixelColor(5, 12).red(), 50);

    skintest::TempFolder folder;
    std::ifstream in(skin + "/photo.jpg", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string cut = folder.Write("cut.jpg", bytes.substr(0, 40));
    std::string error;
    EXPECT_TRUE(LoadJpeg(cut, &error).isNull());
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(LoadJpeg(folder.File("missing.jpg"), &error).isNull());
    // The string still holds the message of the cut file, so this also shows that a later failure
    // replaces the earlier text.
    EXPECT_NE(error.find("Can't open"), std::string::npos);

    // A header may name any size: too large a picture is refused from its
    // header, before libjpeg or the image takes memory for it.
    const std::size_t frame = bytes.find("\xFF\xC0");
    ASSERT_NE(frame, std::string::npos);
    // The last pair covers only 262160 pixels, so its refusal must come from the width of 16385
    // and not from the area.
    const struct { int height, width; } sizes[] = {{16384, 16384}, {32784, 36624}, {16, 16385}};
    for (const auto& size : sizes) {
        std::string patched = bytes;
        patched[frame + 5] = static_cast<char>(size.height >> 8);
        patched[frame + 6] = static_cast<char>(size.height & 0xFF);
        patched[frame + 7] = static_cast<char>(size.width >> 8);
        patched[frame + 8] = static_cast<char>(size.width & 0xFF);
        error.clear();
        EXPECT_TRUE(LoadJpeg(folder.Write("large.jpg", patched), &error).isNull()) << size.width;
        EXPECT_EQ(error, "JPEG :\nunsupported picture size or colours") << size.width;
    }
}

TEST(PictureFiles, ExtensionDecidesTheReader) {
    const struct {
        const char* name;
        bool jpeg;
    } cases[] = {{"a.jpg", true},   {"a.JPG", true},      {"a.Jpg", true},
                 {"a.b.jpg", true}, {"dir.jpg/a", false}, {"a.jpeg", false},
                 {"a.bmp", false},  {"ajpg", false},      {"a.", false}};
    // What counts is the text behind the last dot of the file name, in any case, and only "jpg"
    // matches. A dot in a folder name doesn't count.
    for (const auto& c : cases) EXPECT_EQ(IsJpegName(c.name), c.jpeg) << c.name;
}

// A ".cur" file holding one picture, the last bytes of the file.
std::vector<std::uint8_t> CursorAround(const std::vector<std::uint8_t>& dib) {
    std::vector<std::uint8_t> file;
    Put16(file, 0);
    Put16(file, 2);  // cursor
    Put16(file, 1);  // one picture
    file.insert(file.end(), {1, 1, 0, 0});
    Put16(file, 0);  // hot spot
    Put16(file, 0);
    Put32(file, static_cast<std::uint32_t>(dib.size()));
    // The picture follows the 6-byte file header and its single 16-byte directory entry, at byte
    // 22.
    Put32(file, 6 + 16);
    file.insert(file.end(), dib.begin(), dib.end());
    return file;
}

// The info header of a 1 x 1 picture with bit fields, 44 bytes, nothing after it.
std::vector<std::uint8_t> BitFieldDibAtTheEnd() {
    // A cursor's header counts the rows of picture and mask together, so height 2 means one row.
    // Dropping the 14-byte file header leaves 44 bytes, where masks at 40-51 would run past the
    // end.
    const std::vector<std::uint8_t> bmp = MakeBmp({1, 2, 32, 3, 44, {}, {}, {}});
    return std::vector<std::uint8_t>(bmp.begin() + 14, bmp.end());
}

TEST(CursorReader, ReadsGeneratedCursorsAndRefusesBrokenOnes) {
    bool ok = false;
    std::vector<std::uint8_t> hand =
        ReadWholeFile(std::string(TEST_SKIN_DIR) + "/cursor/Hand.cur", 1 << 20, &ok);
    ASSERT_TRUE(ok);
    CursorPicture picture;
    ASSERT_TRUE(DecodeCursor(hand, &picture));
    EXPECT_EQ(picture.image.size(), QSize(32, 32));
    EXPECT_EQ(picture.hotX, 11);
    EXPECT_EQ(picture.hotY, 2);
    EXPECT_EQ(qAlpha(picture.image.pixel(0, 0)), 0);
    EXPECT_EQ(picture.image.pixel(12, 5), qRgba(255, 255, 255, 255));

    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> damage;
    };
    // The patched bytes are the second lowest of their fields, so 0x7F raises the offset, size or
    // height to at least 32512. The height is byte 8 of the info header, which starts at 22.
    const Case cases[] = {
        {"type 3", [](auto& f) { f[2] = 3; }},
        {"no pictures", [](auto& f) { f[4] = 0; }},
        {"picture offset past the end", [](auto& f) { f[19] = 0x7F; }},
        {"picture size past the end", [](auto& f) { f[15] = 0x7F; }},
        {"picture height too large", [](auto& f) { f[22 + 9] = 0x7F; }},
        {"cut short", [](auto& f) { f.resize(100); }},
        {"header only", [](auto& f) { f.resize(10); }},
        {"bit-field picture that ends the file",
         [](auto& f) { f = CursorAround(BitFieldDibAtTheEnd()); }},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> file = hand;
        c.damage(file);
        CursorPicture broken;
        EXPECT_FALSE(DecodeCursor(file, &broken)) << c.what;
    }
}

// A dot paints the key colour, any other character black. It needs at least one row, and no row
// may be shorter than the first, which sets the width.
QImage Mask(const std::vector<std::string>& rows) {
    QImage image(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()),
                 QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            image.setPixel(x, y,
                           rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] == '.'
                               ? qRgb(255, 0, 255)
                               : qRgb(0, 0, 0));
        }
    }
    return image;
}

TEST(WindowRegion, FromColourKeyMask) {
    const Rgb key{255, 0, 255};
    // No key pixels: the bounding box grown left and up, width made even.
    EXPECT_EQ(RegionFromMask(Mask({"####", "####", "####", "####"}), key), QRegion(-1, -1, 6, 5));
    EXPECT_TRUE(RegionFromMask(Mask({"...", "..."}), key).isEmpty());
    // A single pixel (one row and one column) keeps just that pixel.
    EXPECT_EQ(RegionFromMask(Mask({"....", "..#.", "...."}), key), QRegion(2, 1, 1, 1));
    // A hole stays a hole; pixels beyond the picture count as not the key.
    QRegion holed = RegionFromMask(Mask({"######", "##.###", "######"}), key);
    // The picture is 6 x 3. One column more on the left makes the width 7, evened to 8, so x runs
    // from -1 to 6; one row more on top makes y run from -1 to 2.
    EXPECT_TRUE(holed.contains(QPoint(0, 0)));
    EXPECT_TRUE(holed.contains(QPoint(5, 2)));
    EXPECT_FALSE(holed.contains(QPoint(2, 1)));
    EXPECT_TRUE(holed.contains(QPoint(-1, -1)));
    EXPECT_TRUE(holed.contains(QPoint(6, 0)));
    EXPECT_FALSE(holed.contains(QPoint(7, 0)));
    EXPECT_FALSE(holed.contains(QPoint(0, 3)));
    // A diagonal: key pixels between the marks are cut out.
    QRegion diagonal = RegionFromMask(Mask({"#...", ".#..", "..#."}), key);
    EXPECT_TRUE(diagonal.contains(QPoint(1, 1)));
    EXPECT_FALSE(diagonal.contains(QPoint(1, 0)));
    EXPECT_FALSE(diagonal.contains(QPoint(0, 2)));
}

TEST(KeyedImage, KeyColourBecomesTransparent) {
    QImage keyed = KeyedImage(Mask({"#.", ".#"}), Rgb{255, 0, 255});
    // In the text mask (1, 0) is a dot and so the key colour, while (0, 0) is black and must stay
    // opaque.
    EXPECT_EQ(qAlpha(keyed.pixel(1, 0)), 0);
    EXPECT_EQ(qAlpha(keyed.pixel(0, 0)), 255);
}

}  // namespace
