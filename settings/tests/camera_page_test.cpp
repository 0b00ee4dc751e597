// The Camera tab against a hub that keeps the sources: the rows, Add with its
// limit and the wizard, Delete and what Cancel of the window puts back, the
// web page of an IP camera, and the dialogs the page opens.
#include "camera_page.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <set>

#include "camera_hub.h"
#include "camera_picture_dialog.h"
#include "hub/interface_values.h"
#include "motion_mask_dialog.h"
#include "settings_dialog.h"

namespace settings {
namespace {

SourceRecord PcCamera(const char* name, std::int32_t device, std::int32_t sel) {
    SourceRecord source = NewCameraRecord();
    CopyText(source.Name, name);
    source.Index = device;
    source.Sel = sel;
    source.Brightness = 40;
    source.Contrast = 41;
    source.Saturation = 42;
    source.Hue = 43;
    return source;
}

SourceRecord IpCamera(const char* name, const char* url, std::int32_t width = -1,
                      std::int32_t height = -1) {
    SourceRecord source = NewCameraRecord();
    source.Type = SOURCE_IP_CAMERA;
    CopyText(source.Name, name);
    CopyText(source.Url, url);
    source.Width = width;
    source.Height = height;
    return source;
}

QStringList Row(const QTreeWidget* list, int row) {
    QStringList texts;
    const QTreeWidgetItem* item = list->topLevelItem(row);
    for (int column = 0; item != nullptr && column < list->columnCount(); ++column)
        texts.push_back(item->text(column));
    return texts;
}

std::vector<std::string> Names(const std::vector<SourceRecord>& sources) {
    std::vector<std::string> names;
    for (const SourceRecord& source : sources) names.emplace_back(FieldText(source.Name));
    return names;
}

// Runs `step` on the first modal dialog of type T once it is open.
template <typename T>
void WhenOpen(std::function<void(T*)> step) {
    QTimer::singleShot(0, [step] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        auto* typed = dynamic_cast<T*>(dialog);
        ASSERT_NE(typed, nullptr);
        step(typed);
    });
}

class CameraPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        CameraInfoRecord usb{};
        usb.SizeCount = 2;
        usb.Sizes[0] = {640, 480};
        usb.Sizes[1] = {1280, 720};
        hub.info[{OID_DEVICE_AGENT, 0}] = usb;
        CameraInfoRecord board{};
        board.SizeCount = 1;
        board.Sizes[0] = {704, 576};
        hub.info[{OID_CARDDEVICE_AGENT, 1}] = board;
        page = std::make_unique<CameraPage>(context, nullptr,
                                            [this](SourceRecord& record, bool newCamera, QWidget*) {
                                                wizardCalls.push_back({record, newCamera});
                                                if (!wizardResult) return false;
                                                record = *wizardResult;
                                                return true;
                                            });
        list = page->findChild<QTreeWidget*>("ctl4001");
    }

    CameraHub hub;
    PanelContext context{hub.Call(), hub.base.Fakes(), {}, {}};
    std::vector<std::pair<SourceRecord, bool>> wizardCalls;
    std::optional<SourceRecord> wizardResult;
    std::unique_ptr<CameraPage> page;
    QTreeWidget* list = nullptr;
};

TEST_F(CameraPageTest, RowsDescribeEachKindOfSource) {
    SourceRecord analog = PcCamera("Gate", 1, 0);
    analog.Type = SOURCE_BOARD_INPUT;
    hub.sources = {PcCamera("Desk", 0, 1), PcCamera("Hall", 0, 5),
                   IpCamera("Door", "rtsp://10.1.1.5/live", 1920, 1080), analog};
    page->Reload();
    const QStringList expected[] = {
        {"Desk", "PC Camera", "1280 x 720", "Brightness:40,Contrast:41,Saturation:42,Hue:43"},
        {"Hall", "PC Camera", "Unknow", "Brightness:40,Contrast:41,Saturation:42,Hue:43"},
        {"Door", "IP Camera", "1920 x 1080", "rtsp://10.1.1.5/live"},
        {"Gate", "Analog Camera", "704 x 576", "Brightness:40,Contrast:41,Saturation:42,Hue:43"},
    };
    ASSERT_EQ(list->topLevelItemCount(), 4);
    for (int row = 0; row < 4; ++row) EXPECT_EQ(Row(list, row), expected[row]) << row;
    hub.sources = {IpCamera("Door", "rtsp://10.1.1.5/live")};
    page->Reload();
    EXPECT_EQ(Row(list, 0)[2], "Unknow");
    EXPECT_EQ(list->currentItem(), list->topLevelItem(0));
}

