#pragma once
// The time search: an option dialog (channel, range of days), then a
// full-screen dialog with the tree of recorded days, hours, minutes and
// seconds beside a wall of 5 x 5 thumbnails, each the key frame of one child
// of the selected item. AutoScan walks the tree every three seconds; a click
// on a thumbnail chooses its moment for playback.

#include <QDialog>
#include <QImage>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "dialog_context.h"
#include "time_walker.h"

class QComboBox;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace replay_ui {

class SearchOptionDialog : public QDialog {
public:
    explicit SearchOptionDialog(const DialogContext& context, QWidget* parent = nullptr);
    TimeTreeRequest Request() const;
    QComboBox* Channel() const { return m_channel; }
    QComboBox* Type() const { return m_type; }
    QComboBox* Days() const { return m_days; }

private:
    QComboBox* m_channel = nullptr;
    QComboBox* m_type = nullptr;
    QComboBox* m_days = nullptr;
};

class ThumbnailPane;

struct Thumbnail {
    bool filled = false;
    QImage picture;  // at the decoded size
    FrameCopy frame;
};

class TimeSearchDialog : public QDialog {
public:
    TimeSearchDialog(DialogContext& context, const TimeTreeRequest& request,
                     QWidget* parent = nullptr);
    ~TimeSearchDialog() override;

    // One tick of the half-second timer at nowMs of a monotonic clock.
    void Tick(std::int64_t nowMs);
    void ToggleAutoScan();
    void Next();
    void ChangeChannel(int comboIndex);
    // Chooses the moment of a filled thumbnail; false for an empty one.
    bool Choose(int index);

    bool AutoScan() const { return m_autoScan; }
    QTreeWidget* Tree() const { return m_tree; }
    const Thumbnail& ThumbnailAt(int index) const {
        return m_thumbnails[static_cast<std::size_t>(index)];
    }
    int FilledThumbnails() const;
    std::int32_t Level() const { return m_level; }
    std::int32_t PageOffset() const { return m_walker.PageOffset(); }
    std::int32_t Items() const { return static_cast<std::int32_t>(m_items.size()); }
    QComboBox* ChannelCombo() const { return m_channel; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    class TreeAdapter;
    void BuildTree(bool first);
    void FillThumbnails(bool first);
    void ItemSelected(QTreeWidgetItem* item);
    void WalkStep();
    void SelectInTree(QTreeWidgetItem* item);
    void SetAutoScan(bool on);

    DialogContext& m_context;
    TimeTreeRequest m_request;
    std::int32_t m_level = 1;
    SysTime m_nodeTime{};
    std::vector<TimeQueryItem> m_items;
    std::array<Thumbnail, playback::kThumbnailsPerPage> m_thumbnails;
    std::array<ThumbnailPane*, playback::kThumbnailsPerPage> m_panes{};
    QTreeWidget* m_tree = nullptr;
    QComboBox* m_channel = nullptr;
    QPushButton* m_autoScanButton = nullptr;
    QTimer* m_timer = nullptr;
    std::unique_ptr<TreeAdapter> m_adapter;
    playback::TreeWalker m_walker;
    bool m_ticked = false;
    bool m_autoScan = false;
    bool m_busy = false;  // a tree build keeps the events going meanwhile
    std::int64_t m_lastStepMs = 0;
};

// The option dialog and the time search; true when a moment was chosen.
bool RunTimeSearch(DialogContext& context, QWidget* parent);

}  // namespace replay_ui
