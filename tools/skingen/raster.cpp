/*
 * Draws shapes into a grid of palette indices and turns the grid into BMP or cursor bytes in
 * memory. The drawing methods end in Set, which drops pixels outside the grid, so shapes may hang
 * over an edge. The encoders read through At and take real colours from Palette, whose order must
 * match the Ink values. Both BMP depths share EncodeBmp, and the cursor reuses its info header
 * writer. WriteFile then stores the finished bytes.
 */
#include "raster.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace skingen {

const std::vector<Colour>& Palette() {
    // The position of a row is its ink number, so a colour added here needs an enumerator at the
    // same place in Ink. The table is built on the first call and shared afterwards.
    static const std::vector<Colour> palette = {
        {255, 0, 255},    // kKey
        {0, 0, 0},        // kBlack
        {255, 255, 255},  // kWhite
        {128, 128, 128},  // kGrey
        {64, 64, 64},     // kDarkGrey
        {192, 192, 192},  // kLightGrey
        {16, 12, 24},     // kDisplay
        {72, 40, 112},    // kBar
        {120, 88, 168},   // kBarLight
        {40, 20, 64},     // kBarDark
        {96, 56, 144},    // kFace
        {136, 96, 192},   // kFaceHover
        {56, 28, 88},     // kFacePressed
        {88, 80, 96},     // kFaceDisabled
        {40, 128, 72},    // kChecked
        {64, 168, 100},   // kCheckedHover
        {24, 88, 48},     // kCheckedPressed
        {220, 40, 40},    // kRed
        {60, 200, 80},    // kGreen
        {240, 200, 40},   // kYellow
        {60, 120, 220},   // kBlue
        {32, 16, 48},     // kGroove
        {208, 192, 232},  // kThumb
        {240, 232, 255},  // kThumbHover
        {255, 220, 120},  // kThumbDrag
    };
    return palette;
}

// The width is widened before the multiplication, so the pixel count is computed in size_t rather
// than in int.
Raster::Raster(int width, int height, std::uint8_t fill)
    : m_width(width), m_height(height), m_pixels(static_cast<std::size_t>(width) * height, fill) {}

std::uint8_t Raster::At(int x, int y) const {
    // Outside the grid reads as the key colour, so an encoder treats it like an unpainted pixel.
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) return kKey;
    return m_pixels[static_cast<std::size_t>(y) * m_width + x];
}

void Raster::Set(int x, int y, std::uint8_t ink) {
    // This clipping is what lets the shapes below skip bounds checks of their own.
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) return;
    m_pixels[static_cast<std::size_t>(y) * m_width + x] = ink;
}

// A zero or negative width or height runs no loop and draws nothing.
void Raster::Fill(int x, int y, int w, int h, std::uint8_t ink) {
    for (int yy = y; yy < y + h; ++yy) {
        for (int xx = x; xx < x + w; ++xx) Set(xx, yy, ink);
    }
}

void Raster::Frame(int x, int y, int w, int h, std::uint8_t ink) {
    Fill(x, y, w, 1, ink);
    Fill(x, y + h - 1, w, 1, ink);
    Fill(x, y, 1, h, ink);
    Fill(x + w - 1, y, 1, h, ink);
}

void Raster::Bevel(int x, int y, int w, int h, std::uint8_t face, std::uint8_t light,
                   std::uint8_t dark) {
    // The order decides the corners: the dark edges come last, so the top right and bottom left
    // corners end up dark.
    Fill(x, y, w, h, face);
    Fill(x, y, w, 1, light);
    Fill(x, y, 1, h, light);
    Fill(x, y + h - 1, w, 1, dark);
    Fill(x + w - 1, y, 1, h, dark);
}

void Raster::Disc(int cx, int cy, int radius, std::uint8_t ink) {
    for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
            // Adding radius to the squared limit puts the edge about half a pixel further out,
            // which rounds the shape. With radius 2 the limit is 6: offset (2, 1) gives 5 and is
            // drawn, (2, 2) gives 8 and is not.
            if (dx * dx + dy * dy <= radius * radius + radius) Set(cx + dx, cy + dy, ink);
        }
    }
}

