/*
 * Builds clip frames from pane pictures, texts and captions on one canvas that lives as long as
 * the object. SetPane stores a picture, and DrawText paints into that stored picture, while AddOsd
 * works out a canvas position and queues the text for Compose. Compose paints pictures first, then
 * queued texts, then captions, so that later ones lie on top. SetPane empties texts and captions,
 * so the pictures of a frame are set before AddOsd and SetCaptions are called. The reference
 * Compose returns is to the canvas itself, which later calls change.
 */
#include "pane_composer.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cstring>

namespace output {
namespace {

QString ItemText(const OsdTextItem& item) {
    // The text may fill its field without a terminating zero; strnlen stops at the field's size.
    return QString::fromUtf8(item.text,
                             static_cast<qsizetype>(strnlen(item.text, sizeof item.text)));
}

// 0x00BBGGRR.
QColor ToColour(std::int32_t colour) {
    // 0x0000FF gives pure red, 0xFF0000 pure blue.
    return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

bool ValidPane(int pane) {
    return pane >= 0 && pane < PaneComposer::kPanes;
}

}  // namespace

// The canvas has the blue-green-red byte order that AviWriter::WriteBgrFrame takes, so its rows
// can be passed on unconverted.
PaneComposer::PaneComposer() : m_canvas(kCanvasWidth, kCanvasHeight, QImage::Format_BGR888) {
    m_canvas.fill(Qt::black);
    m_font.setFamily(QStringLiteral("DejaVu Sans Mono"));
    m_font.setStyleHint(QFont::Monospace);
    m_font.setFixedPitch(true);
    m_font.setPixelSize(15);
    m_font.setStyleStrategy(QFont::NoAntialias);
    m_layout.SetSize(kCanvasWidth, kCanvasHeight);
    m_layout.SetLayout(LAYOUT_2X2, true);
}

canvas::PaneRecord PaneComposer::PaneRect(int pane) {
    if (pane < 0 || pane >= kLayoutPanes) return {};
    canvas::PaneRecord r = m_layout.GetPaneRect(pane);
    // Thirds of the canvas leave the remainder of the division unused.
    const int type = m_layout.GetLayoutType();
    // 800 / 3 is 266, so three columns cover at most 798 pixels; 600 / 3 is exactly 200. Pane 0 of
    // LAYOUT_BIG_AND_5 is the large one and keeps the size the layout gave it.
    if (type == LAYOUT_3X3 || (type == LAYOUT_BIG_AND_5 && pane != 0)) {
        r.width = std::min(r.width, kCanvasWidth / 3);
        r.height = std::min(r.height, kCanvasHeight / 3);
    }
    return r;
}

bool PaneComposer::SetPane(int pane, const std::uint8_t* bgr, int width, int height) {
    if (!ValidPane(pane) || bgr == nullptr || width <= 0 || height <= 0) return false;
    // This drops the texts of all panes, not just this one; the other panes keep their pictures.
    m_items.clear();
    m_captions = {};
    m_canvas.fill(Qt::black);
    // A QImage made over foreign memory does not own it; copy() detaches the pane from the
    // caller's buffer, which may then be reused. The row length is given because QImage otherwise
    // expects rows aligned to 4 bytes.
    m_panes[static_cast<std::size_t>(pane)] =
        QImage(bgr, width, height, static_cast<qsizetype>(width) * 3, QImage::Format_BGR888).copy();
    return true;
}

void PaneComposer::Outlined(QImage& target, int x, int y, const QString& text,
                            std::int32_t colour) const {
    QPainter painter(&target);
    painter.setFont(m_font);
    // x, y name the top-left corner of the text; the painter draws from the baseline.
    const int baseline = y + QFontMetrics(m_font).ascent();
    static constexpr int kAround[8][2] = {{-1, 0},  {1, 0}, {0, -1}, {0, 1},
                                          {-1, -1}, {1, 1}, {1, -1}, {-1, 1}};
    painter.setPen(QColor(1, 0, 0));  // near black
    // Eight copies shifted by one pixel form the outline; the coloured text comes last to cover
    // their middle.
    for (const auto& d : kAround) painter.drawText(x + d[0], baseline + d[1], text);
    painter.setPen(ToColour(colour));
    painter.drawText(x, baseline, text);
}

// The text becomes part of the stored picture: it is stretched with it in Compose and stays until
// SetPane replaces the picture.
bool PaneComposer::DrawText(int pane, const OsdTextItem& item) {
    if (!ValidPane(pane) || m_panes[static_cast<std::size_t>(pane)].isNull()) return false;
    Outlined(m_panes[static_cast<std::size_t>(pane)], item.x, item.y, ItemText(item), item.colour);
    return true;
}

// The position is fixed with the layout in force now; a later SetLayout does not move texts
// already queued.
bool PaneComposer::AddOsd(int pane, const OsdTextItem& item) {
    if (!ValidPane(pane)) return false;
    const canvas::PaneRecord r = PaneRect(pane);
    const int left = r.x, top = r.y, right = r.x + r.width, bottom = r.y + r.height;
    int x = 0, y = 0;
    switch (item.anchor) {
        case 1:
            x = left + item.x;
            y = top + item.y;
            break;
        case 2:
            x = left + item.x;
            y = bottom + item.y;
            break;
        // The offset is added to the edge and the text's width is not taken off, so a negative x
        // is needed to stay inside: a right edge of 400 and x = -120 start the text at 280.
        case 3:
            x = right + item.x;
            y = top + item.y;
            break;
        case 4:
            x = right + item.x;
            y = bottom + item.y;
            break;
        case 5: {
            const QFontMetrics metrics(m_font);
            // For a pane from 0 to 400, x = 0 and a text 100 wide this gives 200 - 50 = 150.
            x = (right - left) / 2 + item.x + left - metrics.horizontalAdvance(ItemText(item)) / 2;
            y = (bottom - top) / 2 + item.y + top - metrics.height() / 2;
            break;
        }
        case 6:
            if (item.referenceWidth == 0 || item.referenceHeight == 0) return false;
            // Scales the offset from the reference size to the pane: with a pane 400 wide and a
            // reference of 800, x = 100 lands 50 pixels right of the pane's left edge.
            x = static_cast<int>(static_cast<double>(r.width) / item.referenceWidth * item.x +
                                 left);
            y = static_cast<int>(static_cast<double>(r.height) / item.referenceHeight * item.y +
                                 top);
            break;
        default:
            return false;
    }
    OsdTextItem placed = item;
    placed.anchor = 1;
    placed.x = x;
    placed.y = y;
    m_items.push_back(placed);
    return true;
}

void PaneComposer::SetLayout(int type) {
    m_layout.SetLayout(type, true);
}

void PaneComposer::SetCaptions(const char* first, const char* second) {
    const char* texts[2] = {first, second};
    for (std::size_t i = 0; i < 2; ++i)
        m_captions[i] = texts[i] != nullptr
                            ? std::string(texts[i], strnlen(texts[i], kMaxCaptionBytes))
                            : std::string();
}

const QImage& PaneComposer::Compose() {
    {
        // The block ends this painter before Outlined opens its own, since an image can have only
        // one active painter.
        QPainter painter(&m_canvas);
        for (int pane = 0; pane < 2; ++pane) {
            const QImage& picture = m_panes[static_cast<std::size_t>(pane)];
            const canvas::PaneRecord r = PaneRect(pane);
            if (picture.isNull() || r.width <= 0 || r.height <= 0) continue;
            painter.drawImage(QRect(r.x, r.y, r.width, r.height), picture);
        }
    }
    for (const OsdTextItem& item : m_items)
        Outlined(m_canvas, item.x, item.y, ItemText(item), item.colour);
    const QFontMetrics metrics(m_font);
    for (int i = 0; i < 2; ++i) {
        const QString text = QString::fromUtf8(m_captions[static_cast<std::size_t>(i)]);
        if (text.isEmpty()) continue;
        const int width = metrics.horizontalAdvance(text);
        const int height = metrics.height();
        // Top of the caption line: with a font height of 18 the first starts at y = 550 and the
        // second at 573.
        Outlined(m_canvas, kCanvasWidth / 2 - width / 2, (height + 5) * i + kCanvasHeight - 50,
                 text, 0xFFFFFF);
    }
    return m_canvas;
}

}  // namespace output
