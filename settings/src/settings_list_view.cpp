/*
 * Shows rows of text in a tree view whose rows can be switched off, with a cell delegate and a
 * header that do their own drawing. SettingsListModel holds the texts and one enabled flag per
 * row, and its flags method turns that flag into what Qt lets the user select. SettingsListCtrl
 * owns the model, passes row changes to it, and stops mouse presses on a switched off row before
 * the tree view sees them. The delegate takes its colours from the state Qt derives from the same
 * flags. Rows should be switched through the control, which also repaints the full row.
 */
#include "settings_list_view.h"

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <algorithm>

namespace settings {

namespace {

// Draws every cell as the stock delegate does, with the text kept inside the
// margins of its cell and cut with an ellipsis at its end.
class MarginDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Draws in two steps: the style paints the cell without its text, then the text is drawn by
    // hand inside the margins. A cell at x 20 that is 100 wide gets its text from x 25 in a width
    // of 90.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // A copy, because the option is const and its text has to be removed before the style
        // draws it.
        QStyleOptionViewItem cell = option;
        initStyleOption(&cell, index);
        const QString text = cell.text;
        // The stock drawing without its text gives the background, the
        // selection and the focus; the text goes inside the margins.
        cell.text.clear();
        QStyle* style = option.widget != nullptr ? option.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, option.widget);
        if (text.isEmpty()) return;
        const QRect area = option.rect.adjusted(SettingsListCtrl::kTextMargin, 0,
                                                -SettingsListCtrl::kTextMargin, 0);
        // A switched off row lacks State_Enabled, since the model's flags leave out ItemIsEnabled,
        // and so takes the palette's disabled colour. The other two groups tell an active window
        // from an inactive one.
        const QPalette::ColorGroup group =
            !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
            : (option.state & QStyle::State_Active) ? QPalette::Active
                                                    : QPalette::Inactive;
        const QPalette::ColorRole role =
            option.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text;
        painter->save();
        painter->setPen(option.palette.color(group, role));
        painter->setFont(cell.font);
        const Qt::Alignment horizontal = cell.displayAlignment & Qt::AlignHorizontal_Mask;
        // A column narrower than both margins together gives a negative width, which is raised to
        // 0 before the text is cut.
        painter->drawText(
            area, static_cast<int>(horizontal | Qt::AlignVCenter | Qt::TextSingleLine),
            QFontMetrics(cell.font).elidedText(text, Qt::ElideRight, std::max(area.width(), 0)));
        painter->restore();
    }
};

}  // namespace

SettingsHeader::SettingsHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setObjectName("SettingsHeader");
    setSectionsClickable(true);  // its items are buttons
}

// Works inwards from both ends: each picture drawn shrinks area, and the text gets what is left.
// In an item from x 0 to 99 the area is 6 to 93; a check box takes 6 to 18 and moves the left edge
// to 25; a bitmap 16 wide is drawn at 78 and moves the right edge to 71. The text then has 47
// pixels.
void SettingsHeader::PaintItem(QPainter& painter, int logical, const QRect& rect) const {
    QRect area = rect.adjusted(kTextMargin, 0, -kTextMargin, 0);
    const QVariant check = model()->headerData(logical, orientation(), Qt::CheckStateRole);
    const QVariant picture = model()->headerData(logical, orientation(), Qt::DecorationRole);
    // A check state wins over a picture: an item that has both shows just the box.
    // SettingsListModel answers DisplayRole alone, so its titles appear without either.
    if (check.isValid()) {
        const QRect box(area.left(), area.center().y() - kCheckBoxSize / 2, kCheckBoxSize,
                        kCheckBoxSize);
        painter.fillRect(box, palette().color(QPalette::Base));
        painter.setPen(QColor::fromRgb(kCheckBoxFrame));
        // A one-pixel pen draws a rectangle one pixel wider and higher than its size, so the frame
        // is reduced by one to stay inside the 13x13 box.
        painter.drawRect(box.adjusted(0, 0, -1, -1));
        if (check.value<Qt::CheckState>() == Qt::Checked) {
            painter.setPen(QPen(QColor::fromRgb(kCheckMark), 2));
            const QPoint points[] = {box.topLeft() + QPoint(3, 6), box.topLeft() + QPoint(5, 9),
                                     box.topLeft() + QPoint(10, 3)};
            painter.drawPolyline(points, 3);
        }
        area.setLeft(box.right() + 1 + kTextMargin);
    } else if (picture.canConvert<QPixmap>()) {
        const QPixmap image = picture.value<QPixmap>();
        painter.drawPixmap(area.left(), area.center().y() - image.height() / 2, image);
        area.setLeft(area.left() + image.width() + kTextMargin);
    }
    const QVariant bitmap = model()->headerData(logical, orientation(), kBitmapRole);
    if (bitmap.canConvert<QPixmap>()) {
        const QPixmap image = bitmap.value<QPixmap>();
        painter.drawPixmap(area.right() + 1 - image.width(), area.center().y() - image.height() / 2,
                           image);
        area.setRight(area.right() - image.width() - kTextMargin);
    }
    const QString text = model()->headerData(logical, orientation(), Qt::DisplayRole).toString();
    // The box and the pictures may have used up the width of a narrow item; then no text is drawn.
    if (text.isEmpty() || area.width() <= 0) return;
    const QVariant aligned = model()->headerData(logical, orientation(), Qt::TextAlignmentRole);
    const Qt::Alignment horizontal = aligned.isValid()
                                         ? Qt::Alignment(aligned.toInt()) & Qt::AlignHorizontal_Mask
                                         : Qt::AlignLeft;
    painter.setPen(palette().color(QPalette::ButtonText));
    painter.drawText(area, static_cast<int>(horizontal | Qt::AlignVCenter | Qt::TextSingleLine),
                     fontMetrics().elidedText(text, Qt::ElideRight, area.width()));
}

