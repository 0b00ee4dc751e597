// KS_RecorderPanel.so bound by a test hub as the settings agent binds it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hub/messages.h"
#include "hub/outlet.h"
#include "hub/settings_record.h"
#include "lexicon/text_ids.h"
#include "platform/dynlib.h"

namespace {

// TestHub is a free function with no context argument, so its texts, log and settings live at
// namespace scope and outlast a test; Bind resets the three of them.
std::map<std::int32_t, std::string> g_texts;
std::vector<std::pair<std::int32_t, std::int32_t>> g_routes;  // category, message
SettingsRecord g_record{};

// Plays the hub for the bound module. Queries get an answer from the globals, or 0, and leave no
// trace; whatever is left over is logged in g_routes with its category and number, without its
// parameters. An empty g_routes therefore means that no such request was made, not that the hub
// was never called.
MsgArg TestHub(std::int32_t message, MsgArg p1, MsgArg) {
    if (message != KS_MSG_CALL_HUB || p1 == 0) return 0;
    const auto* route = reinterpret_cast<const RouteRecord*>(p1);
    if (route->message == OBJ_MSG_GET_TEXT) {
        // The text id travels in p2. The pointer handed back belongs to g_texts and dies when the
        // map is cleared or reassigned; an unknown id yields 0.
        const auto it = g_texts.find(static_cast<std::int32_t>(route->p2));
        return it != g_texts.end() ? reinterpret_cast<MsgArg>(it->second.c_str()) : 0;
    }
    if (route->message == OBJ_MSG_GET_SETTINGS) return reinterpret_cast<MsgArg>(&g_record);
    if (route->message == OBJ_MSG_GET_RECORD_SETTINGS)
        return reinterpret_cast<MsgArg>(&g_record.Record);
    if (route->message == OBJ_MSG_GET_FTP_SETTINGS) return reinterpret_cast<MsgArg>(&g_record.Ftp);
    if (route->message == OBJ_MSG_GET_EMAIL_SETTINGS)
        return reinterpret_cast<MsgArg>(&g_record.Email);
    if (route->message == OBJ_MSG_GET_PICTURE_PATH)
        return reinterpret_cast<MsgArg>(&g_record.PicturePath);
    if (route->message == OBJ_MSG_GET_DISK_MANAGER) return 0;  // no store in this hub
    // No module owns a list in this hub, and nobody logged in.
    if (route->message == OBJ_MSG_GET_ITEM_COUNT || route->message == OBJ_MSG_GET_ITEM ||
        route->message == OBJ_MSG_GET_SOURCE || route->message == OBJ_MSG_GET_CURRENT_USER)
        return 0;
    g_routes.emplace_back(route->category, route->message);
    return 0;
}

// Searches hidden windows as well as visible ones, so a dialog that was built but not yet shown is
// found. Null means that no top-level widget has this object name.
QDialog* SettingsDialog(const char* name = "SettingsTabDialog") {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == name) return qobject_cast<QDialog*>(widget);
    return nullptr;
}

class BoundPanel : public ::testing::Test {
protected:
    void Bind(const char* file) {
        std::string error;
        m_library = platform::DynamicLibrary::Open(file, &error);
        ASSERT_TRUE(m_library) << error;
        auto outlet = m_library->Function<MsgOutletFn>("MsgOutlet");
        ASSERT_NE(outlet, nullptr);
        // The callback has to be in place before the outlet is called, since that call receives
        // both records. The outlet fills m_first, returns its address and leaves the module's
        // entry point in dispatcher.
        m_second.callback = TestHub;
        ASSERT_EQ(outlet(&m_first, &m_second), &m_first);
        ASSERT_NE(m_first.dispatcher, nullptr);
        // Cleared after the binding, so that anything logged while binding does not count in a
        // test's expectations.
        g_routes.clear();
        g_texts.clear();
        g_record = SettingsRecord{};
        g_record.System.Port = 8080;
    }
    void SetUp() override { Bind(RECORDER_PANEL_LIBRARY); }
    void TearDown() override {
        // Runs while m_library is still a live member, so the dispatcher's code is still loaded. A
        // failed Bind can leave the dispatcher null. A test that sent KS_MSG_EXIT itself causes a
        // second one here, which the module has to accept.
        if (m_first.dispatcher != nullptr) Send(KS_MSG_EXIT);
    }
    MsgArg Send(std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0) {
        return m_first.dispatcher(message, p1, p2);
    }

