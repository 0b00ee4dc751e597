// The string-table module's messages over language files written by the tests.
#include "lexicon_module.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

using namespace lexicon_test;

namespace {

struct FileItem {
    int id;
    std::string key, value;
};

// A string-table file as the system writes it.
std::string LanguageText(const std::string& lid, const std::vector<FileItem>& items) {
    // The language id is taken as text so that a test picks its spelling, "0x404" or plain "804".
    // Item ids are written in decimal, sections are numbered from 0, and Total always matches the
    // number of items; a test that needs a wrong Total writes its file by hand.
    std::string text = "[Base]\nLID = " + lid + "\nTotal = " + std::to_string(items.size()) + "\n";
    for (std::size_t i = 0; i < items.size(); ++i)
        text += "[Item" + std::to_string(i) + "]\nID = " + std::to_string(items[i].id) +
                "\nKey = " + items[i].key + "\nValue = " + items[i].value + "\n";
    return text;
}

// Messages carry these ids as numbers while the files spell them in hexadecimal: 1033 is 0x409,
// 1028 is 0x404 and 2052 is 0x804.
constexpr MsgArg kEnglish = 1033, kTraditional = 1028, kSimplified = 2052;

// Gives each test a started module and an empty folder to write language files into. The module is
// declared after the folder, so it is destroyed first and gets its exit message while the folder
// object still exists.
class Lexicon : public ::testing::Test {
protected:
    void SetUp() override { module.Send(LZ_MSG_INIT); }
    void Write(const std::string& name, const std::string& text) {
        WriteFile(folder.Path() / name, text);
    }

