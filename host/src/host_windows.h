#pragma once
// The host's own small windows: the progress box that modules borrow while
// they block, and the frameless tool windows that the display and the
// background picture fill.

#include <QDialog>
#include <QPixmap>
#include <QWidget>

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

// A borderless tool window that takes no input of its own; optionally it
// paints a still picture (the background window).
class ToolWindow : public QWidget {
public:
    explicit ToolWindow(const char* objectName);
    void SetPicture(const QPixmap& picture);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPixmap m_picture;
};

class QApplication;

// With no screen (Qt's offscreen platform) nobody can see or close a message
// box: each one is written to standard error and closed, so that the
// program goes on as after an OK.
void DismissBoxesWithoutScreen(QApplication& application);
