#pragma once
// A small palette raster with integer-only drawing, and writers for the
// picture formats a skin uses: Windows BMP (8-bit with a colour table, or
// 24-bit) and ".cur" cursors. No fonts, no floating point and no time
// stamps, so the same input always gives the same bytes.

#include <cstdint>
#include <string>
#include <vector>

namespace skingen {

struct Colour {
    std::uint8_t r, g, b;
};

// The one palette of every generated picture. Index 0 is the colour key.
enum Ink : std::uint8_t {
    kKey = 0,  // magenta, transparent where a control asks for it
    kBlack,
    kWhite,
    kGrey,
    kDarkGrey,
    kLightGrey,
    kDisplay,  // the area under the video display
    kBar,      // the button bar
    kBarLight,
    kBarDark,
    kFace,  // button faces
    kFaceHover,
    kFacePressed,
    kFaceDisabled,
    kChecked,
    kCheckedHover,
    kCheckedPressed,
    kRed,
    kGreen,
    kYellow,
    kBlue,
    kGroove,
    kThumb,
    kThumbHover,
    kThumbDrag,
    kInkCount
};

const std::vector<Colour>& Palette();

class Raster {
public:
    Raster(int width, int height, std::uint8_t fill = kKey);
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    std::uint8_t At(int x, int y) const;
    void Set(int x, int y, std::uint8_t ink);
    void Fill(int x, int y, int w, int h, std::uint8_t ink);
    void Frame(int x, int y, int w, int h, std::uint8_t ink);
    // A raised (or, pressed, sunken) face with one-pixel light and dark edges.
    void Bevel(int x, int y, int w, int h, std::uint8_t face, std::uint8_t light,
               std::uint8_t dark);
    void Disc(int cx, int cy, int radius, std::uint8_t ink);
    void Ring(int cx, int cy, int radius, int thickness, std::uint8_t ink);
    // A filled triangle (scan lines over integer edges).
    void Triangle(int x0, int y0, int x1, int y1, int x2, int y2, std::uint8_t ink);
    void Line(int x0, int y0, int x1, int y1, int thickness, std::uint8_t ink);

private:
    int m_width;
    int m_height;
    std::vector<std::uint8_t> m_pixels;
};

// Bottom-up BMP with a 40-byte info header, rows padded to 4 bytes.
std::vector<std::uint8_t> EncodeBmp8(const Raster& raster);
std::vector<std::uint8_t> EncodeBmp24(const Raster& raster);
// A one-picture ".cur" file: 32-bit colour with alpha, and the 1-bit AND mask
// (set where the raster has the key colour).
std::vector<std::uint8_t> EncodeCursor(const Raster& raster, int hotX, int hotY);

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
bool WriteText(const std::string& path, const std::string& text);

}  // namespace skingen