void Raster::Ring(int cx, int cy, int radius, int thickness, std::uint8_t ink) {
    const int inner = radius - thickness;
    for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
            const int d = dx * dx + dy * dy;
            // The inner limit has the same form as the outer one, so what stays open is exactly a
            // Disc of radius inner. Radius 9 and thickness 2 keep 56 < d <= 90.
            if (d <= radius * radius + radius && d > inner * inner + inner)
                Set(cx + dx, cy + dy, ink);
        }
    }
}

void Raster::Triangle(int x0, int y0, int x1, int y1, int x2, int y2, std::uint8_t ink) {
    const int top = std::min({y0, y1, y2});
    const int bottom = std::max({y0, y1, y2});
    const int xs[3] = {x0, x1, x2};
    const int ys[3] = {y0, y1, y2};
    for (int y = top; y <= bottom; ++y) {
        // The span starts inverted, so the first edge that crosses the row sets both ends.
        int left = 1 << 30, right = -(1 << 30);
        for (int e = 0; e < 3; ++e) {
            const int ax = xs[e], ay = ys[e], bx = xs[(e + 1) % 3], by = ys[(e + 1) % 3];
            if ((y < std::min(ay, by)) || (y > std::max(ay, by))) continue;
            // A level edge contributes both of its ends and must leave here, because den would be
            // zero below.
            if (ay == by) {
                left = std::min({left, ax, bx});
                right = std::max({right, ax, bx});
                continue;
            }
            // x on the edge at row y, rounded towards the nearer pixel.
            const int num = (y - ay) * (bx - ax);
            const int den = by - ay;
            // Adding half before the division rounds: from (0, 0) to (3, 2), row 1 has num 3 and
            // den 2, so (6 + 2) / 4 = 2 stands for 1.5.
            const int x = ax + (2 * num + den) / (2 * den);
            left = std::min(left, x);
            right = std::max(right, x);
        }
        for (int x = left; x <= right; ++x) Set(x, y, ink);
    }
}

