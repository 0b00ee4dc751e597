/*
 * Lets the user find a recorded moment and hands it to the engine for playback. RunTimeSearch
 * shows the option dialog first and goes on to the full-screen search when that is accepted. The
 * search builds its tree from nested store queries. A selection there, by hand or by the walker,
 * reaches ItemSelected, which sets m_level and m_nodeTime; FillThumbnails turns these and the
 * walker's page offset into m_items and the wall. The panes read the thumbnails by reference, so a
 * refill ends with a repaint. m_busy keeps the timer and the Next button from moving the walker
 * during a rebuild.
 */
#include "time_search_dialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <chrono>
#include <functional>

#include "foundation/containers.h"
#include "hub/messages.h"
#include "lexicon/text_ids.h"
#include "platform/clock.h"

namespace replay_ui {
namespace {

// AutoScan is checked on this grid, so a step comes at the first tick at or after kAutoScanStepMs,
// not exactly on it.
constexpr int kTickMs = 500;
constexpr std::int64_t kAutoScanStepMs = 3000;
// The thumbnail size the wall is designed for on an 800 x 550 screen.
constexpr playback::ThumbnailSize kDesignedThumbnail{104, 78};
// Also serves as the number of rows where the tree's height is computed: 25 thumbnails a page in 5
// columns make 5 rows.
constexpr int kWallColumns = 5;
constexpr int kTreeWidth = 160;

StoreTime ToStoreTime(const TimeQueryItem& item) {
    return StoreTime{item.year, item.month, item.day, item.hour, item.minute, item.second, 0};
}

// SysTime takes the day as its fourth field, after one that is left 0, while StoreTime takes it
// third; the two initializers can't be swapped.
SysTime ToSysTime(const TimeQueryItem& item) {
    return SysTime{item.year, item.month, 0, item.day, item.hour, item.minute, item.second, 0};
}

std::vector<TimeQueryItem> CopyItems(MsgArg answer) {
    return CopyListItems<TimeQueryItem>(answer);
}

}  // namespace

// ------------------------------------------------------------ option dialog

SearchOptionDialog::SearchOptionDialog(const DialogContext& context, QWidget* parent)
    : QDialog(parent) {
    setObjectName("dialog5010");
    context.Localize(this, TXT_SEARCH_OPTION);
    auto* grid = new QGridLayout(this);
    // Each row carries the address of a combo member, so the loop below creates the combo and
    // stores it in the dialog in one pass.
    const struct {
        const char* label;
        const char* combo;
        std::int32_t text;
        QComboBox** field;
    } rows[] = {{"ctl5072", "ctl9011", TXT_CHANNEL, &m_channel},
                {"ctl5073", "ctl5070", TXT_TYPE, &m_type},
                {"ctl5074", "ctl5071", TXT_DAYS, &m_days}};
    int row = 0;
    for (const auto& r : rows) {
        auto* label = new QLabel(this);
        label->setObjectName(r.label);
        context.Localize(label, r.text);
        *r.field = new QComboBox(this);
        (*r.field)->setObjectName(r.combo);
        grid->addWidget(label, row, 0);
        grid->addWidget(*r.field, row, 1);
        ++row;
    }
    for (int i = 1; i <= 4; ++i) m_channel->addItem(QString::number(i));
    // The order of these entries is the meaning of the type index in Request, and the index 2
    // tested below is "All"; a new order must change both.
    m_type->addItem(context.TextOr(TXT_SEARCH_LAST, "Last"));
    m_type->addItem(context.TextOr(TXT_SEARCH_FIRST, "First"));
    m_type->addItem(context.TextOr(TXT_SEARCH_ALL, "All"));
    for (int i = 1; i <= 5; ++i) m_days->addItem(QString::number(i));
    auto* ok = new QPushButton(this);
    ok->setObjectName("ctl1");
    auto* cancel = new QPushButton(this);
    cancel->setObjectName("ctl2");
    context.Localize(ok, TXT_DIALOG_OK);
    context.Localize(cancel, TXT_DIALOG_CANCEL);
    grid->addWidget(ok, row, 0);
    grid->addWidget(cancel, row, 1);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // "All" has no number of days.
    connect(m_type, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_days->setEnabled(index != 2); });
}

