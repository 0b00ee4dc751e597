#pragma once
// The alarm view: a modeless list of the alarms that fired since it was last
// cleaned. While it holds rows, a 500 ms timer makes the host's alarm button
// blink; "Clean All" empties it and ends every standing alarm. Once the
// button is left unlit with no row the timer stops; a new row starts it.
// Showing it disables the host's main window and closing it (Escape or the
// close box) only hides it and enables that window again.
//
// Controls carry the object names "ctl<id>" of their dialog ids: list 12013,
// "Clean All" 12014.

#include <QDialog>
#include <cstdint>
#include <functional>

#include "alarm_texts.h"
#include "hub/alarm_records.h"

class QPushButton;
class QTimer;
class QTableWidget;

namespace alarms {

class AlarmView : public QDialog {
public:
    static constexpr int kBlinkIntervalMs = 500;
    static constexpr std::int64_t kBlinkCounterLimit = 999999999;

    // `cleanAll` ends every standing alarm.
    AlarmView(TextFn texts, HostFn host, std::function<void()> cleanAll);

    // A row for a rule that fired at `now`.
    void AddAlarm(const AlarmRule& rule, const AlarmClockTime& now);
    // Disables the host's main window and shows the view centred on the
    // screen with the texts of the current language.
    void ShowView();
    // Brings the view to the front, only when it is shown.
    void Raise();
    // One beat of the blink timer.
    void Blink();
    void CleanAll();
    void SetTexts();

    int Rows() const;
    QTimer* BlinkTimer() const { return m_timer; }

protected:
    void reject() override;
    bool event(QEvent* event) override;

private:
    const TextFn m_texts;
    const HostFn m_host;
    const std::function<void()> m_cleanAll;
    QTableWidget* m_list;
    QPushButton* m_clean;
    QTimer* m_timer;
    std::int64_t m_blinks = 0;
    bool m_painted = false;
};

}  // namespace alarms
