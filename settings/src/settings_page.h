#pragma once
// One page of the settings window. Reload fills the controls from the
// settings on every show, Apply writes them back on OK, Retranslate sets the
// texts of the current language, Entered runs when the tab becomes current.
#include <QWidget>

namespace settings {

class SettingsPage : public QWidget {
public:
    using QWidget::QWidget;

    virtual void Reload() {}
    virtual void Apply() {}
    virtual bool Applies() const { return false; }  // written by OK and the hidden Apply
    virtual void Retranslate() {}
    virtual void Entered() {}
};

}  // namespace settings