    TempFolder folder;
    LexiconModule module;
};

TEST_F(Lexicon, OnlyNamesHoldingKsInAnyCaseAreLoadedInSortedOrder) {
    Write("ks_b.txt", LanguageText("0x404", {{1, "A", "b"}}));
    Write("xKS_a.lng", LanguageText("0x409", {{1, "A", "a"}}));
    // Without "0x" the id is still read as hexadecimal, so "804" must come back as 2052.
    Write("Ks_c", LanguageText("804", {{1, "A", "c"}}));
    Write("English.txt", LanguageText("0x411", {{1, "A", "x"}}));
    // The two letters must stand side by side: "K_S" does not count, and neither this file nor
    // "English.txt" may add a table.
    Write("K_S_d.txt", LanguageText("0x412", {{1, "A", "x"}}));
    module.LoadFolder(folder.Path());

    // Sorted by name bytes: "Ks_c" < "ks_b.txt" < "xKS_a.lng".
    EXPECT_EQ(module.Send(LZ_MSG_GET_TABLE_COUNT), 3);
    EXPECT_EQ(module.Send(LZ_MSG_GET_TABLE_LID, 0, 0), kSimplified);
    EXPECT_EQ(module.Send(LZ_MSG_GET_TABLE_LID, 1, 0), kTraditional);
    EXPECT_EQ(module.Send(LZ_MSG_GET_TABLE_LID, 2, 0), kEnglish);
    // Only positions 0 to 2 exist; one past the end and a negative one both answer 0 instead of a
    // language id.
    EXPECT_EQ(module.Send(LZ_MSG_GET_TABLE_LID, 3, 0), 0);
    EXPECT_EQ(module.Send(LZ_MSG_GET_TABLE_LID, -1, 0), 0);
    // 0x411 was written only to "English.txt", so its absence shows that the file was passed over
    // and not merely sorted elsewhere.
    EXPECT_EQ(module.Text(0x411, 1), "");
}

TEST_F(Lexicon, TextsFollowTheCurrentLanguageAndMissingTextsAreEmpty) {
    Write("KS_en.txt", LanguageText("0x409", {{0x130000, "OK", "OK"}, {0x130001, "C", "Cancel"}}));
    Write("KS_tw.txt", LanguageText("0x404", {{0x130000, "OK", "確定"}}));
    module.LoadFolder(folder.Path());

    struct Case {
        MsgArg current;  // sent as the current language first, unless 0
        MsgArg lid, id;
        const char* text;
    };
    // The rows depend on their order, because the chosen language persists from one to the next.
    // The first three must run before any row sets a language; a row with lid 0 asks in the
    // current language, while any other lid overrides it without changing it.
    const Case cases[] = {
        {0, 0, 0x130000, ""},  // no language chosen yet
        {0, kEnglish, 0x130000, "OK"},
        {0, kTraditional, 0x130000, "確定"},
        {kTraditional, 0, 0x130000, "確定"},
        {kTraditional, 0, 0x130001, ""},  // Traditional lacks it
        {kTraditional, kEnglish, 0x130001, "Cancel"},
        {kEnglish, 0, 0x130001, "Cancel"},
        {kEnglish, 0, 0x130002, ""},       // no such id
        {kSimplified, 0, 0x130000, ""},    // no such language
        {kEnglish, 0, 0x1'0013'0000, ""},  // not a 32-bit id
    };
    for (const Case& c : cases) {
        if (c.current != 0) module.Send(LZ_MSG_SET_LANGUAGE, c.current);
        EXPECT_EQ(module.Text(c.lid, c.id), c.text) << c.current << " " << c.lid << " " << c.id;
    }
    // The last rows chose English, and the lookups that named a language or found nothing have not
    // altered that.
    EXPECT_EQ(module.Send(LZ_MSG_GET_LANGUAGE), kEnglish);
    // An unknown language can be chosen; it only finds nothing.
    module.Send(LZ_MSG_SET_LANGUAGE, 1041);
    EXPECT_EQ(module.Send(LZ_MSG_GET_LANGUAGE), 1041);
}

TEST_F(Lexicon, FileFormatIsReadAsTheSystemWritesIt) {
    // Total is 6, so sections 0 to 5 are items and "[Item6]" is ignored, as is the second
    // "[Item4]". The first two lines after the comment end in CR LF and the Total line in two CRs,
    // none of which may reach a name or number. Blanks around "=" are optional, and of two "Value"
    // lines in one section the first is used.
    Write("KS_a.txt",
          "; a comment line\n"
          "[Base]\r\n"
          "LID = 409\r\n"  // hexadecimal without "0x"
          "  Total   =   6\r\r\n"
          "[Item0]\nID = 10\nKey = first\nValue = one\n"
          "[Item1]\nID = 11\nKey = k\nValue = a=b\n"  // split at the last "=": no "Value" key
          "[Item2]\nID = 12\nKey = k\nValue =\n"      // empty text: like a missing one
          "[Item3]\nID = 10\nKey = second\nValue = later\n"  // duplicate id: the first wins
          "[Item4]\nID = 13\nKey = k\nValue = trailing  \n"
          "[Item5]\nID=14\nValue=x\nValue = not read\n"
          "[Item6]\nID = 15\nValue = beyond Total\n"
          "[Item4]\nID = 16\nValue = repeated section\n");
    module.LoadFolder(folder.Path());

    EXPECT_EQ(module.Send(LZ_MSG_GET_TABLE_LID, 0, 0), kEnglish);
    // Six counts the duplicate id 10 and the items without a text: the count follows positions,
    // not distinct ids that can be looked up.
    EXPECT_EQ(module.Send(LZ_MSG_GET_ITEM_COUNT, kEnglish, 0), 6);
    EXPECT_EQ(module.Text(kEnglish, 10), "one");
    EXPECT_EQ(module.Text(kEnglish, 11), "");
    EXPECT_EQ(module.Text(kEnglish, 12), "");
    // Blanks at the end of a value belong to the text; only those next to the "=" are dropped.
    EXPECT_EQ(module.Text(kEnglish, 13), "trailing  ");
    EXPECT_EQ(module.Text(kEnglish, 14), "x");
    EXPECT_EQ(module.Text(kEnglish, 15), "");
    EXPECT_EQ(module.Text(kEnglish, 16), "");

    // The items stay reachable by position, the duplicate included.
    const LanguageItem* fourth = module.Item(LZ_MSG_GET_ITEM, kEnglish, 3);
    ASSERT_NE(fourth, nullptr);
    EXPECT_EQ(fourth->id, 10);
    EXPECT_STREQ(fourth->key, "second");
    const LanguageItem* found = module.Item(LZ_MSG_FIND_ITEM, kEnglish, 10);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->key, "first");
    // Its line splits into the name "Value = a" and the text "b", so the item exists but has no
    // value. The value then reads as an empty string, not as null.
    const LanguageItem* withEquals = module.Item(LZ_MSG_FIND_ITEM, kEnglish, 11);
    ASSERT_NE(withEquals, nullptr);
    EXPECT_STREQ(withEquals->value, "");
    EXPECT_EQ(module.Item(LZ_MSG_GET_ITEM, kEnglish, 6), nullptr);
    // As second parameter, -1 selects the edit table and makes the first one a position. This asks
    // for position 1033 of a table that is still empty, hence null.
    EXPECT_EQ(module.Item(LZ_MSG_GET_ITEM, kEnglish, -1), nullptr);
    EXPECT_EQ(module.Item(LZ_MSG_GET_ITEM, kSimplified, 0), nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(module.Send(LZ_MSG_GET_LANGUAGE_NAME, kEnglish)),
                 "English(United States)");
    EXPECT_EQ(module.Send(LZ_MSG_GET_LANGUAGE_NAME, kSimplified), 0);
}

