/*
 * Runs the skin generator as a child process and checks what it leaves on disk: the bytes written,
 * the exit status, the picture sizes as ImageMagick reads them, and the controls found by loading
 * the description files. Fresh output goes to temporary folders, while the installed default skin
 * and the test skin are read in place. The installed skin must match the generator byte for byte,
 * so a change to the default output needs that skin regenerated too.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "bitmap.h"
#include "description.h"
#include "skin/control_ids.h"
#include "test_support.h"

using namespace skin;
namespace fs = std::filesystem;

namespace {

const std::string kDefaultSkin = std::string(DIST_DIR) + "/skins/Purple/DVR";

// Keys are paths relative to the folder, so two trees in different places can compare equal.
// Reading is binary to keep the bytes as stored. Directories are skipped, so an empty subfolder
// leaves no trace in the result.
std::map<std::string, std::string> ReadFolder(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files[fs::relative(entry.path(), folder).string()] =
            std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    return files;
}

TEST(SkinGenerator, SameArgumentsGiveIdenticalBytes) {
    for (const std::string which : {"default", "test"}) {
        // Two different target folders also reveal output that depends on the path it is written
        // to.
        skintest::TempFolder a, b;
        ASSERT_EQ(std::system((std::string(SKINGEN) + " " + which + " " + a.Path()).c_str()), 0);
        ASSERT_EQ(std::system((std::string(SKINGEN) + " " + which + " " + b.Path()).c_str()), 0);
        const auto first = ReadFolder(a.Path());
        // Two empty maps would compare equal, so a minimum number of files is required as well.
        EXPECT_GE(first.size(), 7u);
        // Compared inside EXPECT_TRUE so that a mismatch does not print whole binary files.
        EXPECT_TRUE(first == ReadFolder(b.Path())) << which;
    }
    // The installed default skin is the same generator run at 1024 x 768.
    skintest::TempFolder c;
    ASSERT_EQ(std::system((std::string(SKINGEN) + " default " + c.Path() + " 1024 768").c_str()),
              0);
    EXPECT_TRUE(ReadFolder(c.Path()) == ReadFolder(kDefaultSkin));
}

TEST(SkinGenerator, RefusesScreensTheBarDoesNotFit) {
    skintest::TempFolder a;
    EXPECT_NE(std::system(
                  (std::string(SKINGEN) + " default " + a.Path() + " 800 600 2>/dev/null").c_str()),
              0);
    // No screen size is given here, so it is the unknown skin name that must be refused.
    EXPECT_NE(std::system((std::string(SKINGEN) + " other " + a.Path() + " 2>/dev/null").c_str()),
              0);
}

// ImageMagick reads every generated picture and cursor with our sizes.
TEST(SkinGenerator, ImageMagickReadsEveryPicture) {
    skintest::TempFolder wide;
    ASSERT_EQ(
        std::system((std::string(SKINGEN) + " default " + wide.Path() + " 1280 1024").c_str()), 0);
    int checked = 0;
    for (const std::string& folder : {kDefaultSkin, std::string(TEST_SKIN_DIR), wide.Path()}) {
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            const std::string path = entry.path().string();
            const std::string ext = entry.path().extension().string();
            if (ext != ".bmp" && ext != ".cur") continue;
            // RunCommand puts "failed: " before the output when identify exits with an error, so a
            // picture it rejects fails the comparisons below. identify prints a line for each
            // image in a file, so a cursor holding two images would fail too.
            const std::string size =
                skintest::RunCommand("identify -format '%w %h\\n' '" + path + "'");
            if (ext == ".bmp") {
                QImage ours = LoadPicture(path);
                ASSERT_FALSE(ours.isNull()) << path;
                EXPECT_EQ(size,
                          std::to_string(ours.width()) + " " + std::to_string(ours.height()) + "\n")
                    << path;
            } else {
                EXPECT_EQ(size, "32 32\n") << path;
            }
            ++checked;
        }
    }
    // The terms follow the folder order above: default, test, wide. The exact total catches a
    // folder without pictures and must be changed when a skin gains or loses one.
    EXPECT_EQ(checked, 5 + 9 + 5);  // the test skin: two more bitmaps for Controls.txt
}

// Every control id the host and playback address in a screen is present
// there; every image rectangle lies inside its bitmap.
TEST(SkinGenerator, DefaultSkinHoldsTheHostsControls) {
    const std::vector<std::int32_t> both = {SYS_BN_EXIT, BN_BUTTON43, BN_BUTTON0,    BN_BUTTON1,
                                            BN_BUTTON2,  BN_BUTTON3,  BN_BUTTON4,    BN_BUTTON5,
                                            BN_BUTTON11, BN_BUTTON33, CB_CHECK_BOX0, TX_TEXT0,
                                            TX_TEXT1,    SD_SLIDER0,  WIN_MAIN};
    const std::vector<std::int32_t> liveOnly = {BN_BUTTON6,  BN_BUTTON8,  BN_BUTTON9,
                                                BN_BUTTON12, BN_BUTTON14, BN_BUTTON15};
    const std::vector<std::int32_t> playbackOnly = {
        BN_BUTTON20, BN_BUTTON22, BN_BUTTON23,  BN_BUTTON24,  BN_BUTTON25, BN_BUTTON26,
        BN_BUTTON27, BN_BUTTON28, BN_BUTTON35,  BN_BUTTON36,  BN_BUTTON37, BN_BUTTON40,
        BN_BUTTON42, SD_SLIDER,   PIC_PICTURE0, PIC_PICTURE1, TX_TEXT2,    TX_TEXT3};
    for (const std::string file : {"UIInfo.txt", "PBUIInfo.txt"}) {
        const bool playback = file == "PBUIInfo.txt";
        SkinDescription d = LoadDescription(kDefaultSkin + "/" + file);
        ASSERT_TRUE(d.loaded) << file;
        std::set<std::int32_t> ids;
        std::map<std::string, QSize> bitmaps;
        for (const auto& list : d.records) {
            for (const ControlRecord& r : list) {
                EXPECT_NE(r.id, 0) << file;
                // The set spans all record lists of one file, so two records may not share an id
                // even when they sit in different lists.
                EXPECT_TRUE(ids.insert(r.id).second) << file << " has id " << r.id << " twice";
                if (r.fileName.empty()) continue;
                if (!bitmaps.count(r.fileName)) {
                    QImage image = LoadPicture(SkinFilePath(kDefaultSkin, r.fileName));
                    ASSERT_FALSE(image.isNull()) << r.fileName;
                    bitmaps[r.fileName] = image.size();
                }
                // A source rectangle may touch the bitmap's edge but not cross it: in a bitmap 36
                // pixels wide, x 0 with width 36 passes and x 1 with width 36 does not.
                const QRect bitmap(QPoint(0, 0), bitmaps[r.fileName]);
                for (const SrcPoint& s : r.src)
                    EXPECT_TRUE(bitmap.contains(QRect(s.x, s.y, r.w, r.h))) << r.id;
                for (const SrcPoint& s : r.barSrc) {
                    EXPECT_TRUE(bitmap.contains(QRect(s.x, s.y, r.barWidth, r.barHigh))) << r.id;
                }
                if (r.parentId != 0) {
                    EXPECT_EQ(r.parentId, WIN_MAIN) << r.id;
                }
            }
        }
        for (std::int32_t id : both) EXPECT_TRUE(ids.count(id)) << file << " lacks " << id;
        // A set counts an id as 0 or 1, so one comparison checks presence in one file and absence
        // in the other.
        for (std::int32_t id : liveOnly)
            EXPECT_EQ(ids.count(id), playback ? 0u : 1u) << file << " " << id;
        for (std::int32_t id : playbackOnly)
            EXPECT_EQ(ids.count(id), playback ? 1u : 0u) << file << " " << id;
        // No list box beside the segment markers (list boxes take PIC_PICTURE1 as item picture).
        EXPECT_TRUE(d.Of(Kind::ListBox).empty());
        EXPECT_EQ(d.display.width, 1024);
        EXPECT_EQ(d.display.height, 768 - 104);
    }
}

}  // namespace
