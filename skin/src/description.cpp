/*
 * Turns a skin description file into a SkinDescription. LoadDescription indexes the sections of
 * the file once, then SectionReader objects look up keys in that index and ReadRecord fills one
 * ControlRecord according to its kind. Missing keys read as empty text or 0, and shared allowances
 * limit how many controls and items can arise without a section or line of their own.
 * DescriptionCache keeps the first descriptions it loads, and SkinFilePath joins a skin folder
 * with a file name from a description.
 */
#include "description.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <unordered_map>

#include "foundation/config_file.h"
#include "skin/control_ids.h"

namespace skin {

namespace {

// Keys of the "Base" section that hold the number of controls of each kind. The numeric value of
// Kind is the index, so this table, kPrefixes and the enum must stay in the same order. Lookups
// are exact, so spellings such as "CheckBoxs" are part of the file format.
constexpr const char* kCountKeys[kKindCount] = {
    "Buttons",   "Windows",  "Sliders",  "Scrollbars", "Progress",       "Texts",
    "CheckBoxs", "Pictures", "EditBoxs", "ComboBoxs",  "AnimationCtrls", "ListBoxs"};
constexpr const char* kPrefixes[kKindCount] = {"Button",   "Window",   "Slider",        "Scrollbar",
                                               "Progress", "Text",     "CheckBox",      "Picture",
                                               "EditBox",  "ComboBox", "AnimationCtrl", "ListBox"};

// Texts are cut to a byte limit without splitting a UTF-8 character.
std::string CutText(const char* text, std::size_t maxBytes) {
    std::string value = text == nullptr ? std::string() : std::string(text);
    if (value.size() <= maxBytes) return value;
    // value[end] is the first byte cut off. While it is a UTF-8 continuation byte the cut would
    // split a character, so it moves back. With a limit of 4, "abcé" has 5 bytes and byte 4
    // continues the "é", so the cut moves to 3 and leaves "abc". The read stays in bounds because
    // the text is longer than the limit here.
    std::size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) --end;
    value.resize(end);
    return value;
}

// The sections of a description, read once: the first section of each
// name, holding the first value of each of its keys, split as ConfigFile
// splits key lines. A lookup costs the same however many sections the file
// has, so the work of a parse follows the size of the file.
class SectionIndex {
public:
    using Keys = std::unordered_map<std::string, std::string>;

    // Copies keys and values into the maps, so the index does not depend on the ConfigFile
    // afterwards. Nothing is added after construction, which keeps the pointers returned by Find
    // and Get valid as long as the index lives.
    explicit SectionIndex(const ConfigFile& file) {
        const std::vector<std::string>& lines = file.Lines();
        m_steps += static_cast<std::int64_t>(lines.size());
        for (const ConfigFile::SectionEntry& section : file.Sections()) {
            auto [slot, added] = m_sections.try_emplace(section.name);
            // A later section with a name already seen is skipped whole; its keys are not merged
            // into the first one.
            if (!added) continue;
            // firstLine is the line of the section header, so the keys start one line below it.
            for (std::int32_t j = section.firstLine + 1; j <= section.lastLine; ++j)
                AddKeyLine(lines[static_cast<std::size_t>(j)], slot->second);
        }
    }

    // The keys of the section, null when the file has no such section.
    const Keys* Find(const std::string& name) const {
        ++m_steps;
        auto found = m_sections.find(name);
        return found == m_sections.end() ? nullptr : &found->second;
    }
    // The value of the key, "" when the key or the section is missing.
    const char* Get(const Keys* keys, const std::string& key) const {
        // A lookup counts as a step even when the section is missing, so the total also reflects
        // reads that find nothing.
        ++m_steps;
        if (keys == nullptr) return "";
        auto found = keys->find(key);
        return found == keys->end() ? "" : found->second.c_str();
    }

    // Tells a key with an empty value from a missing key, which Get cannot do because it returns
    // "" for both.
    bool Has(const Keys* keys, const std::string& key) const {
        ++m_steps;
        return keys != nullptr && keys->count(key) != 0;
    }

    // Lines indexed plus sections and keys looked up so far.
    std::int64_t Steps() const { return m_steps; }