// Passes on the combo indices, not their texts: channel "3" goes out as 2. A combo without a
// selection gives -1, which MakeTimeTreeRequest clamps to 0.
TimeTreeRequest SearchOptionDialog::Request() const {
    return playback::MakeTimeTreeRequest(m_channel->currentIndex(), m_type->currentIndex(),
                                         m_days->currentIndex());
}

// ------------------------------------------------------------ thumbnails

class ThumbnailPane : public QWidget {
public:
    // Keeps a reference to the thumbnail, not a copy: FillThumbnails changes the entry in place
    // and the pane shows it at its next paint.
    ThumbnailPane(const Thumbnail& thumbnail, std::function<void()> chosen, QWidget* parent)
        : QWidget(parent), m_thumbnail(thumbnail), m_chosen(std::move(chosen)) {
        // Without tracking, moves would arrive only while a button is held, and the cursor and
        // frame would not follow a thumbnail that is filled or emptied under the pointer.
        setMouseTracking(true);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        if (!m_thumbnail.filled) return;
        // Drawing into the whole rectangle scales the picture from its decoded size to the pane.
        painter.drawImage(rect(), m_thumbnail.picture);
        QFont font = painter.font();
        font.setPixelSize(15);
        painter.setFont(font);
        const QString text = FormatTime(m_thumbnail.frame.record.record.time);
        const QRect area(10, 10, width() - 10, height() - 10);
        // Green on a black outline: the text in black at the eight
        // neighbouring offsets first.
        painter.setPen(Qt::black);
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                if (dx != 0 || dy != 0)
                    painter.drawText(area.translated(dx, dy), Qt::AlignLeft | Qt::AlignTop, text);
        painter.setPen(QColor(0x00, 0xFF, 0x00));
        painter.drawText(area, Qt::AlignLeft | Qt::AlignTop, text);
        if (m_framed) {
            painter.setPen(QPen(QColor(0xFF, 0x00, 0xFF), 2));
            painter.setBrush(Qt::NoBrush);
            // One pixel inwards, so the pen of width 2, centred on the line, is not cut off at the
            // pane's edge.
            painter.drawRect(rect().adjusted(1, 1, -1, -1));
        }
    }
    void mouseMoveEvent(QMouseEvent*) override { Hover(); }
    void enterEvent(QEnterEvent*) override { Hover(); }
    void leaveEvent(QEvent*) override {
        m_framed = false;
        update();
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && m_thumbnail.filled) m_chosen();
    }

private:
    // Runs on each mouse move, so it repaints only when the frame appears or goes. An empty
    // thumbnail gets no frame and the forbidden cursor.
    void Hover() {
        setCursor(m_thumbnail.filled ? Qt::PointingHandCursor : Qt::ForbiddenCursor);
        const bool framed = m_thumbnail.filled;
        if (framed != m_framed) {
            m_framed = framed;
            update();
        }
    }

    const Thumbnail& m_thumbnail;
    std::function<void()> m_chosen;
    bool m_framed = false;
};

// The dialog's tree as the walker sees it.
class TimeSearchDialog::TreeAdapter : public playback::WalkTree {
public:
    explicit TreeAdapter(QTreeWidget* tree) : m_tree(tree) {}
    // Null for an empty tree; the walker then has no current item and Advance returns None.
    Item First() const override { return m_tree->topLevelItem(0); }
    std::int32_t ChildCount(Item item) const override { return Of(item)->childCount(); }
    Item Child(Item item, std::int32_t index) const override { return Of(item)->child(index); }
    Item Parent(Item item) const override { return Of(item)->parent(); }
    // Qt returns null for an index past the last child or top-level item, which is just the
    // walker's sign for no sibling. Days have no parent item, so their siblings are looked up in
    // the tree itself.
    Item NextSibling(Item item) const override {
        QTreeWidgetItem* node = Of(item);
        if (QTreeWidgetItem* parent = node->parent())
            return parent->child(parent->indexOfChild(node) + 1);
        return m_tree->topLevelItem(m_tree->indexOfTopLevelItem(node) + 1);
    }
    // Turns a handle back into the item it was made from. It holds for handles given out by this
    // adapter, which all start as QTreeWidgetItem pointers; the const was added by the Item type.
    static QTreeWidgetItem* Of(Item item) {
        return const_cast<QTreeWidgetItem*>(static_cast<const QTreeWidgetItem*>(item));
    }

private:
    QTreeWidget* m_tree;
};

