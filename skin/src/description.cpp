#include "description.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "foundation/config_file.h"
#include "skin/control_ids.h"

namespace skin {

namespace {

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
    std::size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) --end;
    value.resize(end);
    return value;
}

class SectionReader {
public:
    SectionReader(ConfigFile& file, std::string section)
        : m_file(file), m_section(std::move(section)) {}

    // A place, a size or a count: bounded to what a screen can address, so
    // that sums and differences of a few of them never overflow.
    std::int32_t Number(const std::string& key) {
        return std::clamp(Value(key), kMinScreenCoordinate, kMaxScreenCoordinate);
    }
    // A value of a range or a numbered item, as written.
    std::int32_t Value(const std::string& key) {
        return ParseNumber(m_file.GetString(m_section.c_str(), key.c_str(), ""));
    }
    bool Flag(const std::string& key) { return Number(key) != 0; }
    std::uint8_t Byte(const std::string& key) {
        std::int32_t v = Number(key);
        return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
    Rgb Colour(const std::string& prefix) {
        return Rgb{Byte(prefix + "_R"), Byte(prefix + "_G"), Byte(prefix + "_B")};
    }
    std::string Text(const std::string& key, std::size_t maxBytes) {
        return CutText(m_file.GetString(m_section.c_str(), key.c_str(), ""), maxBytes);
    }
    std::int32_t Id(const std::string& key) {
        return ControlIdByName(m_file.GetString(m_section.c_str(), key.c_str(), ""));
    }
    // count corners "<format with %d>_X"/"_Y"; at most kMaxImages.
    std::vector<SrcPoint> Corners(const char* prefix, std::int32_t count, const char* xKey = "_X",
                                  const char* yKey = "_Y") {
        std::vector<SrcPoint> points;
        if (count > kMaxImages) count = kMaxImages;
        for (std::int32_t i = 0; i < count; ++i) {
            std::string base = std::string(prefix) + std::to_string(i);
            points.push_back(SrcPoint{Number(base + xKey), Number(base + yKey)});
        }
        return points;
    }

private:
    ConfigFile& m_file;
    std::string m_section;
};

void ReadCommon(SectionReader& s, ControlRecord& r, bool window) {
    r.x = s.Number("X");
    r.y = s.Number("Y");
    r.w = s.Number("W");
    r.h = s.Number("H");
    r.id = s.Id("ID");
    r.fileName = s.Text("FileName", 255);
    r.description = s.Text("Description", 255);
    if (window) return;
    r.status = s.Number("Status");
    r.src = s.Corners("Src", r.status);
    r.parentId = s.Id("ParentID");
    r.tabOrder = s.Number("TabOrder");
    r.groupId = s.Number("GroupID");
    r.groupIndex = s.Number("GroupIndex");
    r.singleSelection = s.Flag("SingleSelection");
}

void ReadMask(SectionReader& s, ControlRecord& r) {
    r.mask = s.Flag("Mask");
    r.maskColour = s.Colour("Mask");
}

void ReadBar(SectionReader& s, ControlRecord& r) {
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
        spin.src = s.Corners((p + "_Src").c_str(), spin.status);
    }
}

void ReadItems(SectionReader& s, ControlRecord& r) {
    std::int32_t count = s.Number("Items");
    for (std::int32_t i = 0; i < count && i < 4096; ++i) {
        r.items.push_back(s.Text("Item" + std::to_string(i), 255));
    }
}