TEST_F(CameraPageTest, FourSourcesShowTheLimitAndOpenNoWizard) {
    hub.sources = {PcCamera("A", 0, 0), PcCamera("B", 0, 0), PcCamera("C", 0, 0),
                   PcCamera("D", 0, 0)};
    page->Reload();
    page->findChild<QPushButton*>("ctl4002")->click();
    ASSERT_EQ(hub.base.messages.size(), 1u);
    EXPECT_EQ(hub.base.messages[0], "Maximum 4 Cameras!!");
    EXPECT_TRUE(wizardCalls.empty());
    EXPECT_TRUE(hub.Sent(OBJ_MSG_ADD_SOURCE).empty());
    EXPECT_FALSE(page->Changed());
}

TEST_F(CameraPageTest, AddingAnIpCameraConnectsTheNewSlotBehindTheWaitBox) {
    hub.sources = {PcCamera("Desk", 0, 0)};
    page->Reload();
    wizardResult = IpCamera("Door", "rtsp://10.1.1.5/live");
    page->Add();

    ASSERT_EQ(wizardCalls.size(), 1u);
    const SourceRecord& offered = wizardCalls[0].first;
    EXPECT_TRUE(wizardCalls[0].second);
    EXPECT_EQ(offered.Type, 1);
    EXPECT_EQ(FieldText(offered.Name), "Cam");
    EXPECT_EQ(offered.Brightness + offered.Contrast + offered.Saturation + offered.Hue, 200);
    EXPECT_EQ(offered.Width, -1);
    EXPECT_EQ(offered.Height, -1);
    EXPECT_EQ(offered.Protocol, 1);
    EXPECT_EQ(offered.HttpPort, 80);

    // The probe of the new slot runs behind the wait box, before the refresh.
    const std::set<std::int32_t> watched{OBJ_MSG_ADD_SOURCE, OBJ_MSG_GET_SOURCE_COUNT,
                                         HUB_MSG_SHOW_PROGRESS, OBJ_MSG_CONNECT_SOURCE,
                                         OBJ_MSG_REFRESH_SOURCES};
    std::vector<std::pair<std::int32_t, MsgArg>> seen;
    for (const Request& request : hub.requests)
        if (watched.count(request.message) != 0) seen.emplace_back(request.message, request.p1);
    const std::vector<std::pair<std::int32_t, MsgArg>> expected{
        {OBJ_MSG_ADD_SOURCE, seen.empty() ? 0 : seen[0].second},
        {OBJ_MSG_GET_SOURCE_COUNT, 0},
        {HUB_MSG_SHOW_PROGRESS, 1},
        {OBJ_MSG_CONNECT_SOURCE, 1},
        {HUB_MSG_SHOW_PROGRESS, 0},
        {OBJ_MSG_REFRESH_SOURCES, 0}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(Names(hub.sources), (std::vector<std::string>{"Desk", "Door"}));
    EXPECT_EQ(list->topLevelItemCount(), 2);
    EXPECT_TRUE(page->Changed());
}

TEST_F(CameraPageTest, EditReplacesTheSourceInPlace) {
    hub.sources = {PcCamera("Desk", 0, 0), IpCamera("Door", "rtsp://10.1.1.5/live")};
    page->Reload();
    list->setCurrentItem(list->topLevelItem(1));
    wizardResult = IpCamera("Porch", "rtsp://10.1.1.6/live");
    page->Edit();
    ASSERT_EQ(wizardCalls.size(), 1u);
    EXPECT_FALSE(wizardCalls[0].second);
    EXPECT_EQ(FieldText(wizardCalls[0].first.Name), "Door");
    EXPECT_EQ(Names(hub.sources), (std::vector<std::string>{"Desk", "Porch"}));
    EXPECT_EQ(hub.Sent(OBJ_MSG_CONNECT_SOURCE).at(0).p1, 1);
    EXPECT_TRUE(page->Changed());
}

TEST_F(CameraPageTest, AddFromTheHubCancelledChangesNothing) {
    hub.sources = {PcCamera("Desk", 0, 0)};
    page->AddFromHub();
    EXPECT_EQ(wizardCalls.size(), 1u);
    EXPECT_FALSE(page->Changed());
    page->Restore();
    for (const std::int32_t message :
         {OBJ_MSG_ADD_SOURCE, OBJ_MSG_CLEAR_ALL, OBJ_MSG_REFRESH_SOURCES, OBJ_MSG_STOP_ALL,
          OBJ_MSG_START_ALL})
        EXPECT_TRUE(hub.Sent(message).empty()) << message;
    // With four sources the hub's request meets the limit as well.
    hub.sources.assign(4, PcCamera("A", 0, 0));
    page->AddFromHub();
    EXPECT_EQ(wizardCalls.size(), 1u);
}

// The web page opened for an IP camera's address.
TEST(CameraWebPageTest, AddressesGiveTheCameraHostOverHttp) {
    const struct {
        const char* address;
        const char* page;  // empty: no page
    } cases[] = {
        {"rtsp://10.1.1.5:554/live.sdp", "http://10.1.1.5:554"},
        {"http://cam.example/index.html", "http://cam.example"},
        {"rtsp://user:pw@10.1.1.5/live", "http://10.1.1.5"},
        {"rtsp://admin:s3cret@10.1.1.5:8554/a/b", "http://10.1.1.5:8554"},
        {"rtsp://[fe80::1]:554/live", "http://[fe80::1]:554"},
        {"HTTP://10.1.1.7", "http://10.1.1.7"},
        {"", ""},
        {"10.1.1.5/live", ""},
        {"ftp://10.1.1.5/", ""},
        {"rtsp:///live", ""},
    };
    for (const auto& test : cases) {
        const std::optional<QUrl> page = CameraWebPage(test.address);
        EXPECT_EQ(page ? page->toString() : QString(), QString(test.page)) << test.address;
        if (page) {
            EXPECT_TRUE(page->userInfo().isEmpty()) << test.address;
        }
    }
}

class CameraWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        hub.sources = {PcCamera("Desk", 0, 0), IpCamera("Door", "rtsp://user:pw@10.1.1.5:554/x"),
                       PcCamera("Hall", 0, 0)};
        window = std::make_unique<SettingsTabDialog>(context);
        window->ShowFromHub(0);
        page = window->findChild<CameraPage*>("CameraPage");
        list = page->findChild<QTreeWidget*>("ctl4001");
    }
    bool Restarted() const {
        return !hub.Sent(OBJ_MSG_STOP_ALL).empty() && !hub.Sent(OBJ_MSG_START_ALL).empty();
    }

    CameraHub hub;
    PanelContext context{hub.Call(), hub.base.Fakes(), {}, {}};
    std::unique_ptr<SettingsTabDialog> window;
    CameraPage* page = nullptr;
    QTreeWidget* list = nullptr;
};

