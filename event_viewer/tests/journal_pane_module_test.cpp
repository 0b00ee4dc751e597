// LG_JournalPane.so bound by a test hub, as the hub binds it: loaded from an
// installation folder whose "WebViewer/LOG" holds the writer's day files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QTableView>
#include <QTest>
#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "event_log_fixture.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "lexicon/text_ids.h"
#include "platform/dynlib.h"
#include "test_support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWaitMs = 60000;  // a failure limit only

// The test hub's answers to the module's route-backs.
std::map<std::int32_t, std::string> g_texts;
std::vector<std::pair<std::int32_t, std::int32_t>> g_requests;  // category, message

// Plays the hub's side of a route-back: p1 carries the address of a RouteRecord, whose own p2 is
// the text id. The answer points into g_texts, so an entry must not be changed while the module
// may still read its text.
MsgArg TestHub(std::int32_t message, MsgArg p1, MsgArg) {
    if (message != LG_MSG_CALL_HUB || p1 == 0) return 0;
    const auto* record = reinterpret_cast<const RouteRecord*>(p1);
    g_requests.emplace_back(record->category, record->message);
    if (record->category == OID_STRINGTABLE_AGENT && record->message == OBJ_MSG_GET_TEXT) {
        // Static, because the module reads the pointer after this function has returned.
        static const char kEmpty[] = "";  // the string tables' answer for a missing text
        const auto it = g_texts.find(static_cast<std::int32_t>(record->p2));
        return reinterpret_cast<MsgArg>(it != g_texts.end() ? it->second.c_str() : kEmpty);
    }
    return 0;
}

// Finds the dialog whether it is shown or hidden, since Qt lists hidden top-level widgets too. A
// null result therefore means that the dialog does not exist.
QDialog* ViewerDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == "EventViewerDialog") return qobject_cast<QDialog*>(widget);
    }
    return nullptr;
}

class JournalPane : public ::testing::Test {
protected:
    void SetUp() override {
        // The module takes the folder it was loaded from as the installation. Loading a copy from
        // m_root makes it read the day files that m_log writes below the same folder.
        fs::copy_file(JOURNAL_PANE_LIBRARY, m_root / "LG_JournalPane.so");
        std::string error;
        m_library = platform::DynamicLibrary::Open(m_root / "LG_JournalPane.so", &error);
        ASSERT_TRUE(m_library) << error;
        auto outlet = m_library->Function<MsgOutletFn>("MsgOutlet");
        ASSERT_NE(outlet, nullptr);
        m_second.callback = TestHub;
        // MsgOutlet keeps the address of m_second for its later requests, so the record is a
        // fixture member and not a local. This call has to come before any Send, as it fills in
        // the dispatcher.
        ASSERT_EQ(outlet(&m_first, &m_second), &m_first);
        ASSERT_NE(m_first.dispatcher, nullptr);
        g_texts = {{TXT_EVENT_VIEWER, "事件檢視器"}};
        g_requests.clear();
    }
    void TearDown() override {
        // Sent even when a test stopped halfway: the dialog belongs to a global of the library and
        // has to go before m_library is destroyed. The null check covers a SetUp that failed
        // before the binding.
        if (m_first.dispatcher != nullptr) Send(LG_MSG_EXIT);
    }
    MsgArg Send(std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0) {
        return m_first.dispatcher(message, p1, p2);
    }

    // The order of the members matters: m_log is built from m_root's path, and the folder is
    // destroyed last, after the library and the log writer.
    testsupport::TempFolder m_root;
    FixtureLog m_log{m_root.Path()};
    std::unique_ptr<platform::DynamicLibrary> m_library;
    OutletRecord m_first{};
    OutletCallbackRecord m_second{};
};

TEST_F(JournalPane, ShowReloadsAndShowsWhileARaiseOnlyReachesAShownDialog) {
    // Nothing exists before the module's initialisation.
    EXPECT_EQ(Send(LG_MSG_SHOW, 0, 0), 0);
    EXPECT_EQ(ViewerDialog(), nullptr);

    EXPECT_EQ(Send(LG_MSG_INIT), 0);
    QDialog* dialog = ViewerDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->parentWidget(), nullptr);
    EXPECT_FALSE(dialog->isModal());
    EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(dialog->pos(), QPoint(450, 280));

    // A raise leaves a hidden dialog hidden.
    EXPECT_EQ(Send(LG_MSG_SHOW, 0, 1), 0);
    EXPECT_FALSE(dialog->isVisible());

    m_log.At({2024, 3, 5, 14, 7, 9}).Event(EVT_VIDEO_LOSS, 1);
    m_log.At({2024, 3, 5, 14, 7, 12}).Text(EVT_ALARM, "hall");
    // The dates are set before the show because its reload takes whatever range the pickers hold
    // at that moment.
    dialog->findChild<QDateEdit*>("ctl1009")->setDate({2024, 3, 5});
    dialog->findChild<QDateEdit*>("ctl1011")->setDate({2024, 3, 5});
    const QAbstractItemModel* list = dialog->findChild<QTableView*>("ctl1006")->model();

    EXPECT_EQ(Send(LG_MSG_SHOW, 0, 0), 0);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), QString("事件檢視器"));
    // The load finishes after Send has returned, so the test waits for the row. Only one of the
    // two lines is listed, as the dialog starts with the alarm kind.
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->rowCount() == 1; }, kWaitMs));
    EXPECT_EQ(list->data(list->index(0, 3)).toString(), QString("Alarm(hall)"));
    EXPECT_NE(
        std::find(g_requests.begin(), g_requests.end(),
                  std::pair<std::int32_t, std::int32_t>(OID_STRINGTABLE_AGENT, OBJ_MSG_GET_TEXT)),
        g_requests.end());

    // A line written meanwhile shows after the next show, not after a raise.
    m_log.At({2024, 3, 5, 14, 8, 0}).Text(EVT_ALARM, "yard");
    EXPECT_EQ(Send(LG_MSG_SHOW, 0, 1), 0);
    EXPECT_TRUE(dialog->isVisible());
    // Runs the event loop for a while, so that a reload wrongly started by the raise could reach
    // the list before the count is checked.
    QTest::qWait(50);
    EXPECT_EQ(list->rowCount(), 1);
    EXPECT_EQ(Send(LG_MSG_SHOW, 0, 0), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->rowCount() == 2; }, kWaitMs));

    // Closing only hides the dialog.
    dialog->close();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(ViewerDialog(), dialog);

    EXPECT_EQ(Send(LG_MSG_EXIT), 0);
    // The dialog is searched for again because the pointer held so far dangles once LG_MSG_EXIT
    // has deleted it.
    EXPECT_EQ(ViewerDialog(), nullptr);
    EXPECT_EQ(Send(LG_MSG_SHOW, 0, 0), 0);
    EXPECT_EQ(ViewerDialog(), nullptr);
}

TEST_F(JournalPane, UnknownMessagesAnswerZeroAndASecondInitKeepsTheDialog) {
    EXPECT_EQ(Send(LG_MSG_INIT), 0);
    QDialog* dialog = ViewerDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(Send(LG_MSG_INIT), 0);
    EXPECT_EQ(ViewerDialog(), dialog);
    // LG_MSG_CALL_HUB travels from the module to the hub. The module has no handler for it, so it
    // is answered like an unknown number.
    EXPECT_EQ(Send(LG_MSG_CALL_HUB, 1, 2), 0);
    EXPECT_EQ(Send(31099, 1, 2), 0);
}

}  // namespace
