/*
 * Pins down how a maker's detail file turns into the URLs and codec flags of one camera model. The
 * first test checks the parsing and lookup that the others rely on; the next two pass parsed text
 * to DetailFromFile, once for Mode 0 and once for Mode 1, and the last reads a real file through
 * ReadCamDetail. Much of the checking concerns absent entries: a model's own section comes first,
 * then the defaults in [Base], then empty. Each test builds its own input, so their order does not
 * matter.
 */
#include "detail_file.h"

#include <gtest/gtest.h>

#include <string>

#include "hub/fixed_text.h"
#include "profile_file.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"

namespace discovery {
namespace {

// The input mixes both line endings, blanks around the equals sign, a comment, repeated names and
// a line without a key, none of which may disturb the entries around them. "Mode = 1 \r\n" must
// read as "1", while quotes protect the blanks inside them.
TEST(ProfileFile, ReadsValuesAsTheDetailFilesAreWritten) {
    ProfileFile file;
    file.Parse(
        "; a comment\r\n"
        "[Base]\r\n"
        "Mode = 1 \r\n"
        "TOTAL=3\r\n"
        "[cam0]\n"
        "Name=ACM-1231\n"
        "Video_Codec=1,0,1\n"
        "Quoted=\" spaced \"\n"
        "Long=" +
        std::string(300, 'x') +
        "\n"
        "Name=second key of a name is not read\n"
        "[CAM0]\n"
        "Name=second section of a name is not read\n"
        "stray line without equals\n");
    // The 300 characters of Long come back as 255, so a longer value is cut, not refused.
    struct Case {
        const char* section;
        const char* key;
        std::string expected;
    } cases[] = {
        {"base", "mode", "1"},  // names match whatever their case
        {"Base", "Total", "3"},
        {"Cam0", "Name", "ACM-1231"},      // first key, first section
        {"Cam0", "VIDEO_CODEC", "1,0,1"},  // commas belong to the value
        {"Cam0", "Quoted", " spaced "},
        {"Cam0", "Long", std::string(255, 'x')},
        {"Cam0", "Missing", ""},
        {"Cam9", "Name", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(file.GetString(c.section, c.key), c.expected) << c.section << "/" << c.key;
    // Without a third argument a missing key gave an empty text in the table above; with one, the
    // caller's text comes back.
    EXPECT_EQ(file.GetString("Cam0", "Missing", "fallback"), "fallback");
    EXPECT_EQ(file.GetInt("Base", "Mode", 7), 1);
    EXPECT_EQ(file.GetInt("Cam0", "Name", 7), 7);  // no number: the fallback
    EXPECT_EQ(file.GetInt("Base", "Nothing", -4), -4);
}

// A vendor file in the layout of the makers' detail files.
constexpr char kModeZero[] =
    "[Base]\n"
    "Mode=0\n"
    "Total=3\n"
    "Default_H264_Url=rtsp://%s/h264\n"
    "Default_Mpeg4_Url=rtsp://%s/mpeg4\n"
    "Default_Mjpeg_Url=http://%s/mjpeg\n"
    "Default_Http_pull=http://%s/snapshot.jpg\n"
    "[Cam0]\n"
    "Name=ACM-1231\n"
    "Rtsp=1\n"
    "Video_Codec=1,0,1\n"
    "H264_Url=rtsp://%s/cam/h264\n"
    "[Cam1]\n"
    "Name=ACM-SHORT\n"
    "Video_Codec=1,1\n"
    "Http_pull=http://%s/cgi/pull\n"
    "[Cam2]\n"
    "Name=ACM-1231\n"
    "Rtsp=0\n"
    "[Cam3]\n"
    "Name=BEYOND-TOTAL\n"
    "Rtsp=1\n";

// Total=3 makes Cam0 to Cam2 count. Cam2 repeats the name of Cam0 with Rtsp=0, and Cam3 lies past
// the total with Rtsp=1, so reading either by mistake would show as a wrong rtsp value.
TEST(CamDetail, ModeZeroModelsAndTheBaseFallbacks) {
    ProfileFile file;
    file.Parse(kModeZero);
    // The five numbers follow the order of the fields. For ACM-1231, Rtsp=1 gives the first 1,
    // Video_Codec=1,0,1 gives 1, 0, 1 for H.264, MPEG-4 and MJPEG, and the default pull URL gives
    // the last 1.
    struct Case {
        const char* model;
        std::uint8_t rtsp, h264, mpeg4, mjpeg, hasPull;
        const char* h264Url;
        const char* pullUrl;
    } cases[] = {
        // Listed: its own H.264 URL, the fallbacks for the other URLs; the
        // first section of a name wins over a later one.
        {"ACM-1231", 1, 1, 0, 1, 1, "rtsp://%s/cam/h264", "http://%s/snapshot.jpg"},
        // A codec text shorter than "1,1,1" offers nothing.
        {"ACM-SHORT", 0, 0, 0, 0, 1, "rtsp://%s/h264", "http://%s/cgi/pull"},
        // Not listed, or listed only past Total: the four defaults.
        {"UNKNOWN", 0, 0, 0, 0, 1, "rtsp://%s/h264", "http://%s/snapshot.jpg"},
        {"BEYOND-TOTAL", 0, 0, 0, 0, 1, "rtsp://%s/h264", "http://%s/snapshot.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        const CamDetail detail = DetailFromFile(file, c.model);
        EXPECT_EQ(detail.mode, 0u);
        EXPECT_EQ(detail.rtsp, c.rtsp);
        EXPECT_EQ(detail.offersH264, c.h264);
        EXPECT_EQ(detail.offersMpeg4, c.mpeg4);
        EXPECT_EQ(detail.offersMjpeg, c.mjpeg);
        // This is 1 even for unlisted models, because a pull URL taken from [Base] counts as well.
        EXPECT_EQ(detail.hasHttpPull, c.hasPull);
        EXPECT_EQ(FieldText(detail.h264Url), c.h264Url);
        // No section has its own MPEG-4 or MJPEG URL, so each model gets the defaults, even where
        // the codec flag is 0. The %s stays in the text unfilled.
        EXPECT_EQ(FieldText(detail.mpeg4Url), "rtsp://%s/mpeg4");
        EXPECT_EQ(FieldText(detail.mjpegUrl), "http://%s/mjpeg");
        EXPECT_EQ(FieldText(detail.httpPullUrl), c.pullUrl);
        EXPECT_EQ(FieldText(detail.liveUrl[0]), "");
    }
}

// The file also carries H.264 and pull entries, which Mode 1 must ignore. The four live paths
// cover each combination: Live0 has only a default, Live1 only its own value, Live2 neither, and
// Live3 both, where its own value wins.
TEST(CamDetail, ModeOneLivePathsAndTheirFallbacks) {
    ProfileFile file;
    file.Parse(
        "[Base]\nMode=1\nTotal=1\n"
        "Default_Live0_Url=rtsp://%s/live0\nDefault_Live3_Url=rtsp://%s/live3\n"
        "Default_H264_Url=rtsp://%s/not-in-mode-1\nDefault_Http_pull=http://%s/not-in-mode-1\n"
        "[Cam0]\nName=IP7137\nRtsp=1\nVideo_Codec=0,1,1\n"
        "Live1=rtsp://%s/live1.sdp\nLive3=rtsp://%s/own3.sdp\nH264_Url=rtsp://%s/ignored\n");
    const CamDetail listed = DetailFromFile(file, "IP7137");
    EXPECT_EQ(listed.mode, 1u);
    EXPECT_EQ(listed.rtsp, 1);
    EXPECT_EQ(listed.offersH264, 0);
    EXPECT_EQ(listed.offersMpeg4, 1);
    EXPECT_EQ(listed.offersMjpeg, 1);
    EXPECT_EQ(FieldText(listed.liveUrl[0]), "rtsp://%s/live0");
    EXPECT_EQ(FieldText(listed.liveUrl[1]), "rtsp://%s/live1.sdp");
    EXPECT_EQ(FieldText(listed.liveUrl[2]), "");
    EXPECT_EQ(FieldText(listed.liveUrl[3]), "rtsp://%s/own3.sdp");
    // Both [Base] and [Cam0] set this URL, so an empty result shows that the mode decides, not the
    // presence of a key.
    EXPECT_EQ(FieldText(listed.h264Url), "");
    EXPECT_EQ(listed.hasHttpPull, 0);

    // An unlisted model still gets the default live paths, but not the Rtsp=1 of Cam0.
    const CamDetail other = DetailFromFile(file, "OTHER");
    EXPECT_EQ(FieldText(other.liveUrl[0]), "rtsp://%s/live0");
    EXPECT_EQ(FieldText(other.liveUrl[3]), "rtsp://%s/live3");
    EXPECT_EQ(other.rtsp, 0);
}

TEST(CamDetail, ComesFromTheVendorsFileAndLongUrlsStayInTheirField) {
    testsupport::TempFolder folder("detail-");
    testsupport::WriteBytes(folder / "ActiDetail.ini",
                            std::string("[Base]\nMode=0\nTotal=1\n[Cam0]\nName=ACM-1231\n"
                                        "H264_Url=rtsp://") +
                                std::string(250, 'a') + "\n");
    const CamDetail acti = ReadCamDetail(folder.Path(), "Acti", "ACM-1231");
    EXPECT_EQ(FieldText(acti.h264Url).size(), sizeof acti.h264Url - 1);
    EXPECT_EQ(acti.mpeg4Url[0], '\0');  // the next field is untouched

    // No file for the vendor: all zero.
    const CamDetail none = ReadCamDetail(folder.Path(), "AMTK", "ACM-1231");
    const CamDetail zero{};
    // Comparing the bytes covers all fields at once, including what lies behind the terminator of
    // each text.
    EXPECT_EQ(std::memcmp(&none, &zero, sizeof zero), 0);
}

}  // namespace
}  // namespace discovery
