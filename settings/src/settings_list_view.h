#pragma once
// A list of text rows whose rows can be switched off one by one: a switched
// off row is drawn grey, cannot be selected, and a click on it is swallowed.
// Cell texts keep 5 pixels from the cell's edges and end in an ellipsis when
// they do not fit.
#include <QAbstractTableModel>
#include <QHeaderView>
#include <QStringList>
#include <QTreeView>
#include <vector>

namespace settings {

class SettingsListModel : public QAbstractTableModel {
public:
    explicit SettingsListModel(QStringList titles, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Appends a row (missing cells are empty) and returns its number; rows start enabled.
    int AddRow(const QStringList& cells);
    void Clear();
    // False when the row does not exist; otherwise stores the flag.
    bool SetRowEnabled(int row, bool enabled);
    // False for a row that does not exist.
    bool IsRowEnabled(int row) const;

private:
    QStringList m_titles;
    std::vector<QStringList> m_rows;
    std::vector<bool> m_enabled;
};

// The list's header, drawn by itself on the button colour: each item's check
// box (an item with a check state: 13x13, framed in blue, ticked in green when
// checked) or picture (its decoration) at its left, its bitmap (kBitmapRole)
// at its right end, and its text cut with an ellipsis, 6 pixels inside the
// item; a two-line separator (shadow, then highlight) between items, and a
// raised frame up to the right edge of the last item. A double click acts as a
// single click.
class SettingsHeader : public QHeaderView {
public:
    static constexpr int kTextMargin = 6;
    static constexpr int kCheckBoxSize = 13;
    static constexpr int kBitmapRole = Qt::UserRole + 1;
    static constexpr QRgb kCheckBoxFrame = 0xFF336699;  // RGB(51,102,153)
    static constexpr QRgb kCheckMark = 0xFF339933;      // RGB(51,153,51)

    explicit SettingsHeader(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void PaintItem(QPainter& painter, int logical, const QRect& rect) const;
};

class SettingsListCtrl : public QTreeView {
public:
    static constexpr int kTextMargin = 5;

    // The columns' titles and widths (0: the rest of the view).
    SettingsListCtrl(QStringList titles, const std::vector<int>& widths, QWidget* parent = nullptr);

    SettingsListModel& Rows() { return *m_model; }
    const SettingsListModel& Rows() const { return *m_model; }
    bool SetRowEnabled(int row, bool enabled);
    bool IsRowEnabled(int row) const { return m_model->IsRowEnabled(row); }

    // The selected row, or -1.
    int SelectedRow() const;
    // Selects and focuses an enabled row; false for a row that is off or missing.
    bool SelectRow(int row);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    bool OnDisabledRow(const QPoint& position) const;

    SettingsListModel* m_model;
};

}  // namespace settings
