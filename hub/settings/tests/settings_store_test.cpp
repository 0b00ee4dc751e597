/*
 * Exercises SettingsStore against real files in a temporary folder. A test either writes
 * Config.txt, Config.key, mail.txt or the user settings file itself, or fills a record and saves
 * it; it then looks at the record, the bytes on disk and the returned values. For a round trip a
 * second store loads what the first one saved, so the compared values come from disk and not from
 * memory. Passwords also depend on the key file, which several tests damage, move away or bring
 * back between a save and a load. The last tests take files that are refused or only partly read
 * through a fixed order: load, save at exit, save by the operator.
 */
#include "hub/settings_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "foundation/config_file.h"
#include "hub/interface_values.h"
#include "platform/atomic_file.h"
#include "platform/secret_box.h"
#include "platform/user_settings.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ReadBytes;
using testsupport::WriteBytes;

// Gives the permission bits alone: the mask drops the file type bits that st_mode also carries, so
// the result can be compared with 0600 directly. If stat fails, the expectation records it and the
// zeroed struct makes the answer 0.
mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Fills a fixed-size field as a terminated string. N is deduced from the array, so a pointer does
// not compile here.
template <std::size_t N>
void Put(char (&field)[N], const std::string& text) {
    // Strictly less, because one byte must remain for the terminator: an 80-byte field takes at
    // most 79. A failed ASSERT leaves only this helper, with the field unchanged, and the calling
    // test goes on.
    ASSERT_LT(text.size(), N);
    // Clearing the whole field first supplies the terminator and removes the tail of a longer
    // earlier text.
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), text.size());
}

// A text of exactly `length` characters, different for each seed.
std::string Filler(std::size_t length, char seed) {
    std::string text;
    // The letters run through the alphabet from the seed and wrap after z: seed 1 gives "bcd...",
    // seed 25 gives "zab...". A text cut short or put into the wrong field therefore differs
    // visibly from the expected one.
    for (std::size_t i = 0; text.size() < length; ++i)
        text += static_cast<char>('a' + (seed + i) % 26);
    return text;
}

// Every setting that the file keeps, each with its own value; every text
// field filled to its last usable byte.
void FillEverySavedField(SettingsRecord& r) {
    // The values follow the member order of the struct, so a reordered member changes what is
    // tested. The colour 0x00123456 is 1193046 in decimal, which is how the first test expects to
    // find it in the file.
    r.System = {true, 2, 0x00123456, 1, 75, 9090, true, 3, true};
    r.Record.CodecType = 5;
    r.Record.DeNoise = true;
    r.Record.FrameRate = 15;
    r.Record.Quality = 65;
    r.Record.Type = 1;
    // The filler length is the usable length less the prefix: 10 characters of prefix and 245 of
    // filler make 255, which with the terminator fills 256 bytes. Changing a prefix means changing
    // the number beside it, or Put fails. The space inside the path must survive the file format
    // as well.
    Put(r.Record.AutoBackupPath, "/srv/auto " + Filler(245, 1));
    Put(r.Record.ManualBackupPath, "/srv/manual/" + Filler(243, 2));
    for (int i = 0; i < kChannelCount; ++i) {
        CameraInfoRecord& cam = r.Cameras[i];
        // "Cam 0 " has 6 characters, and 73 more make 79. The channel number is both in the text
        // and in the seed, so swapped channels show up in the comparison.
        Put(cam.Name, "Cam " + std::to_string(i) + " " + Filler(73, static_cast<char>(i)));
        cam.Brightness = 10 + i;
        cam.Contrast = 20 + i;
        cam.Saturation = 30 + i;
        cam.Hue = 40 + i;
        cam.CurrentSizeIndex = i + 1;
        MotionSettings& motion = r.Motion[i];
        motion.RegionMode = i % 2 == 1;
        motion.Sensitivity = 50 + i;
        // Multiplying by 7 makes neighbouring blocks differ, and the channel offset sets the four
        // channels apart. The modulus keeps values in a byte: on channel 0, block 36 holds 252 and
        // block 37 holds 259 - 256 = 3.
        for (int b = 0; b < MotionSettings::kBlockCount; ++b)
            motion.Block[b] = static_cast<std::uint8_t>((b * 7 + i) % 256);
        // The order is Mirror, Invert, DeNoise. Channel 0 has only the first set, channel 1 only
        // the second, channel 2 only the third and channel 3 the first and third, so a mix-up
        // between the flags cannot go unnoticed.
        r.Filters[i] = {i == 0 || i == 3, i == 1, i >= 2};
        SourceRecord& source = r.Sources[i];
        // Gives the types 1, 2, 3, 2. None is 0, since a slot of type 0 counts as unused and a
        // trailing one would lower the saved source count below four.
        source.Type = i + 1 <= 3 ? i + 1 : 2;
        Put(source.Name, "Source " + Filler(72, static_cast<char>(i + 3)));
        // Runs against the channel number (3, 2, 1, 0), so an Index that was merely filled in from
        // the channel would fail the comparison.
        source.Index = 3 - i;
        source.Brightness = 51 + i;
        source.Contrast = 52 + i;
        source.Saturation = 53 + i;
        source.Hue = 54 + i;
        source.Sel = i;
        source.SelVS = i % 2;
        // The address holds "=", "&", "?" and ":", so the reader has to split a line at its first
        // equals sign only. The prefix with its one-digit channel is 29 characters, and 226 more
        // make 255.
        Put(source.Url, "rtsp://10.0.0." + std::to_string(i) + ":554/live?a=b&" + Filler(226, 4));
        Put(source.UserName, "user" + Filler(75, 5));
        Put(source.PW, "pw=" + std::to_string(i) + Filler(75, 6));
        source.Width = -1;
        source.Height = -1;
        source.Protocol = i % 3;
        source.HttpPort = 8000 + i;
        source.Audio_Enable = i != 2;
        source.Audio_CompressedMode = i;
    }
    Put(r.Ftp.Server, "ftp." + Filler(251, 7));
    r.Ftp.Port = 2121;
    Put(r.Ftp.Account, "ftp-" + Filler(59, 8));
    Put(r.Ftp.PassWord, "ftp pass " + Filler(54, 9));
    Put(r.Email.Server, "smtp." + Filler(250, 10));
    r.Email.Port = 587;
    Put(r.Email.Account, Filler(63, 11));
    // The semicolon matters because a line starting with one is a comment in this file format;
    // inside a value it must come back as text. The percent sign and brackets in the subject below
    // play the same part.
    Put(r.Email.PassWord, "mail;pass " + Filler(53, 12));
    r.Email.Verify = true;
    r.Email.Html = true;
    Put(r.Email.Sender, "dvr@example.org");
    Put(r.Email.Reciever, "guard@example.org " + Filler(109, 13));
    // UTF-8 bytes above 0x7F check that text outside ASCII passes through the file unchanged.
    Put(r.Email.Duplicate, "\xE7\x9B\xA3\xE8\xA6\x96 copy@example.org");
    Put(r.Email.Subject, "Alarm 50% [cam] " + Filler(111, 14));
    Put(r.PicturePath, "/var/alarm pictures/" + Filler(235, 15));
}

// The failure text is the field expression as written, so inside the channel loop it says
// "Cameras[i].Hue" with the letter i. The SCOPED_TRACE in that loop adds the actual number.
#define EXPECT_FIELD(a, b, field) EXPECT_EQ((a).field, (b).field) << #field
#define EXPECT_TEXT(a, b, field) EXPECT_STREQ((a).field, (b).field) << #field