    // For each kind, the numbers n of its sections "<prefix>n", ascending.
    std::array<std::vector<std::int32_t>, kKindCount> Numbered() const {
        std::array<std::vector<std::int32_t>, kKindCount> numbers;
        for (const auto& entry : m_sections) {
            ++m_steps;
            const std::string& name = entry.first;
            // The name is split at its first digit: "Button12" gives "Button" and "12". A name
            // with other characters after the digits, such as "Stretch0_Left", is rejected below.
            const std::size_t digitsAt = name.find_first_of("0123456789");
            if (digitsAt == std::string::npos) continue;
            const std::string digits = name.substr(digitsAt);
            // As "%d" writes them: no sign, no leading zero, below the largest count.
            if (digits.size() > 4 || (digits.size() > 1 && digits[0] == '0') ||
                digits.find_first_not_of("0123456789") != std::string::npos)
                continue;
            // At most four digits get this far, so the conversion can neither fail nor overflow.
            const std::int32_t n = std::stoi(digits);
            if (n >= kMaxControlsOfAKind) continue;
            for (int k = 0; k < kKindCount; ++k) {
                // Compares the whole part before the digits with the whole prefix, so "MyButton3"
                // does not count as a Button.
                if (name.compare(0, digitsAt, kPrefixes[k]) == 0) numbers[k].push_back(n);
            }
        }
        // The map yields its sections in no set order, while LoadDescription walks these lists
        // forward and relies on ascending numbers. Equal numbers cannot occur in a list, since
        // section names are unique in the map and leading zeros are refused.
        for (auto& list : numbers) std::sort(list.begin(), list.end());
        return numbers;
    }

private:
    // A key line has "=" after at least one character; comments start with
    // ";". The key loses its blanks, the value its leading blanks.
    static void AddKeyLine(const std::string& line, Keys& keys) {
        if (line.empty() || line.front() == ';') return;
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos || equals == 0) return;
        std::string key;
        for (std::size_t i = 0; i < equals; ++i) {
            // Blanks are dropped inside the key as well as around it: "Bar _Width = 12" is stored
            // under "Bar_Width" with the value "12".
            if (line[i] != ' ') key.push_back(line[i]);
        }
        // When nothing but blanks follows the "=", the search returns npos; the limit to the line
        // length turns that into an empty value, where npos would make the string constructor
        // throw.
        const std::size_t start = std::min(line.find_first_not_of(' ', equals + 1), line.size());
        // Builds the value in place from the line, starting at start. A key that is already there
        // keeps its first value. Trailing blanks stay in the value.
        keys.try_emplace(std::move(key), line, start);
    }

    std::unordered_map<std::string, Keys> m_sections;
    // Mutable because the const lookups count themselves, so even reading through a const index
    // writes to it.
    mutable std::int64_t m_steps = 0;
};

// A typed view of one section. For a missing section m_keys is null and each read falls back to
// empty text or 0, so callers need no check of their own. It refers to the index without owning it
// and must not outlive it.
class SectionReader {
public:
    SectionReader(const SectionIndex& index, const std::string& section)
        : m_index(index), m_keys(index.Find(section)) {}

    bool Exists() const { return m_keys != nullptr; }