TEST_F(Lexicon, MalformedFileIsReportedAndSkippedBesideGoodOnes) {
    Write("KS_en.txt", LanguageText("0x409", {{1, "A", "one"}, {2, "B", "two"}}));
    Write("KS_tw.txt", LanguageText("0x404", {{1, "A", "一"}}));
    const std::string longLine = "Value = " + std::string(3000, 'x');
    // This Total has 20 digits, more than a 64-bit integer holds. The lines appended below are
    // counted from 1 across the whole string, and the report is checked against those numbers, so
    // adding or removing a line here shifts the expected ones.
    std::string bad = "[Base]\nLID = 0x804\nTotal = 99999999999999999999\n";
    bad += "[Item0]\nID = 1\nValue = good\n";
    bad += "[Item1]\nID = 2\n" + longLine + "\n";  // too long: skipped, the item reads empty
    bad += "[Item2]\nID = 3\nValue = bad \xff\xfe bytes\n";
    // The byte e7 opens a three-byte character, but the line ends after two of them.
    bad += "[Item3]\nID = 4\nValue = cut \xe7\xa2\n";  // a character cut short
    // The bytes c0 af are an overlong form of "/", which UTF-8 forbids although the bit pattern
    // could be decoded.
    bad +=
        "[Item4]\nID = 5\nValue = over\xc0\xaf"
        "long\n";
    // The explicit length keeps the text behind the NUL; without it the string would end at "nul".
    // It has to be recounted when the literal changes: 8 + 7 + 11 bytes, the NUL, then 7 more make
    // 34.
    bad += std::string("[Item5]\nID = 6\nValue = nul\0inside\n", 34);
    bad += "[Item6]\nID = 99999999999\nValue = id too big\n";
    bad += "[Item7]\nID = 8\nValue = still read\n";
    Write("KS_zh_bad.txt", bad);
    Write("KS_empty.txt", "");
    Write("KS_huge_total.txt", "[Base]\nLID = 0x412\nTotal = 2147483647\n");
    Write("KS_negative.txt", "[Base]\nLID = 0x411\nTotal = -5\n[Item0]\nID = 1\nValue = x\n");
    Write("KS_no_base.txt", "[Item0]\nID = 1\nValue = x\n");
    // Never waited on: not read, so an empty table as a file that cannot be
    // opened.
    const std::filesystem::path fifo = folder.Path() / "KS_fifo.txt";
    // Opening a FIFO for reading normally blocks until a writer appears, so a loader that simply
    // opened every matching name would hang the test here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // The capture file lies in the loaded folder too, but "stderr.txt" does not hold "KS", so it
    // adds no table. Reading the text ends the capture, which is why that comes after the load.
    CapturedErrors errors(folder.Path());
    module.LoadFolder(folder.Path());
    const std::string report = errors.Text();

    // All eight matching names yield a table, even the empty file, the one without "[Base]" and
    // the FIFO.
    EXPECT_EQ(module.Send(LZ_MSG_GET_TABLE_COUNT), 8);
    EXPECT_EQ(module.Text(kEnglish, 2), "two");
    EXPECT_EQ(module.Text(kTraditional, 1), "一");
    EXPECT_EQ(module.Text(kSimplified, 1), "good");
    // Each of these items loses only its value line. Its id line was good, and the items after it
    // are still read, as id 8 shows.
    for (int id : {2, 3, 4, 5, 6}) EXPECT_EQ(module.Text(kSimplified, id), "") << id;
    EXPECT_EQ(module.Text(kSimplified, 8), "still read");
    // A count beyond the file is cut to the number of its sections.
    EXPECT_EQ(module.Send(LZ_MSG_GET_ITEM_COUNT, kSimplified, 0), 9);
    EXPECT_EQ(module.Send(LZ_MSG_GET_ITEM_COUNT, 0x412, 0), 1);
    EXPECT_EQ(module.Send(LZ_MSG_GET_ITEM_COUNT, 0x411, 0), 0);
    // No "[Base]": filed under language id 0, without items.
    EXPECT_EQ(module.Send(LZ_MSG_GET_ITEM_COUNT, 0, 0), 0);

    const std::string badPath = (folder.Path() / "KS_zh_bad.txt").string();
    for (const std::string& line : {badPath + " line 9: longer than 2047 bytes, skipped",
                                    badPath + " line 12: not valid UTF-8, skipped",
                                    badPath + " line 15: not valid UTF-8, skipped",
                                    badPath + " line 18: not valid UTF-8, skipped",
                                    badPath + " line 21: not valid UTF-8, skipped"})
        EXPECT_NE(report.find("LZ_Lexicon: " + line + "\n"), std::string::npos) << line;
    EXPECT_NE(report.find("[Item6]: ID out of range"), std::string::npos);
    EXPECT_NE(report.find("KS_huge_total.txt: Total 2147483647 is more than"), std::string::npos);
    EXPECT_NE(report.find(fifo.string() + ": not read, it is a FIFO"), std::string::npos);
}

