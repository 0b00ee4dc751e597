#pragma once
// The base of every skinned element. A control is not a widget: its window
// paints it and offers it mouse and key input (see window_manager.h), and it
// answers whether a point lies on it.

#include <QFont>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "codes.h"
#include "description.h"
#include "foundation/registry.h"
#include "image_service.h"
#include "skin/records.h"
#include "tab_order.h"

class QPainter;

namespace skin {

// Event types a control raises (the router turns them into host calls).
enum EventType : std::int32_t {
    kEventClick = 1,
    kEventValueChanged = 2,
    kEventTrackBegin = 3,
    kEventTrackEnd = 4,
    kEventHover = 5,
    kEventComboSelect = 6,
    kEventListSelect = 7,
    kEventEditFocus = 8,
    kEventWindowPos = 9,
};

struct SkinEvent {
    QWidget* window;
    std::int32_t controlId;
    std::int32_t type;
    std::int32_t value;
};

class SkinControl : public RegisteredObject {
public:
    explicit SkinControl(Kind kind) : m_kind(kind) {}
    ~SkinControl() override;

    Kind GetKind() const { return m_kind; }

    // Takes text, style and id and registers the control under its id.
    virtual bool Create(std::int32_t id, const std::string& text, std::int32_t style);
    virtual void SetText(const std::string& text) { m_text = text; }
    const std::string& GetText() const { return m_text; }
    void SetStyle(std::int32_t style) { m_style = style; }
    std::int32_t GetStyle() const { return m_style; }

    virtual void Paint(QPainter& painter) = 0;
    // Asks the window to repaint the control's rectangle.
    void Repaint();

    void SetRect(const SkinRect& rect) { m_rect = rect; }
    const SkinRect& GetRect() const { return m_rect; }
    void SetParentWindow(QWidget* window) { m_parentWindow = window; }
    QWidget* GetParentWindow() const { return m_parentWindow; }

    // Kind-specific set-up from the description record; the window offset
    // (bar windows) has been set before.
    virtual void ApplyDescription(const ControlRecord& record, const std::string& skinFolder);

    // Registers one image under key (0: the control id) and index.
    bool AddImage(std::int32_t index, ImageRecord record, std::int32_t key = 0);
    // Rectangle from X, Y, W, H; keeps the record; a control with a
    // TabOrder joins its window's tab ring.
    void ApplyRecord(const ControlRecord& record);
    const TabEntry& GetTabEntry() const { return m_tabEntry; }
    // Tells the tool tip about the control (when its tool tips are on).
    void RegisterToolTip();
    void ShowToolTip(std::int32_t x, std::int32_t y, bool show);
    const ControlRecord& GetRecord() const { return m_record; }

    // Offers a mouse code; true when the point lies on the control.
    bool HandleMouse(QWidget* window, std::int32_t code, std::int32_t x, std::int32_t y);
    virtual void MouseMoveInside(std::int32_t, std::int32_t) {}
    virtual void LButtonDownInside(std::int32_t, std::int32_t) {}
    virtual void LButtonUpInside(std::int32_t, std::int32_t) {}
    virtual void MouseMoveOutside(std::int32_t, std::int32_t) {}
    virtual void LButtonUpOutside(std::int32_t, std::int32_t) {}
    virtual void LButtonDownOutside(std::int32_t, std::int32_t) {}
    virtual void DoubleClick(std::int32_t, std::int32_t) {}
    // Both edges included; null means the control's rectangle.
    bool HitTest(std::int32_t x, std::int32_t y, const SkinRect* rect = nullptr) const;
    virtual void SetShown(bool shown) { m_shown = shown; }
    bool IsShown() const { return m_shown; }

    void SetOwnerTag(std::int32_t tag) { m_ownerTag = tag; }
    std::int32_t GetOwnerTag() const { return m_ownerTag; }
    void SetParentId(std::int32_t id) { m_parentId = id; }
    std::int32_t GetParentId() const { return m_parentId; }
    void SetToolTipsEnabled(bool on) { m_toolTips = on; }

    // True when image 0 is drawn with a key colour and the pixel under (x, y) has it.
    bool IsTransparentAt(std::int32_t x, std::int32_t y) const;

    void SetTextStyle(const TextStyle& style) { m_textStyle = style; }
    const TextStyle& GetTextStyle() const { return m_textStyle; }
    void SetFocus(bool focus) { m_focus = focus; }
    bool HasFocus() const { return m_focus; }
    virtual void Tick(QWidget*) {}
    // A key press (virtual key) in the window; true when taken.
    virtual bool Key(QWidget*, std::int32_t) { return false; }
    // Text typed in the window.
    virtual void Char(QWidget*, const QString&) {}

    void SetStartPos(std::int32_t pos) { m_startPos = pos; }
    void SetAlign(std::int32_t align) { m_align = align; }
    // Where text of the given size starts inside the control.
    void TextOrigin(std::int32_t* x, std::int32_t* y, std::int32_t textWidth,
                    std::int32_t textHeight) const;

    void SetOffset(std::int32_t x, std::int32_t y) {
        m_offsetX = x;
        m_offsetY = y;
    }

    // Codes every kind understands: 102 repaint, 116 shown, 128 text,
    // 136 rectangle, 161 window.
    MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) override;

protected:
    // Registers the Status images of the record (Src corners, W x H) at the control's place.
    void AddRecordImages(const ControlRecord& record, const std::string& skinFolder, bool withMask);
    // Registers image i for each corner: width x height at (x, y) of the picture file, under key.
    void AddImages(const std::vector<SrcPoint>& corners, const std::string& path, std::int32_t x,
                   std::int32_t y, std::int32_t width, std::int32_t height, bool mask,
                   Rgb maskColour, std::int32_t key);
    // Cursor back to the arrow, then the event to the router, or to the
    // owning control when this is a part of one.
    void RaiseEvent(std::int32_t type, std::int32_t value);
    void DrawImage(QPainter& painter, std::int32_t index, std::int32_t key = 0);

    Kind m_kind;
    std::string m_text;
    std::int32_t m_style = 0;
    std::int32_t m_id = 0;
    SkinRect m_rect{0, 0, 0, 0};
    QPointer<QWidget> m_parentWindow;
    bool m_shown = true;
    std::int32_t m_parentId = 0;
    std::int32_t m_ownerTag = 0;
    bool m_toolTips = true;
    bool m_focus = false;
    ControlRecord m_record;
    TextStyle m_textStyle;
    std::int32_t m_startPos = 0;
    std::int32_t m_align = 0;
    std::int32_t m_offsetX = 0;
    std::int32_t m_offsetY = 0;
    bool m_registered = false;
    TabEntry m_tabEntry;
};

// Draws text in the way of the toolkit's text painter: a font from a face
// and pixel height, a colour, and optionally an outline drawn at the eight
// one-pixel neighbours first.
void DrawSkinText(QPainter& painter, std::int32_t x, std::int32_t y, const std::string& text,
                  const FontStyle& font, Rgb colour, const Rgb* outline = nullptr);
// Draws the text one pixel row at a time, clipped to that row, stepping
// through the colour table by (table length / text height) per row.
void DrawGradientText(QPainter& painter, std::int32_t x, std::int32_t y, const std::string& text,
                      const FontStyle& font, const std::vector<Rgb>& table);
QFont SkinQFont(const FontStyle& font);
// Width and height of the text in that font.
void MeasureSkinText(const std::string& text, const FontStyle& font, std::int32_t* width,
                     std::int32_t* height);

}  // namespace skin