TEST_F(CameraWindowTest, CancelAfterADeletePutsTheSourcesBackInSlotOrder) {
    list->setCurrentItem(list->topLevelItem(1));
    page->findChild<QPushButton*>("ctl4004")->click();
    EXPECT_EQ(hub.Sent(OBJ_MSG_REMOVE_SOURCE).at(0).p1, 1);
    EXPECT_EQ(Names(hub.sources), (std::vector<std::string>{"Desk", "Hall"}));
    hub.requests.clear();
    window->Cancel();
    EXPECT_EQ(Names(hub.sources), (std::vector<std::string>{"Desk", "Door", "Hall"}));
    EXPECT_EQ(FieldText(hub.sources[1].Url), "rtsp://user:pw@10.1.1.5:554/x");
    std::vector<std::int32_t> order;
    for (const Request& request : hub.requests)
        if (request.category == OID_ISMANAGER_AGENT || request.message == OBJ_MSG_REFRESH_SOURCES)
            order.push_back(request.message);
    EXPECT_EQ(order,
              (std::vector<std::int32_t>{OBJ_MSG_CLEAR_ALL, OBJ_MSG_ADD_SOURCE, OBJ_MSG_ADD_SOURCE,
                                         OBJ_MSG_ADD_SOURCE, OBJ_MSG_REFRESH_SOURCES,
                                         OBJ_MSG_STOP_ALL, OBJ_MSG_START_ALL}));
}