// Compares just what the file keeps. A new saved setting has to be added both here and in
// FillEverySavedField: if it is only filled its loss goes unseen, and if it is only compared both
// sides may hold the same default.
void ExpectSameSavedFields(const SettingsRecord& a, const SettingsRecord& b) {
    EXPECT_FIELD(a, b, System.OSD_Enable);
    EXPECT_FIELD(a, b, System.OSD_FontIndex);
    EXPECT_FIELD(a, b, System.OSD_Color);
    EXPECT_FIELD(a, b, System.Language);
    EXPECT_FIELD(a, b, System.Volume);
    EXPECT_FIELD(a, b, System.Port);
    EXPECT_FIELD(a, b, System.FirstTime);
    EXPECT_FIELD(a, b, System.DisplayFormat);
    EXPECT_FIELD(a, b, System.EnableScanLine);
    EXPECT_FIELD(a, b, Record.CodecType);
    EXPECT_FIELD(a, b, Record.DeNoise);
    EXPECT_FIELD(a, b, Record.FrameRate);
    EXPECT_FIELD(a, b, Record.Quality);
    EXPECT_FIELD(a, b, Record.Type);
    EXPECT_TEXT(a, b, Record.AutoBackupPath);
    EXPECT_TEXT(a, b, Record.ManualBackupPath);
    for (int i = 0; i < kChannelCount; ++i) {
        SCOPED_TRACE("channel " + std::to_string(i));
        EXPECT_TEXT(a, b, Cameras[i].Name);
        EXPECT_FIELD(a, b, Cameras[i].Brightness);
        EXPECT_FIELD(a, b, Cameras[i].Contrast);
        EXPECT_FIELD(a, b, Cameras[i].Saturation);
        EXPECT_FIELD(a, b, Cameras[i].Hue);
        EXPECT_FIELD(a, b, Cameras[i].CurrentSizeIndex);
        EXPECT_FIELD(a, b, Motion[i].RegionMode);
        EXPECT_FIELD(a, b, Motion[i].Sensitivity);
        // The blocks are raw bytes in which 0 is an ordinary value, so they are compared over
        // their full size and not as a string.
        EXPECT_EQ(0, std::memcmp(a.Motion[i].Block, b.Motion[i].Block, sizeof a.Motion[i].Block));
        EXPECT_FIELD(a, b, Filters[i].Mirror);
        EXPECT_FIELD(a, b, Filters[i].Invert);
        EXPECT_FIELD(a, b, Filters[i].DeNoise);
        EXPECT_FIELD(a, b, Sources[i].Type);
        EXPECT_TEXT(a, b, Sources[i].Name);
        EXPECT_FIELD(a, b, Sources[i].Index);
        EXPECT_FIELD(a, b, Sources[i].Brightness);
        EXPECT_FIELD(a, b, Sources[i].Contrast);
        EXPECT_FIELD(a, b, Sources[i].Saturation);
        EXPECT_FIELD(a, b, Sources[i].Hue);
        EXPECT_FIELD(a, b, Sources[i].Sel);
        EXPECT_FIELD(a, b, Sources[i].SelVS);
        EXPECT_TEXT(a, b, Sources[i].Url);
        EXPECT_TEXT(a, b, Sources[i].UserName);
        EXPECT_TEXT(a, b, Sources[i].PW);
        EXPECT_FIELD(a, b, Sources[i].Width);
        EXPECT_FIELD(a, b, Sources[i].Height);
        EXPECT_FIELD(a, b, Sources[i].Protocol);
        EXPECT_FIELD(a, b, Sources[i].HttpPort);
        EXPECT_FIELD(a, b, Sources[i].Audio_Enable);
        EXPECT_FIELD(a, b, Sources[i].Audio_CompressedMode);
    }
    EXPECT_TEXT(a, b, Ftp.Server);
    EXPECT_FIELD(a, b, Ftp.Port);
    EXPECT_TEXT(a, b, Ftp.Account);
    EXPECT_TEXT(a, b, Ftp.PassWord);
    EXPECT_TEXT(a, b, Email.Server);
    EXPECT_FIELD(a, b, Email.Port);
    EXPECT_TEXT(a, b, Email.Account);
    EXPECT_TEXT(a, b, Email.PassWord);
    EXPECT_FIELD(a, b, Email.Verify);
    EXPECT_FIELD(a, b, Email.Html);
    EXPECT_TEXT(a, b, Email.Sender);
    EXPECT_TEXT(a, b, Email.Reciever);
    EXPECT_TEXT(a, b, Email.Duplicate);
    EXPECT_TEXT(a, b, Email.Subject);
    EXPECT_TEXT(a, b, PicturePath);
}

// The section names of a saved file, in order.
std::vector<std::string> SectionsOf(const fs::path& path) {
    // Reads the file with ConfigFile directly rather than through SettingsStore, so the order
    // reported is that of the file and owes nothing to the record.
    ConfigFile file;
    file.OpenFile(path.c_str(), false, false);
    std::vector<std::string> names;
    for (const ConfigFile::SectionEntry& entry : file.Sections()) names.push_back(entry.name);
    return names;
}

// GoogleTest builds a new fixture object for each test, so files left by one test are not seen by
// the next. Within one test the folder is shared by all stores made here, which is how a second
// store finds what the first one saved.
class SettingsStoreTest : public ::testing::Test {
protected:
    std::unique_ptr<SettingsStore> NewStore() {
        return std::make_unique<SettingsStore>(m_folder, UserFile());
    }
    // A store loaded from the folder as it is now.
    std::unique_ptr<SettingsStore> Loaded() {
        // The result of LoadConfig is dropped here. Tests that care whether the load succeeded
        // call NewStore and LoadConfig themselves.
        auto store = NewStore();
        store->LoadConfig();
        return store;
    }
    fs::path UserFile() const { return m_folder / "user" / "Movara.conf"; }
    fs::path ConfigPath() const { return m_folder / "Config.txt"; }
    void WriteConfig(const std::string& text) { WriteBytes(ConfigPath(), text); }

    // Must stay declared before m_folder: members are initialised in declaration order, and
    // m_folder is built from this object's path.
    testsupport::TempFolder m_temp{"settingstest-"};
    const fs::path m_folder = m_temp.Path();
};

}  // namespace

TEST_F(SettingsStoreTest, EverySavedFieldComesBackAfterSaveAndLoad) {
    auto store = NewStore();
    FillEverySavedField(store->Record());
    ASSERT_TRUE(store->SaveConfig());

    auto loaded = Loaded();
    ExpectSameSavedFields(store->Record(), loaded->Record());
    EXPECT_TRUE(loaded->UnreadablePasswords().empty());

    // Sections in their fixed order, with the system's own key spellings.
    const std::vector<std::string> expected = {
        "Base",    "System",     "Record",     "Cam0",       "Cam1",       "Cam2",    "Cam3",
        "Motion0", "Motion1",    "Motion2",    "Motion3",    "Filter0",    "Filter1", "Filter2",
        "Filter3", "VSource1-0", "VSource1-1", "VSource1-2", "VSource1-3", "FTP",     "EMail"};
    EXPECT_EQ(SectionsOf(ConfigPath()), expected);
    const std::string text = ReadBytes(ConfigPath());
    // One search over several lines pins the key order, the "key = value" spacing, flags written
    // as 1 and the colour written in decimal, all at once.
    EXPECT_NE(text.find("[Base]\nVSource = 4\n[System]\nOSD_Enable = 1\nOSD_FontIndex = 2\n"
                        "OSD_Color = 1193046\nLanguage = 1\nVolume = 75\nPort = 9090\n"
                        "FirstTime = 1\nDisplayFormat = 3\nEnableScanLine = 1\n[Record]\n"
                        "CodecType = 5\nQuality = 65\nDeNoise = 1\nFrameRate = 15\nType = 1\n"),
              std::string::npos);
    // These are the first blocks of channel 0, where block b holds b * 7.
    EXPECT_NE(text.find("\nBlock = 0,7,14,21,"), std::string::npos);
    EXPECT_NE(text.find("\nReciever = guard@example.org "), std::string::npos);

    // What the file does not keep.
    const SettingsRecord& r = loaded->Record();
    for (int i = 0; i < kChannelCount; ++i) {
        EXPECT_EQ(r.Cameras[i].SizeCount, 0);
        EXPECT_EQ(r.Sources[i].Codec, 0);
        EXPECT_EQ(r.Sources[i].Status, 0);
    }
}

