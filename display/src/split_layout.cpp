/*
 * Decides which pane of a split window shows each channel and where that pane lies in pixels.
 * SetLayout refreshes the stored rectangles: for each channel GetPaneRect gets a pane index from
 * PaneOfChannel, turns it into a grid cell through CellPosition and scales the cell to the window
 * size. The visibility test, GetPaneRecord and LabelPosition read the stored rectangles. A new
 * size from SetSize or SetChannelSize therefore shows in them after the next SetLayout, which
 * SetFirstChannel also runs.
 */
#include "display/split_layout.h"

namespace canvas {

namespace {
bool ValidChannel(std::int32_t channel) {
    return channel >= 0 && channel < kChannels;
}
}  // namespace

SplitLayout::SplitLayout() = default;

std::int32_t SplitLayout::PaneCount(std::int32_t type) {
    return LayoutPaneCount(type);
}

void SplitLayout::SetLayout(std::int32_t type, bool reset) {
    // Zero, LAYOUT_KEEP and types without panes leave the current type in place, but the
    // rectangles below are still recomputed, so LAYOUT_KEEP works as a refresh.
    if (type != 0 && type != LAYOUT_KEEP && PaneCount(type) > 0) m_type = type;
    if (reset) m_selectedPane = -1;
    for (std::int32_t channel = 0; channel < kChannels; ++channel) {
        // The old rectangle has to be saved before the next line overwrites it. Two calls in a row
        // with nothing changed make both arrays equal.
        m_previousPanes[channel] = m_panes[channel];
        m_panes[channel] = GetPaneRect(channel);
    }
}

std::int32_t SplitLayout::PaneOfChannel(std::int32_t channel) {
    const std::int32_t first = m_firstChannel;
    const std::int32_t count = PaneCount(m_type);
    std::int32_t pane = -1;
    if (m_type == LAYOUT_1X1) {
        if (channel == first) pane = 0;
    } else if (channel >= first && channel < first + count) {
        pane = channel - first;
    } else if (m_type >= LAYOUT_BIG_AND_5 && channel < first) {
        // The mixed layouts wrap the channels after the last one around to
        // the first channels.
        const std::int32_t big = GetBigPaneChannel();
        // With first channel 14, six panes and 16 from GetBigPaneChannel, channels 14 and 15 take
        // panes 0 and 1, channel 0 gets 0 + 16 - 14 = pane 2 and channel 3 gets pane 5. Channel 4
        // fails 20 < 20 and stays hidden.
        if (channel + big < first + count) pane = channel + big - first;
    }
    // Stored even when it is -1, so after SetLayout it holds the result for the last channel, not
    // for a shown one in particular.
    m_lastPane = pane;
    return pane;
}

void SplitLayout::CellPosition(std::int32_t kind, std::int32_t pane, std::int32_t* column,
                               std::int32_t* row) {
    switch (kind) {
        case 1:
        case 4:
        case 9:
        case 16: {
            const std::int32_t side = kind == 1 ? 1 : kind == 4 ? 2 : kind == 9 ? 3 : 4;
            *column = pane % side;
            *row = pane / side;
            return;
        }
        // A 3 x 3 grid whose pane 0 covers four cells. Panes 1 and 2 stack in the right column,
        // and panes 3 to 5 fill the bottom row: pane 4 gives column 1, row 4 / 3 + 1 = 2.
        case 6: {
            static constexpr std::int32_t kFirst[3][2] = {{0, 0}, {2, 0}, {2, 1}};
            if (pane >= 0 && pane < 3) {
                *column = kFirst[pane][0];
                *row = kFirst[pane][1];
            } else {
                *column = pane % 3;
                *row = pane / 3 + 1;
            }
            return;
        }
        // A 4 x 4 grid whose pane 0 covers four cells. The table places the four small panes
        // beside it. From pane 5 on, adding 3 makes up for the cells pane 0 swallows: pane 5
        // becomes cell 8, column 0 of row 2.
        case 13: {
            static constexpr std::int32_t kFirst[5][2] = {{0, 0}, {2, 0}, {3, 0}, {2, 1}, {3, 1}};
            if (pane >= 0 && pane < 5) {
                *column = kFirst[pane][0];
                *row = kFirst[pane][1];
            } else {
                *column = (pane + 3) % 4;
                *row = (pane + 3) / 4;
            }
            return;
        }
        // Negative because 4 already means the 2 x 2 grid. The three small panes stand in column
        // 3, one per row.
        case -4:
            if (pane == 0) {
                *column = 0;
                *row = 0;
            } else {
                *column = 3;
                *row = pane - 1;
            }
            return;
        // The outputs stay untouched, so the caller has to initialise them.
        default:
            return;
    }
}

PaneRecord SplitLayout::GetPaneRect(std::int32_t channel) {
    PaneRecord r{};
    const std::int32_t pane = ValidChannel(channel) ? PaneOfChannel(channel) : -1;
    // A hidden channel gets an all-zero record. IsChannelVisible depends on this, as it tests the
    // virtual size.
    if (pane < 0) return r;
    const std::int32_t W = m_width;
    const std::int32_t H = m_height;
    std::int32_t c = 0, row = 0;
    // The small panes of the mixed layouts live in a grid of half cells.
    auto setVirtual = [&](bool big) {
        // CellPosition must have set c and row before this runs, because they are captured by
        // reference and multiplied here.
        const std::int32_t vw = big ? 320 : 160;
        const std::int32_t vh = big ? 240 : 120;
        r.virtualX = vw * c;
        r.virtualY = vh * row;
        r.virtualWidth = vw;
        r.virtualHeight = vh;
    };
    switch (m_type) {
        case LAYOUT_1X1:
            // The virtual size is the channel's own picture size here, so IsChannelVisible is
            // false while either side of that size is zero.
            r = {0, 0, m_channelSizes[channel].width, m_channelSizes[channel].height, 0, 0, W, H};
            break;
        case LAYOUT_2X2:
        case LAYOUT_4X4: {
            const std::int32_t shift = m_type == LAYOUT_2X2 ? 1 : 2;
            CellPosition(PaneCount(m_type), pane, &c, &row);
            setVirtual(true);
            r.width = W >> shift;
            r.height = H >> shift;
            r.x = r.width * c;
            r.y = r.height * row;
            break;
        }
        case LAYOUT_3X3:
        case LAYOUT_BIG_AND_5: {
            CellPosition(PaneCount(m_type), pane, &c, &row);
            const bool big = m_type == LAYOUT_3X3 || pane == 0;
            setVirtual(big);
            const std::int32_t w = W / 3;
            const std::int32_t h = H / 3;
            if (m_type == LAYOUT_BIG_AND_5 && pane == 0) {
                r.width = 2 * w;
                r.height = 2 * h;
            } else {
                // The last column and row absorb what the division by 3 leaves over. At W = 640, w
                // is 213, so column 2 starts at 426 and is 214 wide, ending exactly at 640.
                r.width = w + (c == 2 ? W - 3 * w : 0);
                r.height = h + (row == 2 ? H - 3 * h : 0);
            }
            r.x = w * c;
            r.y = h * row;
            break;
        }
        case LAYOUT_BIG_AND_12:
            CellPosition(PaneCount(m_type), pane, &c, &row);
            setVirtual(pane == 0);
            r.width = pane == 0 ? W >> 1 : W >> 2;
            r.height = pane == 0 ? H >> 1 : H >> 2;
            // Multiplying by the pane's own width works for both sizes because the big pane sits
            // in cell (0, 0).
            r.x = r.width * c;
            r.y = r.height * row;
            break;
        case LAYOUT_BIG_AND_3:
            CellPosition(-4, pane, &c, &row);
            setVirtual(pane == 0);
            if (pane == 0) {
                r.width = static_cast<std::int32_t>(0.75 * W);
                r.height = H;
            } else {
                r.width = static_cast<std::int32_t>(0.25 * W);
                r.height = H / 3;
                // The same truncated expression as the big pane's width, so the small panes start
                // exactly where it ends.
                r.x = static_cast<std::int32_t>(0.75 * W);
                r.y = r.height * row;
            }
            break;
        default:
            break;
    }
    return r;
}

void SplitLayout::SetChannelSize(std::int32_t channel, std::int32_t width, std::int32_t height) {
    if (ValidChannel(channel)) m_channelSizes[channel] = {width, height};
}

void SplitLayout::SetSize(std::int32_t width, std::int32_t height) {
    m_width = width;
    m_height = height;
}

bool SplitLayout::IsChannelVisible(std::int32_t channel) const {
    if (!ValidChannel(channel)) return false;
    return m_panes[channel].virtualWidth != 0 && m_panes[channel].virtualHeight != 0;
}

PaneRecord SplitLayout::GetPaneRecord(std::int32_t channel) const {
    return ValidChannel(channel) ? m_panes[channel] : PaneRecord{};
}

void SplitLayout::SetFirstChannel(std::int32_t channel) {
    // An invalid channel, -1 included, keeps the old first channel, but the rectangles are
    // recomputed all the same.
    if (channel != -1 && ValidChannel(channel)) m_firstChannel = channel;
    SetLayout(LAYOUT_KEEP, false);
}

void SplitLayout::LabelPosition(std::int32_t channel, std::int32_t kind, std::int32_t* x,
                                std::int32_t* y) const {
    // Positions are relative to the pane's top left corner, not the window's. An invalid channel
    // or unknown kind leaves x and y unwritten.
    if (!ValidChannel(channel)) return;
    const std::int32_t w = m_panes[channel].width;
    const std::int32_t h = m_panes[channel].height;
    switch (kind) {
        case 1:
            *x = 35;
            *y = 2;
            break;
        case 2:
            *x = (w >> 1) - 10;
            *y = h - 45;
            break;
        case 3:
            *x = (w >> 1) - 75;
            *y = h - 30;
            break;
        case 4:
            *x = (w >> 1) - 90;
            *y = h - 15;
            break;
        case 5:
            *x = 2;
            *y = 2;
            break;
        case 6:
            *x = 18;
            *y = 2;
            break;
        case 7:
            *x = (w >> 1) - 30;
            *y = (h >> 1) - 10;
            break;
        case 8:
            *x = w - 25;
            *y = 2;
            break;
        // In a 320 x 240 pane this gives x = 160 / 20 = 8 and y = 120 * 9 / 5 = 216. The
        // multiplication comes first to keep the precision.
        case 9:
            *x = (w >> 1) / 20;
            *y = (h >> 1) * 9 / 5;
            break;
        default:
            break;
    }
}

}  // namespace canvas