TEST_F(Lexicon, LoadingAgainAddsBehindAndClearingKeepsTheLanguage) {
    Write("KS_a.txt", LanguageText("0x409", {{1, "A", "first load"}}));
    module.LoadFolder(folder.Path());
    Write("KS_a.txt", LanguageText("0x409", {{1, "A", "second load"}}));
    module.LoadFolder(folder.Path());
    // Neither a null path nor a missing folder may add a table or disturb the loaded ones; the
    // count below stays at 2.
    module.Send(LZ_MSG_LOAD_FOLDER, 0);
    module.LoadFolder(folder.Path() / "missing");

    EXPECT_EQ(module.Send(LZ_MSG_GET_TABLE_COUNT), 2);
    module.Send(LZ_MSG_SET_LANGUAGE, kEnglish);
    // Both tables are for English and both hold id 1. The search stops at the earlier table, so
    // reloading a changed file does not replace its texts until the tables are cleared.
    EXPECT_EQ(module.Text(0, 1), "first load");

    module.Send(LZ_MSG_CLEAR_TABLES);
    EXPECT_EQ(module.Send(LZ_MSG_GET_TABLE_COUNT), 0);
    EXPECT_EQ(module.Text(0, 1), "");
    EXPECT_EQ(module.Send(LZ_MSG_GET_LANGUAGE), kEnglish);
}