TEST_F(SettingsStoreTest, AMissingFileLoadsTheDefaults) {
    auto store = NewStore();
    EXPECT_FALSE(store->LoadConfig());
    const SettingsRecord& r = store->Record();
    EXPECT_EQ(r.System.Port, 8080);
    EXPECT_EQ(r.System.Language, 0);
    EXPECT_EQ(r.Record.FrameRate, 30);
    EXPECT_EQ(r.Record.Quality, 80);
    // The default picture folder is derived from the folder given to the store, not from a fixed
    // path.
    EXPECT_STREQ(r.PicturePath, (m_folder.string() + "/alarm/").c_str());
    EXPECT_TRUE(store->SourcesToRegister().empty());
    for (const SourceRecord& source : r.Sources) {
        EXPECT_EQ(source.Type, 0);
        EXPECT_EQ(source.Width, -1);
        EXPECT_EQ(source.Height, -1);
    }
    EXPECT_STREQ(r.Ftp.Server, "");
    // Block 149 is the last of the 150, so the default reaches the end of the table.
    EXPECT_EQ(r.Motion[3].Block[149], 0);
}

TEST_F(SettingsStoreTest, EmptyOrOutOfRangeValuesTakeTheirDefaults) {
    // Most values lie just outside their range, and the second source sits on the last valid ones
    // as a counterpart: Index 4 against 3 for four channels, Sel 99 against 9 for ten sizes, SelVS
    // 4 against 3. An off-by-one in either direction breaks one of the two.
    WriteConfig(
        "[Base]\nVSource = 2\n"
        "[System]\nLanguage = -3\nVolume = -1\nPort = 0\nOSD_FontIndex = 5\nDisplayFormat = 9\n"
        "[Record]\nFrameRate = -1\nQuality = 0\n"
        "[Cam1]\nSel = 10\n"
        "[VSource1-0]\nType = 2\nHttpPort = 0\nIndex = 4\nSel = 99\nSelVS = 4\nHue = 99999999999\n"
        "[VSource1-1]\nType = 1\nHttpPort = 81\nIndex = 3\nSel = 9\nSelVS = 3\n"
        "[EMail]\nPicturePath =\n");
    auto store = Loaded();
    const SettingsRecord& r = store->Record();
    EXPECT_EQ(r.System.Language, 0);
    EXPECT_EQ(r.System.Volume, 0);
    EXPECT_EQ(r.System.Port, 8080);
    EXPECT_EQ(r.System.OSD_FontIndex, 0);
    EXPECT_EQ(r.System.DisplayFormat, 0);
    EXPECT_EQ(r.Record.FrameRate, 30);
    EXPECT_EQ(r.Record.Quality, 80);
    // The key Sel in a camera section fills CurrentSizeIndex. The size table has 10 entries, so 10
    // is the first index past its end.
    EXPECT_EQ(r.Cameras[1].CurrentSizeIndex, -1);
    EXPECT_STREQ(r.PicturePath, (m_folder.string() + "/alarm/").c_str());

    // Indexes that would reach past the channel, size or standard tables become "none".
    const SourceRecord& bad = r.Sources[0];
    EXPECT_EQ(bad.HttpPort, 80);
    EXPECT_EQ(bad.Index, -1);
    EXPECT_EQ(bad.Sel, -1);
    EXPECT_EQ(bad.SelVS, -1);
    // 99999999999 does not fit in 32 bits. It stops at the largest value and does not wrap around
    // to an arbitrary number.
    EXPECT_EQ(bad.Hue, INT32_MAX);
    EXPECT_EQ(bad.Width, -1);
    EXPECT_EQ(bad.Height, -1);
    const SourceRecord& good = r.Sources[1];
    EXPECT_EQ(good.HttpPort, 81);
    EXPECT_EQ(good.Index, 3);
    EXPECT_EQ(good.Sel, 9);
    EXPECT_EQ(good.SelVS, 3);
}

TEST_F(SettingsStoreTest, SourceCountOutsideTheChannelsIsClamped) {
    struct Case {
        const char* count;
        int expectedUsed;
    };
    // The file below has six source sections, more than there are channels. A count of 9 therefore
    // has to be held at 4 by the channel limit, not by a lack of sections. Negative, empty and
    // non-numeric counts all mean no sources.
    const Case cases[] = {{"9", 4}, {"4", 4}, {"2", 2}, {"-2", 0}, {"", 0}, {"x", 0}};
    for (const Case& c : cases) {
        std::string text = std::string("[Base]\nVSource = ") + c.count + "\n";
        for (int i = 0; i < 6; ++i)
            text += "[VSource1-" + std::to_string(i) + "]\nType = 2\nName = cam" +
                    std::to_string(i) + "\n";
        WriteConfig(text);
        auto store = Loaded();
        EXPECT_EQ(static_cast<int>(store->SourcesToRegister().size()), c.expectedUsed) << c.count;
    }
}

TEST_F(SettingsStoreTest, BlockValuesRepeatTheLastPieceAndStopAt150) {
    std::string many;
    // 200 values are more than the 150 blocks, so the surplus must be dropped without writing past
    // the table.
    for (int i = 0; i < 200; ++i) many += (i > 0 ? "," : "") + std::to_string(i);
    struct Case {
        std::string block;
        std::vector<int> first;  // the first blocks
        int rest;                // every later block
    };
    // In "4, 5,,6" the space is skipped and the empty piece counts as 0, giving 4, 5, 0, 6, after
    // which 6 fills the blocks up to 149. An empty value has no last piece to repeat and leaves
    // zeros. A rest of -1 only marks the long list.
    const Case cases[] = {
        {"1,2,3", {1, 2, 3}, 3},      {"", {}, 0},           {"7", {7}, 7},
        {"4, 5,,6", {4, 5, 0, 6}, 6}, {many, {0, 1, 2}, -1},
    };
    for (const Case& c : cases) {
        WriteConfig("[Motion2]\nBlock = " + c.block + "\n");
        auto store = Loaded();
        const MotionSettings& motion = store->Record().Motion[2];
        for (int b = 0; b < MotionSettings::kBlockCount; ++b) {
            int expected = b < static_cast<int>(c.first.size()) ? c.first[b] : c.rest;
            if (c.rest < 0) expected = b;  // "many": block b holds b
            // ASSERT rather than EXPECT, since one wrong block usually means that all later ones
            // are wrong too, and the first is enough to see.
            ASSERT_EQ(motion.Block[b], expected) << c.block.substr(0, 20) << " block " << b;
        }
        // A neighbouring channel without a section of its own must stay at zero.
        EXPECT_EQ(store->Record().Motion[1].Block[0], 0);
    }
}

TEST_F(SettingsStoreTest, AGapInTheSourcesKeepsEveryChannel) {
    auto store = NewStore();
    store->LoadConfig();
    SettingsRecord& r = store->Record();
    r.Sources[0].Type = SOURCE_IP_CAMERA;
    Put(r.Sources[0].Name, "front");
    r.Sources[1].Type = -1;  // unused, as Type 0
    Put(r.Sources[1].Name, "left over");
    r.Sources[2].Type = SOURCE_CAPTURE_DEVICE;
    Put(r.Sources[2].Name, "yard");
    r.Sources[2].Index = 1;
    ASSERT_TRUE(store->SaveConfig());
    // Saving also normalises the record in memory: the unused type -1 becomes 0 there, not just in
    // the file.
    EXPECT_EQ(r.Sources[1].Type, 0);

    const std::string text = ReadBytes(ConfigPath());
    // The count is the last used slot plus one, not the number of used slots. Sources 0 and 2 are
    // in use, so it is 3, and slot 1 is written with Type 0 to hold its place. Counting only the
    // used ones would give 2 and lose the yard camera on loading.
    EXPECT_NE(text.find("[Base]\nVSource = 3\n"), std::string::npos);
    EXPECT_NE(text.find("[VSource1-1]\nType = 0\n"), std::string::npos);
    EXPECT_EQ(text.find("[VSource1-3]"), std::string::npos);

    auto loaded = Loaded();
    const SettingsRecord& back = loaded->Record();
    EXPECT_EQ(back.Sources[0].Type, 2);
    EXPECT_STREQ(back.Sources[0].Name, "front");
    EXPECT_EQ(back.Sources[1].Type, 0);
    EXPECT_EQ(back.Sources[2].Type, 1);
    EXPECT_STREQ(back.Sources[2].Name, "yard");
    EXPECT_EQ(back.Sources[2].Index, 1);
    // The input-source manager gets the empty slot too, so that the yard
    // camera stays on channel 2 there as well.
    const std::vector<SourceRecord*> handed = loaded->SourcesToRegister();
    ASSERT_EQ(handed.size(), 3u);
    // The pointers lead into the store's own record and are not copies, so they are usable only as
    // long as the store exists.
    EXPECT_EQ(handed[1], &loaded->Record().Sources[1]);
    EXPECT_EQ(handed[2], &loaded->Record().Sources[2]);
}