// Replaces the stock header painting completely, so whatever an item should show has to be drawn
// here or in PaintItem.
void SettingsHeader::paintEvent(QPaintEvent*) {
    // Qt paints widgets into a back buffer and shows it in one step.
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), palette().color(QPalette::Button));
    if (model() == nullptr) return;
    const QColor shadow = palette().color(QPalette::Dark);
    const QColor highlight = palette().color(QPalette::Light);
    // Stays -1 until an item is drawn, which tells the frame code below that there is nothing to
    // enclose.
    int lastRight = -1;
    int shown = 0;
    // Goes through the sections in the order they appear on screen, while the model and the
    // section sizes are asked by logical number.
    for (int visual = 0; visual < count(); ++visual) {
        const int logical = logicalIndex(visual);
        if (isSectionHidden(logical) || sectionSize(logical) <= 0) continue;
        const QRect rect(sectionViewportPosition(logical), 0, sectionSize(logical), height());
        if (shown++ > 0) {
            // Between this item and the one before it.
            painter.setPen(shadow);
            // Both lines lie in the last two pixels of the item before, which is already painted,
            // so they end up on top of it. An item starting at x 120 has its shadow at 118 and its
            // highlight at 119, each ending 2 pixels short of the top and bottom.
            painter.drawLine(rect.left() - 2, 2, rect.left() - 2, height() - 3);
            painter.setPen(highlight);
            painter.drawLine(rect.left() - 1, 2, rect.left() - 1, height() - 3);
        }
        painter.save();
        // Keeps a wide picture from running into the neighbouring items. The restore below removes
        // the clip again, which the next separator needs, as it lies outside this item.
        painter.setClipRect(rect);
        PaintItem(painter, logical, rect);
        painter.restore();
        lastRight = rect.right();
    }
    if (lastRight < 0) return;
    painter.setPen(highlight);
    painter.drawLine(0, 0, lastRight, 0);
    painter.drawLine(0, 0, 0, height() - 1);
    painter.setPen(shadow);
    painter.drawLine(0, height() - 1, lastRight, height() - 1);
    painter.drawLine(lastRight, 0, lastRight, height() - 1);
}

void SettingsHeader::mouseDoubleClickEvent(QMouseEvent* event) {
    // Handing the event on as a press makes the second of two quick clicks count like the first.
    // It also leaves out the stock reaction to a double click, such as fitting a column when its
    // edge is hit.
    QHeaderView::mousePressEvent(event);
}

SettingsListModel::SettingsListModel(QStringList titles, QObject* parent)
    : QAbstractTableModel(parent), m_titles(std::move(titles)) {}

int SettingsListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a row, and rows have no children; without this test the tree view would
    // find the whole list again below each row.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int SettingsListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_titles.size());
}

QVariant SettingsListModel::data(const QModelIndex& index, int role) const {
    // Other roles get an empty value, so font, alignment and colours come from the view's
    // defaults.
    if (!index.isValid() || role != Qt::DisplayRole) return {};
    const QStringList& cells = m_rows[static_cast<std::size_t>(index.row())];
    // A row may have fewer cells than there are titles: with three titles and two cells, column 2
    // reads as an empty text.
    return index.column() < cells.size() ? cells[index.column()] : QString();
}

QVariant SettingsListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= m_titles.size())
        return {};
    return m_titles[section];
}

