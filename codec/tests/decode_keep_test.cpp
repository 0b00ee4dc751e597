// Decoding in two steps: the picture a decoder keeps, its planes, and its
// conversion on request, against the one-step decode of the same packets.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "formats.h"
#include "library.h"
#include "test_support.h"

namespace vidforge {
namespace {

using Packets = std::vector<std::vector<std::uint8_t>>;

// Both sides are multiples of 16, so the codecs' 16 x 16 blocks fit without cropping. The table
// below has a separate entry for a size where they do not.
constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFrames = 6;

// This clock stands still until a test moves it. EncodeWithLibrary adds 40 ms per picture and does
// not reset it, so time also runs on from one encoder to the next.
std::int64_t g_nowMs = 0;
std::int64_t FakeClock() {
    return g_nowMs;
}

// Moving pictures encoded by the library's own encoder, one packet each.
Packets EncodeWithLibrary(LibCodecId codec, LibPixelFormat input, int width = kWidth,
                          int height = kHeight) {
    // Must outlive the encoder, which holds only a bare pointer to it.
    const auto x264 = X264Binding::Load(X264Binding::SystemFolders());
    VideoEncoder encoder(x264.get(), &FakeClock);
    EncoderSettings settings;
    settings.inputFormat = input;
    EXPECT_EQ(encoder.Open(codec, width, height, settings), 1);
    Packets packets;
    // The cast comes first so that the product is computed as size_t and not as int.
    std::vector<std::uint8_t> output(static_cast<std::size_t>(width) * height * 4);
    for (int i = 0; i < kFrames; ++i) {
        g_nowMs += 40;
        // Follows the input format given to the encoder: packed pictures for Yuyv422, planar 4:2:2
        // for anything else. A new input format needs its own generator here.
        const auto picture = input == LibPixelFormat::Yuyv422
                                 ? codec_test::MakeYuyvPicture(width, height, i)
                                 : codec_test::MakeYuv422pPicture(width, height, i);
        std::int32_t key = -1;
        const int bytes = encoder.Encode(picture.data(), output.data(),
                                         static_cast<int>(output.size()), &key, 80);
        EXPECT_GT(bytes, 0) << "frame " << i;
        // Ends the list early instead of building a packet from a zero or negative count.
        if (bytes <= 0) break;
        packets.emplace_back(output.begin(), output.begin() + bytes);
    }
    return packets;
}

// 4:2:0 JPEG pictures: the library's encoder makes 4:2:2 ones only, so these
// come from the ffmpeg program, one file per picture.
Packets Jpeg420Pictures() {
    codec_test::TempFolder folder;
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    // On failure the list is empty, and the ASSERT_FALSE on the row's packets then reports it
    // under the row's name.
    if (!codec_test::Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25", "-frames:v",
                             "3", "-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-f", "image2",
                             (folder / "%d.jpg").string()})) {
        return {};
    }
    Packets packets;
    // The %d in ffmpeg's output name counts from 1, not from 0.
    for (int i = 1; i <= 3; ++i) {
        packets.push_back(codec_test::ReadFile(folder / (std::to_string(i) + ".jpg")));
    }
    return packets;
}

// The decoder is told the packet's size but not the output's. The output must therefore hold a
// picture of the size and format given to Open.
int Decode(VideoDecoder& decoder, const std::vector<std::uint8_t>& packet,
           std::vector<std::uint8_t>& output) {
    return decoder.Decode(packet.data(), output.data(), static_cast<int>(packet.size()));
}

// Takes no output: the picture stays inside the decoder until Picture or Write asks for it.
int DecodeKeep(VideoDecoder& decoder, const std::vector<std::uint8_t>& packet) {
    return decoder.DecodeKeep(packet.data(), static_cast<int>(packet.size()));
}

// The planes laid out one after the other without padding, as the library
// writes a planar picture; chroma planes have (width + 1) >> shiftX columns
// and (height + 1) >> shiftY rows.
std::vector<std::uint8_t> PackPlanes(const DecodedPicture& picture, int shiftX, int shiftY) {
    std::vector<std::uint8_t> packed;
    for (int plane = 0; plane < 3; ++plane) {
        // Adding (1 << shift) - 1 rounds the division up: 5 columns with shift 1 give 6 >> 1 = 3.
        // A shift of 0 adds nothing and keeps the full size.
        const int columns =
            plane == 0 ? picture.width : (picture.width + (1 << shiftX) - 1) >> shiftX;
        const int rows =
            plane == 0 ? picture.height : (picture.height + (1 << shiftY) - 1) >> shiftY;
        // A stride shorter than the row would make rows overlap, and the copy below would repeat
        // bytes.
        EXPECT_GE(picture.strides[plane], columns) << "plane " << plane;
        for (int row = 0; row < rows; ++row) {
            const std::uint8_t* from = picture.planes[plane] + row * picture.strides[plane];
            packed.insert(packed.end(), from, from + columns);
        }
    }
    return packed;
}

