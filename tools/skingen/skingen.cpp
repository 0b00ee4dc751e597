// Generates a skin folder: description files, bitmaps and cursors, from one
// layout table, so that coordinates in the descriptions and pixels in the
// bitmaps come from the same numbers. The output depends only on the
// arguments: no time stamps, fixed order, integer drawing.
//
//   skingen default <folder> [width height]   the "Purple/DVR" skin (1024x768 by default)
//   skingen test <folder>                     a skin with every control kind, for tests

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

#include "raster.h"

namespace skingen {

namespace {

// ---- description text ----

class Description {
public:
    // The text is only ever appended to, so a key belongs to whichever section was opened last.
    // Callers must open the section before they write its keys.
    void Section(const std::string& name) { m_text += "[" + name + "]\n"; }
    void Key(const std::string& key, const std::string& value) {
        m_text += key + " = " + value + "\n";
    }
    void Key(const std::string& key, int value) { Key(key, std::to_string(value)); }
    // Writes three decimal keys: prefix "Mask" with the key colour gives Mask_R = 255, Mask_G = 0
    // and Mask_B = 255. The 8-bit parts go to the integer overload of Key, so they appear as
    // numbers and not as characters.
    void Colour(const std::string& prefix, Colour c) {
        Key(prefix + "_R", c.r);
        Key(prefix + "_G", c.g);
        Key(prefix + "_B", c.b);
    }
    void Comment(const std::string& text) { m_text += "; " + text + "\n"; }
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
};

// Places rectangles on a sprite sheet row by row.
class ShelfPacker {
public:
    explicit ShelfPacker(int width) : m_width(width) {}
    // Gives the next free corner and moves the pen right by w. When w no longer fits, a new row
    // starts below the tallest image of the current one. On a sheet 1024 wide, seven button strips
    // of 144 end at 1008, so the eighth goes to x = 0, y = 36. An image wider than the sheet is
    // not refused, so callers must keep w within the width.
    void Place(int w, int h, int* x, int* y) {
        if (m_x + w > m_width) {
            m_x = 0;
            m_y += m_rowHeight;
            m_rowHeight = 0;
        }
        *x = m_x;
        *y = m_y;
        m_x += w;
        // The row grows to its tallest image, so smaller images can share a row without the next
        // one overlapping them.
        if (h > m_rowHeight) m_rowHeight = h;
    }
    // Includes the row still being filled, so it is final only after the last Place call.
    int Height() const { return m_y + m_rowHeight; }

private:
    int m_width;
    int m_x = 0;
    int m_y = 0;
    int m_rowHeight = 0;
};

// ---- glyphs ----

enum class Glyph {
    // The values are matched by name in DrawGlyph and the tables, so their order carries no
    // meaning.
    Layout1,
    Layout4,
    Layout9,
    Layout16,
    Layout6,
    Layout13,
    Record,
    Network,
    Settings,
    FullScreen,
    Cycle,
    Events,
    Alarm,
    Snapshot,
    Exit,
    Minimise,
    First,
    Slower,
    Stop,
    Pause,
    Play,
    Faster,
    Step,
    Last,
    Export,
    Segment,
    Open,
    Bookmark,
    Volume,
    Playback,
    Go,
};

// A split of cells x cells panes whose first pane spans big x big cells at
// the top left, as the display lays it out: one frame per pane, so that the
// icon shows as many panes as the layout has.
void DrawSplit(Raster& r, int x, int y, int size, int cells, int big, std::uint8_t ink) {
    // The division drops the remainder: a size of 18 with 4 cells gives a step of 4, and the icon
    // covers 17 pixels.
    const int step = size / cells;
    auto pane = [&](int column, int row, int span) {
        // The extra pixel makes neighbouring frames overlap on one shared line instead of drawing
        // a double border.
        r.Frame(x + column * step, y + row * step, span * step + 1, span * step + 1, ink);
    };
    pane(0, 0, big);
    for (int row = 0; row < cells; ++row) {
        for (int column = 0; column < cells; ++column) {
            // Skips the cells under the big pane. With cells 3 and big 2, 9 - 4 = 5 small panes
            // remain, 6 in all; with cells 4 and big 2 it is 12 small ones, 13 in all.
            if (row >= big || column >= big) pane(column, row, 1);
        }
    }
}

// Draws a glyph into the s x s cell at (x, y).
void DrawGlyph(Raster& r, Glyph glyph, int x, int y, int s, std::uint8_t ink) {
    // All positions derive from the cell size, so one drawing serves both button sizes in use. A
    // cell of 36 gives c = 18, g = 9 and a = 18; a cell of 18 gives c = 9, g = 4 and a = 10, where
    // the area takes up what the rounded margin leaves.
    const int c = s / 2;
    const int g = s / 4;      // margin
    const int a = s - 2 * g;  // glyph area
    switch (glyph) {
        case Glyph::Layout1:
            DrawSplit(r, x + g, y + g, a, 1, 1, ink);
            break;
        case Glyph::Layout4:
            DrawSplit(r, x + g, y + g, a, 2, 1, ink);
            break;
        case Glyph::Layout9:
            DrawSplit(r, x + g, y + g, a, 3, 1, ink);
            break;
        case Glyph::Layout16:
            DrawSplit(r, x + g, y + g, a, 4, 1, ink);
            break;
        case Glyph::Layout6:  // one pane of 2 x 2 cells and five of one, on 3 x 3
            DrawSplit(r, x + g, y + g, a, 3, 2, ink);
            break;
        case Glyph::Layout13:  // one pane of 2 x 2 cells and twelve of one, on 4 x 4
            DrawSplit(r, x + g, y + g, a, 4, 2, ink);
            break;
        case Glyph::Record:
            // The colour is fixed and ignores ink, so the dot stays red in every state, the
            // disabled one included. Play, Alarm, Segment and Open also use fixed colours.
            r.Disc(x + c, y + c, s / 5, kRed);
            break;
        case Glyph::Network:
            r.Ring(x + c, y + c, s / 4, 2, ink);
            r.Line(x + g, y + c, x + s - g, y + c, 2, ink);
            r.Line(x + c, y + g, x + c, y + s - g, 2, ink);
            break;
        case Glyph::Settings:
            r.Ring(x + c, y + c, s / 4, 4, ink);
            // Four square teeth centred on the ring's top, bottom, left and right turn it into a
            // gear.
            r.Fill(x + c - 2, y + g - 2, 4, 4, ink);
            r.Fill(x + c - 2, y + s - g - 2, 4, 4, ink);
            r.Fill(x + g - 2, y + c - 2, 4, 4, ink);
            r.Fill(x + s - g - 2, y + c - 2, 4, 4, ink);
            break;
        case Glyph::FullScreen:
            r.Frame(x + g, y + g, a, a, ink);
            // Two thick corners, top left and bottom right, are laid over the thin frame.
            r.Fill(x + g, y + g, 5, 2, ink);
            r.Fill(x + g, y + g, 2, 5, ink);
            r.Fill(x + s - g - 5, y + s - g - 2, 5, 2, ink);
            r.Fill(x + s - g - 2, y + s - g - 5, 2, 5, ink);
            break;
        case Glyph::Cycle:
            r.Ring(x + c, y + c, s / 4, 2, ink);
            // An arrow head pointing down sits on the ring's rightmost point, 4 pixels to either
            // side of the line and 5 tall.
            r.Triangle(x + c + s / 4 - 4, y + c, x + c + s / 4 + 4, y + c, x + c + s / 4, y + c + 5,
                       ink);
            break;
        case Glyph::Events:
            // Four bars of 2 pixels. With a = 18 the pitch is 4, so they start 2, 6, 10 and 14
            // pixels below the margin.
            for (int i = 0; i < 4; ++i) r.Fill(x + g, y + g + 2 + i * (a / 4), a, 2, ink);
            break;
        case Glyph::Alarm:
            r.Triangle(x + c, y + g, x + g, y + s - g, x + s - g, y + s - g, kYellow);
            // The black mark must follow the yellow triangle, or the triangle would cover it. The
            // stroke and the dot leave a gap between them.
            r.Fill(x + c - 1, y + c - 3, 3, 6, kBlack);
            r.Fill(x + c - 1, y + s - g - 5, 3, 2, kBlack);
            break;
        case Glyph::Snapshot:
            r.Fill(x + g, y + g + 3, a, a - 4, ink);
            // The lens is painted over the body, so it has to come after the first fill.
            r.Disc(x + c, y + c + 1, a / 4, kFacePressed);
            r.Fill(x + c - 3, y + g, 6, 3, ink);
            break;
        case Glyph::Exit:
            r.Line(x + g, y + g, x + s - g, y + s - g, 3, ink);
            r.Line(x + s - g, y + g, x + g, y + s - g, 3, ink);
            break;
        case Glyph::Minimise:
            r.Fill(x + g, y + s - g - 3, a, 3, ink);
            break;
        case Glyph::First:
            r.Fill(x + g, y + g, 3, a, ink);
            // The tip stops at g + 3, right where the 3 pixel bar ends, so the two shapes touch
            // without overlapping.
            r.Triangle(x + s - g, y + g, x + s - g, y + s - g, x + g + 3, y + c, ink);
            break;
        case Glyph::Slower:
            r.Triangle(x + c, y + g, x + c, y + s - g, x + g, y + c, ink);
            r.Triangle(x + s - g, y + g, x + s - g, y + s - g, x + c, y + c, ink);
            break;
        case Glyph::Stop:
            r.Fill(x + g + 1, y + g + 1, a - 2, a - 2, ink);
            break;
        case Glyph::Pause:
            // In a cell of 36 each bar is 6 wide: columns 10 to 15 and 20 to 25, which leaves 4
            // columns between them.
            r.Fill(x + g + 1, y + g, a / 3, a, ink);
            r.Fill(x + s - g - 1 - a / 3, y + g, a / 3, a, ink);
            break;
        case Glyph::Play:
            r.Triangle(x + g + 1, y + g, x + g + 1, y + s - g, x + s - g, y + c, kGreen);
            break;
        case Glyph::Faster:
            r.Triangle(x + g, y + g, x + g, y + s - g, x + c, y + c, ink);
            r.Triangle(x + c, y + g, x + c, y + s - g, x + s - g, y + c, ink);
            break;
        case Glyph::Step:
            // Differs from Last only in the tip, which stops one column before the bar here and
            // reaches the bar's first column there. In a cell of 36 the bar starts at column 24.
            r.Triangle(x + g, y + g, x + g, y + s - g, x + s - g - 4, y + c, ink);
            r.Fill(x + s - g - 3, y + g, 3, a, ink);
            break;
        case Glyph::Last:
            r.Triangle(x + g, y + g, x + g, y + s - g, x + s - g - 3, y + c, ink);
            r.Fill(x + s - g - 3, y + g, 3, a, ink);
            break;
        case Glyph::Export:
            r.Frame(x + g, y + c, a, a / 2, ink);
            // The shaft ends 3 pixels inside the tray, and the head is drawn over its upper end.
            r.Line(x + c, y + g, x + c, y + c + 3, 2, ink);
            r.Triangle(x + c - 4, y + g + 4, x + c + 4, y + g + 4, x + c, y + g - 1, ink);
            break;
        case Glyph::Segment:
            // Two yellow posts mark the ends of a stretch, and the bar between them runs across
            // both.
            r.Fill(x + g, y + g, 2, a, kYellow);
            r.Fill(x + s - g - 2, y + g, 2, a, kYellow);
            r.Fill(x + g, y + c - 1, a, 2, ink);
            break;
        case Glyph::Open:
            r.Fill(x + g, y + g + 3, a / 2, 3, kYellow);
            r.Fill(x + g, y + g + 5, a, a - 6, kYellow);
            break;
        case Glyph::Bookmark:
            // The notch at the foot is a triangle in the normal face colour painted over the
            // ribbon, not a transparent hole, so it must come second.
            r.Fill(x + g + 2, y + g, a - 4, a, ink);
            r.Triangle(x + g + 2, y + s - g, x + s - g - 2, y + s - g, x + c, y + s - g - a / 3,
                       kFace);
            break;
        case Glyph::Volume:
            r.Fill(x + g, y + c - 3, 5, 7, ink);
            r.Triangle(x + g + 4, y + c, x + c + 2, y + g, x + c + 2, y + s - g, ink);
            r.Line(x + c + 5, y + c - 4, x + c + 5, y + c + 4, 2, ink);
            break;
        case Glyph::Playback:
            r.Frame(x + g, y + g, a, a, ink);
            r.Triangle(x + g + 4, y + g + 3, x + g + 4, y + s - g - 3, x + s - g - 3, y + c, ink);
            break;
        case Glyph::Go:
            break;  // a caption button: the text is drawn by the toolkit
    }
}

// A push button's four state images side by side: normal, hover, pressed,
// disabled look. Rounded corners in the key colour.
void DrawButtonStates(Raster& r, int x, int y, int s, Glyph glyph) {
    // The order of the faces is the order of the images in the sheet. The Src0 to Src3 keys of a
    // button point at them in the same order, so both must change together.
    const std::uint8_t faces[4] = {kFace, kFaceHover, kFacePressed, kFaceDisabled};
    for (int state = 0; state < 4; ++state) {
        const int bx = x + state * s;
        // Exchanging the light and dark edges makes the face look pushed in. Together with the
        // one-pixel glyph shift below, this sets the pressed image apart.
        if (state == 2) {
            r.Bevel(bx, y, s, s, faces[state], kBarDark, kBarLight);
        } else {
            r.Bevel(bx, y, s, s, faces[state], kBarLight, kBarDark);
        }
        // Each corner loses three pixels, the corner itself and one neighbour along each edge.
        // This must follow Bevel, which paints the full square. The holes show through only when
        // the description switches the mask on.
        for (int i = 0; i < 2; ++i) {
            r.Set(bx + i, y, kKey), r.Set(bx, y + i, kKey);
            r.Set(bx + s - 1 - i, y, kKey), r.Set(bx + s - 1, y + i, kKey);
            r.Set(bx + i, y + s - 1, kKey), r.Set(bx, y + s - 1 - i, kKey);
            r.Set(bx + s - 1 - i, y + s - 1, kKey), r.Set(bx + s - 1, y + s - 1 - i, kKey);
        }
        // State 3 is the disabled one. Only glyph parts drawn in ink turn grey; parts with a fixed
        // colour keep it.
        const std::uint8_t ink = state == 3 ? kGrey : kWhite;
        const int shift = state == 2 ? 1 : 0;
        DrawGlyph(r, glyph, bx + shift, y + shift, s, ink);
    }
}

// A check box's seven images: unchecked normal, hover, pressed; checked
// normal, hover, pressed; not shown.
void DrawCheckStates(Raster& r, int x, int y, int s, Glyph glyph) {
    // Seven faces in the order of the Src0 to Src6 keys. Unlike push buttons, these images keep
    // square corners and do not shift the glyph when pressed.
    const std::uint8_t faces[7] = {kFace,         kFaceHover,      kFacePressed, kChecked,
                                   kCheckedHover, kCheckedPressed, kFaceDisabled};
    for (int state = 0; state < 7; ++state) {
        const int bx = x + state * s;
        r.Bevel(bx, y, s, s, faces[state], kBarLight, kBarDark);
        DrawGlyph(r, glyph, bx, y, s, state == 6 ? kGrey : kWhite);
    }
}

void DrawTrack(Raster& r, int x, int y, int w, int h) {
    // The groove is 4 pixels high around the middle: with h = 16 it covers rows 6 to 9, and the
    // last fill darkens row 6 as its shadow.
    r.Fill(x, y, w, h, kBar);
    r.Fill(x, y + h / 2 - 2, w, 4, kGroove);
    r.Fill(x, y + h / 2 - 2, w, 1, kBarDark);
}

void DrawThumbs(Raster& r, int x, int y, int w, int h) {
    // Four thumb images of width w side by side, so the sheet must have 4 * w columns free from x.
    // Descriptions read them with Bar_Status 4 and a step of one thumb width.
    const std::uint8_t inks[4] = {kThumb, kThumbHover, kThumbDrag, kGrey};
    for (int i = 0; i < 4; ++i) r.Bevel(x + i * w, y, w, h, inks[i], kWhite, kDarkGrey);
}

void DrawMarker(Raster& r, int x, int y, int w, int h, bool start) {
    // Clearing to the key colour first leaves the inside of the bracket open.
    r.Fill(x, y, w, h, kKey);
    // The stem stands on the outer side: on the left for the start marker, and for the end marker
    // of width 7 at column 5, so that the bracket faces the other way.
    const int stem = start ? x : x + w - 2;
    r.Fill(stem, y, 2, h, kYellow);
    r.Fill(x, y, w, 2, kYellow);
    r.Fill(x, y + h - 2, w, 2, kYellow);
}

// Paints every pixel of the picture: the display area down to barTop, then the bar. The later
// fills lie on top of the bar, two light rows, two accent rows and a dark last row, so their order
// matters. The accent is the one thing that differs between the live and playback pictures.
void DrawBackground(Raster& r, int width, int height, int barTop, std::uint8_t accent) {
    r.Fill(0, 0, width, barTop, kDisplay);
    r.Fill(0, barTop, width, height - barTop, kBar);
    r.Fill(0, barTop, width, 2, kBarLight);
    r.Fill(0, barTop + 2, width, 2, accent);
    r.Fill(0, height - 1, width, 1, kBarDark);
}

// Writes the four style sections that are not tied to one control. All three descriptions made
// here call it, so a change reaches the default skin and both test descriptions.
void WriteGlobalStyles(Description& d) {
    const auto& p = Palette();
    d.Section("Ctrl_Text_Color_Info");
    d.Colour("Normal", p[kWhite]);
    d.Colour("Active", p[kThumbHover]);
    d.Colour("Down", p[kLightGrey]);
    d.Colour("Disable", p[kGrey]);
    d.Key("FontName", "DejaVu Sans");
    d.Key("FontSize", 13);
    d.Section("Text_Button_Color_Info");
    d.Colour("Normal", p[kWhite]);
    d.Colour("Active", p[kYellow]);
    d.Colour("Down", p[kLightGrey]);
    d.Colour("Disable", p[kGrey]);
    d.Colour("Outline", p[kBlack]);
    d.Key("FontName", "DejaVu Sans");
    d.Key("FontSize1", 13);
    d.Key("FontSize2", 13);
    d.Key("FontSize3", 14);
    d.Section("Menu_GDI_Info");
    d.Colour("WinBK", p[kBarDark]);
    d.Colour("Text", p[kWhite]);
    d.Colour("HLText", p[kBlack]);
    d.Colour("HLColor", p[kThumb]);
    d.Key("FontName", "DejaVu Sans");
    d.Key("FontSize", 13);
    d.Section("Tip_Info");
    d.Colour("BK", Colour{255, 255, 225});
    d.Colour("Text", p[kBlack]);
    d.Key("FontName", "DejaVu Sans");
    d.Key("FontSize", 13);
}

// Writes one corner per image, all in one row of the sheet. Prefix "Src", count 4, x = 0 and step
// 36 give Src0_X = 0 up to Src3_X = 108, each with the same Y. With a count of 1 the step has no
// effect, so callers pass 0.
void WriteSources(Description& d, const char* prefix, int count, int x, int y, int step) {
    for (int i = 0; i < count; ++i) {
        d.Key(std::string(prefix) + std::to_string(i) + "_X", x + i * step);
        d.Key(std::string(prefix) + std::to_string(i) + "_Y", y);
    }
}

void WriteMask(Description& d, bool on) {
    const auto& key = Palette()[kKey];
    // The switch and the colour have separate keys, Mask and Mask_R, _G, _B. The colour is written
    // even when the mask is off.
    d.Key("Mask", on ? 1 : 0);
    d.Colour("Mask", key);
}

// The result is ignored, so a folder that exists already is no error. Only the last part of the
// path is created; if a parent is missing, the failure shows up when the first file in the folder
// cannot be opened.
void MakeFolder(const std::string& path) {
    ::mkdir(path.c_str(), 0755);
}

bool WriteCursors(const std::string& folder) {
    MakeFolder(folder + "/cursor");
    Raster hand(32, 32, kKey);
    // A pointing hand: finger, palm, outline.
    hand.Fill(10, 2, 5, 14, kWhite);
    // Each outline lies one pixel outside its fill: the finger fill starts at (10, 2) with 5 x 14
    // pixels, its frame at (9, 1) with 7 x 16.
    hand.Frame(9, 1, 7, 16, kBlack);
    // The palm is drawn over the lower end of the finger, so it has to follow the finger's fill
    // and frame.
    hand.Fill(10, 14, 14, 12, kWhite);
    hand.Frame(9, 13, 16, 14, kBlack);
    // Two short strokes in the palm separate the folded fingers.
    hand.Fill(15, 14, 1, 4, kBlack);
    hand.Fill(19, 14, 1, 4, kBlack);
    Raster edit(32, 32, kKey);
    edit.Fill(15, 6, 2, 20, kBlack);
    edit.Fill(12, 5, 8, 2, kBlack);
    edit.Fill(12, 25, 8, 2, kBlack);
    // The hot spots are positions in the drawings above: (11, 2) lies in the top row of the
    // fingertip, and (16, 16) on the stem of the text cursor. Move them whenever the shapes move.
    return WriteFile(folder + "/cursor/Hand.cur", EncodeCursor(hand, 11, 2)) &&
           WriteFile(folder + "/cursor/edit.cur", EncodeCursor(edit, 16, 16));
}

// ---- the default skin ----

enum class ItemKind { Button, CheckBox };

// One row of the button bar. Slot k >= 0 sits at x = 16 + 40 k from the left;
// slot -1 is absent from that screen; slot -10 - k sits k places from the right.
struct BarItem {
    // One row feeds both screens and the sprite sheet. The id is also the key under which the
    // sheet position is stored, so it must be unique in the table.
    ItemKind kind;
    const char* id;
    const char* tip;  // TipID name, or "" for none
    Glyph glyph;
    int liveSlot;
    int playbackSlot;
};

// Slots from 0 count from the left and slots from -10 downwards from the right, so -1 belongs to
// neither range.
constexpr int kAbsent = -1;
// Encodes a place counted from the right edge as a negative slot: Right(0) is -10 and Right(1) is
// -11. SlotX undoes this with the same -10, so both must change together.
constexpr int Right(int k) {
    return -10 - k;
}

// The order here sets the packing order of the sprites and the numbers of the Button and CheckBox
// sections, while the slots set the places on screen. A new row needs a free slot on each screen
// where it appears: the left slots already reach 21 in playback, which is why the minimum width
// matters.
const BarItem kBarItems[] = {
    // The layout buttons: the host selects split 1, 2, 3, 4, 5 and 6 with
    // them (1, 4, 9 and 16 panes, 6 and 13 with one big pane).
    {ItemKind::Button, "BN_BUTTON0", "TIP_BN_BUTTON0", Glyph::Layout1, 0, 0},
    {ItemKind::Button, "BN_BUTTON1", "TIP_BN_BUTTON1", Glyph::Layout4, 1, 1},
    {ItemKind::Button, "BN_BUTTON2", "TIP_BN_BUTTON2", Glyph::Layout9, 2, 2},
    {ItemKind::Button, "BN_BUTTON3", "TIP_BN_BUTTON3", Glyph::Layout16, 3, 3},
    {ItemKind::Button, "BN_BUTTON4", "TIP_BN_BUTTON4", Glyph::Layout6, 4, 4},
    {ItemKind::Button, "BN_BUTTON5", "TIP_BN_BUTTON5", Glyph::Layout13, 5, 5},
    {ItemKind::Button, "BN_BUTTON6", "TIP_BN_BUTTON6", Glyph::Record, 6, kAbsent},
    {ItemKind::Button, "BN_BUTTON8", "TIP_BN_BUTTON8", Glyph::Network, 7, kAbsent},
    {ItemKind::Button, "BN_BUTTON9", "TIP_BN_BUTTON9", Glyph::Settings, 8, kAbsent},
    {ItemKind::Button, "BN_BUTTON11", "TIP_BN_BUTTON11", Glyph::FullScreen, 9, 6},
    {ItemKind::Button, "BN_BUTTON12", "TIP_BN_BUTTON12", Glyph::Cycle, 10, kAbsent},
    {ItemKind::Button, "BN_BUTTON14", "TIP_BN_BUTTON14", Glyph::Events, 11, kAbsent},
    {ItemKind::Button, "BN_BUTTON15", "TIP_BN_BUTTON15", Glyph::Alarm, 12, kAbsent},
    {ItemKind::Button, "BN_BUTTON20", "TIP_BN_BUTTON20", Glyph::First, kAbsent, 7},
    {ItemKind::Button, "BN_BUTTON22", "TIP_BN_BUTTON22", Glyph::Slower, kAbsent, 8},
    {ItemKind::Button, "BN_BUTTON23", "TIP_BN_BUTTON23", Glyph::Stop, kAbsent, 9},
    {ItemKind::Button, "BN_BUTTON24", "TIP_BN_BUTTON24", Glyph::Pause, kAbsent, 10},
    {ItemKind::Button, "BN_BUTTON25", "TIP_BN_BUTTON25", Glyph::Play, kAbsent, 11},
    {ItemKind::Button, "BN_BUTTON26", "TIP_BN_BUTTON26", Glyph::Faster, kAbsent, 12},
    {ItemKind::Button, "BN_BUTTON27", "TIP_BN_BUTTON27", Glyph::Step, kAbsent, 13},
    {ItemKind::Button, "BN_BUTTON28", "TIP_BN_BUTTON28", Glyph::Last, kAbsent, 14},
    {ItemKind::Button, "BN_BUTTON33", "TIP_BN_BUTTON33", Glyph::Snapshot, 13, 15},
    {ItemKind::Button, "BN_BUTTON35", "TIP_BN_BUTTON35", Glyph::Export, kAbsent, 16},
    {ItemKind::Button, "BN_BUTTON36", "TIP_BN_BUTTON36", Glyph::Segment, kAbsent, 17},
    {ItemKind::Button, "BN_BUTTON37", "TIP_BN_BUTTON37", Glyph::Open, kAbsent, 18},
    {ItemKind::Button, "BN_BUTTON40", "", Glyph::Bookmark, kAbsent, 19},
    {ItemKind::Button, "BN_BUTTON42", "", Glyph::Volume, kAbsent, 20},
    {ItemKind::CheckBox, "CB_CHECK_BOX0", "TIP_CB_CHECK_BOX0", Glyph::Playback, 14, 21},
    {ItemKind::Button, "BN_BUTTON43", "TIP_BN_BUTTON43", Glyph::Minimise, Right(1), Right(1)},
    {ItemKind::Button, "SYS_BN_EXIT", "TIP_SYS_BN_EXIT", Glyph::Exit, Right(0), Right(0)},
};

// These sizes are used for packing, for drawing and in the descriptions, so a change here keeps
// the three in step.
constexpr int kButtonSize = 36;
// The bar's parts are placed from its top: markers at 4, position slider at 12 to 28, buttons at
// 30 to 66, texts at 74 to 94. Anything taller needs a larger value here.
constexpr int kBarHeight = 104;
constexpr int kSliderHeight = 16;
constexpr int kThumbWidth = 10;
constexpr int kMarkerWidth = 7;
constexpr int kMarkerHeight = 8;
constexpr int kVolumeWidth = 120;

struct Screen {
    int width;
    int height;
    // The first row of the button bar, and so also the height of the display area: 768 - 104 =
    // 664.
    int barTop() const { return height - kBarHeight; }
};

// Buttons stand 40 pixels apart with a margin of 16. At width 1024, slot 0 is at 16 and slot 21 at
// 856, while Right(0) is at 972 and Right(1) at 932. Slot 21 ends at 892, so the two groups do not
// meet. Slot kAbsent must be filtered out by the caller, as it would give a place beyond the right
// edge.
int SlotX(const Screen& screen, int slot) {
    if (slot >= 0) return 16 + slot * (kButtonSize + 4);
    const int k = -10 - slot;
    return screen.width - 16 - kButtonSize - k * (kButtonSize + 4);
}

struct Sprites {
    // GenerateDefault fills all of this while packing; the drawing calls and the descriptions then
    // read the same corners. That is how the Src keys and the pixels agree.
    std::map<std::string, std::pair<int, int>> at;  // id -> corner of its first image
    int trackX = 0, trackY = 0;                     // position slider track
    int volumeX = 0, volumeY = 0;                   // volume slider track
    int thumbX = 0, thumbY = 0;
    int marker0X = 0, marker0Y = 0, marker1X = 0, marker1Y = 0;
};

// Writes one section for a push button or a check box, which differ only in section name and image
// count. The index counts within its own kind, so Button0 and CheckBox0 can both exist.
void WriteButton(Description& d, const BarItem& item, int index, const Screen& screen, int slot,
                 const Sprites& sprites) {
    const bool check = item.kind == ItemKind::CheckBox;
    d.Section(std::string(check ? "CheckBox" : "Button") + std::to_string(index));
    d.Key("ID", item.id);
    d.Key("ParentID", "WIN_MAIN");
    // An empty tip leaves the TipID key out altogether instead of writing an empty value.
    if (item.tip[0] != '\0') d.Key("TipID", item.tip);
    d.Key("X", SlotX(screen, slot));
    d.Key("Y", screen.barTop() + 30);
    d.Key("W", kButtonSize);
    d.Key("H", kButtonSize);
    d.Key("FileName", "controls.bmp");
    // Must equal the number of images that were packed and drawn for this kind, since it sets how
    // many Src pairs follow.
    const int count = check ? 7 : 4;
    d.Key("Status", count);
    // The map's at throws for an unknown id, so an item has to be packed before it is described.
    const auto corner = sprites.at.at(item.id);
    WriteSources(d, "Src", count, corner.first, corner.second, kButtonSize);
    WriteMask(d, true);
    d.Key("Style", 0);
    d.Key("TabOrder", 0);
}

// Serves both sliders of the default skin: each brings its own track image, and both share the one
// set of four thumbs. The range is fixed at 0 to 100.
void WriteSlider(Description& d, int index, const char* id, int x, int y, int w, int srcX, int srcY,
                 const Sprites& sprites) {
    d.Section("Slider" + std::to_string(index));
    d.Key("ID", id);
    d.Key("ParentID", "WIN_MAIN");
    d.Key("X", x);
    d.Key("Y", y);
    d.Key("W", w);
    d.Key("H", kSliderHeight);
    d.Key("FileName", "controls.bmp");
    d.Key("Status", 1);
    WriteSources(d, "Src", 1, srcX, srcY, 0);
    d.Key("Min", 0);
    d.Key("Max", 100);
    d.Key("Direction", 0);
    d.Key("Bar_Width", kThumbWidth);
    d.Key("Bar_High", kSliderHeight);
    d.Key("Bar_Status", 4);
    WriteSources(d, "Bar_Src", 4, sprites.thumbX, sprites.thumbY, kThumbWidth);
    WriteMask(d, false);
}

// The index appears in the section name and in the ID, so the texts keep matching numbers. No
// FileName is written, as texts have no image.
void WriteTextSection(Description& d, int index, int x, int y, int w) {
    const auto& p = Palette();
    d.Section("Text" + std::to_string(index));
    d.Key("ID", "TX_TEXT" + std::to_string(index));
    d.Key("ParentID", "WIN_MAIN");
    d.Key("X", x);
    d.Key("Y", y);
    d.Key("W", w);
    d.Key("H", 20);
    d.Key("FontName", "DejaVu Sans");
    d.Key("FontSize", 13);
    d.Colour("Text", p[kWhite]);
    d.Key("AlignText", 0);
}

std::string DefaultDescription(const Screen& screen, bool playback, const Sprites& sprites) {
    Description d;
    d.Comment(playback ? "Playback screen" : "Live screen");
    // The items are sorted by kind before anything is written, because the Base section states the
    // counts ahead of the control sections. Table order is kept within each kind.
    std::vector<const BarItem*> buttons, checks;
    for (const BarItem& item : kBarItems) {
        const int slot = playback ? item.playbackSlot : item.liveSlot;
        if (slot == kAbsent) continue;
        (item.kind == ItemKind::CheckBox ? checks : buttons).push_back(&item);
    }
    d.Section("Base");
    d.Key("Windows", 1);
    d.Key("Buttons", static_cast<int>(buttons.size()));
    d.Key("CheckBoxs", static_cast<int>(checks.size()));
    // These counts must match the sections written further down. Playback adds the position
    // slider, two more texts and the two marker pictures.
    d.Key("Sliders", playback ? 2 : 1);
    d.Key("Texts", playback ? 4 : 2);
    d.Key("Pictures", playback ? 2 : 0);
    d.Key("Scrollbars", 0);
    d.Key("Progress", 0);
    d.Key("EditBoxs", 0);
    d.Key("ComboBoxs", 0);
    d.Key("AnimationCtrls", 0);
    d.Key("ListBoxs", 0);
    d.Section("DisplayWinInfo");
    d.Key("X", 0);
    d.Key("Y", 0);
    d.Key("W", screen.width);
    d.Key("H", screen.barTop());
    WriteGlobalStyles(d);
    d.Section("Window0");
    d.Key("ID", "WIN_MAIN");
    d.Key("Description", "PelkMain");
    d.Key("X", 0);
    d.Key("Y", 0);
    d.Key("W", screen.width);
    d.Key("H", screen.height);
    d.Key("FileName", playback ? "main_pb.bmp" : "main_live.bmp");
    d.Key("Style", 0);
    d.Key("MakeRGN", 0);
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        const BarItem& item = *buttons[i];
        WriteButton(d, item, static_cast<int>(i), screen,
                    playback ? item.playbackSlot : item.liveSlot, sprites);
    }
    for (std::size_t i = 0; i < checks.size(); ++i) {
        const BarItem& item = *checks[i];
        WriteButton(d, item, static_cast<int>(i), screen,
                    playback ? item.playbackSlot : item.liveSlot, sprites);
    }
    // The texts and the volume slider share the lowest line of the bar, 8 pixels below the
    // buttons, which end at 66.
    const int textY = screen.barTop() + 74;
    const int volumeX = screen.width - 16 - kVolumeWidth;
    // Numbers only the sliders that exist, so the volume slider is Slider1 in playback and Slider0
    // on the live screen. Its ID is SD_SLIDER0 in both.
    int slider = 0;
    if (playback) {
        // The width must equal that of the track image, which GenerateDefault packs and draws as
        // the screen width less 32.
        WriteSlider(d, slider++, "SD_SLIDER", 16, screen.barTop() + 12, screen.width - 32,
                    sprites.trackX, sprites.trackY, sprites);
    }
    WriteSlider(d, slider++, "SD_SLIDER0", volumeX, textY + 2, kVolumeWidth, sprites.volumeX,
                sprites.volumeY, sprites);
    // A pitch of 188 with a width of 180 leaves 8 pixels between texts. The fourth ends at 16 + 3
    // * 188 + 180 = 760, clear of the volume slider, which starts at 888 on a screen 1024 wide.
    for (int i = 0; i < (playback ? 4 : 2); ++i) WriteTextSection(d, i, 16 + i * 188, textY, 180);
    if (playback) {
        for (int i = 0; i < 2; ++i) {
            d.Section("Picture" + std::to_string(i));
            d.Key("ID", "PIC_PICTURE" + std::to_string(i));
            d.Key("ParentID", "WIN_MAIN");
            // The markers start at the two ends of the position slider: the left one shares its
            // left edge, and the right one ends where the slider ends, 16 pixels from the screen's
            // edge.
            d.Key("X", i == 0 ? 16 : screen.width - 16 - kMarkerWidth);
            // Above the position slider: pictures lie under the other controls.
            d.Key("Y", screen.barTop() + 4);
            d.Key("W", kMarkerWidth);
            // The height of 8 from offset 4 ends at 12, exactly where the slider begins.
            d.Key("H", kMarkerHeight);
            d.Key("FileName", "controls.bmp");
            d.Key("Status", 1);
            WriteSources(d, "Src", 1, i == 0 ? sprites.marker0X : sprites.marker1X,
                         i == 0 ? sprites.marker0Y : sprites.marker1Y, 0);
            WriteMask(d, true);
        }
    }
    return d.Text();
}

bool GenerateDefault(const std::string& folder, const Screen& screen) {
    // The sprite sheet: every image a control of either screen uses.
    ShelfPacker packer(screen.width);
    // Packing must be complete before any drawing, because the height of the sheet is known only
    // then. The corners found here are used for the pixels and again for both descriptions.
    Sprites sprites;
    for (const BarItem& item : kBarItems) {
        int x = 0, y = 0;
        // Strips are 144 wide for buttons and 252 for check boxes. At width 1024 the check box no
        // longer fits behind the six buttons of the fourth row (864 + 252 = 1116), so it opens a
        // fifth at y = 144.
        packer.Place((item.kind == ItemKind::CheckBox ? 7 : 4) * kButtonSize, kButtonSize, &x, &y);
        sprites.at[item.id] = {x, y};
    }
    // The track takes nearly the whole width, so it opens a new row unless the current one has at
    // most 32 pixels in use. At 1024 it goes to y = 180 and the smaller parts to y = 196, for a
    // sheet height of 212.
    packer.Place(screen.width - 32, kSliderHeight, &sprites.trackX, &sprites.trackY);
    packer.Place(kVolumeWidth, kSliderHeight, &sprites.volumeX, &sprites.volumeY);
    packer.Place(4 * kThumbWidth, kSliderHeight, &sprites.thumbX, &sprites.thumbY);
    packer.Place(kMarkerWidth, kMarkerHeight, &sprites.marker0X, &sprites.marker0Y);
    packer.Place(kMarkerWidth, kMarkerHeight, &sprites.marker1X, &sprites.marker1Y);

    Raster sheet(screen.width, packer.Height(), kKey);
    for (const BarItem& item : kBarItems) {
        // Reading with [] adds no entry here, since the first loop stored a corner for every item.
        const auto corner = sprites.at[item.id];
        if (item.kind == ItemKind::CheckBox) {
            DrawCheckStates(sheet, corner.first, corner.second, kButtonSize, item.glyph);
        } else {
            DrawButtonStates(sheet, corner.first, corner.second, kButtonSize, item.glyph);
        }
    }
    DrawTrack(sheet, sprites.trackX, sprites.trackY, screen.width - 32, kSliderHeight);
    DrawTrack(sheet, sprites.volumeX, sprites.volumeY, kVolumeWidth, kSliderHeight);
    // One set of thumbs is enough, as both slider sections refer to it.
    DrawThumbs(sheet, sprites.thumbX, sprites.thumbY, kThumbWidth, kSliderHeight);
    DrawMarker(sheet, sprites.marker0X, sprites.marker0Y, kMarkerWidth, kMarkerHeight, true);
    DrawMarker(sheet, sprites.marker1X, sprites.marker1Y, kMarkerWidth, kMarkerHeight, false);

    // The backgrounds are as large as the screen, with the display area included, so Window0 can
    // use them unscaled.
    Raster live(screen.width, screen.height);
    DrawBackground(live, screen.width, screen.height, screen.barTop(), kRed);
    Raster playback(screen.width, screen.height);
    DrawBackground(playback, screen.width, screen.height, screen.barTop(), kGreen);

    // The chain stops at the first failure, and files already written stay in the folder. The skin
    // folder must exist beforehand, because only its cursor subfolder is created.
    return WriteFile(folder + "/controls.bmp", EncodeBmp8(sheet)) &&
           WriteFile(folder + "/main_live.bmp", EncodeBmp8(live)) &&
           WriteFile(folder + "/main_pb.bmp", EncodeBmp8(playback)) &&
           WriteText(folder + "/UIInfo.txt", DefaultDescription(screen, false, sprites)) &&
           WriteText(folder + "/PBUIInfo.txt", DefaultDescription(screen, true, sprites)) &&
           WriteCursors(folder);
}

// ---- the icons beside the skins ----

// The motion icon the displays and the motion mask editor put over a picture
// in which motion is seen: a running figure, yellow on the colour key.
constexpr int kMotionIconWidth = 14;
// The lowest strokes of the figure end in row 18, so a smaller height would cut off the feet.
constexpr int kMotionIconHeight = 19;

Raster MotionIcon() {
    Raster icon(kMotionIconWidth, kMotionIconHeight, kKey);
    // A radius of 2 around (9, 2) touches the top row and spans columns 7 to 11.
    icon.Disc(9, 2, 2, kYellow);          // head
    icon.Line(8, 5, 6, 11, 2, kYellow);   // body, leaning forward
    icon.Line(3, 9, 8, 6, 1, kYellow);    // back arm
    icon.Line(8, 6, 12, 9, 1, kYellow);   // front arm
    icon.Line(6, 11, 2, 14, 2, kYellow);  // back leg
    // Each lower leg starts at the point where the upper one ends, so the leg stays connected. It
    // is one pixel thick where the upper part has two.
    icon.Line(2, 14, 0, 18, 1, kYellow);
    icon.Line(6, 11, 10, 14, 2, kYellow);  // front leg
    icon.Line(10, 14, 12, 18, 1, kYellow);
    return icon;
}

// Writes a single file, and the folder must exist already.
bool GenerateIcons(const std::string& folder) {
    return WriteFile(folder + "/motion_icon.bmp", EncodeBmp8(MotionIcon()));
}

// ---- the test skin ----

bool WriteJpeg(const std::string& path, const Raster& raster, bool grey) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    jpeg_compress_struct encoder;
    jpeg_error_mgr errors;
    // The error handler must be in place before jpeg_create_compress, which may already report
    // through it. The standard handler ends the program on a fatal error, so those do not come
    // back as false.
    encoder.err = jpeg_std_error(&errors);
    jpeg_create_compress(&encoder);
    jpeg_stdio_dest(&encoder, file);
    encoder.image_width = static_cast<JDIMENSION>(raster.Width());
    encoder.image_height = static_cast<JDIMENSION>(raster.Height());
    encoder.input_components = grey ? 1 : 3;
    encoder.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on in_color_space, so the input format has to be set before this call,
    // and the quality after it, or it would be overwritten.
    jpeg_set_defaults(&encoder);
    jpeg_set_quality(&encoder, 95, TRUE);
    jpeg_start_compress(&encoder, TRUE);
    // Sized for three samples a pixel. A grey picture uses only the first third of it.
    std::vector<JSAMPLE> row(static_cast<std::size_t>(raster.Width()) * 3);
    const auto& p = Palette();
    // The library advances next_scanline with every row it accepts, so the loop needs no counter
    // of its own.
    while (encoder.next_scanline < encoder.image_height) {
        const int y = static_cast<int>(encoder.next_scanline);
        for (int x = 0; x < raster.Width(); ++x) {
            const Colour c = p[raster.At(x, y)];
            // The weights 30, 59 and 11 add up to 100, so white stays 255 and black stays 0,
            // without floating point.
            if (grey) {
                row[static_cast<std::size_t>(x)] =
                    static_cast<JSAMPLE>((c.r * 30 + c.g * 59 + c.b * 11) / 100);
            } else {
                row[3 * static_cast<std::size_t>(x)] = c.r;
                row[3 * static_cast<std::size_t>(x) + 1] = c.g;
                row[3 * static_cast<std::size_t>(x) + 2] = c.b;
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&encoder, rows, 1);
    }
    // Writes out the remaining data, so it must come before the file is closed.
    jpeg_finish_compress(&encoder);
    jpeg_destroy_compress(&encoder);
    return std::fclose(file) == 0;
}

// Opens a section with the keys that most test controls share. An empty parent or file leaves its
// key out: windows have no ParentID, and the text control has no FileName. Further keys can follow
// directly, because the section stays open.
void CommonKeys(Description& d, const std::string& section, const std::string& id,
                const std::string& parent, int x, int y, int w, int h, const std::string& file) {
    d.Section(section);
    d.Key("ID", id);
    if (!parent.empty()) d.Key("ParentID", parent);
    d.Key("X", x);
    d.Key("Y", y);
    d.Key("W", w);
    d.Key("H", h);
    if (!file.empty()) d.Key("FileName", file);
}

// A slider of test_sheet.bmp: its track and four thumbs.
void TestSliderKeys(Description& d, int min, int max) {
    // The corners (0, 72) and (200, 72) are where GenerateTest draws the track and the thumbs.
    // GenerateControls uses this too, so moving those images affects both descriptions.
    d.Key("Status", 1);
    WriteSources(d, "Src", 1, 0, 72, 0);
    d.Key("Min", min);
    d.Key("Max", max);
    d.Key("Bar_Width", kThumbWidth);
    d.Key("Bar_High", 16);
    d.Key("Bar_Status", 4);
    WriteSources(d, "Bar_Src", 4, 200, 72, kThumbWidth);
}

bool GenerateTest(const std::string& folder) {
    // test_sheet.bmp (24-bit): buttons at row 0, check box at row 36, slider
    // track and thumbs at row 72, progress fill and border at row 88, a
    // picture's two images and three animation frames at row 104.
    Raster sheet(256, 160, kKey);
    DrawButtonStates(sheet, 0, 0, kButtonSize, Glyph::Play);
    // Four small images fill columns 144 to 215, right behind the four large ones, which end at
    // 143.
    DrawButtonStates(sheet, 144, 0, kButtonSize / 2, Glyph::Stop);  // 18 x 18 small buttons
    // Seven images of 36 take 252 of the 256 columns, so a larger button size would no longer fit
    // this sheet.
    DrawCheckStates(sheet, 0, 36, kButtonSize, Glyph::Playback);
    DrawTrack(sheet, 0, 72, 200, 16);
    DrawThumbs(sheet, 200, 72, kThumbWidth, 16);
    sheet.Fill(0, 88, 200, 12, kGreen);
    // Fill and border are both 200 x 12, one below the other: rows 88 to 99 and 100 to 111. The
    // progress sections name the two start rows.
    sheet.Bevel(0, 100, 200, 12, kBarDark, kBarLight, kBarDark);
    // The row of small images starts at 112, directly below the border. The Src values in the
    // sections further down repeat this number.
    sheet.Fill(0, 112, 16, 16, kRed);
    sheet.Fill(16, 112, 16, 16, kBlue);
    // Relies on kRed, kGreen and kYellow being consecutive in Ink: the frames at columns 32, 48
    // and 64 take these colours in turn. Reordering the enum would change them.
    for (int i = 0; i < 3; ++i)
        sheet.Fill(32 + i * 16, 112, 16, 16, static_cast<std::uint8_t>(kRed + i));
    sheet.Fill(80, 112, 120, 20, kWhite);  // edit, combo and list box faces
    sheet.Frame(80, 112, 120, 20, kDarkGrey);
    // Runs from row 112 to the last row of the sheet, 159.
    sheet.Fill(200, 112, 16, 48, kLightGrey);  // scroll bar track

    Raster main(320, 240, kBarDark);
    main.Fill(0, 0, 320, 4, kBarLight);
    main.Fill(300, 220, 20, 20, kYellow);  // a marker corner for pixel checks

    // The panel's shape: a disc inside its 96 x 64 rectangle.
    Raster panelMask(96, 64, kKey);
    // The disc spans columns 18 to 78 and rows 2 to 62, so the corners of the panel keep the key
    // colour in the mask.
    panelMask.Disc(48, 32, 30, kWhite);
    Raster panel(96, 64, kBlue);
    Raster bar(200, 40, kBar);
    bar.Fill(0, 0, 20, 40, kBarLight);

    // The colour picture is split into left and right halves and the grey one into top and bottom,
    // so a swapped axis or a wrong offset shows up as a wrong colour.
    Raster photo(24, 16, kRed);
    photo.Fill(12, 0, 12, 16, kBlue);
    Raster grey(24, 16, kWhite);
    grey.Fill(0, 8, 24, 8, kBlack);

    Description d;
    d.Section("Base");
    // The counts have to match the numbered sections below; each section of a kind is numbered
    // from 0. The VScrollbar section at the end has no number and is not counted.
    d.Key("Windows", 3);
    d.Key("Buttons", 8);
    d.Key("CheckBoxs", 1);
    d.Key("Sliders", 1);
    d.Key("Scrollbars", 1);
    d.Key("Progress", 1);
    d.Key("Texts", 1);
    d.Key("Pictures", 4);
    d.Key("EditBoxs", 1);
    d.Key("ComboBoxs", 2);
    d.Key("AnimationCtrls", 1);
    d.Key("ListBoxs", 1);
    d.Section("DisplayWinInfo");
    d.Key("X", 10);
    d.Key("Y", 200);
    d.Key("W", 100);
    d.Key("H", 30);
    WriteGlobalStyles(d);

    CommonKeys(d, "Window0", "WIN_MAIN", "", 0, 0, 320, 240, "test_main.bmp");
    d.Key("Description", "TestMain");
    d.Key("Style", 0);
    CommonKeys(d, "Window1", "WIN_WIN0", "", 0, 0, 96, 64, "panel.bmp");
    d.Key("Description", "TestPanel");
    // The panel takes its outline from the mask file, and the colour mask is switched off
    // separately below.
    d.Key("MakeRGN", 1);
    d.Key("MaskFileName", "panel_mask.bmp");
    WriteMask(d, false);
    CommonKeys(d, "Window2", "WIN_WIN1", "", 0, 0, 200, 40, "bar.bmp");
    d.Key("Description", "TestBar");
    d.Key("Style", 2);
    // The tile is the bitmap's first 20 columns; Left stays 0 so that the
    // tile width (Right) and the tiling step (Right - Left) agree.
    d.Key("Stretch0_Left", 0);
    d.Key("Stretch0_Top", 0);
    d.Key("Stretch0_Right", 20);
    d.Key("Stretch0_Bottom", 40);

    struct TestButton {
        // One row for each test button. The size serves as width, height and step between images,
        // so srcX has to point at images of that size: 0 for the large set and 144 for the small
        // one.
        const char* id;
        const char* parent;
        int x, y, size, srcX, style;
        // An empty name leaves the Name key out.
        const char* name;
    };
    const TestButton buttons[] = {
        {"BN_BUTTON0", "WIN_MAIN", 10, 10, kButtonSize, 0, 0, ""},
        {"BN_BUTTON1", "WIN_MAIN", 50, 10, kButtonSize, 0, 1, "Go"},
        {"SYS_BN_EXIT", "WIN_MAIN", 90, 10, kButtonSize / 2, 144, 0, ""},
        {"SYS_BN_MINISIZE", "WIN_MAIN", 112, 10, kButtonSize / 2, 144, 0, ""},
        {"BN_BUTTON2", "WIN_WIN0", 39, 23, kButtonSize / 2, 144, 0, ""},
        {"BN_BUTTON3", "WIN_WIN1", 4, 4, kButtonSize / 2, 144, 0, ""},
        // Two buttons on one place: a release goes to the first only.
        {"BN_BUTTON4", "WIN_MAIN", 200, 200, kButtonSize / 2, 144, 0, ""},
        {"BN_BUTTON5", "WIN_MAIN", 200, 200, kButtonSize / 2, 144, 0, ""},
    };
    int index = 0;
    for (const TestButton& b : buttons) {
        CommonKeys(d, "Button" + std::to_string(index++), b.id, b.parent, b.x, b.y, b.size, b.size,
                   "test_sheet.bmp");
        d.Key("Status", 4);
        WriteSources(d, "Src", 4, b.srcX, 0, b.size);
        WriteMask(d, true);
        d.Key("Style", b.style);
        if (b.name[0] != '\0') d.Key("Name", b.name);
        // The index was already raised above, so TabOrder starts at 1: Button0 gets 1 and Button7
        // gets 8.
        d.Key("TabOrder", index);
    }
    CommonKeys(d, "CheckBox0", "CB_CHECK_BOX0", "WIN_MAIN", 140, 10, kButtonSize, kButtonSize,
               "test_sheet.bmp");
    d.Key("Status", 7);
    WriteSources(d, "Src", 7, 0, 36, kButtonSize);
    WriteMask(d, false);
    d.Key("Style", 0);

    CommonKeys(d, "Slider0", "SD_SLIDER", "WIN_MAIN", 10, 60, 200, 16, "test_sheet.bmp");
    // The range of 190 is the track's 200 pixels less the 10 pixel thumb.
    TestSliderKeys(d, 0, 190);
    d.Key("Direction", 0);

    CommonKeys(d, "Scrollbar0", "SR_SCROLLBAR0", "WIN_MAIN", 296, 10, 16, 120, "test_sheet.bmp");
    d.Key("Status", 1);
    WriteSources(d, "Src", 1, 200, 112, 0);
    d.Key("Min", 0);
    d.Key("Max", 10);
    d.Key("Bar_Width", 16);
    d.Key("Bar_High", 16);
    d.Key("Bar_Status", 1);
    // There is no separate thumb image in this sheet: the 16 x 16 area at (200, 72) covers the
    // first slider thumb and part of the second.
    WriteSources(d, "Bar_Src", 1, 200, 72, 0);
    d.Key("Direction", 1);
    for (int spin = 0; spin < 2; ++spin) {
        const std::string p = "Spin" + std::to_string(spin);
        d.Key(p + "_X", 296);
        // The bar spans rows 10 to 129, so Spin0 sits directly below it and Spin1, 10 pixels high,
        // directly above it.
        d.Key(p + "_Y", spin == 0 ? 130 : 0);
        d.Key(p + "_Width", 16);
        d.Key(p + "_High", 10);
        d.Key(p + "_Status", 1);
        // The joined string is a temporary that lives until the end of this statement, which is
        // long enough because WriteSources copies the prefix into its own strings.
        WriteSources(d, (p + "_Src").c_str(), 1, 0, 0, 0);
    }

    CommonKeys(d, "Progress0", "PR_PROGRESS0", "WIN_MAIN", 10, 90, 200, 12, "test_sheet.bmp");
    d.Key("Status", 1);
    WriteSources(d, "Src", 1, 0, 88, 0);
    // The border has its own pair of keys beside Src0 and points at the bevelled strip drawn at
    // row 100.
    d.Key("Border_SrcX", 0);
    d.Key("Border_SrcY", 100);
    d.Key("Min", 0);
    d.Key("Max", 100);
    d.Key("Style", 1);

    CommonKeys(d, "Text0", "TX_TEXT0", "WIN_MAIN", 10, 110, 200, 20, "");
    d.Key("Description", "Ready");
    d.Key("FontName", "DejaVu Sans");
    d.Key("FontSize", 13);
    d.Colour("Text", Palette()[kWhite]);

    const struct {
        const char* id;
        int x, y, w, h;
        const char* file;
        int status, srcX, srcY;
    } pictures[] = {
        {"PIC_PICTURE0", 220, 60, 16, 16, "test_sheet.bmp", 2, 0, 112},
        {"PIC_PICTURE1", 220, 90, 24, 16, "photo.jpg", 1, 0, 0},
        {"PIC_PICTURE2", 250, 90, 24, 16, "grey.JPG", 1, 0, 0},
        {"NO_SUCH_NAME", 250, 120, 16, 16, "test_sheet.bmp", 1, 16, 112},
    };
    // The counter is shared with the buttons, so it must restart for the picture sections to begin
    // at 0.
    index = 0;
    for (const auto& p : pictures) {
        CommonKeys(d, "Picture" + std::to_string(index++), p.id, "WIN_MAIN", p.x, p.y, p.w, p.h,
                   p.file);
        d.Key("Status", p.status);
        // The fixed step of 16 matters only to the first picture, whose two images are the red and
        // blue squares at columns 0 and 16.
        WriteSources(d, "Src", p.status, p.srcX, p.srcY, 16);
        WriteMask(d, false);
    }

    CommonKeys(d, "EditBox0", "EB_EDITBOX0", "WIN_MAIN", 10, 140, 120, 20, "test_sheet.bmp");
    d.Key("Status", 1);
    // The edit box, both combo boxes and the list box share this one face at (80, 112).
    WriteSources(d, "Src", 1, 80, 112, 0);
    d.Colour("Cursor", Palette()[kBlack]);
    d.Key("Start_Pos", 2);
    d.Key("Name", "edit me");

    for (int combo = 0; combo < 2; ++combo) {
        CommonKeys(d, "ComboBox" + std::to_string(combo), "CBB_COMBOBOX" + std::to_string(combo),
                   "WIN_MAIN", 10 + combo * 130, 170, 120, 20, "test_sheet.bmp");
        d.Key("Status", 1);
        WriteSources(d, "Src", 1, 80, 112, 0);
        d.Key("Style", 1);
        d.Key("Menu_Height", 60);
        // The two boxes cover both forms of item list: numbers without an Items count under
        // DataType 1, and text with a count under DataType 0.
        d.Key("DataType", combo == 0 ? 1 : 0);
        if (combo == 0) {
            d.Key("Item0", 1);
            d.Key("Item1", 10);
            d.Key("Item2", 3);
        } else {
            d.Key("Items", 3);
            d.Key("Item0", "Alpha");
            d.Key("Item1", "Beta");
            d.Key("Item2", "Gamma");
        }
        // The drop button is given in the window's coordinates, not the box's, so it has to move
        // by the same 130 as the box.
        d.Key("Button_X", 110 + combo * 130);
        d.Key("Button_Y", 170);
        d.Key("Button_Width", 18);
        d.Key("Button_High", 18);
        d.Key("Button_Status", 4);
        // Reuses the small button images at column 144, whose size of 18 matches the button's
        // width and step.
        WriteSources(d, "Button_Src", 4, 144, 0, 18);
    }

    CommonKeys(d, "AnimationCtrl0", "PIC_FOLDER", "WIN_MAIN", 280, 60, 16, 16, "test_sheet.bmp");
    d.Key("Status", 3);
    // The three frames at columns 32, 48 and 64, in the order they were painted.
    WriteSources(d, "Src", 3, 32, 112, 16);

    CommonKeys(d, "ListBox0", "LB_LISTBOX0", "WIN_MAIN", 170, 140, 100, 50, "test_sheet.bmp");
    d.Key("Status", 1);
    WriteSources(d, "Src", 1, 80, 112, 0);
    d.Key("Style", 1);
    d.Key("Menu_Height", 16);
    d.Key("Items", 2);
    d.Key("Item0", "First row");
    d.Key("Item1", "Second row");

    CommonKeys(d, "VScrollbar", "SR_SCROLLBAR9", "WIN_MAIN", 0, 0, 16, 48, "test_sheet.bmp");
    d.Key("Status", 1);
    WriteSources(d, "Src", 1, 200, 112, 0);
    d.Key("Bar_Width", 16);
    d.Key("Bar_High", 16);
    d.Key("Bar_Status", 1);
    WriteSources(d, "Bar_Src", 1, 200, 72, 0);
    d.Key("Direction", 1);

    // The files go out only after all pictures and the whole text are complete in memory. The
    // first failure ends the chain and leaves the earlier files behind.
    return WriteFile(folder + "/test_sheet.bmp", EncodeBmp24(sheet)) &&
           WriteFile(folder + "/test_main.bmp", EncodeBmp24(main)) &&
           WriteFile(folder + "/panel.bmp", EncodeBmp8(panel)) &&
           WriteFile(folder + "/panel_mask.bmp", EncodeBmp8(panelMask)) &&
           WriteFile(folder + "/bar.bmp", EncodeBmp8(bar)) &&
           WriteJpeg(folder + "/photo.jpg", photo, false) &&
           WriteJpeg(folder + "/grey.JPG", grey, true) &&
           WriteText(folder + "/UIInfo.txt", d.Text()) && WriteCursors(folder);
}

// A second description of the test skin for the input tests of the
// interactive kinds: tab stops, a radio group, tool tips, an edit box with a
// focus image, progress bars, a scroll bar, combo boxes and a list box with
// more rows than fit. Its sprites are in controls_sheet.bmp.
bool GenerateControls(const std::string& folder) {
    // controls_sheet.bmp: edit faces at row 0 (normal white, focused light
    // grey), scroll bar track, thumb and spins and the drop button states at
    // row 20, the list box frame at row 40.
    Raster sheet(256, 128, kKey);
    // The two edit faces lie 120 pixels apart, which is the step EditBox0 uses to reach its second
    // image.
    sheet.Fill(0, 0, 120, 20, kWhite);
    sheet.Frame(0, 0, 120, 20, kDarkGrey);
    sheet.Fill(120, 0, 120, 20, kLightGrey);
    sheet.Frame(120, 0, 120, 20, kDarkGrey);
    sheet.Fill(0, 20, 12, 100, kGrey);
    // Thumb and spins follow the track at columns 12, 24 and 36. The scrollKeys helper repeats
    // these numbers, so they must move together.
    sheet.Fill(12, 20, 12, 12, kThumb);
    sheet.Fill(24, 20, 12, 8, kBlue);
    sheet.Fill(36, 20, 12, 8, kRed);
    const std::uint8_t faces[4] = {kFace, kFaceHover, kFacePressed, kFaceDisabled};
    // Plain faces without a glyph, from column 120 to 191. They end at row 37, just above the list
    // frame, which starts at row 40.
    for (int i = 0; i < 4; ++i) sheet.Fill(120 + i * 18, 20, 18, 18, faces[i]);
    sheet.Fill(130, 40, 120, 80, kDarkGrey);
    Raster main(480, 320, kBarDark);

    Description d;
    d.Section("Base");
    // As in the first description, these counts must follow the sections below, again without the
    // unnumbered VScrollbar.
    d.Key("Windows", 1);
    d.Key("Buttons", 2);
    d.Key("CheckBoxs", 3);
    d.Key("Sliders", 1);
    d.Key("Scrollbars", 1);
    d.Key("Progress", 2);
    d.Key("EditBoxs", 3);
    d.Key("ComboBoxs", 2);
    d.Key("ListBoxs", 1);
    WriteGlobalStyles(d);
    CommonKeys(d, "Window0", "WIN_MAIN", "", 0, 0, 480, 320, "controls_main.bmp");
    d.Key("Description", "TestControls");

    // Buttons, check boxes, the slider and the progress bars take their images from
    // test_sheet.bmp, which this function does not write. GenerateTest must have put it into the
    // same folder.
    CommonKeys(d, "Button0", "BN_BUTTON0", "WIN_MAIN", 10, 10, kButtonSize, kButtonSize,
               "test_sheet.bmp");
    d.Key("Status", 4);
    WriteSources(d, "Src", 4, 0, 0, kButtonSize);
    d.Key("TipID", "TIP_BN_BUTTON0");
    d.Key("TabOrder", 1);
    CommonKeys(d, "Button1", "BN_BUTTON1", "WIN_MAIN", 56, 10, kButtonSize, kButtonSize,
               "test_sheet.bmp");
    d.Key("Status", 4);
    WriteSources(d, "Src", 4, 0, 0, kButtonSize);
    d.Key("Description", "Second button");
    d.Key("TabOrder", 2);

    for (int i = 0; i < 3; ++i) {
        CommonKeys(d, "CheckBox" + std::to_string(i), "CB_CHECK_BOX" + std::to_string(i + 1),
                   "WIN_MAIN", 110 + 40 * i, 10, kButtonSize, kButtonSize, "test_sheet.bmp");
        d.Key("Status", 7);
        WriteSources(d, "Src", 7, 0, 36, kButtonSize);
        // All three boxes share one tab stop and one group, and GroupIndex 1 to 3 tells them
        // apart. The IDs also start at 1, so CheckBox0 has the ID CB_CHECK_BOX1.
        d.Key("TabOrder", 3);
        d.Key("GroupID", 1);
        d.Key("GroupIndex", i + 1);
        d.Key("SingleSelection", 1);
    }

    // An empty range: Min equals Max.
    CommonKeys(d, "Slider0", "SD_SLIDER0", "WIN_MAIN", 250, 10, 100, 16, "test_sheet.bmp");
    TestSliderKeys(d, 5, 5);

    // Holds the keys that the real scroll bar and the VScrollbar section have in common, so that
    // both use the same images. It appends to d by reference, so the caller must have opened the
    // section first.
    auto scrollKeys = [&d](int spinX, int spin0Y, int spin1Y) {
        d.Key("Status", 1);
        WriteSources(d, "Src", 1, 0, 20, 0);
        d.Key("Bar_Width", 12);
        d.Key("Bar_High", 12);
        d.Key("Bar_Status", 1);
        WriteSources(d, "Bar_Src", 1, 12, 20, 0);
        d.Key("Direction", 1);
        for (int spin = 0; spin < 2; ++spin) {
            const std::string p = "Spin" + std::to_string(spin);
            d.Key(p + "_X", spinX);
            d.Key(p + "_Y", spin == 0 ? spin0Y : spin1Y);
            d.Key(p + "_Width", 12);
            d.Key(p + "_High", 8);
            d.Key(p + "_Status", 1);
            WriteSources(d, (p + "_Src").c_str(), 1, spin == 0 ? 24 : 36, 20, 0);
        }
    };
    CommonKeys(d, "Scrollbar0", "SR_SCROLLBAR0", "WIN_MAIN", 450, 20, 12, 100,
               "controls_sheet.bmp");
    d.Key("Min", 0);
    d.Key("Max", 10);
    // Spin0 lies above the bar, which spans rows 20 to 119, and Spin1 below it. This is the
    // reverse of the scroll bar in GenerateTest.
    scrollKeys(450, 10, 120);

    for (int i = 0; i < 2; ++i) {
        CommonKeys(d, "Progress" + std::to_string(i), "PR_PROGRESS" + std::to_string(i), "WIN_MAIN",
                   10, 100 + 20 * i, 200, 12, "test_sheet.bmp");
        d.Key("Status", 1);
        WriteSources(d, "Src", 1, 0, 88, 0);
        d.Key("Border_SrcX", 0);
        d.Key("Border_SrcY", 100);
        d.Key("Min", 0);
        // The first bar's range is wider than the bar in pixels.
        d.Key("Max", i == 0 ? 1000 : 100);
        // The first bar gets Style 0 and the second Style 1, so one loop covers both. Only the
        // first one becomes a tab stop.
        d.Key("Style", i);
        if (i == 0) d.Key("TabOrder", 5);
    }

    CommonKeys(d, "EditBox0", "EB_EDITBOX0", "WIN_MAIN", 10, 60, 120, 20, "controls_sheet.bmp");
    d.Key("Status", 2);
    // The images are the white face at column 0 and the light grey one at column 120.
    WriteSources(d, "Src", 2, 0, 0, 120);
    d.Colour("Cursor", Palette()[kRed]);
    d.Key("Start_Pos", 2);
    d.Key("TabOrder", 4);
    // A multi-line box on the dark list frame, and a box of Style 1 that
    // takes typing without the focus.
    CommonKeys(d, "EditBox1", "EB_EDITBOX1", "WIN_MAIN", 140, 60, 120, 40, "controls_sheet.bmp");
    d.Key("Status", 1);
    WriteSources(d, "Src", 1, 130, 40, 0);
    d.Key("Style", 2);
    CommonKeys(d, "EditBox2", "EB_EDITBOX2", "WIN_MAIN", 270, 60, 120, 20, "controls_sheet.bmp");
    d.Key("Status", 1);
    WriteSources(d, "Src", 1, 0, 0, 0);
    d.Key("Style", 1);
    d.Key("Name", "abc");

    // The count 7 is repeated in the Items key and in the loop below, so all three must change
    // when a name is added.
    const char* names[] = {"Alpha", "Beta", "Gamma", "Delta", "Epsilon", "Zeta", "Eta"};
    for (int combo = 0; combo < 2; ++combo) {
        const int x = 10 + combo * 130;
        CommonKeys(d, "ComboBox" + std::to_string(combo), "CBB_COMBOBOX" + std::to_string(combo),
                   "WIN_MAIN", x, 160, 120, 20, "controls_sheet.bmp");
        d.Key("Status", 1);
        WriteSources(d, "Src", 1, 0, 0, 0);
        d.Key("Start_Pos", 2);
        d.Key("Style", combo == 0 ? 1 : 0);
        d.Key("Menu_Height", 60);
        if (combo == 0) {
            d.Key("Items", 7);
            for (int i = 0; i < 7; ++i) d.Key("Item" + std::to_string(i), names[i]);
            d.Key("TabOrder", 6);
        } else {
            d.Key("DataType", 1);
            d.Key("Item0", 1);
            d.Key("Item1", 10);
            d.Key("Item2", 3);
        }
        // The button is 18 pixels in a box 20 high, so these offsets keep it one pixel inside the
        // box at the top, right and bottom.
        d.Key("Button_X", x + 101);
        d.Key("Button_Y", 161);
        d.Key("Button_Width", 18);
        d.Key("Button_High", 18);
        d.Key("Button_Status", 4);
        WriteSources(d, "Button_Src", 4, 120, 20, 18);
    }

    CommonKeys(d, "ListBox0", "LB_LISTBOX0", "WIN_MAIN", 290, 160, 120, 80, "controls_sheet.bmp");
    d.Key("Status", 1);
    WriteSources(d, "Src", 1, 130, 40, 0);
    d.Key("Style", 1);
    d.Key("Menu_Height", 80);
    d.Key("Items", 8);
    // The rows are called "Row 0" to "Row 7", in line with the Items count of 8 above.
    for (int i = 0; i < 8; ++i) d.Key("Item" + std::to_string(i), "Row " + std::to_string(i));
    d.Key("TabOrder", 7);

    CommonKeys(d, "VScrollbar", "SR_SCROLLBAR9", "WIN_MAIN", 0, 0, 12, 48, "controls_sheet.bmp");
    // Both spins get the same place at (0, 0), as does the bar itself in the section above.
    scrollKeys(0, 0, 0);

    return WriteFile(folder + "/controls_sheet.bmp", EncodeBmp24(sheet)) &&
           WriteFile(folder + "/controls_main.bmp", EncodeBmp24(main)) &&
           WriteText(folder + "/Controls.txt", d.Text());
}

// Returns the exit code as well as printing the text, so that main can leave with a single return
// statement.
int Usage() {
    std::fprintf(stderr,
                 "usage: skingen default <folder> [width height] | skingen icons <folder> |"
                 " skingen test <folder>\n");
    return 2;
}

}  // namespace

}  // namespace skingen