    // A place, a size or a count: bounded to what a screen can address, so
    // that sums and differences of a few of them never overflow.
    std::int32_t Number(const std::string& key) {
        return std::clamp(Value(key), kMinScreenCoordinate, kMaxScreenCoordinate);
    }
    // A value of a range or a numbered item, as written.
    std::int32_t Value(const std::string& key) { return ParseNumber(Get(key)); }
    bool Flag(const std::string& key) { return Number(key) != 0; }
    // Clamps instead of wrapping: 300 becomes 255 and -5 becomes 0, where a plain cast would turn
    // 300 into 44.
    std::uint8_t Byte(const std::string& key) {
        std::int32_t v = Number(key);
        return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
    // Reads three keys made from the prefix: "Mask" leads to Mask_R, Mask_G and Mask_B. A missing
    // part counts as 0, so a colour that is left out is black.
    Rgb Colour(const std::string& prefix) {
        return Rgb{Byte(prefix + "_R"), Byte(prefix + "_G"), Byte(prefix + "_B")};
    }
    std::string Text(const std::string& key, std::size_t maxBytes) {
        return CutText(Get(key), maxBytes);
    }
    std::int32_t Id(const std::string& key) { return ControlIdByName(Get(key)); }
    bool Has(const std::string& key) const { return m_index.Has(m_keys, key); }
    // count corners "<format with %d>_X"/"_Y"; at most kMaxImages.
    std::vector<SrcPoint> Corners(const char* prefix, std::int32_t count, const char* xKey = "_X",
                                  const char* yKey = "_Y") {
        std::vector<SrcPoint> points;
        // Limits the work a huge count can cause; a negative count skips the loop and gives no
        // corners. The caller's own count is not changed, so it can be larger than the number of
        // corners returned.
        if (count > kMaxImages) count = kMaxImages;
        for (std::int32_t i = 0; i < count; ++i) {
            std::string base = std::string(prefix) + std::to_string(i);
            points.push_back(SrcPoint{Number(base + xKey), Number(base + yKey)});
        }
        return points;
    }

private:
    const char* Get(const std::string& key) const { return m_index.Get(m_keys, key); }

    const SectionIndex& m_index;
    const SectionIndex::Keys* m_keys;
};

void ReadCommon(SectionReader& s, ControlRecord& r, bool window) {
    r.x = s.Number("X");
    r.y = s.Number("Y");
    r.w = s.Number("W");
    r.h = s.Number("H");
    r.id = s.Id("ID");
    r.fileName = s.Text("FileName", 255);
    r.description = s.Text("Description", 255);
    // For windows the fields below keep their defaults, even if the section has such keys.
    if (window) return;
    r.status = s.Number("Status");
    // Needs the status read just above, as that is the number of corners to look for. The same
    // order holds for the bar, spin and drop button images.
    r.src = s.Corners("Src", r.status);
    r.parentId = s.Id("ParentID");
    r.tabOrder = s.Number("TabOrder");
    r.groupId = s.Number("GroupID");
    r.groupIndex = s.Number("GroupIndex");
    r.singleSelection = s.Flag("SingleSelection");
}

// The switch is the key "Mask" itself, while the colour comes from "Mask_R", "Mask_G" and
// "Mask_B". The colour is read even when the switch is off.
void ReadMask(SectionReader& s, ControlRecord& r) {
    r.mask = s.Flag("Mask");
    r.maskColour = s.Colour("Mask");
}

void ReadBar(SectionReader& s, ControlRecord& r) {
    // Min and Max are amounts and not places on the screen, so they go through Value and keep the
    // full 32-bit range, while the sizes below are bounded by Number.
    r.min = s.Value("Min");
    r.max = s.Value("Max");
    r.barWidth = s.Number("Bar_Width");
    r.barHigh = s.Number("Bar_High");
    r.barStatus = s.Number("Bar_Status");
    r.barSrc = s.Corners("Bar_Src", r.barStatus);
    r.direction = s.Number("Direction");
}

void ReadSpins(SectionReader& s, ControlRecord& r) {
    for (int i = 0; i < 2; ++i) {
        std::string p = "Spin" + std::to_string(i);
        SpinRecord& spin = r.spin[i];
        spin.x = s.Number(p + "_X");
        spin.y = s.Number(p + "_Y");
        spin.width = s.Number(p + "_Width");
        spin.high = s.Number(p + "_High");
        spin.status = s.Number(p + "_Status");
        // The corner keys carry two numbers: image 1 of spin 0 is read from "Spin0_Src1_X" and
        // "Spin0_Src1_Y".
        spin.src = s.Corners((p + "_Src").c_str(), spin.status);
    }
}

// Items with no line of their own (a missing ItemN, or numbers made from
// a range) draw on `allowed`, which the whole description shares.
void ReadItems(SectionReader& s, ControlRecord& r, std::size_t& allowed) {
    // A negative count gives an empty list.
    const std::int32_t count = std::min(s.Number("Items"), kMaxItemsOfAList);
    for (std::int32_t i = 0; i < count; ++i) {
        const std::string key = "Item" + std::to_string(i);
        if (!s.Has(key)) {
            // With the allowance used up, the list ends at the first gap. With Items=3, Item1
            // missing and nothing left, the list holds just Item0, and Item2 is not read. While
            // the allowance lasts, a gap becomes an empty item, so later items keep their numbers.
            if (allowed == 0) break;
            --allowed;
        }
        r.items.push_back(s.Text(key, 255));
    }
}

// Reads the fields shared by the kinds first, then those of the given kind. Fields that a kind
// does not read keep the defaults of ControlRecord. itemsAllowed is passed on by reference, so
// lists read earlier leave less for later ones.
ControlRecord ReadRecord(const SectionIndex& index, Kind kind, const std::string& section,
                         std::size_t& itemsAllowed) {
    SectionReader s(index, section);
    ControlRecord r;
    // A missing section makes a control of nothing but defaults (id 0).
    if (!s.Exists()) return r;
    ReadCommon(s, r, kind == Kind::Window);
    switch (kind) {
        case Kind::Window:
            ReadMask(s, r);
            r.maskFileName = s.Text("MaskFileName", 255);
            r.makeRgn = s.Number("MakeRGN");
            r.style = s.Number("Style");
            for (int i = 0; i < 2; ++i) {
                std::string p = "Stretch" + std::to_string(i);
                r.stretch[i] = EdgeRect{s.Number(p + "_Left"), s.Number(p + "_Top"),
                                        s.Number(p + "_Right"), s.Number(p + "_Bottom")};
            }
            break;
        case Kind::Button:
            r.tipId = s.Id("TipID");
            ReadMask(s, r);
            r.style = s.Number("Style");
            r.name = s.Text("Name", 79);
            break;
        case Kind::CheckBox:
            r.tipId = s.Id("TipID");
            ReadMask(s, r);
            r.style = s.Number("Style");
            r.name = s.Text("Name", 79);
            r.startPos = s.Number("StartPos");
            r.alignText = s.Number("AlignText");
            break;
        case Kind::Slider:
            ReadBar(s, r);
            ReadMask(s, r);
            break;
        case Kind::Scrollbar:
            ReadBar(s, r);
            ReadSpins(s, r);
            break;
        // Reads Min and Max itself instead of calling ReadBar, because a progress bar has no thumb
        // images or direction to read.
        case Kind::Progress:
            r.style = s.Number("Style");
            r.borderSrcX = s.Number("Border_SrcX");
            r.borderSrcY = s.Number("Border_SrcY");
            r.min = s.Value("Min");
            r.max = s.Value("Max");
            break;
        case Kind::Text:
            r.fontName = s.Text("FontName", 39);
            r.fontSize = s.Number("FontSize");
            r.textColour = s.Colour("Text");
            r.alignText = s.Number("AlignText");
            break;
        case Kind::Picture:
        case Kind::Animation:
            ReadMask(s, r);
            break;
        case Kind::EditBox:
            r.tipId = s.Id("TipID");
            r.cursorColour = s.Colour("Cursor");
            r.startPos = s.Number("Start_Pos");
            r.style = s.Number("Style");
            r.name = s.Text("Name", 255);
            break;
        case Kind::ComboBox: {
            r.style = s.Number("Style");
            r.tipId = s.Id("TipID");
            r.cursorColour = s.Colour("Cursor");
            r.startPos = s.Number("Start_Pos");
            r.buttonX = s.Number("Button_X");
            r.buttonY = s.Number("Button_Y");
            r.buttonWidth = s.Number("Button_Width");
            r.buttonHigh = s.Number("Button_High");
            r.buttonStatus = s.Number("Button_Status");
            r.buttonSrc = s.Corners("Button_Src", r.buttonStatus);
            r.menuHeight = s.Number("Menu_Height");
            r.dataType = s.Number("DataType");
            // Type 0 lists its items by name and type 1 counts through a range; any other type
            // leaves the list empty.
            if (r.dataType == 0) {
                ReadItems(s, r, itemsAllowed);
            } else if (r.dataType == 1) {
                // Numbers from Item0 to Item1 inclusive in steps of Item2. A step
                // of 0 or less gives the one item Item0 (it would never advance).
                std::int64_t from = s.Value("Item0");
                std::int64_t to = s.Value("Item1");
                std::int64_t step = s.Value("Item2");
                // This one item does not draw on the allowance.
                if (step <= 0) {
                    r.items.push_back(std::to_string(from));
                } else {
                    // Item0=1, Item1=10 and Item2=4 give "1", "5" and "9"; a start above the end
                    // gives nothing. The 64-bit counter matters near the top of the 32-bit range,
                    // where v += step would overflow a 32-bit one before the comparison could end
                    // the loop.
                    for (std::int64_t v = from;
                         v <= to && itemsAllowed > 0 && r.items.size() < kMaxItemsOfAList;
                         v += step) {
                        --itemsAllowed;
                        r.items.push_back(std::to_string(v));
                    }
                }
            }
            break;
        }
        case Kind::ListBox:
            r.style = s.Number("Style");
            r.tipId = s.Id("TipID");
            r.menuHeight = s.Number("Menu_Height");
            ReadItems(s, r, itemsAllowed);
            break;
    }
    return r;
}

FontStyle ReadFont(SectionReader& s, const char* sizeKey) {
    return FontStyle{s.Text("FontName", 39), s.Number(sizeKey)};
}

// Fills the four state colours and three fonts. With threeSizes each font has its own size key and
// the outline colour is read too; otherwise one font is used for the three places and the outline
// keeps its default. The font name is the same in both cases.
TextStyle ReadTextStyle(const SectionIndex& index, const char* section, bool threeSizes) {
    SectionReader s(index, section);
    TextStyle style;
    style.colours[0] = s.Colour("Normal");
    style.colours[1] = s.Colour("Active");
    style.colours[2] = s.Colour("Down");
    style.colours[3] = s.Colour("Disable");
    if (threeSizes) {
        style.outline = s.Colour("Outline");
        style.fonts[0] = ReadFont(s, "FontSize1");
        style.fonts[1] = ReadFont(s, "FontSize2");
        style.fonts[2] = ReadFont(s, "FontSize3");
    } else {
        FontStyle font = ReadFont(s, "FontSize");
        style.fonts[0] = style.fonts[1] = style.fonts[2] = font;
    }
    return style;
}

// The order in which the kinds are read (and kept).
constexpr Kind kReadOrder[kKindCount] = {
    Kind::Button,   Kind::Window,  Kind::Slider,  Kind::Scrollbar, Kind::Progress,  Kind::Text,
    Kind::CheckBox, Kind::Picture, Kind::EditBox, Kind::ComboBox,  Kind::Animation, Kind::ListBox};

}  // namespace

