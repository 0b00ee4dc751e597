#pragma once
// One 800 x 600 picture composed of camera pictures placed by a split-screen
// layout, with on-screen texts and two centred captions: the frames of a
// clip of several panes.

#include <QFont>
#include <QImage>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "display/split_layout.h"
#include "hub/display_records.h"

namespace output {

class PaneComposer {
public:
    static constexpr int kCanvasWidth = 800;
    static constexpr int kCanvasHeight = 600;
    static constexpr int kPanes = 16;
    // Panes the layout places; the others have no rectangle.
    static constexpr int kLayoutPanes = 4;
    static constexpr std::size_t kMaxCaptionBytes = 99;

    PaneComposer();

    // Replaces the picture of a pane with a copy of a blue-green-red picture
    // (rows of width x 3 bytes); empties the texts, the captions and the
    // canvas. False for a pane outside 0-15 or an empty picture.
    bool SetPane(int pane, const std::uint8_t* bgr, int width, int height);
    // Draws the item's text outlined at its x, y into the pane's picture.
    bool DrawText(int pane, const OsdTextItem& item);
    // Places the item by its anchor (1-6) inside the pane's rectangle on the
    // canvas and keeps it for the next composition. False for a pane outside
    // 0-15, another anchor, or a scaled item without a reference size.
    bool AddOsd(int pane, const OsdTextItem& item);
    // Layout type 1-7; 0 or -1 keep the current one.
    void SetLayout(int type);
    // Captions longer than 99 bytes are cut.
    void SetCaptions(const char* first, const char* second);

    // Panes 0 and 1 stretched into their rectangles, the texts, the captions.
    const QImage& Compose();

    const std::vector<OsdTextItem>& Items() const { return m_items; }
    const std::string& Caption(int i) const { return m_captions[static_cast<std::size_t>(i)]; }

private:
    canvas::PaneRecord PaneRect(int pane);
    void Outlined(QImage& target, int x, int y, const QString& text, std::int32_t colour) const;

    QImage m_canvas;
    std::array<QImage, kPanes> m_panes;
    canvas::SplitLayout m_layout;
    QFont m_font;
    std::array<std::string, 2> m_captions;
    std::vector<OsdTextItem> m_items;  // anchor 1, canvas positions, in the order added
};

}  // namespace output