// ------------------------------------------------------------ search dialog

TimeSearchDialog::TimeSearchDialog(DialogContext& context, const TimeTreeRequest& request,
                                   QWidget* parent)
    : QDialog(parent), m_context(context), m_request(request) {
    setObjectName("dialog5007");
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* channelLabel = new QLabel(this);
    channelLabel->setObjectName("ctl5062");
    context.Localize(channelLabel, TXT_CHANNEL);
    m_channel = new QComboBox(this);
    m_channel->setObjectName("ctl9011");
    auto* scanLabel = new QLabel(this);
    scanLabel->setObjectName("ctl5063");
    context.Localize(scanLabel, TXT_AUTOSCAN);
    m_autoScanButton = new QPushButton(this);
    m_autoScanButton->setObjectName("ctl9024");
    auto* next = new QPushButton(this);
    next->setObjectName("ctl1010");
    context.Localize(next, TXT_NEXT);
    auto* back = new QPushButton(this);
    back->setObjectName("ctl1011");
    back->hide();
    auto* exit = new QPushButton(this);
    exit->setObjectName("ctl2");
    context.Localize(exit, TXT_EXIT);
    for (QWidget* w : std::initializer_list<QWidget*>{channelLabel, m_channel, scanLabel,
                                                      m_autoScanButton, next, back})
        top->addWidget(w);
    top->addStretch();
    top->addWidget(exit);
    layout->addLayout(top);

    auto* body = new QHBoxLayout;
    m_tree = new QTreeWidget(this);
    m_tree->setObjectName("ctl9050");
    m_tree->setHeaderHidden(true);
    m_tree->setMinimumWidth(kTreeWidth);
    body->addWidget(m_tree);
    auto* wall = new QGridLayout;
    wall->setSpacing(2);
    // Used when there is no primary screen; at this size the thumbnails keep their designed size.
    QSize screenSize(800, 550);
    if (QScreen* screen = QGuiApplication::primaryScreen()) screenSize = screen->geometry().size();
    const playback::ThumbnailSize size =
        playback::ThumbnailSizeFor(kDesignedThumbnail, screenSize.width(), screenSize.height());
    for (int i = 0; i < playback::kThumbnailsPerPage; ++i) {
        // Pane i is tied for good to entry i of m_thumbnails and to Choose(i); paging changes the
        // entries, never the panes.
        auto* pane = new ThumbnailPane(
            m_thumbnails[static_cast<std::size_t>(i)], [this, i] { Choose(i); }, this);
        pane->setObjectName(QString("ctl%1").arg(5020 + i));
        pane->setFixedSize(size.width, size.height);
        // Fills row by row: pane 7 goes to row 1, column 2.
        wall->addWidget(pane, i / kWallColumns, i % kWallColumns);
        m_panes[static_cast<std::size_t>(i)] = pane;
    }
    // As high as the wall beside it: five thumbnails and the four gaps of 2 between them, so 5 *
    // 78 + 8 = 398 at the designed size.
    m_tree->setFixedHeight(size.height * kWallColumns + 2 * (kWallColumns - 1));
    body->addLayout(wall);
    body->addStretch();
    layout->addLayout(body);
    layout->addStretch();

    connect(exit, &QPushButton::clicked, this, &QDialog::reject);
    connect(next, &QPushButton::clicked, this, [this] { Next(); });
    connect(m_autoScanButton, &QPushButton::clicked, this, [this] { ToggleAutoScan(); });
    connect(m_channel, &QComboBox::activated, this, [this](int index) { ChangeChannel(index); });
    connect(m_tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item) { ItemSelected(item); });

    // The walker must be bound before BuildTree, which moves it to the first day and reads its
    // page offset.
    m_adapter = std::make_unique<TreeAdapter>(m_tree);
    m_walker.Bind(m_adapter.get());
    // Comes before BuildTree, whose queries go to the store.
    m_context.Store(OBJ_MSG_OPEN_STORE, 0);
    m_context.Store(OBJ_MSG_GET_SECTION_COUNT);
    BuildTree(true);
    m_walker.MoveToFirst();
    // Gives the button its first caption; the scan itself is switched on by the first tick.
    SetAutoScan(false);
    // Created here but started in showEvent, so a dialog that is not yet shown does not walk.
    m_timer = new QTimer(this);
    m_timer->setInterval(kTickMs);
    connect(m_timer, &QTimer::timeout, this, [this] { Tick(platform::SystemClock().SteadyMs()); });
}

