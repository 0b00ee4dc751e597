/*
 * Holds what skinned elements share: an id in the message registry, a rectangle, images kept by
 * the image service, mouse routing, events and text drawing. A control needs its id and window
 * before it is given a description record, because images are keyed by m_id and the tab entry and
 * tool tip copy m_parentWindow. Mouse codes enter through HandleMouse, which tests the point and
 * calls one of the virtual Inside or Outside hooks; derived hooks answer through RaiseEvent, which
 * goes to the router or to an owning control. The free functions at the end draw and measure text
 * without a control.
 */
#include "control.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include "codes.h"
#include "event_router.h"
#include "skin/control_ids.h"
#include "tool_tip.h"
#include "toolkit.h"

namespace skin {

SkinControl::~SkinControl() {
    // Also runs for a control with id 0, which Create never registered.
    Unregister();
}

bool SkinControl::Create(std::int32_t id, const std::string& text, std::int32_t style) {
    m_text = text;
    m_style = style;
    // m_id is the default image key and the sender id in events, so Create must come before any
    // call that registers images.
    m_id = id;
    SetId(id);
    // Id 0 (an unknown name) cannot be addressed; such a control is only drawn.
    if (id != 0) Register();
    return true;
}

// The extra pixel in each direction matches HitTest, which counts the right and bottom edges as
// part of the control.
void SkinControl::Repaint() {
    if (m_parentWindow)
        m_parentWindow->update(m_rect.x, m_rect.y, m_rect.width + 1, m_rect.height + 1);
}

// Default set-up for a kind without its own; the key colour stays off even when the record sets a
// mask.
void SkinControl::ApplyDescription(const ControlRecord& record, const std::string& skinFolder) {
    ControlRecord shifted = record;
    AddRecordImages(shifted, skinFolder, false);
    ApplyRecord(shifted);
}

bool SkinControl::AddImage(std::int32_t index, ImageRecord record, std::int32_t key) {
    SkinImageService* images = CurrentToolkit().images;
    if (images == nullptr) return false;
    // Only the WIN_ block below WIN_MAIN may cut its window to a region.
    if (m_id < kWindowIdFirst + 1 || m_id > kWindowIdLast) record.makeRegion = false;
    return images->RegisterImage(key == 0 ? m_id : key, index, &record);
}

// Reads m_id and m_parentWindow, so both must be set before. A TabOrder of 0 or less leaves
// m_tabEntry untouched and sends nothing.
void SkinControl::ApplyRecord(const ControlRecord& record) {
    m_rect = SkinRect{record.x, record.y, record.w, record.h};
    if (record.tabOrder > 0) {
        m_tabEntry.controlId = m_id;
        m_tabEntry.tabOrder = record.tabOrder;
        m_tabEntry.groupId = record.groupId;
        m_tabEntry.groupIndex = record.groupIndex;
        m_tabEntry.singleSelection = record.singleSelection;
        m_tabEntry.window = m_parentWindow;
        SendToObject(kTabOrderManagerId, kRegisterTabStop, reinterpret_cast<MsgArg>(&m_tabEntry),
                     0);
    }
    m_record = record;
}

// Uses m_rect and m_record, so it belongs after ApplyRecord. The entry lives on the stack for this
// call, so the receiver must copy what it wants to keep.
void SkinControl::RegisterToolTip() {
    if (!m_toolTips) return;
    ToolTipEntry entry;
    entry.text = m_record.description;
    entry.rect = m_rect;
    entry.window = m_parentWindow;
    entry.tipId = m_record.tipId;
    SendToObject(kToolTipId, kTipRegister, reinterpret_cast<MsgArg>(&entry), 0);
}

void SkinControl::ShowToolTip(std::int32_t x, std::int32_t y, bool show) {
    // With tool tips off, requests to hide are dropped as well as requests to show.
    if (!m_toolTips) return;
    SkinToolTip* tip = CurrentToolkit().toolTip;
    if (tip != nullptr) tip->Request(m_parentWindow, x, y, show);
}

void SkinControl::AddRecordImages(const ControlRecord& record, const std::string& skinFolder,
                                  bool withMask) {
    AddImages(record.src, SkinFilePath(skinFolder, record.fileName), record.x, record.y, record.w,
              record.h, withMask && record.mask, record.maskColour, 0);
}

void SkinControl::AddImages(const std::vector<SrcPoint>& corners, const std::string& path,
                            std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                            bool mask, Rgb maskColour, std::int32_t key) {
    // The position in corners becomes the image index, which callers use as the visual state.
    // Images differ in their source corner alone; place, size and file are the same.
    for (std::size_t i = 0; i < corners.size(); ++i) {
        ImageRecord image;
        image.path = path;
        image.drawX = x;
        image.drawY = y;
        image.srcX = corners[i].x;
        image.srcY = corners[i].y;
        image.width = width;
        image.height = height;
        image.controlId = m_id;
        image.mask = mask;
        image.maskColour = maskColour;
        AddImage(static_cast<std::int32_t>(i), image, key);
    }
}

void SkinControl::DrawImage(QPainter& painter, std::int32_t index, std::int32_t key) {
    SkinImageService* images = CurrentToolkit().images;
    if (images != nullptr) images->Draw(painter, key == 0 ? m_id : key, index, m_rect.x, m_rect.y);
}

bool SkinControl::HitTest(std::int32_t x, std::int32_t y, const SkinRect* rect) const {
    const SkinRect& r = rect == nullptr ? m_rect : *rect;
    // The sums are 64-bit so that a large position plus size cannot overflow. With x = 10 and
    // width = 20, columns 10 to 30 hit, which is 21 columns.
    const std::int64_t right = static_cast<std::int64_t>(r.x) + r.width;
    const std::int64_t bottom = static_cast<std::int64_t>(r.y) + r.height;
    return x >= r.x && x <= right && y >= r.y && y <= bottom;
}

// Looks at image 0 whatever image is on screen, in coordinates relative to the control. Without an
// image service, an image or a mask, no point counts as transparent.
bool SkinControl::IsTransparentAt(std::int32_t x, std::int32_t y) const {
    SkinImageService* images = CurrentToolkit().images;
    if (images == nullptr) return false;
    const ImageRecord* image = images->Image(m_id, 0);
    if (image == nullptr || !image->mask) return false;
    return !images->IsOpaqueAt(m_id, x - m_rect.x, y - m_rect.y);
}

bool SkinControl::HandleMouse(QWidget* window, std::int32_t code, std::int32_t x, std::int32_t y) {
    if (window == nullptr || window != m_parentWindow) return false;
    const bool inside = HitTest(x, y);
    switch (code) {
        case kMouseMove:
            ShowToolTip(x, y, !(inside && IsTransparentAt(x, y)));
            // A move over a key-coloured pixel is treated as a move outside, so the hover look
            // ends there and false lets the caller try another control.
            if (!inside || IsTransparentAt(x, y)) {
                MouseMoveOutside(x, y);
                return false;
            }
            MouseMoveInside(x, y);
            return true;
        case kMousePress:
            if (!inside) {
                LButtonDownOutside(x, y);
                return false;
            }
            LButtonDownInside(x, y);
            return true;
        case kMouseRelease:
            if (!inside) {
                LButtonUpOutside(x, y);
                return false;
            }
            LButtonUpInside(x, y);
            return true;
        case kMouseDoubleClick:
            if (!inside) return false;
            DoubleClick(x, y);
            return true;
        default:
            return inside;
    }
}

void SkinControl::RaiseEvent(std::int32_t type, std::int32_t value) {
    Toolkit& toolkit = CurrentToolkit();
    if (toolkit.cursors != nullptr) toolkit.cursors->Select(m_parentWindow, 0);
    // Tag 0 means a free-standing control, whose event goes to the router. A part tells its owner
    // about clicks alone, passing its tag so the owner knows which part it was; its other event
    // types are dropped.
    if (m_ownerTag == 0) {
        if (toolkit.router != nullptr)
            toolkit.router->Deliver(SkinEvent{m_parentWindow, m_id, type, value});
    } else if (type == kEventClick) {
        SendToObject(m_parentId, kPartChanged, m_ownerTag, 1);
    }
}

void SkinControl::TextOrigin(std::int32_t* x, std::int32_t* y, std::int32_t textWidth,
                             std::int32_t textHeight) const {
    // Centring example: x = 100, width 80 and text width 30 give 100 + 50 / 2 = 125. Text wider
    // than the control gets a negative share and starts left of it.
    switch (m_align) {
        case 0:
            *x = m_rect.x + m_startPos;
            break;
        case 1:
            *x = m_rect.x + (m_rect.width - textWidth) / 2;
            break;
        case 2:
            *x = m_rect.x + m_rect.width - textWidth;
            break;
        default:
            *x = m_rect.x;
            break;  // other values: as left-aligned without margin
    }
    *y = m_rect.y + (m_rect.height - textHeight) / 2;
}

MsgArg SkinControl::OnMessage(std::int32_t code, MsgArg p1, MsgArg) {
    switch (code) {
        case kRepaint:
            Repaint();
            return 0;
        case kShow:
            SetShown(p1 != 0);
            Repaint();
            return 0;
        case kSetText:
            SetText(p1 == 0 ? std::string() : std::string(reinterpret_cast<const char*>(p1)));
            return 0;
        case kGetRect:
            // The address of the live member, so it is valid while the control exists and shows
            // later moves.
            return reinterpret_cast<MsgArg>(&m_rect);
        case kGetParentWindow:
            return reinterpret_cast<MsgArg>(m_parentWindow.data());
        default:
            return 0;
    }
}

QFont SkinQFont(const FontStyle& style) {
    QFont font(QString::fromStdString(style.name));
    // Qt needs a pixel size above zero, so a missing or negative size falls back to 12.
    font.setPixelSize(style.size > 0 ? style.size : 12);
    font.setWeight(QFont::Normal);
    font.setStyleHint(QFont::TypeWriter);
    return font;
}

void DrawSkinText(QPainter& painter, std::int32_t x, std::int32_t y, const std::string& text,
                  const FontStyle& font, Rgb colour, const Rgb* outline) {
    if (text.empty()) return;
    const QString qtext = QString::fromUtf8(text.c_str());
    painter.save();
    const QFont qfont = SkinQFont(font);
    painter.setFont(qfont);
    // Qt places text by its baseline, while callers pass the top edge, so the ascent is added.
    const int baseline = y + QFontMetrics(qfont).ascent();
    if (outline != nullptr) {
        painter.setPen(QColor(outline->r, outline->g, outline->b));
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                if (dx != 0 || dy != 0) painter.drawText(x + dx, baseline + dy, qtext);
            }
        }
    }
    // The fill colour goes on last, covering the inner parts of the eight outline copies.
    painter.setPen(QColor(colour.r, colour.g, colour.b));
    painter.drawText(x, baseline, qtext);
    painter.restore();
}