TEST_F(SettingsStoreTest, TwoSourcesAreSavedAsTwoAndOldSectionsAreDropped) {
    // An old file with a fourth camera and a plain password in it.
    WriteConfig(
        "; made by hand\n[Base]\nVSource = 4\n"
        "[VSource1-0]\nType = 2\n[VSource1-1]\nType = 2\n[VSource1-2]\nType = 2\n"
        "[VSource1-3]\nType = 2\nPW = old-plain-secret\n[Unknown]\nKey = 1\n");
    auto store = Loaded();
    // Emptying the last two slots lowers the count to 2, whereas an empty slot between used ones
    // would be kept.
    store->Record().Sources[2].Type = SOURCE_NONE;
    store->Record().Sources[3].Type = SOURCE_NONE;
    ASSERT_TRUE(store->SaveConfig());

    const std::string text = ReadBytes(ConfigPath());
    EXPECT_NE(text.find("[Base]\nVSource = 2\n"), std::string::npos);
    std::vector<std::string> sources;
    // With a start position of 0, rfind can match only at the beginning, so this is a test for the
    // prefix.
    for (const std::string& name : SectionsOf(ConfigPath()))
        if (name.rfind("VSource1-", 0) == 0) sources.push_back(name);
    EXPECT_EQ(sources, (std::vector<std::string>{"VSource1-0", "VSource1-1"}));
    // A save builds the file anew from the record and does not edit the old text. That is why the
    // password of a removed camera, unknown sections and hand-written comments all disappear.
    EXPECT_EQ(text.find("old-plain-secret"), std::string::npos);
    EXPECT_EQ(text.find("Unknown"), std::string::npos);
    EXPECT_EQ(text.find("made by hand"), std::string::npos);
}

TEST_F(SettingsStoreTest, OverlongValuesAreCutToTheirFields) {
    const std::string longText = Filler(3000, 0);
    // Two-byte characters: a cut never splits one.
    std::string wide;
    while (wide.size() < 3000) wide += "\xC3\xA9";
    // Text in an older two-byte encoding is not taken for UTF-8: cut at the byte.
    std::string big5;
    while (big5.size() < 3000) big5 += "\xA4\xA4";
    // The rest of an overlong line is read as a line of its own: here it
    // claims an Index that would reach past the channel tables.
    const std::string smuggler = "Name = " + Filler(2047 - 7, 1) + "Index = 9";
    // The "Name" line is built so that the cut falls exactly before "Index": 7 characters of key
    // and 2040 of filler make the 2047 that one line read takes. The remainder "Index = 9" then
    // comes ahead of the real "Index = 2" in the same section.
    WriteConfig("[Base]\nVSource = 1\n[VSource1-0]\nType = 2\n" + smuggler +
                "\nIndex = 2\nUrl = " + longText + "\nUserName = " + wide + "\nPW = " + longText +
                "\n[FTP]\nServer = " + longText + "\n[EMail]\nSubject = " + longText +
                "\nPicturePath = " + longText + "\nSender = " + big5 +
                "\n[Cam0]\nCamName = " + wide + "\n[Record]\nAutoBackupPath = " + longText + "\n");
    WriteBytes(m_folder / "mail.txt", longText);

    auto store = Loaded();
    ASSERT_TRUE(store->LoadMailBody());
    const SettingsRecord& r = store->Record();
    EXPECT_EQ(std::string(r.Sources[0].Url), longText.substr(0, 255));
    EXPECT_EQ(std::string(r.Sources[0].PW), longText.substr(0, 79));
    // The field has 79 usable bytes, but 79 would end in the middle of a two-byte character, so
    // the cut goes back to 78 bytes, or 39 characters.
    EXPECT_EQ(std::string(r.Sources[0].UserName), wide.substr(0, 78));
    EXPECT_EQ(std::string(r.Cameras[0].Name), wide.substr(0, 78));
    EXPECT_EQ(std::string(r.Ftp.Server), longText.substr(0, 255));
    EXPECT_EQ(std::string(r.Email.Subject), longText.substr(0, 127));
    // These bytes are not valid UTF-8, so there is no character boundary to respect and all 127
    // usable bytes are taken, an odd number.
    EXPECT_EQ(std::string(r.Email.Sender), big5.substr(0, 127));
    EXPECT_EQ(std::string(r.PicturePath), longText.substr(0, 255));
    EXPECT_EQ(std::string(r.Record.AutoBackupPath), longText.substr(0, 255));
    EXPECT_EQ(std::string(r.MailBody), longText.substr(0, 2048));
    // The first of the two Index lines counts. It says 9, which is beyond the four channels, and
    // so turns into -1; had the second one won, the result would be 2.
    EXPECT_EQ(r.Sources[0].Index, -1);
    // Nothing beyond the fields was touched.
    EXPECT_EQ(r.Sources[0].Width, -1);
    EXPECT_EQ(r.Email.Reciever[0], '\0');
}

TEST_F(SettingsStoreTest, PlainPasswordsAreReadAndSavedProtected) {
    WriteConfig(
        "[Base]\nVSource = 1\n[VSource1-0]\nType = 2\nPW = cam-Secret-1\n"
        "[FTP]\nPassWord = ftp-Secret-2\n[EMail]\nPassWord = mail-Secret-3\n");
    auto store = Loaded();
    EXPECT_STREQ(store->Record().Sources[0].PW, "cam-Secret-1");
    EXPECT_STREQ(store->Record().Ftp.PassWord, "ftp-Secret-2");
    EXPECT_STREQ(store->Record().Email.PassWord, "mail-Secret-3");
    EXPECT_FALSE(fs::exists(m_folder / "Config.key"));  // reading makes no key

    fs::remove(ConfigPath());  // so that the saved file is a new one
    ASSERT_TRUE(store->SaveConfig());
    const std::string text = ReadBytes(ConfigPath());
    // The three plain passwords share the word "Secret", so one search covers them all.
    EXPECT_EQ(text.find("Secret"), std::string::npos);
    EXPECT_NE(text.find("\nPW = enc1:"), std::string::npos);
    EXPECT_NE(text.find("\nPassWord = enc1:"), std::string::npos);
    // Both files must be readable by their owner alone, since the key file opens the passwords in
    // the other.
    EXPECT_EQ(ModeOf(ConfigPath()), 0600u);
    EXPECT_EQ(ModeOf(m_folder / "Config.key"), 0600u);

    auto loaded = Loaded();
    EXPECT_STREQ(loaded->Record().Sources[0].PW, "cam-Secret-1");
    EXPECT_STREQ(loaded->Record().Ftp.PassWord, "ftp-Secret-2");
    EXPECT_STREQ(loaded->Record().Email.PassWord, "mail-Secret-3");
}