// Defined here because TreeAdapter is incomplete in the header, and the unique_ptr to it needs the
// full type to delete it.
TimeSearchDialog::~TimeSearchDialog() = default;

void TimeSearchDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The whole screen, also where no window manager honours the state.
    if (QScreen* where = screen()) setGeometry(where->geometry());
    setWindowState(windowState() | Qt::WindowFullScreen);
    m_timer->start();
}

// Rebuilds the tree for m_request from the top down: the answer of one level gives the times asked
// about at the next, from days through hours and minutes to seconds. Afterwards the wall shows the
// level of days, with no item selected through ItemSelected yet.
void TimeSearchDialog::BuildTree(bool first) {
    m_busy = true;
    // Clearing and filling would otherwise report changes of the current item, and ItemSelected
    // would fill the wall from a half-built tree.
    m_tree->blockSignals(true);
    m_tree->clear();
    const std::vector<TimeQueryItem> days = m_context.engine->WithStore([&] {
        return CopyItems(
            m_context.Store(OBJ_MSG_BUILD_TIME_TREE_EX, reinterpret_cast<MsgArg>(&m_request)));
    });
    const std::int32_t channel = m_request.channel;
    // Asks for the parts recorded below one item. The time is a local whose address goes into the
    // message, so it has to live until the call returns; the answer is copied before WithStore
    // ends.
    const auto query = [&](std::int32_t message, const TimeQueryItem& at) {
        SysTime time = ToSysTime(at);
        return m_context.engine->WithStore([&] {
            return CopyItems(m_context.Store(message, reinterpret_cast<MsgArg>(&time), channel));
        });
    };
    for (const TimeQueryItem& day : days) {
        // ItemSelected reads this text back by splitting it at the slashes, and the two-digit
        // texts below as numbers; a changed format has to change there too.
        auto* dayItem = new QTreeWidgetItem(
            QStringList{QString::asprintf("%04d/%02d/%02d", day.year, day.month, day.day)});
        m_tree->addTopLevelItem(dayItem);
        for (const TimeQueryItem& hour : query(OBJ_MSG_QUERY_TIME_HOURS, day)) {
            auto* hourItem = new QTreeWidgetItem(QStringList{QString::asprintf("%02d", hour.hour)});
            dayItem->addChild(hourItem);
            for (const TimeQueryItem& minute : query(OBJ_MSG_QUERY_TIME_MINUTES, hour)) {
                auto* minuteItem =
                    new QTreeWidgetItem(QStringList{QString::asprintf("%02d", minute.minute)});
                hourItem->addChild(minuteItem);
                for (const TimeQueryItem& second : query(OBJ_MSG_QUERY_TIME_SECONDS, minute))
                    minuteItem->addChild(
                        new QTreeWidgetItem(QStringList{QString::asprintf("%02d", second.second)}));
            }
        }
    }
    m_tree->blockSignals(false);
    // Level 1 asks for days in FillThumbnails. Without any recorded day the time stays all zero.
    m_level = 1;
    m_nodeTime = days.empty() ? SysTime{} : ToSysTime(days.front());
    // clear() deleted the items the walker may still point to, so it must leave them before its
    // next step. This also sets the page offset to 0 for the fill below.
    m_walker.MoveToFirst();
    FillThumbnails(first);
    m_busy = false;
    update();
}

