// The settings window against a recording hub: which requests each button
// sends and in which order, and what the System page writes.
#include "settings_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <fstream>
#include <tuple>
#include <vector>

#include "hub/messages.h"
#include "panel_context.h"
#include "system_page.h"
#include "test_support/child_process.h"
#include "test_support/temp_folder.h"

namespace settings {
namespace {

using Route = std::tuple<std::int32_t, std::int32_t, MsgArg>;  // category, message, p1

class RecordingHub {
public:
    SettingsRecord record{};
    std::vector<Route> routes;  // every request but the texts and the settings pointer
    std::vector<QUrl> opened;
    std::vector<QString> messages;
    std::optional<QColor> pickedColor;

    HubCall Call() {
        return [this](std::int32_t category, std::int32_t message, MsgArg p1, MsgArg) -> MsgArg {
            if (message == OBJ_MSG_GET_TEXT) return 0;
            if (message == OBJ_MSG_GET_SETTINGS) return reinterpret_cast<MsgArg>(&record);
            routes.emplace_back(category, message, p1);
            return 0;
        };
    }
    Seams Fakes() {
        Seams seams;
        seams.openUrl = [this](const QUrl& url) {
            opened.push_back(url);
            return true;
        };
        seams.pickColor = [this](const QColor&, QWidget*) { return pickedColor; };
        seams.message = [this](QWidget*, const QString& text) { messages.push_back(text); };
        return seams;
    }
};

class SettingsWindow : public ::testing::Test {
protected:
    void SetUp() override {
        hub.record.System.Port = 8080;
        hub.record.System.DisplayFormat = 2;
        dialog = std::make_unique<SettingsTabDialog>(context);
    }
    template <typename T>
    T* Control(const char* name) {
        T* control = dialog->findChild<T*>(name);
        EXPECT_NE(control, nullptr) << name;
        return control;
    }