TEST_F(SettingsStoreTest, APasswordThatCannotBeProtectedIsNeverWrittenInTheClear) {
    // The text has 9 bytes, while a key has 32.
    WriteBytes(m_folder / "Config.key", "not a key");  // damaged: the wrong size
    auto store = NewStore();
    store->LoadConfig();
    store->Record().Sources[0].Type = SOURCE_IP_CAMERA;
    Put(store->Record().Sources[0].PW, "cam-Secret-1");
    Put(store->Record().Ftp.Server, "ftp.example.org");
    // False here does not mean that nothing was written. It reports that a password could not be
    // protected, while the checks below find the rest of the settings in the file.
    EXPECT_FALSE(store->SaveConfig());

    // Everything else is saved; the password is left empty, the key file alone.
    const std::string text = ReadBytes(ConfigPath());
    EXPECT_EQ(text.find("Secret"), std::string::npos);
    EXPECT_NE(text.find("\nPW = \n"), std::string::npos);
    EXPECT_NE(text.find("\nServer = ftp.example.org\n"), std::string::npos);
    EXPECT_EQ(ReadBytes(m_folder / "Config.key"), "not a key");
}

TEST_F(SettingsStoreTest, UnreadableProtectedPasswordsLoadEmptyAndAreNamed) {
    auto store = NewStore();
    store->LoadConfig();
    store->Record().Sources[1].Type = SOURCE_IP_CAMERA;
    Put(store->Record().Sources[1].PW, "cam-secret");
    Put(store->Record().Ftp.PassWord, "ftp-secret");
    Put(store->Record().Email.PassWord, "mail-secret");
    ASSERT_TRUE(store->SaveConfig());

    // Damage the camera's value and replace the FTP one with garbage after the prefix.
    ConfigFile file;
    ASSERT_TRUE(file.OpenFile(ConfigPath().c_str(), false, false));
    std::string pw = file.GetString("VSource1-1", "PW", "");
    // Swapping to a different letter guarantees a real change whatever the character was. The
    // middle of the value lies behind the "enc1:" prefix, so it is still recognised as protected
    // but no longer opens.
    pw[pw.size() / 2] = pw[pw.size() / 2] == 'A' ? 'B' : 'A';
    file.SetString("VSource1-1", "PW", pw.c_str());
    file.SetString("FTP", "PassWord", "enc1:***");
    ASSERT_TRUE(file.Save(false));

    auto loaded = Loaded();
    EXPECT_STREQ(loaded->Record().Sources[1].PW, "");
    EXPECT_STREQ(loaded->Record().Ftp.PassWord, "");
    EXPECT_STREQ(loaded->Record().Email.PassWord, "mail-secret");
    // Entries have the form section/key and come in file order. The mail password is absent
    // because one damaged value does not affect the others.
    EXPECT_EQ(loaded->UnreadablePasswords(),
              (std::vector<std::string>{"VSource1-1/PW", "FTP/PassWord"}));

    // Without the installation's key nothing opens.
    fs::remove(m_folder / "Config.key");
    auto keyless = Loaded();
    EXPECT_STREQ(keyless->Record().Email.PassWord, "");
    // All three count now: the two damaged above, and the mail password, which was intact but
    // needs the key.
    EXPECT_EQ(keyless->UnreadablePasswords().size(), 3u);
}

// Config.txt with the three passwords protected by the installation's key,
// saved by a store whose record is otherwise left as loaded.
void SaveThreeProtectedPasswords(SettingsStore& store) {
    // The addresses and account names set here are more than decoration: the store uses them to
    // decide whether a protected value it cannot open still belongs to the same camera or account,
    // as a later test checks by changing them.
    SettingsRecord& r = store.Record();
    r.Sources[0].Type = SOURCE_IP_CAMERA;
    Put(r.Sources[0].Url, "rtsp://10.0.0.9/live");
    Put(r.Sources[0].UserName, "viewer");
    Put(r.Sources[0].PW, "cam-secret");
    Put(r.Ftp.Server, "ftp.example.org");
    Put(r.Ftp.PassWord, "ftp-secret");
    Put(r.Email.Server, "smtp.example.org");
    Put(r.Email.PassWord, "mail-secret");
    ASSERT_TRUE(store.SaveConfig());
}

TEST_F(SettingsStoreTest, WithoutItsKeyTheProtectedPasswordsAreKeptUntilTheKeyIsBack) {
    // The temporary store lives until the end of this statement, which covers the whole call.
    SaveThreeProtectedPasswords(*Loaded());
    const std::string key = ReadBytes(m_folder / "Config.key");
    ASSERT_EQ(key.size(), 32u);
    // The key is renamed rather than deleted because the same bytes are needed again at the end: a
    // newly made key could not open the old values.
    fs::rename(m_folder / "Config.key", m_folder / "Config.key.saved");

    // Loaded and saved twice without the key: every protected value stays as
    // it stood, and no new key takes the old one's place.
    const std::string before = ReadBytes(ConfigPath());
    // The second run loads what the first one saved, so a value that survived only one save would
    // be noticed here.
    for (int run = 0; run < 2; ++run) {
        auto keyless = Loaded();
        EXPECT_STREQ(keyless->Record().Sources[0].PW, "");
        EXPECT_EQ(keyless->UnreadablePasswords(),
                  (std::vector<std::string>{"VSource1-0/PW", "FTP/PassWord", "EMail/PassWord"}));
        keyless->Record().Record.Quality = 70 + run;  // something else changes
        // Carrying over a value that cannot be opened is a success, as no typed password is lost
        // by it.
        EXPECT_TRUE(keyless->SaveConfig());
        EXPECT_FALSE(fs::exists(m_folder / "Config.key"));
    }
    const std::string after = ReadBytes(ConfigPath());
    for (const char* line : {"\nPW = enc1:", "\nPassWord = enc1:"}) {
        const std::size_t at = before.find(line);
        ASSERT_NE(at, std::string::npos) << line;
        // The match begins at the line end before the key, so the search for the closing line end
        // has to start one character later; otherwise it would find the same one and give an empty
        // text. The first "PassWord" line is that of FTP, which stands before EMail.
        const std::string value = before.substr(at, before.find('\n', at + 1) - at);
        EXPECT_NE(after.find(value), std::string::npos) << value;
    }
    EXPECT_NE(after.find("Quality = 71"), std::string::npos);

    // The key is back: every password opens again.
    fs::rename(m_folder / "Config.key.saved", m_folder / "Config.key");
    auto restored = Loaded();
    EXPECT_TRUE(restored->UnreadablePasswords().empty());
    EXPECT_STREQ(restored->Record().Sources[0].PW, "cam-secret");
    EXPECT_STREQ(restored->Record().Ftp.PassWord, "ftp-secret");
    EXPECT_STREQ(restored->Record().Email.PassWord, "mail-secret");
    EXPECT_EQ(restored->Record().Record.Quality, 71);
}