// Reads a leading decimal number and ignores what follows it: "12px" gives 12, while "abc", "" and
// null give 0. Values out of range stop at the nearest limit instead of wrapping.
std::int32_t ParseNumber(const char* text) {
    if (text == nullptr) return 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    std::int64_t value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + (*p - '0');
        // Holding the value at INT_MAX + 1 keeps the next multiplication far inside 64 bits
        // however many digits follow. The extra 1 lets "-2147483648" come out exactly, while the
        // same digits without a sign are lowered to INT_MAX below.
        if (value > static_cast<std::int64_t>(INT_MAX) + 1)
            value = static_cast<std::int64_t>(INT_MAX) + 1;
        ++p;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    return static_cast<std::int32_t>(value);
}

// Indexes the table without a check, so the kind must be one of the kKindCount values.
const char* KindCountKey(Kind kind) {
    return kCountKeys[static_cast<int>(kind)];
}
const char* KindSectionPrefix(Kind kind) {
    return kPrefixes[static_cast<int>(kind)];
}

// When the file can't be opened, the result carries the path with loaded still false, and *steps
// is left as it was.
SkinDescription LoadDescription(const std::string& path, std::int64_t* steps) {
    SkinDescription d;
    d.path = path;
    ConfigFile file;
    if (!file.OpenFile(path.c_str(), true, false)) return d;
    d.loaded = true;
    // Must come before the readers below, which keep references into it.
    const SectionIndex index(file);

    d.ctrlText = ReadTextStyle(index, "Ctrl_Text_Color_Info", false);
    d.textButton = ReadTextStyle(index, "Text_Button_Color_Info", true);
    {
        SectionReader s(index, "Menu_GDI_Info");
        d.menu.background = s.Colour("WinBK");
        d.menu.text = s.Colour("Text");
        d.menu.highlightText = s.Colour("HLText");
        d.menu.highlightBar = s.Colour("HLColor");
        d.menu.font = ReadFont(s, "FontSize");
    }
    {
        SectionReader s(index, "Tip_Info");
        d.tip.background = s.Colour("BK");
        d.tip.text = s.Colour("Text");
        d.tip.font = ReadFont(s, "FontSize");
    }
    // Kind by kind, the controls "<prefix>0" .. "<prefix>count-1". A missing
    // section still makes a control (id 0, nothing set), but no more than
    // kMaxMissingSections of those in one description: counts far beyond
    // what the file describes must not cost work and controls out of all
    // proportion to its size. Sections the file has are always read.
    std::size_t missingAllowed = kMaxMissingSections;
    // Both allowances are set once, outside the loop over the kinds, so the whole description
    // shares them and kinds early in kReadOrder draw on them first.
    std::size_t itemsAllowed = kMaxItemsWithoutALine;
    const std::array<std::vector<std::int32_t>, kKindCount> numbered = index.Numbered();
    SectionReader base(index, "Base");
    for (Kind kind : kReadOrder) {
        // The limit caps the loop at kMaxControlsOfAKind; a missing or negative count reads no
        // controls of that kind.
        const std::int32_t count = std::min(base.Number(KindCountKey(kind)), kMaxControlsOfAKind);
        const std::vector<std::int32_t>& present = numbered[static_cast<int>(kind)];
        auto next = present.begin();
        // With a count of 10, sections 0 and 5 present and an allowance of 2, this reads 0, makes
        // empty controls for 1 and 2, jumps from 3 to 5, reads that and stops at 6. After a jump
        // the place of a control in the list no longer equals its section number. A jump to a
        // number at or past the count ends the loop.
        for (std::int32_t i = 0; i < count;) {
            while (next != present.end() && *next < i) ++next;
            const std::string section = KindSectionPrefix(kind) + std::to_string(i);
            if (next != present.end() && *next == i) {
                d.Of(kind).push_back(ReadRecord(index, kind, section, itemsAllowed));
            } else if (missingAllowed > 0) {
                --missingAllowed;
                // The section is missing here, so ReadRecord returns plain defaults; the entry
                // still takes its place in the list.
                d.Of(kind).push_back(ReadRecord(index, kind, section, itemsAllowed));
            } else if (next != present.end()) {
                i = *next;  // on to the next section the file has
                continue;
            } else {
                break;
            }
            ++i;
        }
    }
    {
        ControlRecord& v = d.vScrollbar;
        // A single section with no number and no count in "Base". If it is missing, the record
        // holds defaults.
        v = ReadRecord(index, Kind::Scrollbar, "VScrollbar", itemsAllowed);
    }
    {
        SectionReader s(index, "DisplayWinInfo");
        d.display = DisplayRect{s.Number("X"), s.Number("Y"), s.Number("W"), s.Number("H")};
    }
    // Taken last, so that the lookups made for every part above are counted.
    if (steps != nullptr) *steps = index.Steps();
    return d;
}