// 4:2:0 planes interleaved to YUY2: Y0 U Y1 V, row y taking chroma row y / 2.
std::vector<std::uint8_t> InterleaveYuy2(const DecodedPicture& picture) {
    std::vector<std::uint8_t> yuy2;
    for (int y = 0; y < picture.height; ++y) {
        const std::uint8_t* luma = picture.planes[0] + y * picture.strides[0];
        const std::uint8_t* u = picture.planes[1] + (y / 2) * picture.strides[1];
        const std::uint8_t* v = picture.planes[2] + (y / 2) * picture.strides[2];
        // Two pixels share one U and one V, so x moves by two and the width has to be even: luma[x
        // + 1] would otherwise lie outside the row. At x = 2 the four bytes are luma[2], u[1],
        // luma[3] and v[1].
        for (int x = 0; x < picture.width; x += 2) {
            yuy2.insert(yuy2.end(), {luma[x], u[x / 2], luma[x + 1], v[x / 2]});
        }
    }
    return yuy2;
}

TEST(DecodeKeep, KeptPictureAndItsConversionMatchTheOneStepDecode) {
    struct Row {
        const char* name;
        LibCodecId codec;
        int width, height;
        Packets packets;
        LibPixelFormat planes;  // the layout the decoder gives
        int chromaShiftY;       // chroma is half width in all of them
    };
    // The packets of the whole table are made here, before the first row is tested. In the cropped
    // entry H.264 codes 360 x 202 as whole blocks, 368 x 208, and the extra columns and rows must
    // not reach the output.
    const Row rows[] = {
        {"h264", LibCodecId::H264, kWidth, kHeight,
         EncodeWithLibrary(LibCodecId::H264, LibPixelFormat::Yuyv422), LibPixelFormat::Yuv420p, 1},
        // Rows of the coded picture below the visible ones, as in 1080-line video.
        {"h264 cropped", LibCodecId::H264, 360, 202,
         EncodeWithLibrary(LibCodecId::H264, LibPixelFormat::Yuyv422, 360, 202),
         LibPixelFormat::Yuv420p, 1},
        {"mpeg4", LibCodecId::Mpeg4, kWidth, kHeight,
         EncodeWithLibrary(LibCodecId::Mpeg4, LibPixelFormat::Yuyv422), LibPixelFormat::Yuv420p, 1},
        {"jpeg 4:2:2", LibCodecId::Mjpeg, kWidth, kHeight,
         EncodeWithLibrary(LibCodecId::Mjpeg, LibPixelFormat::Yuvj422p), LibPixelFormat::Yuvj422p,
         0},
        {"jpeg 4:2:0", LibCodecId::Mjpeg, kWidth, kHeight, Jpeg420Pictures(),
         LibPixelFormat::Yuvj420p, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_FALSE(row.packets.empty());
        // Each output format twice: decoded in one step, and kept then written.
        const LibPixelFormat outputs[] = {LibPixelFormat::Yuyv422, row.planes};
        // Index 0 is YUY2 output and index 1 the decoder's own planes. Each of the four decoders
        // sees every packet in order, because H.264 and MPEG-4 pictures can build on earlier ones;
        // sharing a decoder between the two ways would feed it packets twice.
        VideoDecoder oneStep[2];
        VideoDecoder kept[2];
        std::vector<std::uint8_t> expected[2];
        std::vector<std::uint8_t> written[2];
        for (int i = 0; i < 2; ++i) {
            // The buffers have exactly the picture's size, so comparing the vectors compares the
            // picture and nothing else.
            const std::size_t size = PictureSizeBytes(outputs[i], row.width, row.height);
            expected[i].resize(size);
            written[i].resize(size);
            ASSERT_EQ(oneStep[i].Open(row.codec, row.width, row.height, outputs[i]), 1);
            ASSERT_EQ(kept[i].Open(row.codec, row.width, row.height, outputs[i]), 1);
        }
        for (std::size_t frame = 0; frame < row.packets.size(); ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            const auto& packet = row.packets[frame];
            for (int i = 0; i < 2; ++i) {
                ASSERT_EQ(Decode(oneStep[i], packet, expected[i]), 0);
                ASSERT_EQ(DecodeKeep(kept[i], packet), 0);
                ASSERT_EQ(kept[i].Write(written[i].data(), written[i].size()), 0);
                EXPECT_EQ(written[i], expected[i])
                    << "output format " << static_cast<int>(outputs[i]);
            }
            DecodedPicture picture{};
            // kept[0] was opened for YUY2 but still hands out the decoder's own layout. The output
            // format matters to the conversion, not to the kept planes.
            ASSERT_EQ(kept[0].Picture(&picture), 0);
            EXPECT_EQ(picture.format, row.planes);
            EXPECT_EQ(picture.width, row.width);
            EXPECT_EQ(picture.height, row.height);
            // expected[1] was decoded in one step into the same planar layout without padding, so
            // the packed planes must equal it byte for byte.
            EXPECT_EQ(PackPlanes(picture, 1, row.chromaShiftY), expected[1]);
            // The display draws these planes in place of the YUY2 picture.
            if (row.planes == LibPixelFormat::Yuv420p) {
                // Plain interleaving has to give the very bytes of the YUY2 conversion, which
                // leaves no room for chroma filtering between rows. The JPEG layouts are not held
                // to this.
                EXPECT_EQ(InterleaveYuy2(picture), expected[0]);
            }
        }
    }
}

TEST(DecodeKeep, WriteChecksTheCallersRoomNotTheOpenedSize) {
    const Packets packets = EncodeWithLibrary(LibCodecId::Mpeg4, LibPixelFormat::Yuyv422);
    ASSERT_FALSE(packets.empty());
    // 320 x 240 x 2 = 153600 bytes, the YUY2 size of the coded picture.
    const std::size_t pictureBytes = std::size_t{kWidth} * kHeight * 2;
    VideoDecoder decoder;
    // Opened at 160 x 120, although the packets hold pictures of 320 x 240.
    ASSERT_EQ(decoder.Open(LibCodecId::Mpeg4, kWidth / 2, kHeight / 2, LibPixelFormat::Yuyv422), 1);
    // The one-step decode keeps refusing a picture above the opened size...
    std::vector<std::uint8_t> small(pictureBytes / 4);
    // The buffer has 38400 bytes, just what the opened size needs. No DecodeKeep follows: the
    // refused one-step decode has itself kept the picture that Write hands out below.
    EXPECT_EQ(Decode(decoder, packets[0], small), kDecodePictureTooLarge);
    // ...while the picture is kept and written into any output big enough.
    std::vector<std::uint8_t> output(pictureBytes + 64, 0xA5);
    // No room, the room of the opened size, and one byte too few. Each must be refused before the
    // first byte is written, which the untouched 0xA5 filling shows.
    for (std::size_t room : {std::size_t{0}, pictureBytes / 4, pictureBytes - 1}) {
        SCOPED_TRACE(room);
        EXPECT_EQ(decoder.Write(output.data(), room), kDecodePictureTooLarge);
        EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](auto b) { return b == 0xA5; }));
    }
    EXPECT_EQ(decoder.Write(output.data(), pictureBytes), 0);
    // The 64 bytes after the picture keep their filling, so Write stops exactly at its end.
    EXPECT_TRUE(std::all_of(output.begin() + static_cast<std::ptrdiff_t>(pictureBytes),
                            output.end(), [](auto b) { return b == 0xA5; }));
    // More than half of the bytes must have changed, which shows that a picture was really
    // written. Not all of them can be asked for, as a picture may contain 0xA5 itself.
    EXPECT_GT(std::count_if(output.begin(), output.end(), [](auto b) { return b != 0xA5; }),
              static_cast<std::ptrdiff_t>(pictureBytes / 2));
    // A null output has its own code, distinct from too little room.
    EXPECT_EQ(decoder.Write(nullptr, pictureBytes), -3);
}