// Fetches the items of m_level at m_nodeTime, offers the channels recorded there, and decodes one
// key frame for each item on the walker's page. Entries are emptied first, so whatever is skipped
// below stays a black pane.
void TimeSearchDialog::FillThumbnails(bool first) {
    for (Thumbnail& thumbnail : m_thumbnails) thumbnail = Thumbnail{};
    // Indexed by m_level, which takes the values 1, 2, 3 and 5; the zeros at 0 and 4 are gaps.
    static constexpr std::int32_t kQueries[] = {
        0, OBJ_MSG_QUERY_TIME_DAYS,   OBJ_MSG_QUERY_TIME_HOURS, OBJ_MSG_QUERY_TIME_MINUTES,
        0, OBJ_MSG_QUERY_TIME_SECONDS};
    const std::int32_t channel = m_request.channel;
    SysTime time = m_nodeTime;
    m_items = m_context.engine->WithStore([&] {
        return CopyItems(
            m_context.Store(kQueries[m_level], reinterpret_cast<MsgArg>(&time), channel));
    });

    // The channels recorded at that time.
    m_channel->blockSignals(true);
    m_channel->clear();
    if (!m_items.empty()) {
        // The row shows the channel counted from 1 and carries it counted from 0 as data. Rows and
        // channels differ when one is missing: with channels 0 and 2 recorded, channel 2 is in row
        // 1.
        for (int c = 0; c < kStoreChannels; ++c)
            if (m_items.front().channelPresent[c] != 0)
                m_channel->addItem(QString::number(c + 1), c);
    }
    const int current = m_channel->findData(channel);
    m_channel->setCurrentIndex(first || current < 0 ? 0 : current);
    m_channel->blockSignals(false);

    const std::int32_t offset = m_walker.PageOffset();
    for (std::int32_t i = 0; i < playback::kThumbnailsPerPage; ++i) {
        // Pane i shows item offset + i, so on the second page, at offset 25, pane 2 shows item 27.
        // The last page may end early.
        const std::size_t at = static_cast<std::size_t>(offset + i);
        if (at >= m_items.size()) break;
        StoreTime key = ToStoreTime(m_items[at]);
        std::optional<FrameCopy> frame =
            CopyFrame(m_context, OBJ_MSG_GET_KEY_FRAME_AT, channel, reinterpret_cast<MsgArg>(&key));
        // A frame of another channel is not shown in place of the missing one. Skipping leaves a
        // hole rather than moving later pictures up, so pane and item numbers stay in step for
        // Choose.
        if (!frame || frame->record.record.channel != channel) continue;
        QImage picture = DecodeToImage(m_context, *frame);
        if (picture.isNull()) continue;
        Thumbnail& thumbnail = m_thumbnails[static_cast<std::size_t>(i)];
        thumbnail.filled = true;
        thumbnail.picture = std::move(picture);
        // Moved last, as decoding needs the frame; its recorded time is what the pane prints and
        // what Choose plays from.
        thumbnail.frame = std::move(*frame);
    }
    for (ThumbnailPane* pane : m_panes) pane->update();
}

int TimeSearchDialog::FilledThumbnails() const {
    int filled = 0;
    for (const Thumbnail& thumbnail : m_thumbnails) filled += thumbnail.filled ? 1 : 0;
    return filled;
}

// Turns the item's path back into a time and a level and refills the wall. Parts below the item
// stay at their highest value: hour "14" under 2024/03/05 gives 14:59:59.999 on that day and level
// 3, its minutes.
void TimeSearchDialog::ItemSelected(QTreeWidgetItem* item) {
    if (item == nullptr) return;
    // The item's path from its day down: year/month/day, hour, minute, second.
    std::vector<QTreeWidgetItem*> path;
    for (QTreeWidgetItem* node = item; node != nullptr; node = node->parent())
        path.insert(path.begin(), node);
    SysTime time{0, 0, 0, 0, 23, 59, 59, 999};
    const QStringList date = path.front()->text(0).split('/');
    if (date.size() == 3) {
        time.year = static_cast<std::uint16_t>(date[0].toUInt());
        time.month = static_cast<std::uint16_t>(date[1].toUInt());
        time.day = static_cast<std::uint16_t>(date[2].toUInt());
    }
    std::uint16_t* parts[] = {&time.hour, &time.minute, &time.second};
    for (std::size_t depth = 1; depth < path.size() && depth <= 3; ++depth)
        *parts[depth - 1] = static_cast<std::uint16_t>(path[depth]->text(0).toUInt());
    const std::size_t depth = path.size() - 1;
    // A day lists hours, an hour lists minutes; a minute and a second both list seconds.
    m_level = depth == 0 ? 2 : depth == 1 ? 3 : 5;
    m_nodeTime = time;
    // After a step of the walker it already stands on this item. A selection by hand moves it
    // here, so the scan goes on from the user's choice at its first page.
    if (m_walker.Current() != item) m_walker.MoveTo(item);
    FillThumbnails(false);
}

