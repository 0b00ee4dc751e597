#pragma once
// The host's own small windows: the progress box that modules borrow while
// they block, and the frameless tool windows that the display and the
// background picture fill.

#include <QDialog>
#include <QPixmap>
#include <QWidget>
#include <functional>

class QLabel;
class QProgressBar;

class ProgressDialog : public QDialog {
public:
    ProgressDialog();
    // Shown centred on the screen and on top, or hidden.
    void ShowCentred(bool show);
    // The bar advances by one step for each text that asks for it.
    void SetText(const QString& text, bool step);
    void SetRange(int maximum);
    void SetPosition(int position);
    QString Text() const;
    int Position() const;

private:
    QLabel* m_text;
    QProgressBar* m_bar;
    int m_steps = 0;
};

// A borderless tool window that swallows the keys and the mouse input sent
// to itself, while a child inside it (the display) gets its own; optionally
// it paints a still picture (the background window).
class ToolWindow : public QWidget {
public:
    explicit ToolWindow(const char* objectName);
    void SetPicture(const QPixmap& picture);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QPixmap m_picture;
};

class QApplication;

// Message boxes that nobody may be waited for: each one is closed as soon as
// it shows, as after an OK, and its caption and text are written to standard
// error and handed to the report. Always so without a screen (Qt's offscreen
// platform), where nobody can see or close a box; with a screen only while
// dismissing is switched on (a recorder restarting unattended).
class BoxDismisser : public QObject {
public:
    using Report = std::function<void(const QString& caption, const QString& text)>;
    BoxDismisser(bool always, Report report);
    ~BoxDismisser() override;
    void SetDismissing(bool on) { m_dismissing = on; }
    bool Dismissing() const { return m_always || m_dismissing; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool m_always;
    bool m_dismissing = false;
    Report m_report;
};

// Every box without a screen goes to standard error (see BoxDismisser).
void DismissBoxesWithoutScreen(QApplication& application);

// From now on every dialog and box, open or yet to open, ends as its Cancel
// (or a lone OK) would, so that whatever waits on it goes on: the program
// has been asked to stop and nobody may be waited for.
void RejectDialogsFromNowOn();