// A decoder without a kept picture clears the caller's record and has nothing
// to write.
void ExpectNoPicture(VideoDecoder& decoder) {
    DecodedPicture picture{};
    // Any address that is not null will do: it is not read through, only expected to be cleared.
    picture.planes[0] = reinterpret_cast<const std::uint8_t*>(&picture);
    EXPECT_EQ(decoder.Picture(&picture), -1);
    EXPECT_EQ(picture.planes[0], nullptr) << "no stale plane handed out";
    // Large enough for the picture, so that the -1 below means there is no picture and not that
    // room is short.
    std::vector<std::uint8_t> output(std::size_t{kWidth} * kHeight * 2);
    EXPECT_EQ(decoder.Write(output.data(), output.size()), -1);
}

TEST(DecodeKeep, NoPictureBeforeDecodingAndAfterOpeningOrClosing) {
    const Packets packets = EncodeWithLibrary(LibCodecId::Mpeg4, LibPixelFormat::Yuyv422);
    ASSERT_FALSE(packets.empty());
    VideoDecoder decoder;
    // Checked before the first Open, and again below for a decoder that is open but has decoded
    // nothing.
    ExpectNoPicture(decoder);
    EXPECT_EQ(decoder.Picture(nullptr), -1);
    ASSERT_EQ(decoder.Open(LibCodecId::Mpeg4, kWidth, kHeight, LibPixelFormat::Yuyv422), 1);
    ExpectNoPicture(decoder);
    const std::uint8_t bytes[] = {0, 0, 1};
    // A null packet and an empty one are both refused with -4, and neither leaves a picture
    // behind.
    EXPECT_EQ(decoder.DecodeKeep(nullptr, 3), -4);
    EXPECT_EQ(decoder.DecodeKeep(bytes, 0), -4);
    ExpectNoPicture(decoder);

    struct Step {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*drop)(VideoDecoder&);
    };
    const Step steps[] = {
        {"close", [](VideoDecoder& d) { d.Close(); }},
        {"open", [](VideoDecoder& d) {
             EXPECT_EQ(d.Open(LibCodecId::Mpeg4, kWidth, kHeight, LibPixelFormat::Yuyv422), 1);
         }}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Opens anew for each step, since the step before may have left the decoder closed.
        ASSERT_EQ(decoder.Open(LibCodecId::Mpeg4, kWidth, kHeight, LibPixelFormat::Yuyv422), 1);
        ASSERT_EQ(DecodeKeep(decoder, packets[0]), 0);
        DecodedPicture picture{};
        // Shows that a picture was there to lose; without this the check after the drop would pass
        // for the wrong reason. The record's plane pointers are not used once the step has run.
        ASSERT_EQ(decoder.Picture(&picture), 0);
        step.drop(decoder);
        ExpectNoPicture(decoder);
    }
}