TEST_F(SettingsStoreTest, AnUnreadablePasswordFollowsItsOwnerAndNeverMeetsANewKey) {
    struct Case {
        const char* what;
        void (*change)(SettingsRecord&);
        bool saved;          // what SaveConfig answers
        const char* camera;  // the camera's password once the key is back
        const char* ftp;
    };
    // The two expected passwords are those read after the key has returned. In the second row the
    // camera shows "cam-secret" and not the typed text, because the old protected value was kept
    // and the typed one refused. In the third row a dropped value is no failure, so the save
    // answers true.
    const Case cases[] = {
        {"nothing changed", [](SettingsRecord&) {}, true, "cam-secret", "ftp-secret"},
        // A password typed while the key is missing cannot be protected
        // without a new key: the old value stays, the save says so.
        {"a new camera password", [](SettingsRecord& r) { Put(r.Sources[0].PW, "typed-new"); },
         false, "cam-secret", "ftp-secret"},
        // Another camera in the slot, another FTP account: the old values
        // belong to nobody any more.
        {"another camera and FTP account",
         [](SettingsRecord& r) {
             Put(r.Sources[0].Url, "rtsp://10.0.0.10/live");
             Put(r.Ftp.Account, "someone-else");
         },
         true, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removing both files makes the rows independent of each other: without them the helper
        // starts from defaults and its save makes a new key. Removing a file that does not exist,
        // as in the first row, is no error.
        fs::remove(ConfigPath());
        fs::remove(m_folder / "Config.key");
        SaveThreeProtectedPasswords(*Loaded());
        fs::rename(m_folder / "Config.key", m_folder / "Config.key.saved");

        auto keyless = Loaded();
        c.change(keyless->Record());
        EXPECT_EQ(keyless->SaveConfig(), c.saved);
        EXPECT_FALSE(fs::exists(m_folder / "Config.key"));
        EXPECT_EQ(ReadBytes(ConfigPath()).find("typed-new"), std::string::npos);

        fs::rename(m_folder / "Config.key.saved", m_folder / "Config.key");
        auto restored = Loaded();
        EXPECT_STREQ(restored->Record().Sources[0].PW, c.camera);
        EXPECT_STREQ(restored->Record().Ftp.PassWord, c.ftp);
        // No row touches the mail account, so its password must come back whatever happens to the
        // other two.
        EXPECT_STREQ(restored->Record().Email.PassWord, "mail-secret");
    }
}

TEST_F(SettingsStoreTest, AKeyIsMadeAfreshOnlyWhenNoProtectedValueIsKept) {
    // A value that cannot be opened, and no key: none may be made over it,
    // not even for a password typed in place of the kept one.
    WriteConfig("[Base]\nVSource = 0\n[FTP]\nServer = f\nPassWord = enc1:AAAA\n");
    // The second turn starts from the file that the first turn saved, so it also proves that the
    // protected value was still there to be kept. The mail password is typed in both turns and
    // needs a key, which is why both saves answer false.
    for (const char* ftp : {"", "ftp-new"}) {
        auto store = Loaded();
        Put(store->Record().Ftp.PassWord, ftp);
        Put(store->Record().Email.PassWord, "mail-secret");
        EXPECT_FALSE(store->SaveConfig()) << ftp;
        EXPECT_FALSE(fs::exists(m_folder / "Config.key"));
        const std::string text = ReadBytes(ConfigPath());
        EXPECT_NE(text.find("\nPassWord = enc1:AAAA\n"), std::string::npos) << ftp;
        EXPECT_EQ(text.find("secret"), std::string::npos);
        EXPECT_EQ(text.find("ftp-new"), std::string::npos);
    }

    // Nothing protected is kept: the first password makes the key.
    WriteConfig("[Base]\nVSource = 0\n[FTP]\nServer = f\n");
    auto fresh = Loaded();
    Put(fresh->Record().Ftp.PassWord, "ftp-new");
    EXPECT_TRUE(fresh->SaveConfig());
    EXPECT_TRUE(fs::exists(m_folder / "Config.key"));
    EXPECT_STREQ(Loaded()->Record().Ftp.PassWord, "ftp-new");
}

TEST_F(SettingsStoreTest, MailBodyRoundTripAndMissingFile) {
    auto store = NewStore();
    EXPECT_FALSE(store->LoadMailBody());
    EXPECT_STREQ(store->Record().MailBody, "");

    const std::string body = "Alarm on %s\r\nLine two \xE5\x8A\x87\n";
    Put(store->Record().MailBody, body);
    ASSERT_TRUE(store->SaveMailBody());
    // Comparing raw bytes shows that the body is stored as it is: the mixed line ends and the "%s"
    // are neither converted nor expanded.
    EXPECT_EQ(ReadBytes(m_folder / "mail.txt"), body);
    EXPECT_EQ(ModeOf(m_folder / "mail.txt"), 0600u);

    // A body that fills the field exactly, and one left unterminated by a module.
    std::memset(store->Record().MailBody, 'x', sizeof store->Record().MailBody);
    ASSERT_TRUE(store->SaveMailBody());
    EXPECT_EQ(ReadBytes(m_folder / "mail.txt"), std::string(2048, 'x'));
    auto loaded = NewStore();
    ASSERT_TRUE(loaded->LoadMailBody());
    EXPECT_EQ(std::string(loaded->Record().MailBody), std::string(2048, 'x'));
}

TEST_F(SettingsStoreTest, SavingIntoAMissingFolderFails) {
    // The folder is never created, neither by the test nor by the store, so both saves must report
    // failure.
    SettingsStore store(m_folder / "missing", UserFile());
    store.LoadConfig();
    EXPECT_FALSE(store.SaveConfig());
    EXPECT_FALSE(store.SaveMailBody());
}

TEST_F(SettingsStoreTest, TheStoredLanguageValueWinsOverTheFileWhenKnown) {
    struct Case {
        const char* stored;  // null: no value
        int configLanguage;
        int expected;
    };
    // The codes 1033, 1028 and 2052 stand for the indexes 0, 1 and 2. "0", "77", "abc" and a
    // missing value are not known codes, so the number from Config.txt stays.
    const Case cases[] = {
        {"1033", 2, 0}, {"1028", 0, 1}, {"2052", 0, 2},  {"0", 1, 1},
        {"77", 2, 2},   {"abc", 1, 1},  {nullptr, 2, 2},
    };
    for (const Case& c : cases) {
        // ApplyLanguage at the end of each turn writes a code into this file. Without the removal,
        // the row that has no stored value would find the one from the row before.
        fs::remove_all(UserFile().parent_path());
        if (c.stored != nullptr) platform::UserSettings(UserFile()).Write("Language/ID", c.stored);
        WriteConfig("[System]\nLanguage = " + std::to_string(c.configLanguage) + "\n");
        auto store = Loaded();
        // In these rows a known stored code always differs from the file's language, so true goes
        // together with a replaced value.
        EXPECT_EQ(store->ReadLanguageValue(), c.expected != c.configLanguage)
            << (c.stored ? c.stored : "none");
        EXPECT_EQ(store->Record().System.Language, c.expected) << (c.stored ? c.stored : "none");
        // The first start then applies that language: the string tables get its code.
        EXPECT_EQ(store->ApplyLanguage(store->Record().System.Language),
                  SettingsStore::LanguageCode(c.expected));
    }
}

TEST_F(SettingsStoreTest, ApplyingALanguageWritesItsCodeAndLeavesTheRecord) {
    // Indexes outside 0 to 2 give the code 0, and that 0 is also written to the user file. In the
    // other direction 0 is no language and gives -1, so those two rows are left out of the reverse
    // check.
    const std::pair<int, int> codes[] = {{0, 1033}, {1, 1028}, {2, 2052}, {3, 0}, {-1, 0}};
    auto store = NewStore();
    store->LoadConfig();
    for (const auto& [index, code] : codes) {
        EXPECT_EQ(store->ApplyLanguage(index), code) << index;
        EXPECT_EQ(platform::UserSettings(UserFile()).ReadInt("Language/ID"), code) << index;
        EXPECT_EQ(store->Record().System.Language, 0);
        if (code != 0) {
            EXPECT_EQ(SettingsStore::LanguageIndex(code), index);
        }
    }
    EXPECT_EQ(SettingsStore::LanguageIndex(0), -1);

    // A value that cannot be written is not an error: the code still comes back.
    WriteBytes(m_folder / "plain", "a file, not a folder");
    // The settings path runs through a plain file where a folder would be needed, so the write
    // must fail.
    SettingsStore nowhere(m_folder, m_folder / "plain" / "Movara.conf");
    EXPECT_EQ(nowhere.ApplyLanguage(2), 2052);
}

TEST_F(SettingsStoreTest, DeviceSizesAreStoredWithinTheTable) {
    auto store = NewStore();
    store->LoadConfig();
    CameraInfoRecord device{};
    device.SizeCount = 12;  // more than the table holds
    // Fills only the real table although SizeCount claims 12. A store that trusted the count would
    // read past the end.
    for (int i = 0; i < CameraInfoRecord::kMaxSizes; ++i) device.Sizes[i] = {640 + i, 480 + i};
    device.CurrentSizeIndex = 4;
    device.SelectedSizeIndex = 6;
    Put(device.Name, "device name is not taken");
    Put(store->Record().Cameras[1].Name, "Porch");
    store->Record().Cameras[1].CurrentSizeIndex = 7;

    ASSERT_TRUE(store->StoreDeviceSizes(1, device));
    const CameraInfoRecord& cam = store->Record().Cameras[1];
    // The count is held at 10, so the last entry is Sizes[9] with width 640 + 9 = 649. The
    // device's current index becomes the default index, while the user's own choice of 7 and the
    // camera name stay.
    EXPECT_EQ(cam.SizeCount, 10);
    EXPECT_EQ(cam.Sizes[9].width, 649);
    EXPECT_EQ(cam.DefaultSizeIndex, 4);
    EXPECT_EQ(cam.SelectedSizeIndex, 6);
    EXPECT_EQ(cam.CurrentSizeIndex, 7);
    EXPECT_STREQ(cam.Name, "Porch");

    // Fewer sizes than the current index: it moves to the last size.
    device.SizeCount = 3;
    ASSERT_TRUE(store->StoreDeviceSizes(1, device));
    EXPECT_EQ(cam.SizeCount, 3);
    // With three sizes the valid indexes are 0 to 2, so 7 moves to 2. The reference cam looks into
    // the record and therefore shows the second call's result.
    EXPECT_EQ(cam.CurrentSizeIndex, 2);

    // 4 and -1 are the first values on either side of the channels 0 to 3. StoreDeviceSizes
    // answers false for them, and the accessors below give a null pointer that callers must check.
    EXPECT_FALSE(store->StoreDeviceSizes(4, device));
    EXPECT_FALSE(store->StoreDeviceSizes(-1, device));
    EXPECT_EQ(store->Camera(4), nullptr);
    EXPECT_EQ(store->Motion(-1), nullptr);
    EXPECT_EQ(store->Source(4), nullptr);
    EXPECT_EQ(store->Source(3), &store->Record().Sources[3]);
}

TEST_F(SettingsStoreTest, RunningSourcesAreCopiedIn) {
    auto store = NewStore();
    store->LoadConfig();
    SettingsRecord& r = store->Record();
    r.Sources[1].Type = SOURCE_IP_CAMERA;
    Put(r.Sources[1].Name, "old");

    SourceRecord first{};
    first.Type = SOURCE_CAPTURE_DEVICE;
    Put(first.Name, "usb camera");
    first.Sel = 3;
    SourceRecord third{};
    third.Type = SOURCE_IP_CAMERA;
    std::memset(third.Url, 'u', sizeof third.Url);  // unterminated
    third.Sel = 5;
    // The position in the list is the channel. A null entry means that nothing runs there and
    // empties the slot, which is why the IP camera set up on channel 1 ends with Type 0.
    store->RefreshSources({&first, nullptr, &third, nullptr});
    EXPECT_EQ(r.Sources[0].Type, 1);
    EXPECT_STREQ(r.Sources[0].Name, "usb camera");
    // The size index of a source is copied to the camera of the same channel as well, so the two
    // tables agree.
    EXPECT_EQ(r.Cameras[0].CurrentSizeIndex, 3);
    EXPECT_EQ(r.Sources[1].Type, 0);
    // The source text had no terminator. The copy keeps 255 characters and ends the field itself.
    EXPECT_EQ(std::string(r.Sources[2].Url), std::string(255, 'u'));
    EXPECT_EQ(r.Cameras[2].CurrentSizeIndex, 5);
    EXPECT_EQ(r.Sources[3].Type, 0);

    // Picture values of a running source, and nothing else.
    SourceRecord running{};
    running.Type = SOURCE_BOARD_INPUT;
    Put(running.Name, "other");
    running.Brightness = 11;
    running.Contrast = 12;
    running.Saturation = 13;
    running.Hue = 14;
    running.SelVS = 1;
    running.Audio_Enable = true;
    running.Audio_CompressedMode = 2;
    // Type and Name in the passed record differ from those stored, so the checks below would show
    // it if more than the picture, standard and audio values were taken over.
    ASSERT_TRUE(store->RefreshPictureValues(0, running));
    EXPECT_EQ(r.Sources[0].Brightness, 11);
    EXPECT_EQ(r.Sources[0].Contrast, 12);
    EXPECT_EQ(r.Sources[0].Saturation, 13);
    EXPECT_EQ(r.Sources[0].Hue, 14);
    EXPECT_EQ(r.Sources[0].SelVS, 1);
    EXPECT_TRUE(r.Sources[0].Audio_Enable);
    EXPECT_EQ(r.Sources[0].Audio_CompressedMode, 2);
    EXPECT_EQ(r.Sources[0].Type, 1);
    EXPECT_STREQ(r.Sources[0].Name, "usb camera");
    EXPECT_FALSE(store->RefreshPictureValues(4, running));
}

TEST_F(SettingsStoreTest, SystemSectionAndFirstRun) {
    WriteConfig("[System]\nFirstTime = 1\n");
    auto store = Loaded();
    EXPECT_TRUE(store->TakeFirstTime());
    // Asking clears the flag, so the first run is reported once. Setting the system settings with
    // the flag on makes it report once more.
    EXPECT_FALSE(store->TakeFirstTime());

    SystemSettings system{true, 1, 255, 2, 40, 9000, true, 2, false};
    store->SetSystemSettings(system);
    EXPECT_EQ(store->Record().System.Port, 9000);
    EXPECT_EQ(store->Record().System.DisplayFormat, 2);
    EXPECT_TRUE(store->TakeFirstTime());
}

// A Config.txt that is there but cannot be read at all starts the record from
// its defaults, says why, and stays byte for byte through a save at exit; the
// operator's own save replaces it and keeps it as "<name>.bad". The same for
// a mail.txt that is not a plain file (its bytes are free text).
TEST_F(SettingsStoreTest, AFileThatCannotBeReadIsKeptUntilTheOperatorSaves) {
    // The port differs from the default 8080, so a store that read the text in front of the NUL
    // bytes would be found out by the port check.
    const std::string good = "[System]\nPort = 9090\n[Base]\nVSource = 0\n";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* reason;
    };
    const Case cases[] = {
        {"NUL bytes", [&](const fs::path& p) { WriteBytes(p, good + std::string(8, '\0') + "\n"); },
         "NUL byte"},
        {"dangling link", [&](const fs::path& p) { fs::create_symlink(m_folder / "gone", p); },
         "symbolic link"},
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "FIFO"},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, "folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all suits all the kinds left by the row before: it removes a folder with its
        // content, and a link itself rather than its target.
        for (const char* name : {"Config.txt", "mail.txt", "Config.txt.bad", "mail.txt.bad"})
            fs::remove_all(m_folder / name);
        c.make(ConfigPath());
        // symlink_status does not follow links. A dangling link is reported as a link and not as
        // missing, which lets the later checks see that the very same object is still there or was
        // moved.
        const auto before = fs::symlink_status(ConfigPath()).type();
        const bool plain = before == fs::file_type::regular;
        if (!plain) c.make(m_folder / "mail.txt");
        // Only the plain file is read back. Opening a FIFO without a writer would block the test.
        const std::string bytes = plain ? ReadBytes(ConfigPath()) : "";

        auto store = NewStore();
        EXPECT_FALSE(store->LoadConfig());
        EXPECT_FALSE(store->LoadMailBody());
        EXPECT_NE(store->ConfigRefusal().find(c.reason), std::string::npos)
            << store->ConfigRefusal();
        // In the plain row there is no mail.txt. LoadMailBody still answers false, but a missing
        // file is not a refused one, so there is no reason to tell.
        EXPECT_EQ(store->MailRefusal().empty(), plain);
        EXPECT_EQ(store->Record().System.Port, 8080);

        store->Record().System.Port = 7070;
        // Leaving the unreadable file alone counts as success at exit, although the changed port
        // is not stored.
        EXPECT_TRUE(store->SaveConfig(SettingsStore::SaveCause::kExit));
        EXPECT_TRUE(store->SaveMailBody(SettingsStore::SaveCause::kExit));
        EXPECT_EQ(fs::symlink_status(ConfigPath()).type(), before);
        if (plain) {
            EXPECT_EQ(ReadBytes(ConfigPath()), bytes);
        }
        EXPECT_FALSE(fs::exists(m_folder / "Config.txt.bad"));

        ASSERT_TRUE(store->SaveConfig());
        ASSERT_TRUE(store->SaveMailBody());
        // The same type under the new name shows that the object itself was moved aside, not
        // copied by content, which a link or FIFO would not allow.
        EXPECT_EQ(fs::symlink_status(m_folder / "Config.txt.bad").type(), before);
        if (!plain) {
            EXPECT_EQ(fs::symlink_status(m_folder / "mail.txt.bad").type(), before);
        }
        EXPECT_EQ(Loaded()->Record().System.Port, 7070);
        EXPECT_EQ(store->ConfigRefusal(), "");
    }
}