    std::unique_ptr<platform::DynamicLibrary> m_library;
    OutletRecord m_first{};
    OutletCallbackRecord m_second{};
};

TEST_F(BoundPanel, BindsAsTheRecorderKindAndKeepsOneHiddenDialog) {
    EXPECT_EQ(m_first.kind, 2);
    EXPECT_EQ(Send(KS_MSG_SHOW, 0, 0), 0);  // nothing before the initialisation
    EXPECT_EQ(SettingsDialog(), nullptr);

    EXPECT_EQ(Send(KS_MSG_INIT), 0);
    QDialog* dialog = SettingsDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(dialog->findChild<QTabWidget*>("ctl4000")->count(), 7);
    // A second initialisation must keep the existing dialog: the pointer found afterwards is the
    // same one.
    EXPECT_EQ(Send(KS_MSG_INIT), 0);
    EXPECT_EQ(SettingsDialog(), dialog);

    // With p2 = 1 the dialog stays hidden and nothing is logged; with p2 = 0 it appears and
    // exactly one request, for the main window, goes out.
    EXPECT_EQ(Send(KS_MSG_SHOW, 0, 1), 0);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(g_routes.empty());
    EXPECT_EQ(Send(KS_MSG_SHOW, 0, 0), 0);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(g_routes, (std::vector<std::pair<std::int32_t, std::int32_t>>{
                            {OID_HOST_AGENT, HUB_MSG_ENABLE_MAIN_WINDOW}}));

    // A message number the module does not handle is answered with 0.
    EXPECT_EQ(Send(31099, 1, 2), 0);
    EXPECT_EQ(Send(KS_MSG_EXIT), 0);
    // No events are processed after KS_MSG_EXIT, so the dialog must be gone by the time that call
    // returns.
    EXPECT_EQ(SettingsDialog(), nullptr);
}

TEST_F(BoundPanel, RetranslateReachesTheDialogAndEveryPage) {
    ASSERT_EQ(Send(KS_MSG_INIT), 0);
    QDialog* dialog = SettingsDialog();
    ASSERT_NE(dialog, nullptr);
    // Filled after the initialisation, so the dialog was built while each text lookup returned 0
    // and these strings can only arrive through KS_MSG_RETRANSLATE.
    g_texts = {{TXT_SETTING, "系統設定"},
               {TXT_SYSTEM, "系統"},
               {TXT_ABOUT, "關於"},
               {TXT_OSD, "OSD 顯示"},
               {TXT_VERSION, "版本："}};
    EXPECT_EQ(Send(KS_MSG_RETRANSLATE), 0);
    EXPECT_EQ(dialog->windowTitle(), QString("系統設定"));
    const auto* tabs = dialog->findChild<QTabWidget*>("ctl4000");
    EXPECT_EQ(tabs->tabText(2), QString("系統"));
    EXPECT_EQ(tabs->tabText(6), QString("關於"));
    EXPECT_EQ(tabs->tabText(0), QString("Camera"));  // a missing text keeps the old one
    EXPECT_EQ(dialog->findChild<QGroupBox*>("ctl4030")->title(), QString("OSD 顯示"));
    EXPECT_EQ(dialog->findChild<QLabel*>("ctl4074")->text(), QString("版本："));
    EXPECT_EQ(dialog->findChild<QLabel*>("ctl4075")->text(), QString("1.0.0.0"));
}