TEST_F(Lexicon, EditTableBuildsSavesAndLoadsAFile) {
    const fs::path path = folder.Path() / "KS_built.txt";
    // Sections the table does not write survive a save over the file.
    WriteFile(path, "[Notes]\nAuthor = someone\n[Base]\nLID = 0x409\n");

    // The edit table is separate from the loaded language tables. The test fills it, saves it,
    // empties it and loads it back, and only then loads the folder to compare both sides.
    module.Send(LZ_MSG_EDIT_SET_LID, kTraditional);
    LanguageItem item{};
    item.id = 0x130000;
    std::strcpy(item.key, "TXT_OK");
    char ok[] = "確定";
    item.value = ok;
    module.Send(LZ_MSG_EDIT_ADD_ITEM, reinterpret_cast<MsgArg>(&item));
    // The same struct is refilled for the next item, yet the first must be saved with its own id
    // and key, so adding has to take a copy of them.
    std::memset(item.key, 'k', sizeof item.key);  // no terminator: cut to 151 bytes
    item.id = 0x130001;
    char cancel[] = "取消\r\n[Base]";  // a line break cannot add a line
    item.value = cancel;
    module.Send(LZ_MSG_EDIT_ADD_ITEM, reinterpret_cast<MsgArg>(&item));
    // A null value is accepted and later reads as an empty text. The null item sent after it is
    // ignored, which leaves Total at 3.
    item.value = nullptr;
    item.id = 7;
    module.Send(LZ_MSG_EDIT_ADD_ITEM, reinterpret_cast<MsgArg>(&item));
    module.Send(LZ_MSG_EDIT_ADD_ITEM, 0);
    module.Send(LZ_MSG_EDIT_SAVE, reinterpret_cast<MsgArg>(path.c_str()));

    const std::string saved = ReadFile(path);
    EXPECT_NE(saved.find("[Notes]\nAuthor = someone\n"), std::string::npos);
    // The file held 0x409 before; the save replaces the id in its "[Base]" section with that of
    // the edit table.
    EXPECT_NE(saved.find("[Base]\nLID = 0x404\nTotal = 3\n"), std::string::npos) << saved;
    // Ids are saved in decimal: 0x130000 is 1048576 + 196608 = 1245184.
    EXPECT_NE(saved.find("[Item0]\nID = 1245184\nKey = TXT_OK\nValue = 確定\n"), std::string::npos);
    EXPECT_NE(saved.find("Key = " + std::string(151, 'k') + "\n"), std::string::npos);

    // With 1 as second parameter these two messages ask about the edit table and disregard the
    // first, so neither the English id nor position 5 matters.
    EXPECT_EQ(module.Send(LZ_MSG_GET_ITEM_COUNT, kEnglish, 1), 3);
    EXPECT_EQ(module.Send(LZ_MSG_GET_TABLE_LID, 5, 1), kTraditional);
    module.Send(LZ_MSG_EDIT_CLEAR);
    EXPECT_EQ(module.Send(LZ_MSG_GET_ITEM_COUNT, 0, 1), 0);
    // A different id is set first, so that finding Traditional after the load proves it came from
    // the file.
    module.Send(LZ_MSG_EDIT_SET_LID, kEnglish);

    // Read back into the edit table and into the language tables alike.
    module.Send(LZ_MSG_EDIT_LOAD, reinterpret_cast<MsgArg>(path.c_str()));
    EXPECT_EQ(module.Send(LZ_MSG_GET_TABLE_LID, 0, 1), kTraditional);
    ASSERT_EQ(module.Send(LZ_MSG_GET_ITEM_COUNT, 0, 1), 3);
    module.LoadFolder(folder.Path());
    module.Send(LZ_MSG_SET_LANGUAGE, kTraditional);
    // Position 1 of the edit table, though p1 names a loaded language.
    const LanguageItem* second = module.Item(LZ_MSG_GET_ITEM, kTraditional, -1);
    EXPECT_EQ(second, nullptr);
    second = module.Item(LZ_MSG_GET_ITEM, 1, -1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->id, 0x130001);
    // The CR and the LF each became one blank, so the value stayed on its line and "[Base]"
    // remained text.
    EXPECT_STREQ(second->value, "取消  [Base]");
    EXPECT_EQ(std::strlen(second->key), 151u);
    EXPECT_EQ(module.Text(0, 0x130000), "確定");
    EXPECT_EQ(module.Text(0, 7), "");
    EXPECT_STREQ(reinterpret_cast<const char*>(module.Send(LZ_MSG_GET_LANGUAGE_NAME, kTraditional)),
                 "Chinese(Taiwan)");
}

TEST(LexiconLifetime, NothingIsAnsweredOutsideInitAndExit) {
    TempFolder folder;
    WriteFile(folder.Path() / "KS_en.txt", LanguageText("0x409", {{1, "A", "one"}}));
    LexiconModule module;
    const MsgArg path = reinterpret_cast<MsgArg>(folder.Path().c_str());
    // The init message is left out because it would start the module, and the text message because
    // it answers a pointer to an empty string, not 0. The path is a real folder, so a load that
    // was wrongly carried out would have something to find.
    for (std::int32_t message = LZ_MSG_INIT - 1; message <= LZ_MSG_GET_LANGUAGE + 1; ++message) {
        if (message == LZ_MSG_INIT || message == LZ_MSG_GET_TEXT) continue;
        EXPECT_EQ(module.Send(message, path, 0), 0) << message;
    }
    // A text is never null while the module is bound: it is empty.
    EXPECT_EQ(module.Text(kEnglish, 1), "");

    module.Send(LZ_MSG_INIT);
    module.Send(LZ_MSG_LOAD_FOLDER, path);
    module.Send(LZ_MSG_INIT);  // a second init keeps what is loaded
    EXPECT_EQ(module.Text(kEnglish, 1), "one");
    // Even in a started module the numbers on either side of this range are unknown messages and
    // answer 0.
    EXPECT_EQ(module.Send(LZ_MSG_INIT - 1), 0);
    EXPECT_EQ(module.Send(LZ_MSG_GET_LANGUAGE + 1), 0);
    // Exit drops the tables but leaves the module bound, so texts are empty again, not null. The
    // destructor sends exit once more, so a repeated exit has to be harmless.
    module.Send(LZ_MSG_EXIT);
    EXPECT_EQ(module.Text(kEnglish, 1), "");
    EXPECT_EQ(module.Send(LZ_MSG_GET_TABLE_COUNT), 0);
}

}  // namespace