// A Config.txt as a person writes it: three cameras and the mail section.
std::string HandWrittenConfig() {
    std::string text = "[Base]\nVSource = 3\n[System]\nPort = 9090\n";
    for (int i = 0; i < 3; ++i)
        text += "[VSource1-" + std::to_string(i) + "]\nType = 2\nName = Cam" + std::to_string(i) +
                "\nUrl = rtsp://127.0.0.1:855" + std::to_string(i) + "/cam\n";
    // The text ends without a line end on purpose: one row of the next test takes it as it is, and
    // the others cut it at computed places.
    return text + "[EMail]\nServer = mail.example\nSubject = Alarm";
}

// A damaged Config.txt gives what stands whole before the damage and says
// what it left out; it stays byte for byte through a save at exit, and the
// operator's own save replaces it and keeps it as "Config.txt.bad". A last
// line without a line end is no damage.
TEST_F(SettingsStoreTest, ADamagedFileGivesWhatStandsWholeAndIsKeptUntilTheOperatorSaves) {
    const std::string full = HandWrittenConfig();
    const std::size_t email = full.find("[EMail]");
    const std::size_t source2 = full.find("[VSource1-2]");
    // The cuts are counted from the text. The last line "Subject = Alarm" has 15 characters, and
    // taking away 11 leaves "Subj". Going 11 past the start of "[EMail]" covers the header, its
    // line end and "Ser". Going 13 past "[VSource1-2]" keeps the 12-character header and its line
    // end, but no key.
    const struct {
        const char* name;
        std::string bytes;
        int sources;         // channels with a source, from 0
        const char* server;  // EMail/Server as read
        const char* damage;  // "" when read whole
    } cases[] = {
        {"no final line end", full, 3, "mail.example", ""},
        {"cut inside a line of the last section", full.substr(0, full.size() - 11), 3,
         "mail.example", "its last line \"Subj\" in [EMail] is cut off and left out"},
        {"cut inside the mail section's first key", full.substr(0, email + 11), 3, "",
         "its last line \"Ser\" in [EMail] is cut off"},
        {"a count beyond what the file holds", full.substr(0, source2), 2, "",
         "it counts 3 video sources but [VSource1-2] is missing"},
        {"a source section cut short", full.substr(0, source2 + 13), 2, "",
         "[VSource1-2] is missing or cut short and left out"},
        {"cut right after [System]", full.substr(0, full.find("[VSource1-0]")), 0, "",
         "it counts 3 video sources but [VSource1-0], [VSource1-1], [VSource1-2] are missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : {"Config.txt", "Config.txt.bad"}) fs::remove_all(m_folder / name);
        WriteConfig(c.bytes);
        auto store = NewStore();
        // A partly read file is a successful load, unlike a refused one. Callers learn of the
        // damage from ConfigPartlyRead and ConfigRefusal.
        EXPECT_TRUE(store->LoadConfig());
        const bool damaged = *c.damage != '\0';
        EXPECT_EQ(store->ConfigPartlyRead(), damaged);
        // Searching for an empty text succeeds in any string, so for the undamaged row this line
        // proves nothing and the check above does the work.
        EXPECT_NE(store->ConfigRefusal().find(c.damage), std::string::npos)
            << store->ConfigRefusal();
        EXPECT_EQ(store->Record().System.Port, 9090);
        EXPECT_EQ(store->SourcesToRegister().size(), static_cast<std::size_t>(c.sources));
        for (int i = 0; i < c.sources; ++i)
            EXPECT_EQ(std::string(store->Record().Sources[i].Url),
                      "rtsp://127.0.0.1:855" + std::to_string(i) + "/cam");
        EXPECT_STREQ(store->Record().Email.Server, c.server);
        const auto notice = platform::DamagedFileNotice(ConfigPath(), store->ConfigRefusal());
        EXPECT_NE(notice.find("Config.txt.bad"), std::string::npos);

        // Stopped: a damaged file is not written over.
        store->Record().System.Port = 7070;
        // In the undamaged row this save really writes, and port 7070 is then already in the file.
        // In the damaged rows it answers true but leaves the file alone.
        EXPECT_TRUE(store->SaveConfig(SettingsStore::SaveCause::kExit));
        if (damaged) {
            EXPECT_EQ(ReadBytes(ConfigPath()), c.bytes);
            EXPECT_EQ(Loaded()->Record().System.Port, 9090);
        }
        EXPECT_FALSE(fs::exists(m_folder / "Config.txt.bad"));

        // The operator saves: a new file, the old one kept.
        ASSERT_TRUE(store->SaveConfig());
        EXPECT_EQ(fs::exists(m_folder / "Config.txt.bad"), damaged);
        if (damaged) {
            EXPECT_EQ(ReadBytes(m_folder / "Config.txt.bad"), c.bytes);
        }
        auto reloaded = Loaded();
        EXPECT_EQ(reloaded->Record().System.Port, 7070);
        EXPECT_FALSE(reloaded->ConfigPartlyRead()) << reloaded->ConfigRefusal();
        // The new file counts only the sources that were read, for example 2 instead of the
        // damaged file's 3, so it no longer promises sections it lacks and loads as whole.
        EXPECT_EQ(reloaded->SourcesToRegister().size(), static_cast<std::size_t>(c.sources));
        EXPECT_FALSE(store->ConfigPartlyRead());
    }
}

// mail.txt follows the same rules: NUL bytes are refused (no body, nothing
// written back at exit), a file longer than a body gives the body and is
// kept until the operator saves one.
TEST_F(SettingsStoreTest, ADamagedMailFileIsToldAndKeptUntilTheOperatorSaves) {
    const fs::path mail = m_folder / "mail.txt";
    const std::string longer = std::string(2048, 'a') + "tail";
    const struct {
        const char* name;
        std::string bytes;
        bool read;
        std::size_t body;
        const char* reason;
    } cases[] = {
        {"NUL bytes", std::string("Alarm on %s\0\0 more text\n", 24), false, 0,
         "NUL byte at offset 11"},
        {"longer than a body", longer, true, 2048, "more than a mail body of 2048"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : {"mail.txt", "mail.txt.bad"}) fs::remove_all(m_folder / name);
        WriteBytes(mail, c.bytes);
        auto store = NewStore();
        EXPECT_EQ(store->LoadMailBody(), c.read);
        // A refused file is not partly read: with NUL bytes both answers are false and the body is
        // empty, while the long file gives true twice and its first 2048 bytes.
        EXPECT_EQ(store->MailPartlyRead(), c.read);
        EXPECT_NE(store->MailRefusal().find(c.reason), std::string::npos) << store->MailRefusal();
        EXPECT_EQ(strnlen(store->Record().MailBody, sizeof store->Record().MailBody), c.body);

        EXPECT_TRUE(store->SaveMailBody(SettingsStore::SaveCause::kExit));
        EXPECT_EQ(ReadBytes(mail), c.bytes);
        EXPECT_FALSE(fs::exists(m_folder / "mail.txt.bad"));

        Put(store->Record().MailBody, "New body");
        ASSERT_TRUE(store->SaveMailBody());
        EXPECT_EQ(ReadBytes(mail), "New body");
        // The kept file holds all the original bytes, including the "tail" that did not fit into
        // the body.
        EXPECT_EQ(ReadBytes(m_folder / "mail.txt.bad"), c.bytes);
        EXPECT_EQ(store->MailRefusal(), "");
    }
}