// Exit code 0 means everything was written, 1 that a file could not be written, and 2 that the
// arguments were wrong. In the last case nothing has been written yet.
int main(int argc, char** argv) {
    using namespace skingen;
    if (argc < 3) return Usage();
    const std::string which = argv[1];
    const std::string folder = argv[2];
    bool ok = false;
    if (which == "default") {
        Screen screen{1024, 768};
        // Width and height come only as a pair: three arguments keep the default size, five
        // replace it, and four end in the usage text.
        if (argc == 5) {
            // Text that is not a number becomes 0 here, which the range check below then rejects.
            screen.width = std::atoi(argv[3]);
            screen.height = std::atoi(argv[4]);
        } else if (argc != 3) {
            return Usage();
        }
        // The button row needs 1024 pixels; bitmaps larger than 8192 are not useful.
        if (screen.width < 1024 || screen.height < 480 || screen.width > 8192 ||
            screen.height > 8192) {
            // The lower width limit follows from the table: at 1024 the last left slot in playback
            // ends at 892 and the first right-hand button starts at 932.
            std::fprintf(stderr, "skingen: screen size must be from 1024x480 to 8192x8192\n");
            return 2;
        }
        ok = GenerateDefault(folder, screen);
    } else if (which == "icons" && argc == 3) {
        ok = GenerateIcons(folder);
    } else if (which == "test" && argc == 3) {
        // The order is needed, because the second description refers to test_sheet.bmp from the
        // first. If the first step fails, the second does not run.
        ok = GenerateTest(folder) && GenerateControls(folder);
    } else {
        // Reached by an unknown word, and also by "icons" or "test" with extra arguments.
        return Usage();
    }
    if (!ok) {
        std::fprintf(stderr, "skingen: cannot write the skin into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
