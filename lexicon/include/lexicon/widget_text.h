#pragma once
// A text of the string tables put where a control shows it: a button's or
// label's text, a group box's title, any other window's caption.
#include <QString>

class QWidget;

namespace lexicon {

void SetWidgetText(QWidget* widget, const QString& text);

}  // namespace lexicon
