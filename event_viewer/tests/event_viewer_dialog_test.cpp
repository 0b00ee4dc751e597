// The viewer's dialog offscreen, on day files written by the hub's event log
// writer: the kind, the pickers, Refresh and the list.
#include "event_viewer_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "event_log_fixture.h"
#include "lexicon/text_ids.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"

namespace fs = std::filesystem;
using namespace eventviewer;

namespace {

constexpr int kWaitMs = 60000;  // a failure limit only

template <typename T>
T* Control(QWidget& dialog, const char* name) {
    T* control = dialog.findChild<T*>(name);
    EXPECT_NE(control, nullptr) << name;
    return control;
}

// The listed rows, each as its four columns joined by '|'.
std::vector<std::string> Listed(QWidget& dialog) {
    std::vector<std::string> rows;
    const QAbstractItemModel* model = Control<QTableView>(dialog, "ctl1006")->model();
    for (int r = 0; r < model->rowCount(); ++r) {
        QStringList columns;
        for (int c = 0; c < model->columnCount(); ++c)
            columns << model->data(model->index(r, c)).toString();
        rows.push_back(columns.join('|').toStdString());
    }
    return rows;
}

bool WaitIdle(EventViewerDialog& dialog) {
    return QTest::qWaitFor([&] { return dialog.Idle(); }, kWaitMs);
}

void PickDates(QWidget& dialog, QDate start, QDate end) {
    Control<QDateEdit>(dialog, "ctl1009")->setDate(start);
    Control<QDateEdit>(dialog, "ctl1011")->setDate(end);
}

void PickKind(QWidget& dialog, int entry) {
    Control<QComboBox>(dialog, "ctl1000")->setCurrentIndex(entry);
}

void ClickRefresh(QWidget& dialog) {
    QTest::mouseClick(Control<QPushButton>(dialog, "ctl1007"), Qt::LeftButton);
}

// Four days of the writer's lines around the end of January.
class ViewerDays : public ::testing::Test {
protected:
    void SetUp() override {
        m_log.At({2024, 1, 29, 10, 0, 0}).Text(EVT_ALARM, "before the range");
        m_log.At({2024, 1, 30, 8, 0, 0}).Event(EVT_LOGIN, 0);
        m_log.At({2024, 1, 30, 8, 0, 5}).Text(EVT_ALARM, "door");
        m_log.At({2024, 1, 31, 9, 30, 5}).Text(EVT_REMOTE_LOGIN, "ID:guest IP:10.0.0.7");
        m_log.At({2024, 2, 1, 0, 0, 1}).Event(EVT_VIDEO_LOSS, 3);
        m_log.At({2024, 2, 1, 0, 0, 2}).Event(EVT_START_RECORD, 3);
        m_log.Append({2024, 2, 1}, "torn line without a separator\r\n");
        m_log.At({2024, 2, 2, 12, 0, 0}).Text(EVT_ALARM, "window");
        m_log.At({2024, 2, 2, 12, 0, 1}).Event(EVT_LOGOUT, -1);
        m_log.At({2024, 2, 3, 0, 0, 0}).Text(EVT_ALARM, "after the range");
    }