Qt::ItemFlags SettingsListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // A switched off row loses both the enabled and the selectable flag. The view needs both gone
    // to draw it grey and to refuse selecting it.
    return m_enabled[static_cast<std::size_t>(index.row())]
               ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren
               : Qt::ItemNeverHasChildren;
}

int SettingsListModel::AddRow(const QStringList& cells) {
    const int row = static_cast<int>(m_rows.size());
    // Rows and flags must grow together between the begin and end calls: the two vectors share
    // their index, and the view may ask for the new row as soon as endInsertRows runs.
    beginInsertRows({}, row, row);
    m_rows.push_back(cells);
    m_enabled.push_back(true);
    endInsertRows();
    return row;
}

void SettingsListModel::Clear() {
    // A reset makes attached views drop their indexes and selection, which would otherwise point
    // at rows that are gone.
    beginResetModel();
    m_rows.clear();
    m_enabled.clear();
    endResetModel();
}

bool SettingsListModel::SetRowEnabled(int row, bool enabled) {
    if (row < 0 || row >= rowCount()) return false;
    m_enabled[static_cast<std::size_t>(row)] = enabled;
    // Covers the row from first to last column, since the flag changes how each of its cells is
    // drawn.
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    return true;
}

bool SettingsListModel::IsRowEnabled(int row) const {
    return row >= 0 && row < rowCount() && m_enabled[static_cast<std::size_t>(row)];
}

// The model comes first, so that the header has sections to size; the header is replaced before it
// is set up, because its settings and column widths belong to the header object and would be lost
// with it.
SettingsListCtrl::SettingsListCtrl(QStringList titles, const std::vector<int>& widths,
                                   QWidget* parent)
    : QTreeView(parent), m_model(new SettingsListModel(std::move(titles), this)) {
    setModel(m_model);
    setHeader(new SettingsHeader(this));
    header()->setSectionsClickable(true);  // the view takes the stock header's setting
    setItemDelegate(new MarginDelegate(this));
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setTextElideMode(Qt::ElideRight);
    header()->setStretchLastSection(true);
    header()->setSectionsMovable(false);
    // A width of 0 is skipped. For the last column the stretching set above fills the rest: widths
    // 120 and 0 in a view 300 wide give 120 and 180.
    for (std::size_t column = 0; column < widths.size(); ++column)
        if (widths[column] > 0) setColumnWidth(static_cast<int>(column), widths[column]);
}

bool SettingsListCtrl::SetRowEnabled(int row, bool enabled) {
    if (!m_model->SetRowEnabled(row, enabled)) return false;
    if (!enabled && selectionModel()->isRowSelected(row, {}))
        selectionModel()->select(m_model->index(row, 0),
                                 QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    // visualRect covers the cell in column 0 alone, so the area is widened by the viewport's width
    // on both sides to repaint the entire row.
    viewport()->update(visualRect(m_model->index(row, 0))
                           .adjusted(-viewport()->width(), 0, viewport()->width(), 0));
    return true;
}

int SettingsListCtrl::SelectedRow() const {
    const QModelIndexList rows = selectionModel()->selectedRows();
    // Single selection allows one row at most, so the first entry is the selected one.
    return rows.isEmpty() ? -1 : rows.front().row();
}

bool SettingsListCtrl::SelectRow(int row) {
    if (!m_model->IsRowEnabled(row)) return false;
    const QModelIndex index = m_model->index(row, 0);
    // Sets the current row and the selection in one call, so the keyboard goes on from the row
    // that is highlighted.
    selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    setFocus();
    return true;
}

bool SettingsListCtrl::OnDisabledRow(const QPoint& position) const {
    const QModelIndex index = indexAt(position);
    // The empty space below the rows has no valid index and does not count as disabled, so clicks
    // there reach the tree view.
    return index.isValid() && !m_model->IsRowEnabled(index.row());
}

void SettingsListCtrl::mousePressEvent(QMouseEvent* event) {
    // The tree view never sees such a press, so the row selected before stays selected. Other
    // buttons are passed on.
    if ((event->button() == Qt::LeftButton || event->button() == Qt::RightButton) &&
        OnDisabledRow(event->position().toPoint())) {
        event->accept();
        return;
    }
    QTreeView::mousePressEvent(event);
}

void SettingsListCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    if (OnDisabledRow(event->position().toPoint())) {
        event->accept();
        return;
    }
    QTreeView::mouseDoubleClickEvent(event);
}

void SettingsListCtrl::mouseMoveEvent(QMouseEvent* event) {
    // Dragging over the rows selects nothing.
    event->accept();
}

}  // namespace settings