ControlRecord ReadRecord(ConfigFile& file, Kind kind, const std::string& section) {
    SectionReader s(file, section);
    ControlRecord r;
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
            if (r.dataType == 0) {
                ReadItems(s, r);
            } else if (r.dataType == 1) {
                // Numbers from Item0 to Item1 inclusive in steps of Item2. A step
                // of 0 or less gives the one item Item0 (it would never advance).
                std::int64_t from = s.Value("Item0");
                std::int64_t to = s.Value("Item1");
                std::int64_t step = s.Value("Item2");
                if (step <= 0) {
                    r.items.push_back(std::to_string(from));
                } else {
                    for (std::int64_t v = from; v <= to && r.items.size() < 4096; v += step) {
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
            ReadItems(s, r);
            break;
    }
    return r;
}

FontSpec ReadFont(SectionReader& s, const char* sizeKey) {
    return FontSpec{s.Text("FontName", 39), s.Number(sizeKey)};
}

TextStyle ReadTextStyle(ConfigFile& file, const char* section, bool threeSizes) {
    SectionReader s(file, section);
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
        FontSpec font = ReadFont(s, "FontSize");
        style.fonts[0] = style.fonts[1] = style.fonts[2] = font;
    }
    return style;
}

// The order in which the kinds are read (and kept).
constexpr Kind kReadOrder[kKindCount] = {
    Kind::Button,   Kind::Window,  Kind::Slider,  Kind::Scrollbar, Kind::Progress,  Kind::Text,
    Kind::CheckBox, Kind::Picture, Kind::EditBox, Kind::ComboBox,  Kind::Animation, Kind::ListBox};

}  // namespace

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
        if (value > static_cast<std::int64_t>(INT_MAX) + 1)
            value = static_cast<std::int64_t>(INT_MAX) + 1;
        ++p;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    return static_cast<std::int32_t>(value);
}

const char* KindCountKey(Kind kind) {
    return kCountKeys[static_cast<int>(kind)];
}
const char* KindSectionPrefix(Kind kind) {
    return kPrefixes[static_cast<int>(kind)];
}

SkinDescription LoadDescription(const std::string& path) {
    SkinDescription d;
    d.path = path;
    ConfigFile file;
    if (!file.OpenFile(path.c_str(), true, false)) return d;
    d.loaded = true;

    d.ctrlText = ReadTextStyle(file, "Ctrl_Text_Color_Info", false);
    d.textButton = ReadTextStyle(file, "Text_Button_Color_Info", true);
    {
        SectionReader s(file, "Menu_GDI_Info");
        d.menu.background = s.Colour("WinBK");
        d.menu.text = s.Colour("Text");
        d.menu.highlightText = s.Colour("HLText");
        d.menu.highlightBar = s.Colour("HLColor");
        d.menu.font = ReadFont(s, "FontSize");
    }
    {
        SectionReader s(file, "Tip_Info");
        d.tip.background = s.Colour("BK");
        d.tip.text = s.Colour("Text");
        d.tip.font = ReadFont(s, "FontSize");
    }
    SectionReader base(file, "Base");
    for (Kind kind : kReadOrder) {
        std::int32_t count = base.Number(KindCountKey(kind));
        // A count beyond any real skin is a broken file; it is cut rather
        // than allowed to make millions of controls.
        if (count > 4096) count = 4096;
        for (std::int32_t i = 0; i < count; ++i) {
            d.Of(kind).push_back(
                ReadRecord(file, kind, KindSectionPrefix(kind) + std::to_string(i)));
        }
    }
    {
        ControlRecord& v = d.vScrollbar;
        v = ReadRecord(file, Kind::Scrollbar, "VScrollbar");
    }
    {
        SectionReader s(file, "DisplayWinInfo");
        d.display = DisplayRect{s.Number("X"), s.Number("Y"), s.Number("W"), s.Number("H")};
    }
    return d;
}

SkinDescription DescriptionCache::Get(const std::string& path) {
    for (const auto& slot : m_slots) {
        if (slot->path == path) return *slot;
    }
    ++m_diskReads;
    if (static_cast<int>(m_slots.size()) < kSlots) {
        m_slots.push_back(std::make_unique<SkinDescription>(LoadDescription(path)));
        return *m_slots.back();
    }
    return LoadDescription(path);
}

std::string SkinFilePath(const std::string& folder, const std::string& name) {
    if (name.empty()) return std::string();
    std::string relative = name;
    for (char& c : relative) {
        if (c == '\\') c = '/';
    }
    if (relative.front() == '/') return std::string();
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        if (relative.compare(start, end - start, "..") == 0 && end - start == 2)
            return std::string();
        start = end + 1;
    }
    return folder + "/" + relative;
}

}  // namespace skin
