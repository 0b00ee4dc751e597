#include "settings_list_view.h"

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>

namespace settings {

namespace {

// Draws every cell as the stock delegate does, with the text kept inside the
// margins of its cell and cut with an ellipsis at its end.
class MarginDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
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
        painter->drawText(
            area, static_cast<int>(horizontal | Qt::AlignVCenter | Qt::TextSingleLine),
            QFontMetrics(cell.font).elidedText(text, Qt::ElideRight, std::max(area.width(), 0)));
        painter->restore();
    }
};

}  // namespace

SettingsListModel::SettingsListModel(QStringList titles, QObject* parent)
    : QAbstractTableModel(parent), m_titles(std::move(titles)) {}

int SettingsListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int SettingsListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_titles.size());
}

QVariant SettingsListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || role != Qt::DisplayRole) return {};
    const QStringList& cells = m_rows[static_cast<std::size_t>(index.row())];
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
    return m_enabled[static_cast<std::size_t>(index.row())]
               ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren
               : Qt::ItemNeverHasChildren;
}

int SettingsListModel::AddRow(const QStringList& cells) {
    const int row = static_cast<int>(m_rows.size());
    beginInsertRows({}, row, row);
    m_rows.push_back(cells);
    m_enabled.push_back(true);
    endInsertRows();
    return row;
}

void SettingsListModel::Clear() {
    beginResetModel();
    m_rows.clear();
    m_enabled.clear();
    endResetModel();
}

bool SettingsListModel::SetRowEnabled(int row, bool enabled) {
    if (row < 0 || row >= rowCount()) return false;
    m_enabled[static_cast<std::size_t>(row)] = enabled;
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    return true;
}

bool SettingsListModel::IsRowEnabled(int row) const {
    return row >= 0 && row < rowCount() && m_enabled[static_cast<std::size_t>(row)];
}

SettingsListCtrl::SettingsListCtrl(QStringList titles, const std::vector<int>& widths,
                                   QWidget* parent)
    : QTreeView(parent), m_model(new SettingsListModel(std::move(titles), this)) {
    setModel(m_model);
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
    for (std::size_t column = 0; column < widths.size(); ++column)
        if (widths[column] > 0) setColumnWidth(static_cast<int>(column), widths[column]);
}

bool SettingsListCtrl::SetRowEnabled(int row, bool enabled) {
    if (!m_model->SetRowEnabled(row, enabled)) return false;
    if (!enabled && selectionModel()->isRowSelected(row, {}))
        selectionModel()->select(m_model->index(row, 0),
                                 QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    viewport()->update(visualRect(m_model->index(row, 0))
                           .adjusted(-viewport()->width(), 0, viewport()->width(), 0));
    return true;
}

int SettingsListCtrl::SelectedRow() const {
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

bool SettingsListCtrl::SelectRow(int row) {
    if (!m_model->IsRowEnabled(row)) return false;
    const QModelIndex index = m_model->index(row, 0);
    selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    setFocus();
    return true;
}

bool SettingsListCtrl::OnDisabledRow(const QPoint& position) const {
    const QModelIndex index = indexAt(position);
    return index.isValid() && !m_model->IsRowEnabled(index.row());
}

void SettingsListCtrl::mousePressEvent(QMouseEvent* event) {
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