// Ignores order, repeats and parameters. To tell a new request from an earlier one with the same
// number, clear g_routes in between.
bool Routed(std::int32_t category, std::int32_t message) {
    return std::find(g_routes.begin(), g_routes.end(), std::make_pair(category, message)) !=
           g_routes.end();
}

TEST_F(BoundPanel, TestDoneReachesTheOpenHotlineDialogOnlyAfterTheCurrentEvent) {
    ASSERT_EQ(Send(KS_MSG_INIT), 0);
    EXPECT_EQ(Send(KS_MSG_TEST_DONE), 0);  // no Hotline dialog: nothing happens
    EXPECT_TRUE(g_routes.empty());
    ASSERT_EQ(Send(KS_MSG_SHOW, 0, 0), 0);
    QDialog* dialog = SettingsDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QTabWidget*>("ctl4000")->setCurrentIndex(4);

    // Both start at the value that fails the expectations below, so a callback that never runs, or
    // leaves early at its ASSERT, cannot pass unnoticed.
    bool hiddenAtOnce = true;
    bool hiddenLater = false;
    // Queued before the click because the click opens a modal dialog and returns only once that is
    // closed; the callback runs inside the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        auto* hotline = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(hotline, nullptr);
        EXPECT_EQ(hotline->objectName(), QString("HotlineDialog"));
        g_routes.clear();
        hotline->findChild<QPushButton*>("ctl4074")->click();  // the FTP test
        EXPECT_TRUE(Routed(OID_ALARM_AGENT, OBJ_MSG_TEST_FTP));
        EXPECT_TRUE(Routed(OID_HOST_AGENT, HUB_MSG_SHOW_PROGRESS));
        // Starting the FTP test has already logged HUB_MSG_SHOW_PROGRESS. Without this clear,
        // hiddenAtOnce would be true from that earlier request.
        g_routes.clear();
        Send(KS_MSG_TEST_DONE);
        hiddenAtOnce = Routed(OID_HOST_AGENT, HUB_MSG_SHOW_PROGRESS);
        // Delivers what KS_MSG_TEST_DONE queued; the progress request may appear only from here
        // on.
        QCoreApplication::processEvents();
        hiddenLater = Routed(OID_HOST_AGENT, HUB_MSG_SHOW_PROGRESS);
        // Ends the modal loop, which lets the click that opened the dialog return.
        hotline->reject();
    });
    dialog->findChild<QPushButton*>("ctl4072")->click();
    EXPECT_FALSE(hiddenAtOnce);
    EXPECT_TRUE(hiddenLater);
    g_routes.clear();
    EXPECT_EQ(Send(KS_MSG_TEST_DONE), 0);  // closed again
    QCoreApplication::processEvents();
    EXPECT_TRUE(g_routes.empty());
}

// The first run's request to add a camera opens the wizard through the bound
// library; cancelling it adds no source.
TEST_F(BoundPanel, AddCameraOpensTheWizardAndCancelAddsNothing) {
    ASSERT_EQ(Send(KS_MSG_INIT), 0);
    bool sawWizard = false;
    // KS_MSG_ADD_CAMERA does not return while the wizard is open, so the callback that rejects it
    // must be queued first, or the test would hang.
    QTimer::singleShot(0, [&] {
        auto* wizard = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(wizard, nullptr);
        sawWizard = wizard->findChild<QWidget*>("page4018") != nullptr;
        wizard->reject();
    });
    Send(KS_MSG_ADD_CAMERA);
    EXPECT_TRUE(sawWizard);
    EXPECT_FALSE(Routed(OID_ISMANAGER_AGENT, OBJ_MSG_ADD_SOURCE));
    EXPECT_FALSE(Routed(OID_ISMANAGER_AGENT, OBJ_MSG_STOP_ALL));  // no restart
}

// Runs the inherited hub, Send and TearDown against the other library; just the file to bind
// differs.
class GuestPanel : public BoundPanel {
protected:
    void SetUp() override { Bind(GUEST_PANEL_LIBRARY); }
};

