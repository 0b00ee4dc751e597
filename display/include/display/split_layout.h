#pragma once
// Places up to sixteen channels into the panes of a rectangular area for one
// of seven split-screen layouts. Every pane has a pixel rectangle inside the
// area and a rectangle in a virtual grid of 320 x 240 cells (160 x 120 for
// the small panes of the mixed layouts).

#include <array>
#include <cstdint>

#include "hub/interface_values.h"

namespace canvas {

constexpr int kChannels = 16;

struct PaneRecord {
    std::int32_t virtualX, virtualY, virtualWidth, virtualHeight;
    std::int32_t x, y, width, height;  // pixels within the area
};

class SplitLayout {
public:
    SplitLayout();
    virtual ~SplitLayout() = default;

    // type 1-7; 0 or -1 keep the current type. reset forgets the selected pane.
    virtual void SetLayout(std::int32_t type, bool reset);
    // The pane of a channel; a channel without a pane gets an all-zero record.
    PaneRecord GetPaneRect(std::int32_t channel);
    std::int32_t GetLayoutType() const { return m_type; }
    // The pane index of a channel in the current layout, or -1.
    std::int32_t PaneOfChannel(std::int32_t channel);
    static void CellPosition(std::int32_t kind, std::int32_t pane, std::int32_t* column,
                             std::int32_t* row);
    void SetChannelSize(std::int32_t channel, std::int32_t width, std::int32_t height);
    void SetBigPaneChannel(std::int32_t channel) { m_bigPaneChannel = channel; }
    virtual std::int32_t GetBigPaneChannel() { return m_bigPaneChannel; }
    void SetSize(std::int32_t width, std::int32_t height);
    std::int32_t Width() const { return m_width; }
    std::int32_t Height() const { return m_height; }
    bool IsChannelVisible(std::int32_t channel) const;
    PaneRecord GetPaneRecord(std::int32_t channel) const;
    std::int32_t GetFirstChannel() const { return m_firstChannel; }
    void SetFirstChannel(std::int32_t channel);
    // A label position inside the channel's pane for kinds 1-9; other kinds
    // write nothing.
    void LabelPosition(std::int32_t channel, std::int32_t kind, std::int32_t* x,
                       std::int32_t* y) const;

    static std::int32_t PaneCount(std::int32_t type);

protected:
    std::int32_t m_type = LAYOUT_3X3;
    std::int32_t m_firstChannel = 0;
    std::int32_t m_lastPane = -1;
    std::int32_t m_selectedPane = -1;
    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
    struct Size {
        std::int32_t width, height;
    };
    std::array<Size, kChannels> m_channelSizes{};
    std::int32_t m_bigPaneChannel = kChannels;
    std::array<PaneRecord, kChannels> m_panes{};
    std::array<PaneRecord, kChannels> m_previousPanes{};
};

}  // namespace canvas
