/*
 * Decides whether a channel's picture moved by comparing luma sums of 8 x 8 blocks with a stored
 * reference. Detect counts new pictures under the channel's lock, and once per interval runs
 * either the plain or the masked test and then replaces the reference. Resize must have given the
 * channel the picture's size first, because Detect turns other sizes away. That check is also what
 * keeps the block reads and the reference copies within the buffers.
 */
#include "motion_detector.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace effects {
namespace {

constexpr std::int32_t kBlock = 8;

bool ValidChannel(std::int32_t channel) {
    return channel >= 0 && channel < kEffectChannels;
}

// Sensitivity 0 counts as the least sensitive setting.
std::int32_t Sensitivity(std::int32_t s) {
    return s == 0 ? -100 : s;
}

// Sum of absolute luma differences over the 16 sampled points of the block
// at (x, y): every other pixel of every other row.
int BlockSum(const std::uint8_t* picture, const std::uint8_t* reference, std::int32_t width,
             std::int32_t x, std::int32_t y) {
    // Four rows of four pixels are sampled, so the sum is at most 16 * 255 = 4080. Two bytes per
    // pixel with luma first means the sampled byte offsets are even.
    int sum = 0;
    for (std::int32_t row = y; row < y + kBlock; row += 2) {
        const std::size_t start = (static_cast<std::size_t>(row) * width + x) * 2;
        for (std::int32_t pixel = 0; pixel < kBlock; pixel += 2) {
            const std::size_t at = start + static_cast<std::size_t>(pixel) * 2;
            sum += std::abs(picture[at] - reference[at]);
        }
    }
    return sum;
}

// Pixel size of one grid cell; 0 when the grid cannot map a picture.
struct CellSize {
    std::int32_t width;
    std::int32_t height;
    bool Valid() const { return width > 0 && height > 0; }
};

// The division rounds down, so a picture with fewer pixels than the grid has columns or rows gives
// a cell size of 0. Callers must check Valid() before ColumnOf and RowOf divide by it.
CellSize CellSizeOf(const MotionGrid& grid) {
    return {grid.Width / MotionGrid::kColumns, grid.Height / MotionGrid::kRows};
}

// The cell of a pixel; the last pixels of a size that is not a whole number
// of cells belong to the last column or row.
std::int32_t ColumnOf(std::int32_t x, CellSize cell) {
    return std::min(x / cell.width, MotionGrid::kColumns - 1);
}
std::int32_t RowOf(std::int32_t y, CellSize cell) {
    return std::min(y / cell.height, MotionGrid::kRows - 1);
}

// Blocks that end inside the picture (a block ending exactly at the right or
// bottom edge is not examined).
template <typename Visit>
bool ForEachBlock(std::int32_t width, std::int32_t height, Visit&& visit) {
    // A width of 16 gives only the column at x = 0, since 8 + 8 < 16 is false; 17 gives two. A
    // visitor that returns false ends the walk at once.
    for (std::int32_t y = 0; y + kBlock < height; y += kBlock)
        for (std::int32_t x = 0; x + kBlock < width; x += kBlock)
            if (!visit(x, y)) return false;
    return true;
}

void SetAllCells(MotionGrid& grid) {
    for (std::int32_t row = 0; row < MotionGrid::kRows; ++row)
        for (std::int32_t column = 0; column < MotionGrid::kColumns; ++column)
            SetMotionCell(grid, column, row);
}

}  // namespace

std::size_t PictureBytes(std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0) return 0;
    // The product is taken in 64 bits, where two positive 32-bit sizes times 2 cannot overflow.
    // The result is then held to what a signed 32-bit count can carry; 720 x 576 gives 829440.
    const auto bytes = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 2;
    if (bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return 0;
    return static_cast<std::size_t>(bytes);
}

// Channels start at 10 x 10 with a zeroed reference of 200 bytes. Every mask cell is set, so mask
// mode covers the whole picture until someone edits the mask.
MotionDetector::MotionDetector() {
    for (MotionChannel& c : m_channels) {
        c.reference.assign(PictureBytes(c.width, c.height), 0);
        SetAllCells(c.mask);
    }
}

bool MotionDetector::Resize(std::int32_t channel, std::int32_t width, std::int32_t height) {
    if (!ValidChannel(channel) || PictureBytes(width, height) == 0) return false;
    MotionChannel& c = m_channels[channel];
    std::lock_guard guard(c.lock);
    // An unchanged size keeps the reference and the count, so calling this before every picture
    // does not restart detection.
    if (width == c.width && height == c.height) return true;
    c.width = width;
    c.height = height;
    c.counter = -1;
    c.reference.assign(PictureBytes(width, height), 0);
    c.reference.shrink_to_fit();
    // Only the grids' picture sizes change; the mask cells stay as they were set and now stretch
    // over the new size.
    c.mask.Width = c.result.Width = width;
    c.mask.Height = c.result.Height = height;
    return true;
}

