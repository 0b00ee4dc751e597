// The bookmark list and "bookmark.txt".

#include "store/bookmark_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "store_test_util.h"
#include "test_support/files.h"

namespace {

using storetest::ReadBytes;
using storetest::RunDumper;
using storetest::TempDir;

// The record starts zeroed and at most one byte less than the field is copied, so the mark is
// terminated even when the text is too long and gets cut.
BookmarkRecord Mark(const std::string& text, std::uint16_t minute = 30) {
    BookmarkRecord record{};
    std::strncpy(record.mark, text.c_str(), sizeof record.mark - 1);
    // The fields run year, month, day of week, day, hour, minute, second, millisecond: 4 is the
    // weekday and 5 the day, which the dumper prints as 2009-03-05 with dow=4.
    record.time = SysTime{2009, 3, 4, 5, 14, minute, 15, 250};
    return record;
}

// Returns the record count held in the first 4 bytes, or -1 for a shorter file, so a truncated
// file is not mistaken for an empty list with count 0.
std::int32_t FileCount(const std::filesystem::path& path) {
    const auto bytes = ReadBytes(path);
    std::int32_t count = -1;
    if (bytes.size() >= 4) std::memcpy(&count, bytes.data(), 4);
    return count;
}

TEST(BookmarkList, CreatedEmptyAndSavedAfterEveryChange) {
    TempDir dir;
    const auto path = dir.path() / "bookmark.txt";
    BookmarkList list(path);
    list.Load();
    EXPECT_EQ(ReadBytes(path).size(), 4u);
    EXPECT_EQ(FileCount(path), 0);

    ASSERT_TRUE(list.Add(Mark("door")));
    EXPECT_EQ(FileCount(path), 1);  // no explicit save needed: a crash keeps it
    ASSERT_TRUE(list.Add(Mark("gate", 31)));
    list.Delete(2);  // equal to the size: nothing changes
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Get(2), nullptr);
    // Get hands out a pointer into the list itself, so this edit changes memory only; the Save
    // that follows takes it to the disk.
    std::strcpy(list.Get(1)->mark, "back gate");
    ASSERT_TRUE(list.Save());

    const std::string dump = RunDumper("bookmark " + path.string());
    EXPECT_NE(dump.find("count=2"), std::string::npos) << dump;
    EXPECT_NE(dump.find("bookmark 0 mark=door time=2009-03-05 14:30:15.250 dow=4"),
              std::string::npos)
        << dump;
    EXPECT_NE(dump.find("bookmark 1 mark=back gate time=2009-03-05 14:31:15.250"),
              std::string::npos)
        << dump;

    BookmarkList again(path);
    again.Load();
    ASSERT_EQ(again.Count(), 2);
    EXPECT_STREQ(again.Get(1)->mark, "back gate");
}

// A bookmark file that is not a plain file, or holds a part of a record, is
// left as it is until the list changes; the change keeps it as ".bad".
TEST(BookmarkList, AFileNotReadWholeIsKeptUntilTheListChanges) {
    TempDir dir;
    const auto path = dir.path() / "bookmark.txt";
    const auto bad = dir.path() / "bookmark.txt.bad";
    // The link's target does not exist. A check that follows links would find nothing here, so the
    // test asks is_symlink about the link itself.
    std::filesystem::create_symlink(dir.path() / "gone", path);
    {
        BookmarkList list(path);
        list.Load();
        EXPECT_NE(list.Refusal().find("symbolic link"), std::string::npos) << list.Refusal();
        EXPECT_EQ(list.Count(), 0);
        // Save reports success although it writes nothing: the link must still be in place
        // afterwards. The first Add moves it aside and clears the refusal.
        EXPECT_TRUE(list.Save());
        EXPECT_TRUE(std::filesystem::is_symlink(path));
        ASSERT_TRUE(list.Add(Mark("door")));
        EXPECT_TRUE(std::filesystem::is_symlink(bad));
        EXPECT_EQ(list.Refusal(), "");
    }
    // Clears the first ".bad", so the one compared below can come only from the second change.
    std::filesystem::remove(bad);
    std::string bytes = testsupport::ReadBytes(path);
    // One saved bookmark takes 4 + 56 = 60 bytes. Cutting 10 leaves 50 while the count still says
    // 1, so no whole record remains.
    bytes.resize(bytes.size() - 10);
    std::ofstream(path, std::ios::binary) << bytes;
    BookmarkList list(path);
    list.Load();
    EXPECT_NE(list.Refusal().find("damaged: 50 bytes for 1 bookmarks"), std::string::npos)
        << list.Refusal();
    EXPECT_TRUE(list.Save());
    EXPECT_EQ(testsupport::ReadBytes(path), bytes);
    ASSERT_TRUE(list.Add(Mark("gate")));
    EXPECT_EQ(testsupport::ReadBytes(bad), bytes);
    EXPECT_EQ(list.Count(), 1);
}

