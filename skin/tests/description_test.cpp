/*
 * Checks that a skin description text file is turned into the right control records, and that bad
 * or extreme input stays within fixed limits. LoadDescription does the parsing and fills one list
 * of ControlRecord per Kind, reached through Of(), plus a few single members beside those lists.
 * The fixture test covers the keys of a well-formed file, while the others write small files into
 * a temporary folder and load them back. DescriptionText builds large inputs and Controls counts
 * the resulting records, so that the parser's work can be compared with the size of the file. The
 * last two tests cover DescriptionCache, which keeps loaded descriptions by path, and
 * SkinFilePath, which turns a file name into a path under the skin folder.
 */
#include "description.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "skin/control_ids.h"
#include "test_support.h"

using namespace skin;

namespace {

// SKIN_FIXTURES has to be defined as a string by the build; it names the folder that holds the
// fixture, so the test does not depend on the working directory.
const std::string kFixture = std::string(SKIN_FIXTURES) + "/every_key.txt";

// The expected values mirror the contents of every_key.txt, so the fixture and this test must be
// changed together. The values differ from field to field in most places, which lets a key stored
// in the wrong field show up.
TEST(SkinDescription, ReadsEveryKeyOfEveryKind) {
    SkinDescription d = LoadDescription(kFixture);
    // ASSERT leaves the test at once, whereas EXPECT carries on. It is used where later lines
    // would index into data that was not loaded.
    ASSERT_TRUE(d.loaded);
    EXPECT_EQ(d.path, kFixture);

    ASSERT_EQ(d.Of(Kind::Window).size(), 1u);
    // Every kind shares the one ControlRecord type, so fields that a kind does not read keep their
    // defaults. The size check above makes [0] valid here; the later lookups use at(0), which
    // throws on an empty list and so fails the test instead of reading out of bounds.
    const ControlRecord& w = d.Of(Kind::Window)[0];
    // The file holds control names as text; the parser resolves them to the constants of
    // control_ids.h.
    EXPECT_EQ(w.id, WIN_MAIN);
    EXPECT_EQ(w.x, 1);
    EXPECT_EQ(w.h, 200);
    EXPECT_EQ(w.fileName, "main.bmp");
    EXPECT_EQ(w.description, "MainClass");
    EXPECT_TRUE(w.mask);
    // The parentheses around the braced value are needed: the preprocessor does not group by
    // braces, so the commas inside would otherwise split it into extra macro arguments.
    EXPECT_EQ(w.maskColour, (Rgb{255, 0, 255}));
    EXPECT_EQ(w.maskFileName, "mask.bmp");
    EXPECT_EQ(w.makeRgn, 1);
    EXPECT_EQ(w.style, 3);
    EXPECT_EQ(w.stretch[0].left, 1);
    EXPECT_EQ(w.stretch[0].bottom, 4);
    EXPECT_EQ(w.stretch[1].top, 6);
    EXPECT_EQ(w.stretch[1].right, 7);
    // A window reads no Status, Src, ParentID or tab keys.
    EXPECT_EQ(w.status, 0);
    EXPECT_EQ(w.parentId, 0);
    EXPECT_EQ(w.tabOrder, 0);

    const ControlRecord& b = d.Of(Kind::Button).at(0);
    EXPECT_EQ(b.id, BN_BUTTON7);
    EXPECT_EQ(b.parentId, WIN_MAIN);
    EXPECT_EQ(b.tipId, TIP_BN_BUTTON7);
    EXPECT_EQ(b.x, 10);  // "X    =    10"
    EXPECT_EQ(b.y, 11);  // "Y=11"
    ASSERT_EQ(b.src.size(), 4u);
    EXPECT_EQ(b.src[3], (SrcPoint{108, 1}));
    EXPECT_EQ(b.description, "Seven");
    EXPECT_EQ(b.maskColour, (Rgb{255, 0, 254}));
    EXPECT_EQ(b.style, 3);
    EXPECT_EQ(b.name, "Caption");
    EXPECT_EQ(b.tabOrder, 2);
    EXPECT_EQ(b.groupId, 3);
    EXPECT_EQ(b.groupIndex, 1);
    EXPECT_TRUE(b.singleSelection);

    const ControlRecord& s = d.Of(Kind::Slider).at(0);
    EXPECT_EQ(s.min, -5);
    EXPECT_EQ(s.max, 100);
    EXPECT_EQ(s.barWidth, 10);
    EXPECT_EQ(s.barHigh, 16);
    ASSERT_EQ(s.barSrc.size(), 2u);
    EXPECT_EQ(s.barSrc[1], (SrcPoint{210, 72}));
    EXPECT_EQ(s.direction, 1);
    EXPECT_TRUE(s.mask);
    EXPECT_EQ(s.maskColour.g, 9);

    const ControlRecord& sb = d.Of(Kind::Scrollbar).at(0);
    EXPECT_FALSE(sb.mask);  // scroll bars have no Mask keys
    EXPECT_EQ(sb.spin[0].status, 2);
    ASSERT_EQ(sb.spin[0].src.size(), 2u);
    EXPECT_EQ(sb.spin[0].src[1], (SrcPoint{5, 6}));
    EXPECT_EQ(sb.spin[1].x, 7);
    EXPECT_EQ(sb.spin[1].high, 11);
    EXPECT_EQ(sb.spin[1].src.at(0), (SrcPoint{9, 10}));

    const ControlRecord& p = d.Of(Kind::Progress).at(0);
    EXPECT_EQ(p.style, 1);
    EXPECT_EQ(p.borderSrcX, 12);
    EXPECT_EQ(p.borderSrcY, 13);
    EXPECT_EQ(p.min, 1);
    EXPECT_EQ(p.max, 50);

    const ControlRecord& t = d.Of(Kind::Text).at(0);
    EXPECT_EQ(t.id, TX_TEXT3);
    EXPECT_EQ(t.description, "Hello");
    EXPECT_EQ(t.fontName, "Text Font");
    EXPECT_EQ(t.fontSize, 14);
    EXPECT_EQ(t.textColour, (Rgb{200, 201, 202}));
    EXPECT_EQ(t.alignText, 2);

    const ControlRecord& c = d.Of(Kind::CheckBox).at(0);
    EXPECT_EQ(c.tipId, TIP_CB_CHECK_BOX0);
    EXPECT_EQ(c.status, 7);
    EXPECT_EQ(c.name, "To playback");
    EXPECT_EQ(c.startPos, 6);
    EXPECT_EQ(c.alignText, 1);

    EXPECT_EQ(d.Of(Kind::Picture).at(0).id, PIC_FILE);
    EXPECT_EQ(d.Of(Kind::Picture).at(0).maskColour.b, 7);

    const ControlRecord& e = d.Of(Kind::EditBox).at(0);
    EXPECT_EQ(e.cursorColour, (Rgb{1, 2, 3}));
    EXPECT_EQ(e.startPos, 4);  // Start_Pos, not StartPos
    EXPECT_EQ(e.style, 2);
    EXPECT_EQ(e.name, "initial text");

    const ControlRecord& cb = d.Of(Kind::ComboBox).at(0);
    EXPECT_EQ(cb.style, 1);
    EXPECT_EQ(cb.cursorColour.r, 9);
    EXPECT_EQ(cb.startPos, 3);
    EXPECT_EQ(cb.buttonX, 100);
    EXPECT_EQ(cb.buttonHigh, 19);
    ASSERT_EQ(cb.buttonSrc.size(), 2u);
    EXPECT_EQ(cb.buttonSrc[1], (SrcPoint{3, 4}));
    EXPECT_EQ(cb.menuHeight, 60);
    EXPECT_EQ(cb.items, (std::vector<std::string>{"Alpha", "Beta"}));
    // This list is computed rather than spelled out: with DataType = 1, Item0 is the first number,
    // Item1 the last and Item2 the step. Starting at 1 with step 3 gives 1, 4, 7, 10.
    EXPECT_EQ(d.Of(Kind::ComboBox).at(1).items, (std::vector<std::string>{"1", "4", "7", "10"}));

    const ControlRecord& a = d.Of(Kind::Animation).at(0);
    EXPECT_EQ(a.status, 3);
    EXPECT_EQ(a.maskColour.r, 12);

    const ControlRecord& l = d.Of(Kind::ListBox).at(0);
    EXPECT_EQ(l.id, LB_FILELIST);
    EXPECT_EQ(l.menuHeight, 16);
    EXPECT_EQ(l.items, (std::vector<std::string>{"one", "two", "three"}));

    // From here on the values are members of the description itself and not entries in the
    // per-kind lists, so they are read without Of() and Controls() does not count them.
    EXPECT_EQ(d.vScrollbar.id, SR_SCROLLBAR9);
    EXPECT_EQ(d.vScrollbar.w, 16);
    EXPECT_EQ(d.vScrollbar.barHigh, 12);
    EXPECT_EQ(d.vScrollbar.spin[1].high, 9);

    EXPECT_EQ(d.display.x, 4);
    EXPECT_EQ(d.display.height, 480);
    EXPECT_EQ(d.ctrlText.colours[2], (Rgb{7, 8, 9}));
    EXPECT_EQ(d.ctrlText.fonts[2].name, "Ctrl Font");
    EXPECT_EQ(d.ctrlText.fonts[1].size, 15);
    EXPECT_EQ(d.textButton.outline, (Rgb{30, 31, 32}));
    EXPECT_EQ(d.textButton.fonts[0].size, 11);
    EXPECT_EQ(d.textButton.fonts[2].size, 13);
    EXPECT_EQ(d.textButton.fonts[1].name, "Caption Font");
    EXPECT_EQ(d.menu.background.r, 40);
    EXPECT_EQ(d.menu.text.g, 41);
    EXPECT_EQ(d.menu.highlightText.b, 42);
    EXPECT_EQ(d.menu.highlightBar.r, 43);
    EXPECT_EQ(d.menu.font.size, 16);
    EXPECT_EQ(d.tip.background.r, 250);
    EXPECT_EQ(d.tip.text.b, 5);
    EXPECT_EQ(d.tip.font.name, "Tip Font");
}

// A file that cannot be opened is reported through the loaded flag and not by an exception, and
// the record lists can still be walked because each is simply empty.
TEST(SkinDescription, MissingFileGivesEmptyLists) {
    SkinDescription d = LoadDescription("/nonexistent/folder/UIInfo.txt");
    EXPECT_FALSE(d.loaded);
    for (const auto& list : d.records) EXPECT_TRUE(list.empty());
}

// Reading skips leading blanks, takes one optional sign and stops at the first character that is
// not a digit, so "12abc" gives 12, "3.9" gives 3 and "- 7" gives 0 because a blank follows the
// sign. Values beyond 32 bits stick at the nearest limit instead of wrapping.
TEST(SkinDescription, NumbersAreReadLikeAtoi) {
    const struct {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {"", 0},
        {"abc", 0},
        {"12abc", 12},
        {"  42", 42},
        {"-7", -7},
        {"+8", 8},
        {"- 7", 0},
        {"3.9", 3},
        {"99999999999", INT32_MAX},
        {"-99999999999", INT32_MIN},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseNumber(c.text), c.value) << '"' << c.text << '"';
}

TEST(SkinDescription, NamesTextsAndItemRules) {
    skintest::TempFolder folder;
    // Longer than the 79 bytes a name may keep, so Button0 shows the plain cut.
    std::string longName(100, 'n');
    // 78 ASCII bytes then a two-byte character: the cut at 79 must not split it.
    std::string utf8Name = std::string(78, 'a') + "\xC3\xA9" + "tail";
    const std::string path = folder.Write(
        "UIInfo.txt",
        "[Base]\nButtons = 3\nComboBoxs = 3\n"
        "[Button0]\nID = bn_button0\nParentID = NO_SUCH_WINDOW\nName = " +
            longName + "\n[Button1]\nID = BN_BUTTON1\nStatus = 25\nName = " + utf8Name +
            "\n[ComboBox0]\nDataType = 1\nItem0 = 5\nItem1 = 9\nItem2 = 0\n"
            "[ComboBox1]\nDataType = 1\nItem0 = 5\nItem1 = 4\nItem2 = 1\n"
            "[ComboBox2]\nDataType = 7\nItems = 2\nItem0 = x\n");
    SkinDescription d = LoadDescription(path);
    ASSERT_EQ(d.Of(Kind::Button).size(), 3u);  // Button2 is missing and still made, with id 0
    EXPECT_EQ(d.Of(Kind::Button)[0].id, 0);    // names are case-sensitive
    // A parent name that matches no known control resolves to 0 rather than failing the load.
    EXPECT_EQ(d.Of(Kind::Button)[0].parentId, 0);
    EXPECT_EQ(d.Of(Kind::Button)[0].name.size(), 79u);
    // The two-byte character fills bytes 79 and 80. Keeping 79 bytes would leave half of it, so
    // the whole character is dropped and 78 remain.
    EXPECT_EQ(d.Of(Kind::Button)[1].name, std::string(78, 'a'));
    EXPECT_EQ(d.Of(Kind::Button)[1].src.size(), 20u);  // at most 20 images
    EXPECT_EQ(d.Of(Kind::Button)[2].id, 0);
    // A step of 0 or less gives the first number alone instead of never ending.
    EXPECT_EQ(d.Of(Kind::ComboBox)[0].items, std::vector<std::string>{"5"});
    // The first number, 5, is already past the last, 4, so no item is made.
    EXPECT_TRUE(d.Of(Kind::ComboBox)[1].items.empty());
    // DataType = 7 is not a known type, so the list stays empty although Items and Item0 are
    // present.
    EXPECT_TRUE(d.Of(Kind::ComboBox)[2].items.empty());
}

// Positions, sizes, counts and indexes are clamped to -32768..32767, so that later sums and
// differences of a few of them fit in 32 bits. For example Y = 2147483647 is stored as 32767 and H
// = -40000 as -32768.
TEST(SkinDescription, PlacesSizesAndCountsStayWithinAScreen) {
    skintest::TempFolder folder;
    const std::string path = folder.Write(
        "UIInfo.txt",
        "[Base]\nButtons = 1\nWindows = 1\nScrollbars = 1\nComboBoxs = 1\nTexts = 1\n"
        "[Button0]\nX = -2147483648\nY = 2147483647\nW = 99999999999\nH = -40000\n"
        "Status = 2147483647\nSrc0_X = -2147483648\nSrc1_Y = 2147483647\n"
        "TabOrder = 2147483647\nGroupIndex = -2147483648\nGroupID = 2147483647\n"
        "[Window0]\nStretch0_Left = -2147483648\nStretch1_Bottom = 2147483647\n"
        "[Scrollbar0]\nMin = -2147483648\nMax = 2147483647\nBar_Width = 2147483647\n"
        "Spin1_X = -2147483648\nSpin0_High = 2147483647\nSpin0_Status = -2147483648\n"
        "[ComboBox0]\nButton_Y = -2147483648\nMenu_Height = 2147483647\n"
        "Start_Pos = -2147483648\nDataType = 1\nItem0 = 2147483640\nItem1 = 2147483647\n"
        "Item2 = 5\n"
        "[Text0]\nFontSize = 2147483647\n"
        "[DisplayWinInfo]\nX = -2147483648\nH = 2147483647\n");
    const SkinDescription d = LoadDescription(path);
    const ControlRecord& b = d.Of(Kind::Button).at(0);
    const ControlRecord& w = d.Of(Kind::Window).at(0);
    const ControlRecord& sb = d.Of(Kind::Scrollbar).at(0);
    const ControlRecord& cb = d.Of(Kind::ComboBox).at(0);
    // Both columns are 64 bits wide so that INT32_MIN, INT32_MAX and a list size fit in the same
    // table without narrowing.
    const struct {
        const char* what;
        std::int64_t value;
        std::int64_t expected;
    } rows[] = {
        {"X", b.x, -32768},
        {"Y", b.y, 32767},
        {"W beyond int32", b.w, 32767},
        {"H", b.h, -32768},
        {"Status", b.status, 32767},
        {"Src0_X", b.src.at(0).x, -32768},
        {"Src1_Y", b.src.at(1).y, 32767},
        {"TabOrder", b.tabOrder, 32767},
        {"GroupIndex", b.groupIndex, -32768},
        {"GroupID", b.groupId, 32767},
        {"Stretch0_Left", w.stretch[0].left, -32768},
        {"Stretch1_Bottom", w.stretch[1].bottom, 32767},
        {"Bar_Width", sb.barWidth, 32767},
        {"Spin1_X", sb.spin[1].x, -32768},
        {"Spin0_High", sb.spin[0].high, 32767},
        {"Spin0_Status", sb.spin[0].status, -32768},
        {"Button_Y", cb.buttonY, -32768},
        {"Menu_Height", cb.menuHeight, 32767},
        {"Start_Pos", cb.startPos, -32768},
        {"FontSize", d.Of(Kind::Text).at(0).fontSize, 32767},
        {"display X", d.display.x, -32768},
        {"display H", d.display.height, 32767},
        // A range and numbered items are values, not places: they stay.
        {"Min", sb.min, INT32_MIN},
        {"Max", sb.max, INT32_MAX},
        {"numbered items", static_cast<std::int64_t>(cb.items.size()), 2},
    };
    for (const auto& row : rows) EXPECT_EQ(row.value, row.expected) << row.what;
    // The numbers start at 2147483640 with step 5, giving 2147483640 and 2147483645. The next
    // would be 2147483650, which is above INT32_MAX, so the counting must not overflow before it
    // is compared with the last number.
    EXPECT_EQ(cb.items.back(), "2147483645");
}

// "[Base]" with the given counts, then sections made by `section(i)` until
// the file holds at least `bytes`.
std::string DescriptionText(const std::vector<std::string>& countKeys, int count,
                            const std::function<std::string(int)>& section, std::size_t bytes) {
    std::string text = "[Base]\n";
    for (const std::string& key : countKeys) text += key + " = " + std::to_string(count) + "\n";
    // The section callback must return some text whenever bytes exceeds what the count lines
    // already take, or the loop would not end. With bytes at 0 it is not called at all, which
    // leaves just the counts.
    for (int i = 0; text.size() < bytes; ++i) text += section(i);
    return text;
}

// Adds up the records of all kinds, including those made for sections that the file does not have.
std::size_t Controls(const SkinDescription& d) {
    std::size_t total = 0;
    for (const auto& list : d.records) total += list.size();
    return total;
}

// Guards against small files that claim huge counts. Each case is loaded with a step counter, and
// the steps must stay proportional to the length of the text, whatever the counts say.
TEST(SkinDescription, WorkFollowsTheFileSizeNotItsCounts) {
    std::vector<std::string> everyKind, sevenKinds;
    // Kind values are used as consecutive numbers from 0 to kKindCount - 1, so a new kind joins
    // this test without an edit here.
    for (int k = 0; k < kKindCount; ++k) everyKind.push_back(KindCountKey(static_cast<Kind>(k)));
    sevenKinds.assign(everyKind.begin(), everyKind.begin() + 7);
    // Real buttons, every one with its section: what a skin of 39 KB looks like.
    const std::string normal = DescriptionText(
        {"Buttons"}, 400,
        [](int i) {
            return "[Button" + std::to_string(i) +
                   "]\nID = BN_BUTTON1\nParentID = WIN_MAIN\nX = 10\nY = 10\nW = 36\nH = 36\n"
                   "FileName = sheet.bmp\nStatus = 2\nSrc0_X = 0\nSrc0_Y = 0\nSrc1_X = 36\n"
                   "Src1_Y = 0\nTabOrder = 1\n";
        },
        39 * 1024);
    // Every count at its largest and 5000 empty sections of no kind.
    const std::string empties = DescriptionText(
        everyKind, 4096, [](int i) { return "[S" + std::to_string(i) + "]\n"; }, 39 * 1024);
    // Seven short lines claim 7 * 4096 = 28672 controls, so even one step per claimed control
    // would break the limit.
    const std::string sevenOnly = DescriptionText(
        sevenKinds, 4096, [](int) { return ""; }, 0);
    // Combo boxes whose lists claim 4096 items each, with no item lines.
    const std::string items = DescriptionText(
        {"ComboBoxs"}, 4096,
        [](int i) { return "[ComboBox" + std::to_string(i) + "]\nItems = 4096\n"; }, 39 * 1024);

    // Each step is a line, a section or a key the parse looked at. A real
    // skin costs under one step per byte; a file of nothing but bare
    // sections about two. (When every key of a missing section was looked
    // for in every section, the file of empty sections cost some 10^10
    // section visits, over 200000 per byte.)
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"a real skin", normal},
        {"every count 4096, 5000 empty sections", empties},
        {"seven counts 4096, no sections", sevenOnly},
        {"lists of 4096 items without lines", items},
        {"bare sections of combo boxes",
         DescriptionText(
             {"ComboBoxs"}, 4096, [](int i) { return "[ComboBox" + std::to_string(i) + "]\n"; },
             39 * 1024)},
    };
    skintest::TempFolder folder;
    for (const auto& c : cases) {
        // The optional second argument of LoadDescription receives the amount of work done; the
        // other tests leave it out.
        std::int64_t steps = 0;
        const SkinDescription d = LoadDescription(folder.Write("d.txt", c.text), &steps);
        ASSERT_TRUE(d.loaded) << c.what;
        // Without this, a parser that gave up early and made no controls would pass the step limit
        // below.
        EXPECT_GT(Controls(d), 0u) << c.what;
        // A text of 39 KB may cost about 160000 steps. Counting steps instead of time keeps the
        // result the same on every machine.
        EXPECT_LE(steps, 4 * static_cast<std::int64_t>(c.text.size())) << c.what;
        std::size_t itemsTotal = 0;
        // The limit is for all combo boxes of the file together, not for each one, so the items
        // are summed before the comparison.
        for (const ControlRecord& r : d.Of(Kind::ComboBox)) itemsTotal += r.items.size();
        EXPECT_LE(itemsTotal, kMaxItemsWithoutALine) << c.what;
    }
}

