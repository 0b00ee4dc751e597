#pragma once
// The delayed tip of the control under the pointer. Controls register their
// rectangle, window, Description and TipID; a move over one starts the wait,
// the fifth 100 ms tick shows the tip and the thirtieth hides it again. A
// TipID's text comes from the host (SKIN_MSG_GET_STRING).

#include <QBasicTimer>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "description.h"
#include "foundation/registry.h"
#include "skin/records.h"

namespace skin {

struct ToolTipEntry {
    std::string text;  // the control's Description
    SkinRect rect{0, 0, 0, 0};
    QWidget* window = nullptr;
    std::int32_t tipId = 0;
};

class SkinToolTip;

class ToolTipWidget : public QWidget {
public:
    explicit ToolTipWidget(SkinToolTip* owner);
    // The owner's ticks run only while a tip waits or is shown.
    void SetTicking(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    SkinToolTip* m_owner;
    QBasicTimer m_timer;
};

class SkinToolTip : public RegisteredObject {
public:
    enum State : std::int32_t { kIdle = 0, kWaiting = 1, kShown = 2 };

    SkinToolTip();
    ~SkinToolTip() override;

    // Code 164: the pointer is at (x, y) of the window; show false forgets the tip.
    void Request(QWidget* window, std::int32_t x, std::int32_t y, bool show);
    // Code 166.
    void Add(const ToolTipEntry& entry);
    // Code 167, every 100 ms.
    void Tick();
    void SetStyle(const TipStyle& style);
    // Forgets every entry (teardown).
    void ClearEntries();

    State GetState() const { return m_state; }
    const std::string& Text() const { return m_text; }
    QWidget* Widget() const { return m_widget; }
    const TipStyle& Style() const { return m_style; }
    MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) override;

private:
    void Hide();
    void Show();

    std::vector<ToolTipEntry> m_entries;
    std::int32_t m_current = -1;
    State m_state = kIdle;
    std::int32_t m_waitTicks = 0;
    std::int32_t m_shownTicks = 0;
    std::string m_text;
    std::int32_t m_tipX = 0;
    std::int32_t m_tipY = 0;
    TipStyle m_style;
    QPointer<ToolTipWidget> m_widget;
};

// The first maxChars characters of a UTF-8 text (never half a character).
std::string CutCharacters(const std::string& text, int maxChars);

}  // namespace skin