void TimeSearchDialog::SelectInTree(QTreeWidgetItem* item) {
    if (item == nullptr) return;
    m_tree->scrollToItem(item);
    // Qt reports no change when the item is already current, so the wall would not be refilled
    // without the direct call.
    if (m_tree->currentItem() == item) {
        ItemSelected(item);
    } else {
        m_tree->setCurrentItem(item);
    }
}

// A new page keeps the level and time and needs only a refill at the new offset. A new item goes
// through the tree's selection, whose signal leads to ItemSelected and the refill there.
void TimeSearchDialog::WalkStep() {
    switch (m_walker.Advance()) {
        case playback::TreeWalker::Step::Page:
            FillThumbnails(false);
            break;
        case playback::TreeWalker::Step::Item:
            SelectInTree(TreeAdapter::Of(m_walker.Current()));
            break;
        case playback::TreeWalker::Step::None:
            break;
    }
}

void TimeSearchDialog::Tick(std::int64_t nowMs) {
    if (m_busy) return;
    // The first tick switches AutoScan on and starts its wait: with that tick at 10000, the first
    // step comes at the first tick from 13000 on.
    if (!m_ticked) {
        m_ticked = true;
        SetAutoScan(true);
        m_lastStepMs = nowMs;
        return;
    }
    if (m_autoScan && nowMs - m_lastStepMs >= kAutoScanStepMs) {
        m_lastStepMs = nowMs;
        WalkStep();
    }
}

void TimeSearchDialog::SetAutoScan(bool on) {
    m_autoScan = on;
    m_autoScanButton->setText(on ? m_context.TextOr(TXT_STOP, "Stop")
                                 : m_context.TextOr(TXT_START, "Start"));
}

void TimeSearchDialog::ToggleAutoScan() {
    SetAutoScan(!m_autoScan);
}

// A click during a rebuild is dropped, since the walker may then hold an item that was already
// deleted.
void TimeSearchDialog::Next() {
    if (!m_busy) WalkStep();
}

// Takes the channel from the row's data, as the row number is not the channel. An invalid row
// changes nothing; otherwise AutoScan stops and the tree is rebuilt for the new channel.
void TimeSearchDialog::ChangeChannel(int comboIndex) {
    const QVariant channel = m_channel->itemData(comboIndex);
    if (!channel.isValid()) return;
    m_request.channel = channel.toInt();
    SetAutoScan(false);
    BuildTree(false);
    m_walker.MoveToFirst();
}

bool TimeSearchDialog::Choose(int index) {
    if (index < 0 || index >= playback::kThumbnailsPerPage) return false;
    const Thumbnail& thumbnail = m_thumbnails[static_cast<std::size_t>(index)];
    // Besides an empty pane, this refuses one whose item number lies past the current list.
    if (!thumbnail.filled || m_walker.PageOffset() + index >= Items()) return false;
    m_context.Host(HUB_MSG_SHOW_BACKGROUND);
    // Plays from the time recorded in the key frame itself, which may differ from the time of the
    // item it was asked for.
    m_context.engine->ChooseMoment(m_request.channel, thumbnail.frame.record.record.time);
    accept();
    return true;
}

// Cancelling the options returns before the search dialog exists, so the store is not opened by
// it. The search counts as successful only through accept() in Choose.
bool RunTimeSearch(DialogContext& context, QWidget* parent) {
    SearchOptionDialog options(context, parent);
    if (context.run(options) != QDialog::Accepted) return false;
    TimeSearchDialog search(context, options.Request(), parent);
    return context.run(search) == QDialog::Accepted;
}

}  // namespace replay_ui