// The allowance for controls without a section is shared by all kinds in the file and not renewed
// for each.
TEST(SkinDescription, MissingSectionsMakeControlsUpToTheFilesSections) {
    skintest::TempFolder folder;
    // 64 controls may lack their section; Button4000 is read anyway.
    const SkinDescription d = LoadDescription(folder.Write(
        "UIInfo.txt", "[Base]\nButtons = 4096\nSliders = 3\n[Button4000]\nID = BN_BUTTON3\n"));
    const auto& buttons = d.Of(Kind::Button);
    // The 64 allowed missing buttons plus the one real section make 65. A place in the list is
    // therefore not the section number: Button4000 ends up at index 64.
    ASSERT_EQ(buttons.size(), kMaxMissingSections + 1);
    EXPECT_EQ(buttons.front().id, 0);
    EXPECT_EQ(buttons.back().id, BN_BUTTON3);
    EXPECT_TRUE(d.Of(Kind::Slider).empty());  // the allowance is spent
    // Sections named otherwise than "%d" writes are not the kind's.
    const SkinDescription odd = LoadDescription(folder.Write(
        "odd.txt",
        "[Base]\nButtons = 2\n[Button01]\nID = BN_BUTTON3\n[Button+1]\nID = BN_BUTTON3\n"));
    // Neither "Button01" nor "Button+1" counts as Button1, so both buttons are made as missing
    // ones and keep id 0.
    ASSERT_EQ(odd.Of(Kind::Button).size(), 2u);
    EXPECT_EQ(odd.Of(Kind::Button)[1].id, 0);
}