int MotionDetector::Detect(const MotionRequest& request) {
    if (!ValidChannel(request.channel) || request.pixels == nullptr) return -1;
    MotionChannel& c = m_channels[request.channel];
    std::lock_guard guard(c.lock);
    if (request.width != c.width || request.height != c.height) return -1;
    // The id is stored only after the size check, so a picture refused for its size can be sent
    // again under the same id once the channel is resized.
    if (request.frameId == c.lastFrameId) return -1;
    c.lastFrameId = request.frameId;

    // With an interval of 9, the first picture becomes the reference and sets the counter to 0,
    // the next eight raise it to 8, and the tenth is tested. From then on every ninth picture is.
    if (c.counter >= kInterval - 1) {
        c.counter = 0;
        const std::int32_t s = Sensitivity(request.sensitivity);
        const int result =
            c.maskMode ? MaskedTest(c, request.pixels, s) : PlainTest(c, request.pixels, s);
        // The copy must follow the test, or the picture would be compared with itself. It is made
        // even when the masked test could not evaluate.
        std::memcpy(c.reference.data(), request.pixels, c.reference.size());
        return result;
    }
    if (c.counter == -1) std::memcpy(c.reference.data(), request.pixels, c.reference.size());
    ++c.counter;
    return -1;
}

int MotionDetector::PlainTest(const MotionChannel& c, const std::uint8_t* picture,
                              std::int32_t sensitivity) {
    // A higher sensitivity lowers the threshold: 50 gives 420, while 0 counts as -100 and gives
    // 1320. The first block above it ends the search.
    const int threshold = 720 - 6 * sensitivity;
    const bool still = ForEachBlock(c.width, c.height, [&](std::int32_t x, std::int32_t y) {
        return BlockSum(picture, c.reference.data(), c.width, x, y) <= threshold;
    });
    return still ? 0 : 1;
}

int MotionDetector::MaskedTest(MotionChannel& c, const std::uint8_t* picture,
                               std::int32_t sensitivity) {
    // Old marks are cleared before the grid check, so a test that returns -1 leaves an empty
    // result rather than the previous one.
    std::memset(c.result.Cells, 0, sizeof c.result.Cells);
    const CellSize maskCell = CellSizeOf(c.mask);
    const CellSize resultCell = CellSizeOf(c.result);
    if (!maskCell.Valid() || !resultCell.Valid()) return -1;
    // Twice the plain threshold: sensitivity 50 gives 840 here.
    const int threshold = 1440 - 12 * sensitivity;
    int result = 0;
    ForEachBlock(c.width, c.height, [&](std::int32_t x, std::int32_t y) {
        // A block belongs to the cell holding its top left pixel, even where it reaches into the
        // next one. The visitor returns true throughout, so all moving cells get marked, not just
        // the first.
        if (!MotionCell(c.mask, ColumnOf(x, maskCell), RowOf(y, maskCell))) return true;
        if (BlockSum(picture, c.reference.data(), c.width, x, y) > threshold) {
            SetMotionCell(c.result, ColumnOf(x, resultCell), RowOf(y, resultCell));
            result = 1;
        }
        return true;
    });
    return result;
}

int MotionDetector::GetReference(std::int32_t channel, ReferenceFrameRequest& request) {
    if (!ValidChannel(channel)) return -1;
    MotionChannel& c = m_channels[channel];
    std::lock_guard guard(c.lock);
    // The size is written before the buffer is checked, so a caller can ask with no buffer,
    // allocate width * height * 2 bytes and ask again.
    request.width = c.width;
    request.height = c.height;
    if (request.pixels == nullptr || request.capacityBytes < c.reference.size()) return -1;
    std::memcpy(request.pixels, c.reference.data(), c.reference.size());
    return 0;
}

MotionGrid* MotionDetector::Result(std::int32_t channel) {
    return ValidChannel(channel) ? &m_channels[channel].result : nullptr;
}

MotionGrid* MotionDetector::Mask(std::int32_t channel) {
    return ValidChannel(channel) ? &m_channels[channel].mask : nullptr;
}

void MotionDetector::SetMaskMode(std::int32_t channel, bool on) {
    if (!ValidChannel(channel)) return;
    MotionChannel& c = m_channels[channel];
    std::lock_guard guard(c.lock);
    c.maskMode = on;
}

}  // namespace effects