    testsupport::TempFolder m_root;
    FixtureLog m_log{m_root.Path()};
    EventViewerDialog m_dialog{m_log.Folder(), nullptr};
};

TEST_F(ViewerDays, ListsEachKindOfTheRangeNumberedFromZero) {
    PickDates(m_dialog, {2024, 1, 30}, {2024, 2, 2});
    ClickRefresh(m_dialog);
    ASSERT_TRUE(WaitIdle(m_dialog));
    EXPECT_EQ(m_dialog.LoadedRows(), 7u);
    const auto* progress = Control<QProgressBar>(m_dialog, "ctl1013");
    EXPECT_EQ(progress->maximum(), 7);
    EXPECT_EQ(progress->value(), 7);

    const struct {
        int entry;
        std::vector<std::string> rows;
    } kinds[] = {
        {0, {"00|2024/01/30 08:00:05|00|Alarm(door)", "01|2024/02/02 12:00:00|00|Alarm(window)"}},
        {1, {"00|2024/02/01 00:00:02|03|Start Record"}},
        {2, {"00|2024/01/31 09:30:05|00|Remote Login(ID:guest IP:10.0.0.7)"}},
        {3,
         {"00|2024/01/30 08:00:00|00|Login(operator)",
          "01|2024/02/02 12:00:01|All|Logout(operator)"}},
        {4, {"00|2024/02/01 00:00:01|03|Video Loss"}},
    };
    // The first entry is listed after a load; every other one is refilled
    // from the rows in memory.
    for (const auto& kind : kinds) {
        PickKind(m_dialog, kind.entry);
        ASSERT_TRUE(WaitIdle(m_dialog));
        EXPECT_EQ(Listed(m_dialog), kind.rows) << "kind entry " << kind.entry;
    }
}

TEST_F(ViewerDays, AStartAfterTheEndIsSwapped) {
    PickDates(m_dialog, {2024, 2, 2}, {2024, 1, 30});
    ClickRefresh(m_dialog);
    ASSERT_TRUE(WaitIdle(m_dialog));
    EXPECT_EQ(m_dialog.LoadedRows(), 7u);
    EXPECT_EQ(Listed(m_dialog).size(), 2u);
}

TEST_F(ViewerDays, AKindChangeReadsNoFileAgain) {
    PickDates(m_dialog, {2024, 1, 30}, {2024, 2, 2});
    ClickRefresh(m_dialog);
    ASSERT_TRUE(WaitIdle(m_dialog));
    fs::remove_all(m_log.Folder());
    PickKind(m_dialog, 4);
    ASSERT_TRUE(WaitIdle(m_dialog));
    EXPECT_EQ(Listed(m_dialog), (std::vector<std::string>{"00|2024/02/01 00:00:01|03|Video Loss"}));
    // Refresh does read the files again.
    ClickRefresh(m_dialog);
    ASSERT_TRUE(WaitIdle(m_dialog));
    EXPECT_TRUE(Listed(m_dialog).empty());
}

TEST_F(ViewerDays, TextsComeFromTheStringTablesOrTheEnglishText) {
    const std::map<std::int32_t, const char*> texts = {
        {TXT_EVENT_VIEWER, "事件檢視器"},
        {TXT_LOG_SYSTEM, "系統"},
        {TXT_DATE_TIME, "日期/時間"},
        {TXT_DATE, ""},  // an empty text is no text
    };
    EventViewerDialog dialog(m_log.Folder(), [&](std::int32_t id) -> const char* {
        const auto it = texts.find(id);
        return it != texts.end() ? it->second : nullptr;
    });
    EXPECT_EQ(dialog.windowTitle(), QString("事件檢視器"));
    EXPECT_EQ(Control<QLabel>(dialog, "ctl1008")->text(), QString("Date:"));
    EXPECT_EQ(Control<QLabel>(dialog, "ctl1012")->text(), QString("To:"));
    EXPECT_EQ(Control<QLabel>(dialog, "ctl1014")->text(), QString("Category:"));
    EXPECT_EQ(Control<QPushButton>(dialog, "ctl1007")->text(), QString("Refresh"));
    QStringList kinds;
    const auto* combo = Control<QComboBox>(dialog, "ctl1000");
    for (int i = 0; i < combo->count(); ++i) kinds << combo->itemText(i);
    EXPECT_EQ(kinds, QStringList({"Alarm", "Operation", "Network", "系統", "Event"}));
    EXPECT_EQ(combo->currentIndex(), 0);
    QStringList headers;
    const QAbstractItemModel* model = Control<QTableView>(dialog, "ctl1006")->model();
    for (int c = 0; c < model->columnCount(); ++c)
        headers << model->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(headers, QStringList({"No.", "日期/時間", "Channel", "Event"}));
}

// The writer's translated texts are UTF-8, and so is what the viewer lists;
// bytes of another encoding show as replacement characters, nothing worse.
TEST(ViewerTexts, LinesAreReadAsUtf8) {
    testsupport::TempFolder root;
    EventLogSources sources;
    sources.localTime = [] { return EventLogTime{2024, 9, 1, 10, 0, 0}; };
    sources.text = [](std::int32_t id) { return id == 0x140014 ? "視訊遺失" : ""; };
    EventLogWriter writer(root.Path(), sources);
    writer.LogEvent(EVT_VIDEO_LOSS, 2);
    std::ofstream(writer.LogFolder() / "2024_09_01.txt", std::ios::binary | std::ios::app)
        << "2024/09/01 10:00:01;  03;  EVENT;      \xff\xfe\xb5 lost;\r\n";

    EventViewerDialog dialog(writer.LogFolder(), nullptr);
    PickDates(dialog, {2024, 9, 1}, {2024, 9, 1});
    PickKind(dialog, 4);
    ClickRefresh(dialog);
    ASSERT_TRUE(WaitIdle(dialog));
    const QString replacement(QChar::ReplacementCharacter);
    EXPECT_EQ(Listed(dialog),
              (std::vector<std::string>{
                  "00|2024/09/01 10:00:00|02|視訊遺失",
                  ("01|2024/09/01 10:00:01|03|" + replacement + replacement + replacement + " lost")
                      .toStdString()}));
}

// One day of many lines of every kind, so that a filter is still walking
// when the test changes the kind or reloads.
class LongDay : public ::testing::Test {
protected:
    static constexpr int kLines = 100000;
    void SetUp() override {
        std::string bytes;
        for (int i = 0; i < kLines; ++i) {
            char line[128];
            std::snprintf(line, sizeof line, "2024/06/01 10:%.2d:%.2d;  %.2d;  %-12sline %d;\r\n",
                          (i / 60) % 60, i % 60, i % 16, i % 3 == 0 ? "EVENT;" : "ALARM;", i);
            bytes += line;
        }
        testsupport::WriteBytes(m_log.Folder() / "2024_06_01.txt", bytes);
        PickDates(m_dialog, {2024, 6, 1}, {2024, 6, 1});
    }

