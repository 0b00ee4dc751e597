#pragma once
// One page of the settings window. Reload fills the controls from the
// settings on every show, Apply writes them back on OK, Retranslate sets the
// texts of the current language, Entered runs when the tab becomes current.
// Refusal says why the page may not be written as it stands: then OK and
// Apply write no page and the window stays open.
#include <QString>
#include <QWidget>

namespace settings {

class SettingsPage : public QWidget {
public:
    using QWidget::QWidget;

    virtual void Reload() {}
    virtual void Apply() {}
    virtual bool Applies() const { return false; }  // written by OK and the hidden Apply
    // In the current language; empty when Apply may write what the page shows.
    virtual QString Refusal() const { return {}; }
    virtual void Retranslate() {}
    virtual void Entered() {}
};

}  // namespace settings
