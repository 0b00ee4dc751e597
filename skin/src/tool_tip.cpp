/*
 * Shows one delayed tip for the registered rectangle under the pointer. Request finds the entry,
 * fetches and cuts its text and starts the wait; the widget's timer then calls Tick, which shows
 * the tip and later hides it. The state runs from kIdle through kWaiting to kShown and back, and
 * the timer runs only outside kIdle. The owner creates the widget, and the widget reads text and
 * style back from it when painting.
 */
#include "tool_tip.h"

#include <QPainter>
#include <QTimerEvent>

#include "codes.h"
#include "control.h"
#include "hub/messages_skin.h"
#include "toolkit.h"
#include "window.h"

namespace skin {

namespace {
constexpr std::int32_t kShowAfterTicks = 4;  // shown on the fifth tick
constexpr std::int32_t kHideAfterTicks = 30;
}  // namespace

std::string CutCharacters(const std::string& text, int maxChars) {
    // maxChars counts UTF-16 units. A pair split by the limit is dropped whole, so a cut at 255
    // can leave 254.
    const QString all = QString::fromUtf8(text.c_str());
    if (all.size() <= maxChars) return text;
    QString cut = all.left(maxChars);
    // Keep surrogate pairs whole.
    if (!cut.isEmpty() && cut.back().isHighSurrogate()) cut.chop(1);
    return cut.toStdString();
}

ToolTipWidget::ToolTipWidget(SkinToolTip* owner)
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_owner(owner) {
    setObjectName(QStringLiteral("_SorbaneUITip"));
    setAttribute(Qt::WA_ShowWithoutActivating);
}

void ToolTipWidget::SetTicking(bool on) {
    if (!on) {
        m_timer.stop();
    } else if (!m_timer.isActive()) {
        // A running timer is left alone, since starting it again would restart its interval and
        // delay the tick.
        m_timer.start(100, this);
    }
}

void ToolTipWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const TipStyle& style = m_owner->Style();
    painter.fillRect(rect(), QColor(style.background.r, style.background.g, style.background.b));
    std::int32_t width = 0, height = 0;
    MeasureSkinText(m_owner->Text(), style.font, &width, &height);
    DrawSkinText(painter, 4, 3, m_owner->Text(), style.font, style.text);
}

void ToolTipWidget::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_timer.timerId()) return;
    DispatchGuard guard;
    m_owner->Tick();
}

SkinToolTip::SkinToolTip() {
    RegisterAs(kToolTipId);
    m_style.background = Rgb{255, 255, 255};
    m_style.text = Rgb{0, 0, 0};
    m_style.font = FontStyle{"MS Sans Serif", 14};
    m_widget = new ToolTipWidget(this);
}

SkinToolTip::~SkinToolTip() {
    Unregister();
    if (m_widget) DeleteWidget(m_widget.data(), false);
}

void SkinToolTip::SetStyle(const TipStyle& style) {
    m_style = style;
}

void SkinToolTip::ClearEntries() {
    // m_current is an index into the list, so Hide must reset it with the list.
    m_entries.clear();
    Hide();
}

void SkinToolTip::Add(const ToolTipEntry& entry) {
    m_entries.push_back(entry);
}

void SkinToolTip::Hide() {
    m_state = kIdle;
    m_current = -1;
    if (m_widget) {
        m_widget->hide();
        m_widget->SetTicking(false);
    }
}

void SkinToolTip::Request(QWidget* window, std::int32_t x, std::int32_t y, bool show) {
    if (!show) {
        Hide();
        return;
    }
    std::int32_t hit = -1;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const ToolTipEntry& e = m_entries[i];
        if (e.window != window) continue;
        // Both edges count as inside: x 10 with width 20 covers 10 to 30. Where rectangles
        // overlap, the entry registered first wins.
        if (x >= e.rect.x && x <= e.rect.x + e.rect.width && y >= e.rect.y &&
            y <= e.rect.y + e.rect.height) {
            hit = static_cast<std::int32_t>(i);
            break;
        }
    }
    if (hit < 0) {
        Hide();
        return;
    }
    // Only a change of entry starts a new wait. Moves within the same one leave the tick counts
    // alone, so a moving pointer does not put the tip off.
    if (hit != m_current) {
        m_current = hit;
        const ToolTipEntry& entry = m_entries[static_cast<std::size_t>(hit)];
        std::string text = entry.text;
        if (entry.tipId != 0) {
            const MsgArg answer = CallHost(SKIN_MSG_GET_STRING, 0, entry.tipId);
            text = answer == 0 ? std::string() : std::string(reinterpret_cast<const char*>(answer));
        }
        m_text = CutCharacters(text, 255);
        // An entry without text stays current, so that moves over it do not
        // ask the host again; it never leaves the idle state.
        m_state = m_text.empty() ? kIdle : kWaiting;
        m_waitTicks = 0;
        m_shownTicks = 0;
        if (m_widget) {
            m_widget->hide();
            m_widget->SetTicking(m_state == kWaiting);
        }
    }
    // A tip on screen stays put; until then the latest pointer position is the one used.
    if (m_state == kShown) return;
    const QPoint origin = window != nullptr ? window->mapToGlobal(QPoint(0, 0)) : QPoint();
    m_tipX = origin.x() + x + 8;
    m_tipY = origin.y() + y;
}

void SkinToolTip::Show() {
    if (!m_widget) return;
    std::int32_t width = 0, height = 0;
    MeasureSkinText(m_text, m_style.font, &width, &height);
    const QSize screen = SkinScreenSize();
    // Leaves 4 pixels on each side and 3 above and below the text, which paintEvent draws at (4,
    // 3).
    const int tipWidth = width + 8;
    const int tipHeight = height + 6;
    int x = m_tipX;
    // At x 980 a tip 100 wide would pass the edge of a 1024-wide screen and moves to 924.
    if (x + tipWidth > screen.width()) x = screen.width() - tipWidth;
    int y = m_tipY + 12;
    if (y + tipHeight > screen.height()) y = screen.height() - height - 6;
    m_widget->setGeometry(x, y, tipWidth, tipHeight);
    m_widget->show();
    m_widget->raise();
    m_widget->update();
}

void SkinToolTip::Tick() {
    if (m_state == kWaiting) {
        if (++m_waitTicks > kShowAfterTicks) {
            m_state = kShown;
            m_shownTicks = 0;
            Show();
        }
    } else if (m_state == kShown) {
        if (++m_shownTicks >= kHideAfterTicks) {
            // m_current is kept, so moves over the same entry do not bring the tip back; leaving
            // it resets that.
            m_state = kIdle;
            if (m_widget) {
                m_widget->hide();
                m_widget->SetTicking(false);
            }
        }
    }
}

MsgArg SkinToolTip::OnMessage(std::int32_t code, MsgArg p1, MsgArg) {
    switch (code) {
        case kTipRegister:
            if (p1 != 0) Add(*reinterpret_cast<const ToolTipEntry*>(p1));
            return 0;
        case kTipTick:
            Tick();
            return 0;
        default:
            return 0;
    }
}

}  // namespace skin
