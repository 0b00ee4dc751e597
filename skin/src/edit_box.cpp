/*
 * Keeps the text in m_value and the caret as an index into it. Edits end in StoreText, which
 * refreshes the UTF-8 copy in m_text that kGetText hands out. Key handles the editing keys and
 * Char the printable text; both act only for the box's own window. In style 2 Paint rebuilds
 * m_layout before it draws, and CaretPoint then reads that same layout. TakeFocus switches the
 * focus and asks the window for its caret clock, while Tick blinks the caret in a cycle of ten
 * calls.
 */
#include "edit_box.h"

#include <QFontMetrics>
#include <QPainter>

#include "codes.h"
#include "skin/control_ids.h"
#include "tab_order.h"
#include "toolkit.h"
#include "window.h"

namespace skin {

namespace {
// The UTF-16 length of the character that starts at index i.
int CharLength(const QString& text, int i) {
    // An unpaired surrogate counts as one unit, so loops that step by this length go forward each
    // time and never pass the end.
    return i + 1 < text.size() && text[i].isHighSurrogate() && text[i + 1].isLowSurrogate() ? 2 : 1;
}
int CharCount(const QString& text) {
    int count = 0;
    for (int i = 0; i < text.size(); i += CharLength(text, i)) ++count;
    return count;
}
// The first maxChars characters.
QString LeftChars(const QString& text, int maxChars) {
    int i = 0;
    for (int n = 0; n < maxChars && i < text.size(); ++n) i += CharLength(text, i);
    return text.left(i);
}
}  // namespace

// Breaks between characters, not words, then maps each caret position to a line and offset. With
// characters 10 wide and wrapWidth 35, "abcd" gives the lines "abc" and "d" and the carets (0,0),
// (0,1), (0,2), (1,0), (1,1).
void TextLayout::Rebuild(const QString& text, std::int32_t wrapWidth,
                         const std::function<std::int32_t(const QString&)>& width) {
    characters.clear();
    lines.clear();
    carets.clear();
    for (int i = 0; i < text.size();) {
        const int n = CharLength(text, i);
        characters.push_back(text.mid(i, n));
        i += n;
    }
    QString line;
    std::vector<std::vector<QString>> lineChars(1);
    for (const QString& c : characters) {
        // An empty line is never broken, so a character wider than wrapWidth still gets a line of
        // its own.
        if (width(line) + width(c) > wrapWidth && !line.isEmpty()) {
            lines.push_back(line);
            line.clear();
            lineChars.emplace_back();
        }
        line += c;
        lineChars.back().push_back(c);
    }
    // Pushed even when empty, so there is at least one line and lines stays as long as lineChars.
    lines.push_back(line);
    carets.push_back(CaretPos{0, 0});
    for (std::size_t l = 0; l < lineChars.size(); ++l) {
        std::int32_t offset = 0;
        for (std::size_t k = 0; k < lineChars[l].size(); ++k) {
            offset += static_cast<std::int32_t>(lineChars[l][k].size());
            const bool last = k + 1 == lineChars[l].size();
            // When a line has no room for one more digit, the caret after its last character goes
            // to the start of the next line. On the last line that names a line that does not
            // exist yet, which CaretPoint has to allow for.
            if (last && width(lines[l]) + width(QStringLiteral("1")) > wrapWidth) {
                carets.push_back(CaretPos{static_cast<std::int32_t>(l) + 1, 0});
            } else {
                carets.push_back(CaretPos{static_cast<std::int32_t>(l), offset});
            }
        }
    }
}

void SkinEditBox::ApplyDescription(const ControlRecord& record, const std::string& skinFolder) {
    AddRecordImages(record, skinFolder, false);
    m_style = record.style;
    ApplyRecord(record);
    RegisterToolTip();
    m_caretColour = record.cursorColour;
    m_startPos = record.startPos;
    // The record's name is the initial text, so the caret starts at its end.
    SetText(record.name);
}

std::int32_t SkinEditBox::TextWidth(const QString& text) const {
    return QFontMetrics(SkinQFont(m_textStyle.fonts[0])).horizontalAdvance(text);
}

std::int32_t SkinEditBox::LineHeight(const char* sample) const {
    return QFontMetrics(SkinQFont(m_textStyle.fonts[0]))
        .boundingRect(QString::fromLatin1(sample))
        .height();
}

void SkinEditBox::Relayout() {
    // The wrap width leaves out the left inset, because lines are drawn from m_rect.x +
    // m_startPos.
    m_layout.Rebuild(m_value, m_rect.width - m_startPos,
                     [this](const QString& text) { return TextWidth(text); });
}

// Has to follow every change of m_value. A pointer obtained through kGetText points into m_text
// and may be stale after the next call.
void SkinEditBox::StoreText() {
    m_text = m_value.toStdString();
}

void SkinEditBox::SetText(const std::string& text) {
    // The limit counts characters, not UTF-16 units, so m_value.size() can be as high as 8190.
    m_value = LeftChars(QString::fromUtf8(text.c_str()), kEditMaxChars);
    m_caret = static_cast<std::int32_t>(m_value.size());
    StoreText();
    Repaint();
}

QPoint SkinEditBox::CaretPoint() const {
    const std::int32_t lineHeight = LineHeight("Lj");
    if (MultiLine()) {
        // The caret's place in the layout: count characters up to the caret.
        int index = 0;
        // The carets are indexed by character while m_caret counts UTF-16 units, so a surrogate
        // pair must add one here, not two.
        for (int i = 0; i < m_caret && i < m_value.size(); i += CharLength(m_value, i)) ++index;
        // The layout has no carets before the first Rebuild, and may have too few when the text
        // has grown since; the box's corner stands in then.
        if (index >= static_cast<int>(m_layout.carets.size())) return QPoint(m_rect.x, m_rect.y);
        const TextLayout::CaretPos pos = m_layout.carets[static_cast<std::size_t>(index)];
        // The caret may sit one line below the last one; an empty string gives it the left edge of
        // that line.
        const QString line = pos.line < static_cast<std::int32_t>(m_layout.lines.size())
                                 ? m_layout.lines[static_cast<std::size_t>(pos.line)]
                                 : QString();
        // Must use the same sample text as the line height in Paint, or the caret drifts away from
        // the lines further down.
        const std::int32_t lineStep = LineHeight("lcj");
        return QPoint(m_rect.x + m_startPos + TextWidth(line.left(pos.offset)),
                      m_rect.y + pos.line * lineStep);
    }
    // Centres the caret vertically: in a box 30 high with a line height of 16 it starts 7 pixels
    // below the top.
    return QPoint(m_rect.x + m_startPos + TextWidth(m_value.left(m_caret)),
                  m_rect.y + (m_rect.height - lineHeight) / 2);
}

void SkinEditBox::Paint(QPainter& painter) {
    const ImageRecord* second =
        CurrentToolkit().images != nullptr ? CurrentToolkit().images->Image(m_id, 1) : nullptr;
    // The focused picture needs both a second Status entry in the record and a second loaded
    // image; otherwise picture 0 is drawn.
    DrawImage(painter, m_focus && m_record.status >= 2 && second != nullptr ? 1 : 0);
    // Entry 3 is the Disable colour of TextStyle, used while m_shown is false.
    const Rgb colour = m_shown ? m_textStyle.colours[0] : m_textStyle.colours[3];
    const QFont font = SkinQFont(m_textStyle.fonts[0]);
    painter.save();
    painter.setFont(font);
    painter.setPen(QColor(colour.r, colour.g, colour.b));
    const QFontMetrics metrics(font);
    if (MultiLine()) {
        // Text, font or size may have changed since the last paint, and CaretPoint below relies on
        // the result.
        Relayout();
        const std::int32_t lineHeight = LineHeight("lcj");
        for (std::size_t i = 0; i < m_layout.lines.size(); ++i) {
            const int top = m_rect.y + static_cast<int>(i) * lineHeight;
            painter.setClipRect(m_rect.x, top, m_rect.width, lineHeight);
            painter.drawText(m_rect.x + m_startPos, top + metrics.ascent(), m_layout.lines[i]);
        }
    } else {
        painter.setClipRect(m_rect.x, m_rect.y, m_rect.width, m_rect.height);
        const int y = m_rect.y + (m_rect.height - metrics.height()) / 2;
        painter.drawText(m_rect.x + m_startPos, y + metrics.ascent(), m_value);
    }
    // Also drops the clip set for the text, so the caret is drawn without it.
    painter.restore();
    if (m_focus && m_caretOn) {
        const QPoint caret = CaretPoint();
        painter.save();
        painter.setPen(QColor(m_caretColour.r, m_caretColour.g, m_caretColour.b));
        painter.drawLine(caret.x(), caret.y(), caret.x(), caret.y() + LineHeight("Lj"));
        painter.restore();
    }
}

void SkinEditBox::RepaintCaret() {
    // Shown at once after a move, so the user sees where it went.
    m_caretOn = true;
    // Starting at 1 passes over the "on" step; the fifth tick from here finds the counter at 5 and
    // hides the caret.
    m_blink = 1;
    Repaint();
}

// Shows the caret at counts 0, 10, 20 and hides it at 5, 15, 25, repainting only on those ticks.
void SkinEditBox::Tick(QWidget* window) {
    if (window != m_parentWindow || !m_focus) return;
    if (m_blink % 10 == 0) {
        m_caretOn = true;
        Repaint();
    } else if (m_blink % 10 == 5) {
        m_caretOn = false;
        Repaint();
    }
    ++m_blink;
}

void SkinEditBox::DeleteForward() {
    if (m_caret >= m_value.size()) return;
    m_value.remove(m_caret, CharLength(m_value, m_caret));
    StoreText();
}

void SkinEditBox::DeleteBackward() {
    if (m_caret <= 0) return;
    int start = m_caret - 1;
    // Steps back over a whole pair. With "a" and a pair before caret 3, start goes from 2 to 1,
    // two units are removed and the caret ends at 1.
    if (start > 0 && m_value[start].isLowSurrogate() && m_value[start - 1].isHighSurrogate())
        --start;
    m_value.remove(start, m_caret - start);
    m_caret = start;
    StoreText();
}

bool SkinEditBox::Key(QWidget* window, std::int32_t virtualKey) {
    if (window != m_parentWindow) return false;
    if (!m_focus) {
        // Style 1 takes Backspace without the focus and deletes the last character, wherever the
        // caret was. Other keys return false, which tells the caller they were not used.
        if (m_style != 1 || virtualKey != kKeyBackspace) return false;
        m_caret = static_cast<std::int32_t>(m_value.size());
        DeleteBackward();
        Repaint();
        return true;
    }
    switch (virtualKey) {
        case kKeyHome:
            m_caret = 0;
            RepaintCaret();
            return true;
        case kKeyEnd:
            m_caret = static_cast<std::int32_t>(m_value.size());
            RepaintCaret();
            return true;
        case kKeyLeft:
            if (m_caret > 0) {
                --m_caret;
                // The single step left may have landed between the halves of a pair, where the
                // caret must never stay.
                if (m_caret > 0 && m_value[m_caret].isLowSurrogate() &&
                    m_value[m_caret - 1].isHighSurrogate())
                    --m_caret;
            }
            RepaintCaret();
            return true;
        case kKeyRight:
            if (m_caret < m_value.size()) m_caret += CharLength(m_value, m_caret);
            RepaintCaret();
            return true;
        case kKeyDelete:
            DeleteForward();
            Repaint();
            return true;
        case kKeyBackspace:
            DeleteBackward();
            Repaint();
            return true;
        default:
            return false;
    }
}

void SkinEditBox::Char(QWidget* window, const QString& text) {
    if (window != m_parentWindow || !(m_focus || m_style == 1)) return;
    // Control characters (Backspace, Enter, Tab, Esc, Ctrl+letter) are keys, not text.
    QString typed;
    for (QChar c : text) {
        if (c.unicode() >= 0x20 && c.unicode() != 0x7f) typed += c;
    }
    if (typed.isEmpty()) return;
    // Room is counted in characters: with 4094 in the box and three typed, only the first is
    // inserted.
    const int room = kEditMaxChars - CharCount(m_value);
    if (room <= 0) return;
    typed = LeftChars(typed, room);
    if (m_caret > m_value.size()) m_caret = static_cast<std::int32_t>(m_value.size());
    m_value.insert(m_caret, typed);
    // The caret moves by UTF-16 units, unlike the room above.
    m_caret += static_cast<std::int32_t>(typed.size());
    StoreText();
    Repaint();
}

void SkinEditBox::TakeFocus(bool focus, bool withEvent) {
    m_focus = focus;
    // Tick ignores a box without the focus, so a lit caret has to be put out here.
    if (!focus) m_caretOn = false;
    if (focus) {
        // With the counter at 0 the next tick shows the caret.
        m_blink = 0;
        if (auto* window = dynamic_cast<SkinWindowWidget*>(GetParentWindow()))
            window->StartCaretClock();
    }
    Repaint();
    // The event is raised only when focus is gained, and not for ids from kGeneratedIdFirst
    // upwards.
    if (focus && withEvent && m_id < kGeneratedIdFirst) RaiseEvent(kEventEditFocus, 0);
}

void SkinEditBox::LButtonDownInside(std::int32_t, std::int32_t) {
    ShowToolTip(0, 0, false);
    TakeFocus(true, true);
}

// Releasing the button outside the box takes the focus away, without an event.
void SkinEditBox::LButtonUpOutside(std::int32_t, std::int32_t) {
    if (m_focus) TakeFocus(false, false);
}

MsgArg SkinEditBox::OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) {
    switch (code) {
        case kSetText:
            // The text travels as a pointer inside the message argument; 0 means empty text.
            SetText(p1 == 0 ? std::string() : std::string(reinterpret_cast<const char*>(p1)));
            return 0;
        case kKeyboardHover:
            TakeFocus(p1 != 0, false);
            return 0;
        case kFocus:
            TakeFocus(p1 != 0, true);
            return 0;
        case kGetText:
            return reinterpret_cast<MsgArg>(m_text.c_str());
        case kKey:
            return Key(reinterpret_cast<QWidget*>(p1), static_cast<std::int32_t>(p2)) ? 1 : 0;
        default:
            return SkinControl::OnMessage(code, p1, p2);
    }
}

}  // namespace skin
