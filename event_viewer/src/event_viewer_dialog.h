#pragma once
// The event log viewer's dialog: a kind, a date range, Refresh, the list of
// the rows of that kind and a progress bar that follows the filter.
//
// Loading and filtering run on worker threads and never touch a widget: the
// loader hands the rows over and the filter hands over batches of picked rows
// and its progress, each as a call queued to the dialog's thread, stamped
// with the number of the load or filter it belongs to so that a late call of
// a stopped one is dropped. The dialog's thread never waits for a call of its
// own: a worker that is replaced has its stop flag set and is joined, which
// takes at most one buffer read of a day file or one row, because workers
// wait for nothing.
// The rows are shared with the filter that walks them, so that a reload
// never frees rows under a running filter.
//
// Controls carry the object names "ctl<id>" of their dialog ids: kind 1000
// (label 1014), start date 1009 ("Date:" 1008), end date 1011 ("To:" 1012),
// list 1006, Refresh 1007, progress 1013.

#include <QAbstractTableModel>
#include <QDialog>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "event_log_rows.h"

class QComboBox;
class QDateEdit;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableView;

namespace eventviewer {

// The text of a text id in the current language; null or empty when there
// is none, and the dialog uses its English text.
using TextFn = std::function<const char*(std::int32_t textId)>;

// The listed rows: a number from "00", date-time, channel and text of every
// picked row, in the order the filter picked them.
class EventListModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    void Show(std::shared_ptr<const EventLogRows> rows);
    void Append(std::vector<std::uint32_t>&& picked);
    void Clear();
    void SetHeaders(const QStringList& headers);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    std::shared_ptr<const EventLogRows> m_rows;
    std::vector<std::uint32_t> m_picked;
    QStringList m_headers;
};

class EventViewerDialog : public QDialog {
public:
    // `logFolder` holds the day files.
    EventViewerDialog(std::filesystem::path logFolder, TextFn texts);
    ~EventViewerDialog() override;

    // Stops the filter and the loader, empties the list and loads the day
    // files of the picked dates again; the filter of the picked kind follows.
    void Reload();
    // Sets the caption and the control texts from the current language.
    void SetTexts();
    // Stops any work and frees the rows.
    void Clear();
    // Neither a load nor a filter is under way.
    bool Idle() const { return !m_loading && !m_filtering; }
    // How many rows the last load holds.
    std::size_t LoadedRows() const { return m_rows ? m_rows->size() : 0; }

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> stop;
    };
    static void Stop(Worker& worker);

    void DatesPicked();
    void StartFilter();
    void OnLoaded(std::uint64_t load, std::shared_ptr<const EventLogRows> rows);
    void OnPicked(std::uint64_t filter, std::vector<std::uint32_t> picked, std::size_t examined,
                  bool done);
    QString Text(std::int32_t textId, const char* english) const;

    const std::filesystem::path m_logFolder;
    const TextFn m_texts;

    QComboBox* m_kind;
    QLabel* m_kindLabel;
    QLabel* m_startLabel;
    QLabel* m_endLabel;
    QDateEdit* m_start;
    QDateEdit* m_end;
    QPushButton* m_refresh;
    QTableView* m_list;
    QProgressBar* m_progress;
    EventListModel* m_model;

    // The dates of the last load, the earlier one first.
    LogDate m_first;
    LogDate m_last;
    std::shared_ptr<const EventLogRows> m_rows;
    Worker m_loader;
    Worker m_filter;
    std::uint64_t m_load = 0;          // the number of the current load
    std::uint64_t m_filterNumber = 0;  // the number of the current filter
    bool m_loading = false;
    bool m_filtering = false;
};

}  // namespace eventviewer