    testsupport::TempFolder folder;
    RecordingHub hub;
    PanelContext context{hub.Call(), hub.Fakes(), folder.Path(), folder.Path() / "Movara.conf"};
    std::unique_ptr<SettingsTabDialog> dialog;
};

TEST_F(SettingsWindow, ShowOkAndCancelSendTheirRequestsInOrder) {
    EXPECT_FALSE(dialog->isVisible());
    dialog->ShowFromHub(1);  // a raise leaves a hidden window hidden and sends nothing
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(hub.routes.empty());

    dialog->ShowFromHub(0);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(hub.routes, (std::vector<Route>{{OID_HOST_AGENT, HUB_MSG_ENABLE_MAIN_WINDOW, 0}}));

    hub.routes.clear();
    Control<QPushButton>("ctl1")->click();
    EXPECT_FALSE(dialog->isVisible());
    // No camera change: the sources are not restarted.
    EXPECT_EQ(hub.routes, (std::vector<Route>{{OID_SETTING_AGENT, OBJ_MSG_UPDATE_CAM_INFO, 0},
                                              {OID_HOST_AGENT, HUB_MSG_ENABLE_MAIN_WINDOW, 1},
                                              {OID_DISPLAY_AGENT, OBJ_MSG_REDRAW_ALL_PANES, 0}}));

    dialog->ShowFromHub(0);
    hub.routes.clear();
    Control<QPushButton>("ctl2")->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(hub.routes, (std::vector<Route>{{OID_HOST_AGENT, HUB_MSG_ENABLE_MAIN_WINDOW, 1}}));
}

TEST_F(SettingsWindow, HelpOpensTheFileOfTheLanguageOrTheWebManual) {
    std::filesystem::create_directories(folder.Path() / "Help");
    for (const char* name : {"Manual-en.chm", "Manual.chm", "Manual-cn.chm"})
        std::ofstream(folder.Path() / "Help" / name) << "help";
    std::ofstream(folder.Path() / "Movara.conf")
        << SettingsTabDialog::kManualAddressKey << "=https://manual.test/yellowpage/Manual.html\n";
    const struct {
        std::int32_t language;
        QUrl expected;
    } cases[] = {
        {0, QUrl::fromLocalFile(QString::fromStdString(folder.Path() / "Help/Manual-en.chm"))},
        {1, QUrl::fromLocalFile(QString::fromStdString(folder.Path() / "Help/Manual.chm"))},
        {2, QUrl::fromLocalFile(QString::fromStdString(folder.Path() / "Help/Manual-cn.chm"))},
        {7, QUrl("https://manual.test/yellowpage/Manual.html")},
    };
    for (const auto& row : cases) {
        hub.opened.clear();
        hub.record.System.Language = row.language;
        Control<QPushButton>("ctl4113")->click();
        EXPECT_EQ(hub.opened, std::vector<QUrl>{row.expected}) << row.language;
    }
    EXPECT_TRUE(hub.messages.empty());

    // A missing file gives a message, not an opener call.
    std::filesystem::remove(folder.Path() / "Help" / "Manual.chm");
    hub.opened.clear();
    hub.record.System.Language = 1;
    Control<QPushButton>("ctl4113")->click();
    EXPECT_TRUE(hub.opened.empty());
    EXPECT_EQ(hub.messages.size(), 1u);
}

TEST_F(SettingsWindow, PortIsStoredAndAnnouncedOnlyWhenNewAndValid) {
    const struct {
        const char* typed;
        std::int32_t stored;
        bool announced;
        std::int32_t after;
    } cases[] = {
        {"8080", 8080, false, 8080},  {"9000", 8080, true, 9000}, {"0", 8080, false, 8080},
        {"70000", 8080, false, 8080}, {"abc", 8080, false, 8080}, {"abc", 0, false, 8080},
    };
    for (const auto& row : cases) {
        hub.record.System.Port = row.stored;
        dialog->ShowFromHub(0);
        Control<QLineEdit>("ctl4053")->setText(row.typed);
        hub.routes.clear();
        Control<QPushButton>("ctl1")->click();
        const bool announced =
            std::find(hub.routes.begin(), hub.routes.end(),
                      Route{OID_NET_AGENT, OBJ_MSG_SET_SERVER_PORT, row.after}) != hub.routes.end();
        EXPECT_EQ(announced, row.announced) << row.typed << " over " << row.stored;
        EXPECT_EQ(hub.record.System.Port, row.after) << row.typed << " over " << row.stored;
    }
}

TEST_F(SettingsWindow, ChangeSetsTheDisplayAtOnceAndALanguageChangeIsSentOnOk) {
    dialog->ShowFromHub(0);
    hub.routes.clear();
    auto* display = Control<QComboBox>("ctl4084");
    display->setCurrentIndex(1);
    EXPECT_TRUE(hub.routes.empty());  // selecting alone sends nothing
    Control<QPushButton>("ctl4083")->click();
    EXPECT_EQ(hub.routes, (std::vector<Route>{{OID_DISPLAY_AGENT, OBJ_MSG_SET_DISPLAY_FORMAT, 1}}));
    EXPECT_EQ(hub.record.System.DisplayFormat, 1);

    Control<QComboBox>("ctl4014")->setCurrentIndex(2);
    hub.routes.clear();
    Control<QPushButton>("ctl1")->click();
    EXPECT_EQ(hub.record.System.Language, 2);
    EXPECT_NE(std::find(hub.routes.begin(), hub.routes.end(),
                        Route{OID_SETTING_AGENT, OBJ_MSG_SET_LANGUAGE, 2}),
              hub.routes.end());
}

TEST_F(SettingsWindow, SampleIsBlackWithOsdOffAndShowsTheChosenColourWithItOn) {
    hub.record.System.OSD_Enable = false;
    hub.record.System.OSD_FontIndex = 2;
    hub.record.System.OSD_Color = 0x0000FF00;  // green in the stored order
    dialog->ShowFromHub(0);
    auto* sample = Control<QWidget>("ctl4041");
    const auto colours = [&] {
        QSet<QRgb> seen;
        const QImage image = sample->grab().toImage();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) seen.insert(image.pixel(x, y) & 0xFFFFFFu);
        return seen;
    };
    EXPECT_EQ(colours(), QSet<QRgb>{0});

    Control<QCheckBox>("ctl4058")->click();
    EXPECT_TRUE(colours().contains(0x00FF00u));

    hub.pickedColor = QColor(0x12, 0x34, 0x56);
    Control<QPushButton>("ctl4022")->click();
    EXPECT_TRUE(colours().contains(0x123456u));
    Control<QPushButton>("ctl1")->click();
    EXPECT_TRUE(hub.record.System.OSD_Enable);
    EXPECT_EQ(hub.record.System.OSD_Color, 0x00563412);
}

}  // namespace
}  // namespace settings

namespace settings {
namespace {

// The first address of each interface as "ip" lists them, loopback left out.
TEST(PcAddressList, MatchesTheAddressesTheSystemLists) {
    int exitCode = -1;
    const std::string listing =
        testsupport::RunProgram({"/usr/sbin/ip", "-4", "-o", "addr"}, 30, &exitCode);
    ASSERT_EQ(exitCode, 0);
    QStringList expected;
    QSet<QString> seen;
    for (const QString& line : QString::fromStdString(listing).split('\n', Qt::SkipEmptyParts)) {
        const QStringList words = line.split(' ', Qt::SkipEmptyParts);
        if (words.size() < 4 || words[2] != "inet" || words[1] == "lo") continue;
        if (seen.contains(words[1]) || expected.size() == 10) continue;
        seen.insert(words[1]);
        expected.push_back(words[3].section('/', 0, 0));
    }
    EXPECT_EQ(PcAddresses(), expected);
}

}  // namespace
}  // namespace settings