    // The list holds exactly the EVENT lines, numbered from "00" in order.
    void ExpectOnlyEventLines() {
        const std::vector<std::string> rows = Listed(m_dialog);
        ASSERT_EQ(rows.size(), static_cast<std::size_t>((kLines + 2) / 3));
        for (std::size_t j = 0; j < rows.size(); j += 997) {
            const std::string text = "|line " + std::to_string(j * 3);
            ASSERT_TRUE(rows[j].ends_with(text)) << rows[j];
            ASSERT_EQ(
                rows[j].rfind(QStringLiteral("%1|").arg(j, 2, 10, QChar('0')).toStdString(), 0), 0u)
                << rows[j];
        }
    }

    testsupport::TempFolder m_root;
    FixtureLog m_log{m_root.Path()};
    EventViewerDialog m_dialog{m_log.Folder(), nullptr};
};

TEST_F(LongDay, AKindChangeDuringTheFilterStartsItOver) {
    ClickRefresh(m_dialog);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_dialog.LoadedRows() > 0; }, kWaitMs));
    // The alarm filter runs while this thread takes no events: the batches it
    // hands over wait in the queue, and must not reach the list of the event
    // filter that replaces it.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    PickKind(m_dialog, 4);
    ASSERT_TRUE(WaitIdle(m_dialog));
    ExpectOnlyEventLines();
}

TEST_F(LongDay, ReloadsDuringLoadsAndFiltersLeaveOneCompleteList) {
    PickKind(m_dialog, 4);
    for (int i = 0; i < 12; ++i) {
        ClickRefresh(m_dialog);
        // Let a part of the load or of the filter happen before the next one,
        // with or without its hand-overs taken.
        if (i % 2 == 0)
            QTest::qWait(i);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(i));
    }
    ASSERT_TRUE(WaitIdle(m_dialog));
    EXPECT_EQ(m_dialog.LoadedRows(), static_cast<std::size_t>(kLines));
    ExpectOnlyEventLines();
}

}  // namespace
