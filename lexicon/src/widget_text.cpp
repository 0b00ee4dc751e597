/*
 * Sets a text on whichever property of a widget displays it, chosen by the widget's run-time type,
 * and sizes the columns of an item view from given widths and size hints.
 */
#include "lexicon/widget_text.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QWidget>
#include <algorithm>

namespace lexicon {

void SetWidgetText(QWidget* widget, const QString& text) {
    if (widget == nullptr) return;
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(text);
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(text);
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        group->setTitle(text);
    } else {
        widget->setWindowTitle(text);
    }
}

int FitColumns(QAbstractItemView* view, QHeaderView* header, const std::vector<int>& widths) {
    if (view == nullptr || header == nullptr) return 0;
    int total = 0;
    for (int column = 0; column < header->count(); ++column) {
        const auto index = static_cast<std::size_t>(column);
        // A column without an entry in widths gets 0 here, so its hints alone decide. A given
        // width is only a minimum: 80 against hints of 95 and 60 ends as 95.
        const int given = index < widths.size() ? widths[index] : 0;
        const int needed =
            std::max(view->sizeHintForColumn(column), header->sectionSizeHint(column));
        header->resizeSection(column, std::max(given, needed));
        total += std::max(given, needed);
    }
    return total;
}

}  // namespace lexicon