TEST(DecodeKeep, AFailedDecodeKeepsTheLastGoodPictureWhole) {
    const Packets packets = EncodeWithLibrary(LibCodecId::Mjpeg, LibPixelFormat::Yuvj422p);
    ASSERT_GE(packets.size(), 2u);
    VideoDecoder decoder;
    ASSERT_EQ(decoder.Open(LibCodecId::Mjpeg, kWidth, kHeight, LibPixelFormat::Yuyv422), 1);
    const std::size_t size = std::size_t{kWidth} * kHeight * 2;
    std::vector<std::uint8_t> good(size);
    // JPEG pictures stand alone, so the second packet decodes without the first, which is saved
    // for the damaged input. The one-step decode keeps its picture too, as the next call relies
    // on.
    ASSERT_EQ(Decode(decoder, packets[1], good), 0);
    DecodedPicture before{};
    ASSERT_EQ(decoder.Picture(&before), 0);
    // Copies the bytes out, because the record only points at planes the decoder holds; comparing
    // pointers later would not show changed contents.
    const auto planesBefore = PackPlanes(before, 1, 0);

    struct Bad {
        const char* name;
        std::vector<std::uint8_t> packet;
    };
    // Twenty bytes reach no further than the JPEG's headers, so the cut picture starts like a
    // valid one but has no image data. The decoder is not reopened between the two cases, so the
    // second also follows an earlier failure.
    const Bad bads[] = {
        {"junk", {0x12, 0x34, 0x56, 0x78, 0x9A}},
        {"cut picture", std::vector<std::uint8_t>(packets[0].begin(), packets[0].begin() + 20)},
    };
    for (const Bad& bad : bads) {
        SCOPED_TRACE(bad.name);
        std::vector<std::uint8_t> output(size, 0xA5);
        EXPECT_EQ(Decode(decoder, bad.packet, output), -1);
        // A failed decode must not leave part of a picture in the caller's buffer.
        EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](auto b) { return b == 0xA5; }));
        DecodedPicture after{};
        ASSERT_EQ(decoder.Picture(&after), 0);
        EXPECT_EQ(PackPlanes(after, 1, 0), planesBefore);
        // After the failure the kept picture must also still convert, to the same bytes as the
        // good decode gave.
        ASSERT_EQ(decoder.Write(output.data(), output.size()), 0);
        EXPECT_EQ(output, good);
    }
}

}  // namespace
}  // namespace vidforge