// Returns a copy, so a caller may change its description without touching the cached one. Paths
// are compared as text, so two spellings of one file take two slots.
SkinDescription DescriptionCache::Get(const std::string& path) {
    for (const auto& slot : m_slots) {
        if (slot->path == path) return *slot;
    }
    ++m_diskReads;
    if (static_cast<int>(m_slots.size()) < kSlots) {
        // A failed load is stored as well, and later calls for that path return it with loaded
        // false without trying the disk again.
        m_slots.push_back(std::make_unique<SkinDescription>(LoadDescription(path)));
        return *m_slots.back();
    }
    // Slots are not replaced once they are full; further paths are read from disk on each call and
    // counted in m_diskReads each time.
    return LoadDescription(path);
}

std::string SkinFilePath(const std::string& folder, const std::string& name) {
    if (name.empty()) return std::string();
    std::string relative = name;
    for (char& c : relative) {
        // Done before the checks below, so that they have one separator to look for.
        if (c == '\\') c = '/';
    }
    if (relative.front() == '/') return std::string();
    std::size_t start = 0;
    // Visits the parts between slashes, including an empty one after a trailing slash, which is
    // why start may equal the length.
    while (start <= relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        // The whole part has to be "..", so "a/../b" is refused while a name such as "a..b"
        // passes.
        if (relative.compare(start, end - start, "..") == 0 && end - start == 2)
            return std::string();
        start = end + 1;
    }
    return folder + "/" + relative;
}

}  // namespace skin