TEST_F(CameraWindowTest, OkRestartsTheSourcesOnlyAfterAChange) {
    window->Ok();
    EXPECT_FALSE(Restarted());
    window->ShowFromHub(0);
    list->setCurrentItem(list->topLevelItem(1));
    page->findChild<QPushButton*>("ctl4078")->click();
    ASSERT_EQ(hub.base.opened.size(), 1u);
    EXPECT_EQ(hub.base.opened[0].toString(), "http://10.1.1.5:554");
    window->Ok();
    EXPECT_TRUE(Restarted());
    EXPECT_TRUE(hub.Sent(OBJ_MSG_CLEAR_ALL).empty());
}

TEST_F(CameraWindowTest, AnAddressThatIsNoUrlIsSaidAndChangesNothing) {
    CopyText(hub.sources[1].Url, "not a camera");
    window->ShowFromHub(0);
    list->setCurrentItem(list->topLevelItem(1));
    page->Config();
    EXPECT_TRUE(hub.base.opened.empty());
    ASSERT_EQ(hub.base.messages.size(), 1u);
    EXPECT_EQ(hub.base.messages[0], "Please enter a valid URL.");
    window->Cancel();
    EXPECT_FALSE(Restarted());
}

TEST_F(CameraWindowTest, ConfigOfAPcCameraWritesThePictureBack) {
    list->setCurrentItem(list->topLevelItem(2));
    WhenOpen<CameraPictureDialog>([](CameraPictureDialog* dialog) {
        dialog->findChild<QSlider*>("ctl4039")->setValue(77);
        dialog->accept();
    });
    page->Config();
    EXPECT_EQ(hub.sources[2].Contrast, 77);
    EXPECT_EQ(hub.sources[2].Brightness, 40);
    ASSERT_EQ(hub.Sent(OBJ_MSG_REFRESH_CAMERA_INFO).size(), 1u);
    EXPECT_EQ(hub.Sent(OBJ_MSG_REFRESH_CAMERA_INFO)[0].p1, 2);
    EXPECT_EQ(Row(list, 2)[3], "Brightness:40,Contrast:77,Saturation:42,Hue:43");
    EXPECT_TRUE(page->Changed());
}

TEST_F(CameraWindowTest, MotionKeepsTheMaskOnOkAndPutsItBackOnCancel) {
    MotionSettings& stored = hub.base.record.Motion[1];
    stored.RegionMode = true;
    stored.Sensitivity = 30;
    std::memset(stored.Block, 0, sizeof stored.Block);
    stored.Block[0] = 0x0F;
    list->setCurrentItem(list->topLevelItem(1));

    WhenOpen<MotionMaskDialog>([](MotionMaskDialog* dialog) {
        dialog->findChild<QPushButton*>("ctl4068")->click();
        dialog->reject();
    });
    page->Motion();
    EXPECT_EQ(hub.masks[1].Cells[0], 0x0F);
    EXPECT_EQ(hub.masks[1].Cells[1], 0x00);
    EXPECT_EQ(stored.Block[1], 0x00);
    EXPECT_EQ(hub.Sent(OBJ_MSG_SET_MASK_MODE).back().p2, 1);

    WhenOpen<MotionMaskDialog>([](MotionMaskDialog* dialog) {
        dialog->findChild<QPushButton*>("ctl4067")->click();
        dialog->findChild<QCheckBox*>("ctl4066")->click();
        dialog->accept();
    });
    page->Motion();
    EXPECT_EQ(std::count(std::begin(stored.Block), std::end(stored.Block), 0),
              MotionSettings::kBlockCount);
    EXPECT_FALSE(stored.RegionMode);
    EXPECT_EQ(stored.Sensitivity, 30);
    EXPECT_EQ(hub.Sent(OBJ_MSG_SET_MASK_MODE).back().p2, 0);
}

}  // namespace
}  // namespace settings
