#pragma once
// A text of the string tables put where a control shows it: a button's or
// label's text, a group box's title, any other window's caption; and the
// columns of a list made wide enough to show their texts whole.
#include <QString>
#include <vector>

class QAbstractItemView;
class QHeaderView;
class QWidget;

namespace lexicon {

void SetWidgetText(QWidget* widget, const QString& text);

// Each column of the list as wide as its title and its widest cell need,
// never narrower than its given width (0 or a missing width: none). A last
// column that stretches over the rest of the view keeps stretching, but no
// narrower than its texts need. Call it again whenever titles or rows change.
// Answers the width of all the columns together, as fitted.
int FitColumns(QAbstractItemView* view, QHeaderView* header, const std::vector<int>& widths);

}  // namespace lexicon