TEST_F(GuestPanel, ReloadsAndWritesItsFourValuesOnOkOnly) {
    EXPECT_EQ(m_first.kind, 0);
    ASSERT_EQ(Send(KS_MSG_INIT), 0);
    QDialog* dialog = SettingsDialog("GuestSettingsDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->findChild<QWidget*>("ctl4053"), nullptr);  // no network part

    // Changed after KS_MSG_INIT, so the values checked below show that the dialog reads the record
    // when it is shown, not when it is built.
    g_record.System = SystemSettings{};
    g_record.System.OSD_FontIndex = 1;
    g_record.System.OSD_Color = 0x000000FF;
    g_record.System.Language = 0;
    g_record.System.DisplayFormat = 3;
    g_record.System.Port = 8080;
    ASSERT_EQ(Send(KS_MSG_SHOW, 0, 0), 0);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(g_routes.empty());  // the main window stays enabled
    auto* size = dialog->findChild<QComboBox*>("ctl4023");
    auto* display = dialog->findChild<QComboBox*>("ctl4084");
    auto* language = dialog->findChild<QComboBox*>("ctl4014");
    EXPECT_EQ(size->currentIndex(), 1);
    EXPECT_EQ(display->currentIndex(), 3);
    EXPECT_EQ(language->currentIndex(), 0);

    // Cancel writes nothing.
    size->setCurrentIndex(2);
    // setCurrentIndex does not emit activated, which Qt reserves for a choice by the user, so the
    // test emits it by hand.
    size->activated(2);
    display->setCurrentIndex(0);
    language->setCurrentIndex(1);
    dialog->findChild<QCheckBox*>("ctl4058")->click();
    const SystemSettings before = g_record.System;
    dialog->findChild<QPushButton*>("ctl2")->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(std::memcmp(&before, &g_record.System, sizeof before), 0);
    EXPECT_TRUE(g_routes.empty());

    // OK writes the OSD, the display format and the language.
    ASSERT_EQ(Send(KS_MSG_SHOW, 0, 0), 0);
    size->setCurrentIndex(2);
    size->activated(2);
    display->setCurrentIndex(0);
    // The cancelled round clicked this box too. It ends up checked only if the second show
    // reloaded it: clear, then one click gives OSD_Enable true, while a leftover tick would have
    // been clicked away.
    dialog->findChild<QCheckBox*>("ctl4058")->click();
    dialog->findChild<QPushButton*>("ctl1")->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(g_record.System.OSD_Enable);
    EXPECT_EQ(g_record.System.OSD_FontIndex, 2);
    EXPECT_EQ(g_record.System.OSD_Color, 0x000000FF);
    EXPECT_EQ(g_record.System.DisplayFormat, 0);
    EXPECT_EQ(g_record.System.Port, 8080);
    // The exact list also shows that the cancelled language 1 was dropped: the language is
    // unchanged here, so OBJ_MSG_SET_LANGUAGE is absent.
    EXPECT_EQ(g_routes, (std::vector<std::pair<std::int32_t, std::int32_t>>{
                            {OID_SETTING_AGENT, OBJ_MSG_UPDATE_CAM_INFO}}));

    g_routes.clear();
    ASSERT_EQ(Send(KS_MSG_SHOW, 0, 0), 0);
    language->setCurrentIndex(2);
    dialog->findChild<QPushButton*>("ctl1")->click();
    EXPECT_EQ(g_record.System.Language, 2);
    // Going from language 0 to 2 adds the second request, and comparing whole vectors fixes the
    // order: camera info first, then the language.
    EXPECT_EQ(g_routes, (std::vector<std::pair<std::int32_t, std::int32_t>>{
                            {OID_SETTING_AGENT, OBJ_MSG_UPDATE_CAM_INFO},
                            {OID_SETTING_AGENT, OBJ_MSG_SET_LANGUAGE}}));
}

}  // namespace