void Raster::Line(int x0, int y0, int x1, int y1, int thickness, std::uint8_t ink) {
    // Bresenham's method: dy is kept negative, and err tells which axis steps next. From (0, 0) to
    // (3, 1) it visits (0, 0), (1, 0), (2, 1), (3, 1).
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    const int half = thickness / 2;
    for (;;) {
        // Each point stamps a square. An even thickness leans up and left: 2 covers x0 - 1 and x0.
        Fill(x0 - half, y0 - half, thickness, thickness, ink);
        if (x0 == x1 && y0 == y1) break;
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

namespace {

// Low byte first, as the BMP and cursor formats require, whatever the byte order of the host.
void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

void PutInfoHeader(std::vector<std::uint8_t>& out, int width, int height, int bits,
                   std::uint32_t imageBytes, std::uint32_t colours) {
    Put32(out, 40);
    Put32(out, static_cast<std::uint32_t>(width));
    Put32(out, static_cast<std::uint32_t>(height));
    Put16(out, 1);
    Put16(out, static_cast<std::uint32_t>(bits));
    Put32(out, 0);  // no compression
    Put32(out, imageBytes);
    Put32(out, 2835);  // 72 dots per inch
    Put32(out, 2835);
    Put32(out, colours);
    Put32(out, 0);
}

std::vector<std::uint8_t> EncodeBmp(const Raster& raster, int bits) {
    const int width = raster.Width();
    const int height = raster.Height();
    // Rows are rounded up to whole 32-bit words: 14 pixels of 8 bits give (112 + 31) / 32 * 4 = 16
    // bytes.
    const std::uint32_t stride = (static_cast<std::uint32_t>(width) * bits + 31) / 32 * 4;
    const std::uint32_t imageBytes = stride * static_cast<std::uint32_t>(height);
    const std::uint32_t colours = bits == 8 ? 256 : 0;
    const std::uint32_t offset = 14 + 40 + colours * 4;
    std::vector<std::uint8_t> out;
    out.reserve(offset + imageBytes);
    out.push_back('B');
    out.push_back('M');
    Put32(out, offset + imageBytes);
    Put32(out, 0);
    Put32(out, offset);
    PutInfoHeader(out, width, height, bits, imageBytes, colours);
    const auto& palette = Palette();
    // The header announces 256 entries, so the table is filled up with black after the palette
    // ends. At 24 bits the loop does not run.
    for (std::uint32_t i = 0; i < colours; ++i) {
        const Colour c = i < palette.size() ? palette[i] : Colour{0, 0, 0};
        out.push_back(c.b);
        out.push_back(c.g);
        out.push_back(c.r);
        out.push_back(0);
    }
    for (int y = height - 1; y >= 0; --y) {
        const std::size_t start = out.size();
        for (int x = 0; x < width; ++x) {
            const std::uint8_t ink = raster.At(x, y);
            if (bits == 8) {
                out.push_back(ink);
            } else {
                // An ink beyond the palette falls back to entry 0 instead of reading past the
                // table.
                const Colour c = palette[ink < palette.size() ? ink : 0];
                out.push_back(c.b);
                out.push_back(c.g);
                out.push_back(c.r);
            }
        }
        while (out.size() - start < stride) out.push_back(0);
    }
    return out;
}

}  // namespace

std::vector<std::uint8_t> EncodeBmp8(const Raster& raster) {
    return EncodeBmp(raster, 8);
}
std::vector<std::uint8_t> EncodeBmp24(const Raster& raster) {
    return EncodeBmp(raster, 24);
}

std::vector<std::uint8_t> EncodeCursor(const Raster& raster, int hotX, int hotY) {
    const int width = raster.Width();
    const int height = raster.Height();
    // Four bytes a pixel make each colour row a multiple of 4 already, so only the mask needs a
    // stride.
    const std::uint32_t colourBytes = static_cast<std::uint32_t>(width) * height * 4;
    const std::uint32_t maskStride = (static_cast<std::uint32_t>(width) + 31) / 32 * 4;
    const std::uint32_t maskBytes = maskStride * static_cast<std::uint32_t>(height);
    const std::uint32_t pictureBytes = 40 + colourBytes + maskBytes;
    std::vector<std::uint8_t> out;
    Put16(out, 0);
    Put16(out, 2);  // cursor
    Put16(out, 1);  // one picture
    out.push_back(static_cast<std::uint8_t>(width));
    out.push_back(static_cast<std::uint8_t>(height));
    out.push_back(0);
    out.push_back(0);
    Put16(out, static_cast<std::uint32_t>(hotX));
    Put16(out, static_cast<std::uint32_t>(hotY));
    Put32(out, pictureBytes);
    Put32(out, 6 + 16);
    // The format counts the colour picture and the mask as one image, hence the doubled height.
    PutInfoHeader(out, width, height * 2, 32, colourBytes + maskBytes, 0);
    const auto& palette = Palette();
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            const std::uint8_t ink = raster.At(x, y);
            // Key pixels become black with alpha 0 and a set mask bit, which leaves the screen
            // unchanged. Other inks must be valid palette indices, as there is no fallback here.
            const Colour c = ink == kKey ? Colour{0, 0, 0} : palette[ink];
            out.push_back(c.b);
            out.push_back(c.g);
            out.push_back(c.r);
            out.push_back(ink == kKey ? 0 : 255);
        }
    }
    for (int y = height - 1; y >= 0; --y) {
        std::vector<std::uint8_t> row(maskStride, 0);
        for (int x = 0; x < width; ++x) {
            // The leftmost pixel is the highest bit: x = 10 sets 0x80 >> 2 = 0x20 in byte 1.
            if (raster.At(x, y) == kKey)
                row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // The close comes first in the expression so that it runs even after a short write, and its
    // own failure, such as a failed flush, counts too.
    return std::fclose(file) == 0 && ok;
}

bool WriteText(const std::string& path, const std::string& text) {
    return WriteFile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

}  // namespace skingen
