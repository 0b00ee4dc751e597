#pragma once
// The toolkit's own text entry: text drawn over the box's skin image with the
// skin's font, a blinking caret in the skin's caret colour, and editing keys,
// without a system edit control. Style 2 wraps the text over several lines.
//
// Text is kept as Unicode and measured in characters: the caret steps over a
// whole character, Backspace and Delete remove one, and the box holds at most
// kEditMaxChars characters.

#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "control.h"

namespace skin {

constexpr int kEditMaxChars = 4095;

// Wraps a text to a width. Characters are whole code points.
struct TextLayout {
    struct CaretPos {
        std::int32_t line;
        std::int32_t offset;  // in UTF-16 units within the line
    };
    std::vector<QString> characters;
    std::vector<QString> lines;
    std::vector<CaretPos> carets;  // one per caret position (characters + 1)

    // width: text extent in the font used.
    void Rebuild(const QString& text, std::int32_t wrapWidth,
                 const std::function<std::int32_t(const QString&)>& width);
};

class SkinEditBox : public SkinControl {
public:
    SkinEditBox() : SkinControl(Kind::EditBox) {}
    void ApplyDescription(const ControlRecord& record, const std::string& skinFolder) override;
    void Paint(QPainter& painter) override;
    void SetText(const std::string& text) override;
    void LButtonDownInside(std::int32_t x, std::int32_t y) override;
    void LButtonUpOutside(std::int32_t x, std::int32_t y) override;
    void Tick(QWidget* window) override;
    bool Key(QWidget* window, std::int32_t virtualKey) override;
    void Char(QWidget* window, const QString& text) override;
    MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) override;

    // Focus with the event of a box from the description (kFocus), or without (kKeyboardHover).
    void TakeFocus(bool focus, bool withEvent);
    const QString& Value() const { return m_value; }
    // The caret's top pixel in the window.
    QPoint CaretPoint() const;

private:
    bool MultiLine() const { return m_style == 2; }
    std::int32_t TextWidth(const QString& text) const;
    std::int32_t LineHeight(const char* sample) const;
    void Relayout();
    void StoreText();
    void DeleteForward();
    void DeleteBackward();
    void RepaintCaret();

    QString m_value;
    std::int32_t m_caret = 0;  // UTF-16 index, never inside a surrogate pair
    std::int32_t m_blink = 0;
    bool m_caretOn = false;
    Rgb m_caretColour;
    TextLayout m_layout;
};

}  // namespace skin