TEST(BookmarkList, KeepsTheNewest513) {
    TempDir dir;
    const auto path = dir.path() / "bookmark.txt";
    BookmarkList list(path);
    list.Load();
    // One more than the list holds: adding bm514 drops bm1, which leaves bm2 at index 0.
    for (int i = 1; i <= 514; ++i) list.Add(Mark("bm" + std::to_string(i)));
    EXPECT_EQ(list.Count(), 513);
    EXPECT_STREQ(list.Get(0)->mark, "bm2");
    EXPECT_EQ(FileCount(path), 513);
    EXPECT_EQ(ReadBytes(path).size(), 4u + 513u * 56u);
}

TEST(BookmarkList, DeletingRewritesTheWholeFile) {
    TempDir dir;
    const auto path = dir.path() / "bookmark.txt";
    BookmarkList list(path);
    list.Load();
    for (int i = 0; i < 10; ++i) list.Add(Mark("bm" + std::to_string(i)));
    // Deleting from the highest index down keeps the lower indexes unshifted, so exactly bm7, bm3
    // and bm0 go and bm1 to bm9 remain without bm3 and bm7.
    list.Delete(7);
    list.Delete(3);
    list.Delete(0);
    EXPECT_EQ(FileCount(path), 7);
    // Written whole and renamed into place: no stale records behind the count.
    EXPECT_EQ(ReadBytes(path).size(), 4u + 7u * 56u);
    BookmarkList again(path);
    again.Load();
    ASSERT_EQ(again.Count(), 7);
    EXPECT_STREQ(again.Get(0)->mark, "bm1");
    EXPECT_STREQ(again.Get(6)->mark, "bm9");
}

TEST(BookmarkList, ReadsOnlyWholeRecordsAndTerminatesMarks) {
    TempDir dir;
    const auto path = dir.path() / "bookmark.txt";
    {
        std::ofstream out(path, std::ios::binary);
        const std::int32_t count = 5;  // the file holds two and a half
        out.write(reinterpret_cast<const char*>(&count), 4);
        BookmarkRecord full = Mark("");
        std::memset(full.mark, 'x', sizeof full.mark);  // no terminator
        out.write(reinterpret_cast<const char*>(&full), sizeof full);
        const BookmarkRecord second = Mark("second");
        out.write(reinterpret_cast<const char*>(&second), sizeof second);
        out.write(reinterpret_cast<const char*>(&second), 20);
    }
    BookmarkList list(path);
    list.Load();
    ASSERT_EQ(list.Count(), 2);
    // The mark field has 40 bytes, all filled with 'x' in the file; loading gives up the last one
    // for the terminator.
    EXPECT_EQ(std::strlen(list.Get(0)->mark), 39u);
    EXPECT_STREQ(list.Get(1)->mark, "second");

    // 37 bytes, then a 3-byte character filling bytes 37..39: no room for the
    // terminator, so the cut comes before the character, not inside it.
    BookmarkRecord wide = Mark("");
    std::memset(wide.mark, 'a', 38);
    // Overwrites the last 'a', leaving 37 of them. Cutting only byte 39 would keep two bytes of
    // the character, which is invalid UTF-8.
    std::memcpy(wide.mark + 37, "\xe2\x82\xac", 3);
    list.Add(wide);
    EXPECT_EQ(std::string(list.Get(2)->mark), std::string(37, 'a'));
}

}  // namespace