void DrawGradientText(QPainter& painter, std::int32_t x, std::int32_t y, const std::string& text,
                      const FontStyle& font, const std::vector<Rgb>& table) {
    if (text.empty() || table.empty()) return;
    const QString qtext = QString::fromUtf8(text.c_str());
    const QFont qfont = SkinQFont(font);
    const QFontMetrics metrics(qfont);
    const int height = metrics.height();
    // Guards the division below.
    if (height <= 0) return;
    const int width = metrics.horizontalAdvance(qtext) + 2;
    const double step = static_cast<double>(table.size()) / height;
    painter.save();
    painter.setFont(qfont);
    for (int row = 0; row < height; ++row) {
        // With 16 colours and a height of 20 the step is 0.8, so row 10 takes colour 8 and row 19
        // takes colour 15. The minimum keeps a rounded-up product inside the table.
        const std::size_t index = std::min(table.size() - 1, static_cast<std::size_t>(row * step));
        const Rgb c = table[index];
        // Replaces a clip set by the caller until restore brings it back. One spare pixel on each
        // side leaves room for glyphs that reach past their advance width.
        painter.setClipRect(x - 1, y + row, width, 1);
        painter.setPen(QColor(c.r, c.g, c.b));
        painter.drawText(x, y + metrics.ascent(), qtext);
    }
    painter.restore();
}

void MeasureSkinText(const std::string& text, const FontStyle& font, std::int32_t* width,
                     std::int32_t* height) {
    // Uses the same font as DrawSkinText, so sizes agree with what is drawn; the one-pixel outline
    // is not counted.
    QFontMetrics metrics(SkinQFont(font));
    *width = metrics.horizontalAdvance(QString::fromUtf8(text.c_str()));
    *height = metrics.height();
}

}  // namespace skin
