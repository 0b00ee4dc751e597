#pragma once
// A skin description file ("UIInfo.txt", "PBUIInfo.txt"): which windows and
// controls exist, where they sit, which rectangles of which bitmaps draw them,
// their ids, colours, fonts and keyboard order.
//
// The file is a ConfigFile: [Base] holds one count per kind, and kind k with
// count n is described by the sections "<Prefix>0" .. "<Prefix>n-1". Numbers
// are read like atoi; names of the control-ID table become numbers (0 when
// unknown); texts are cut to their limits. A missing file gives empty lists.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace skin {

constexpr int kMaxImages = 20;

// Every place, size and count a description gives lies in this range, the
// coordinates an X screen can address; larger values are cut to it. Only the
// values of a range (Min, Max) and numbered items keep what the file says.
constexpr std::int32_t kMinScreenCoordinate = -32768;
constexpr std::int32_t kMaxScreenCoordinate = 32767;

enum class Kind : int {
    Button = 0,
    Window,
    Slider,
    Scrollbar,
    Progress,
    Text,
    CheckBox,
    Picture,
    EditBox,
    ComboBox,
    Animation,
    ListBox,
};
constexpr int kKindCount = 12;

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    bool operator==(const Rgb&) const = default;
};

struct SrcPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const SrcPoint&) const = default;
};

struct EdgeRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

struct SpinRecord {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t high = 0;
    std::int32_t status = 0;
    std::vector<SrcPoint> src;
};

// One control (or window) section. Every kind reads the common keys and its
// own; keys a kind does not have keep their default (0 or empty).
struct ControlRecord {
    // common keys
    std::int32_t x = 0, y = 0, w = 0, h = 0;
    std::int32_t status = 0;
    std::vector<SrcPoint> src;  // Status entries, at most kMaxImages
    std::int32_t id = 0;
    std::string fileName;
    std::string description;
    std::int32_t parentId = 0;
    std::int32_t tabOrder = 0, groupId = 0, groupIndex = 0;
    bool singleSelection = false;

    std::int32_t tipId = 0;
    bool mask = false;
    Rgb maskColour;
    std::int32_t style = 0;
    std::string name;

    // windows
    std::string maskFileName;
    std::int32_t makeRgn = 0;
    EdgeRect stretch[2];

    // check boxes (StartPos), edit and combo boxes (Start_Pos), texts and check boxes (AlignText)
    std::int32_t startPos = 0;
    std::int32_t alignText = 0;

    // sliders, scroll bars, progress bars
    std::int32_t min = 0, max = 0;
    std::int32_t barWidth = 0, barHigh = 0, barStatus = 0;
    std::vector<SrcPoint> barSrc;
    std::int32_t direction = 0;
    SpinRecord spin[2];
    std::int32_t borderSrcX = 0, borderSrcY = 0;

    // texts
    std::string fontName;
    std::int32_t fontSize = 0;
    Rgb textColour;

    // edit and combo boxes
    Rgb cursorColour;

    // combo and list boxes
    std::int32_t buttonX = 0, buttonY = 0, buttonWidth = 0, buttonHigh = 0, buttonStatus = 0;
    std::vector<SrcPoint> buttonSrc;
    std::int32_t menuHeight = 0;
    std::int32_t dataType = 0;
    std::vector<std::string> items;
};

struct FontStyle {
    std::string name;  // at most 39 bytes
    std::int32_t size = 0;
};

// [Ctrl_Text_Color_Info] and [Text_Button_Color_Info].
struct TextStyle {
    Rgb colours[4];  // Normal, Active, Down, Disable
    Rgb outline;
    FontStyle fonts[3];
};

// [Menu_GDI_Info]
struct MenuStyle {
    Rgb background, text, highlightText, highlightBar;
    FontStyle font;
};

// [Tip_Info]
struct TipStyle {
    Rgb background, text;
    FontStyle font;
};

struct DisplayRect {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
};

struct SkinDescription {
    std::string path;     // "%s/%s" of folder and file
    bool loaded = false;  // the file was found and read
    std::array<std::vector<ControlRecord>, kKindCount> records;
    ControlRecord vScrollbar;  // [VScrollbar], shared by combo and list boxes with Style bit 0
    TextStyle ctrlText;
    TextStyle textButton;
    MenuStyle menu;
    TipStyle tip;
    DisplayRect display;

    const std::vector<ControlRecord>& Of(Kind kind) const {
        return records[static_cast<int>(kind)];
    }
    std::vector<ControlRecord>& Of(Kind kind) { return records[static_cast<int>(kind)]; }
};

// No kind has more controls than this, whatever its count says.
constexpr std::int32_t kMaxControlsOfAKind = 4096;
// At most this many controls of a description are made for numbered
// sections the file does not have.
constexpr std::size_t kMaxMissingSections = 64;
// No list has more items than this; and items without a line of their own
// (a missing ItemN, numbers made from a range) number at most
// kMaxItemsWithoutALine in one description.
constexpr std::int32_t kMaxItemsOfAList = 4096;
constexpr std::size_t kMaxItemsWithoutALine = 4 * 4096;

// Reads the file at path; a missing file gives an empty description. The
// work grows with the size of the file, never with its counts alone; steps,
// when given, receives a measure of it (lines indexed, sections and keys
// looked up).
SkinDescription LoadDescription(const std::string& path, std::int64_t* steps = nullptr);

// atoi on the value: leading blanks, an optional sign, then digits; anything
// else gives 0. Values beyond int32 saturate.
std::int32_t ParseNumber(const char* text);

// The [Base] count key and section prefix of a kind ("Buttons", "Button").
const char* KindCountKey(Kind kind);
const char* KindSectionPrefix(Kind kind);

// Keeps up to five parsed files, so each path is read from disk once for the
// life of the cache; a sixth path is read every time.
class DescriptionCache {
public:
    static constexpr int kSlots = 5;
    // A copy of the description of that path.
    SkinDescription Get(const std::string& path);
    int DiskReads() const { return m_diskReads; }

private:
    std::vector<std::unique_ptr<SkinDescription>> m_slots;
    int m_diskReads = 0;
};

}  // namespace skin

namespace skin {
// The path "%s/%s" of a file of the skin folder. A backslash in the name is a
// folder separator. A name that is absolute or climbs out of the folder with
// ".." gives an empty path (skins may come from a download).
std::string SkinFilePath(const std::string& folder, const std::string& name);
}  // namespace skin