// The cache has five slots, and DiskReads() counts the loads that went to the disk, which is how
// the test tells a kept description from a fresh one.
TEST(SkinDescription, CacheReadsEachPathOnce) {
    skintest::TempFolder folder;
    DescriptionCache cache;
    std::vector<std::string> paths;
    for (int i = 0; i < 6; ++i) {
        // File i asks for i + 1 buttons, so the size of the button list tells which file a result
        // came from. Six stays well under the allowance for missing sections.
        paths.push_back(folder.Write("d" + std::to_string(i) + ".txt",
                                     "[Base]\nButtons = " + std::to_string(i + 1) + "\n"));
    }
    EXPECT_EQ(cache.Get(paths[0]).Of(Kind::Button).size(), 1u);
    // With the file gone, a second read would give empty lists, so the unchanged count below
    // proves that the kept copy was used.
    std::remove(paths[0].c_str());
    // Still there: the second build of the same path does not read the disk.
    EXPECT_EQ(cache.Get(paths[0]).Of(Kind::Button).size(), 1u);
    EXPECT_EQ(cache.DiskReads(), 1);
    // Fills the remaining four slots, one read each, which brings the total from 1 to 5.
    for (int i = 1; i < 5; ++i) cache.Get(paths[i]);
    EXPECT_EQ(cache.DiskReads(), 5);
    // A sixth path finds no free slot and is read every time.
    cache.Get(paths[5]);
    EXPECT_EQ(cache.Get(paths[5]).Of(Kind::Button).size(), 6u);
    // The two calls for the sixth path cost one read each, 5 + 2 = 7; no earlier entry is dropped
    // to make room for it.
    EXPECT_EQ(cache.DiskReads(), 7);
}

// An empty result means the name was refused or was empty. Backslashes become slashes, and names
// that start with either are refused. ".." is refused as a whole path part, even in "sub/..",
// which would lead back to the skin folder itself, but "a..b.bmp" passes because the dots are only
// part of a name.
TEST(SkinDescription, FileNamesStayInsideTheSkinFolder) {
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"a.bmp", "/skin/a.bmp"},
        {"sub\\a.bmp", "/skin/sub/a.bmp"},
        {"sub/a..b.bmp", "/skin/sub/a..b.bmp"},
        {"", ""},
        {"../a.bmp", ""},
        {"sub/../../a.bmp", ""},
        {"..\\a.bmp", ""},
        {"/etc/passwd", ""},
        {"\\etc\\passwd", ""},
        {"sub/..", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(SkinFilePath("/skin", c.name), c.path) << c.name;
}

}  // namespace
