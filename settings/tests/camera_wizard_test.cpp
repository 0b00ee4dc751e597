// The Add Camera wizard, its device list and the IP camera search against a
// scripted hub: which devices are greyed, started and stopped, what the
// record holds at OK, how previews take large frames, and which stream
// address a found camera gives.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTest>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "add_camera_wizard.h"
#include "device_preview.h"
#include "hub/capture_records.h"
#include "hub/frame_records.h"
#include "hub/interface_values.h"
#include "hub/messages.h"
#include "search_camera_dialog.h"
#include "settings_list_view.h"
#include "test_support/temp_folder.h"

namespace settings {
namespace {

struct Request {
    std::int32_t category, message;
    MsgArg p1, p2;
};

// A YUY2 picture of one colour with the capture modules' 4-byte header.
std::vector<std::uint8_t> CaptureFrame(int width, int height, std::uint8_t luma) {
    std::vector<std::uint8_t> bytes(4 + static_cast<std::size_t>(width) * height * 2);
    auto* frame = reinterpret_cast<CaptureFrameBuffer*>(bytes.data());
    frame->width = static_cast<std::uint16_t>(width);
    frame->height = static_cast<std::uint16_t>(height);
    for (std::size_t i = 4; i < bytes.size(); i += 2) {
        bytes[i] = luma;
        bytes[i + 1] = 128;
    }
    return bytes;
}

// Capture devices, the sources that use them, the display's pictures and the
// camera finder's results, as the hub's agents would answer.
class ScriptedHub {
public:
    struct Device {
        std::string name;
        bool running = false;
        std::int32_t channel = -1;
        CameraInfoRecord info{};
        ProcAmpDefaults defaults{};
        std::vector<std::uint8_t> frame;  // a CaptureFrameBuffer
    };
    std::vector<std::optional<Device>> devices;  // nothing: a device without a name
    std::map<std::int32_t, std::int32_t> users;  // device -> the source using it
    std::map<std::int32_t, std::vector<std::uint8_t>> displayed;  // channel -> YUY2
    std::vector<std::uint8_t> items, details;                     // finder records
    std::int32_t itemCount = 0, detailCount = 0;
    std::function<void()> onFinderRun;
    int finderRuns = 0;
    std::vector<Request> calls;

    void AddCamera(const CamItem& item, const CamDetail& detail) {
        const auto* itemBytes = reinterpret_cast<const std::uint8_t*>(&item);
        items.insert(items.end(), itemBytes, itemBytes + sizeof item);
        items.resize(items.size() + 8);  // each item is followed by 8 zero bytes
        const auto* detailBytes = reinterpret_cast<const std::uint8_t*>(&detail);
        details.insert(details.end(), detailBytes, detailBytes + sizeof detail);
        ++itemCount;
        ++detailCount;
    }

    HubCall Call() {
        return [this](std::int32_t category, std::int32_t message, MsgArg p1, MsgArg p2) {
            calls.push_back({category, message, p1, p2});
            return Answer(category, message, p1);
        };
    }

    std::vector<MsgArg> Sent(std::int32_t category, std::int32_t message) const {
        std::vector<MsgArg> sent;
        for (const Request& call : calls)
            if (call.category == category && call.message == message) sent.push_back(call.p1);
        return sent;
    }

private:
    Device* At(MsgArg index) {
        if (index < 0 || index >= static_cast<MsgArg>(devices.size())) return nullptr;
        auto& device = devices[static_cast<std::size_t>(index)];
        return device ? &*device : nullptr;
    }

    MsgArg Answer(std::int32_t category, std::int32_t message, MsgArg p1) {
        if (category == OID_ISMANAGER_AGENT && message == OBJ_MSG_FIND_SOURCE_BY_DEVICE) {
            const auto user = users.find(static_cast<std::int32_t>(p1));
            return user != users.end() ? user->second : -1;
        }
        if (category == OID_DISPLAY_AGENT && message == OBJ_MSG_GET_FRAME_BUFFER) {
            const auto picture = displayed.find(static_cast<std::int32_t>(p1));
            if (picture == displayed.end()) return 0;
            const auto* frame = reinterpret_cast<const CaptureFrameBuffer*>(picture->second.data());
            m_frame = VideoFrame{};
            m_frame.header.width = frame->width;
            m_frame.header.height = frame->height;
            m_frame.header.dataLength = static_cast<std::uint32_t>(picture->second.size() - 4);
            m_frame.data = frame->picture;
            return reinterpret_cast<MsgArg>(&m_frame);
        }
        if (category == OID_STREAM_AGENT) {
            switch (message) {
                case OBJ_MSG_RUN_CAMERA_FINDER:
                    ++finderRuns;
                    if (onFinderRun) onFinderRun();
                    return 0;
                case OBJ_MSG_GET_FINDER_ITEMS:
                    m_results = {itemCount, static_cast<std::int32_t>(sizeof(CamItem) + 8),
                                 items.data()};
                    return reinterpret_cast<MsgArg>(&m_results);
                case OBJ_MSG_GET_FINDER_DETAILS:
                    m_results = {detailCount, static_cast<std::int32_t>(sizeof(CamDetail)),
                                 details.data()};
                    return reinterpret_cast<MsgArg>(&m_results);
                default:
                    return 0;
            }
        }
        if (category != OID_DEVICE_AGENT && category != OID_CARDDEVICE_AGENT) return 0;
        if (message == OBJ_MSG_GET_DEVICE_COUNT) return static_cast<MsgArg>(devices.size());
        Device* device = At(p1);
        if (device == nullptr) return 0;
        switch (message) {
            case OBJ_MSG_GET_DEVICE_NAME:
                return reinterpret_cast<MsgArg>(device->name.c_str());
            case OBJ_MSG_IS_DEVICE_RUNNING:
                return device->running ? 1 : 0;
            case OBJ_MSG_GET_MAPPED_CHANNEL:
                return device->channel;
            case OBJ_MSG_GET_CAMERA_INFO:
                return reinterpret_cast<MsgArg>(&device->info);
            case OBJ_MSG_GET_PROC_AMP_DEFAULTS:
                return reinterpret_cast<MsgArg>(&device->defaults);
            case OBJ_MSG_GET_FRAME_BUFFER:
                return device->frame.empty() ? 0 : reinterpret_cast<MsgArg>(device->frame.data());
            default:
                return 0;
        }
    }

    VideoFrame m_frame{};
    FinderResults m_results{};
};

Seams NoDesktop() {
    Seams seams;
    seams.openUrl = [](const QUrl&) { return true; };
    seams.pickColor = [](const QColor&, QWidget*) { return std::optional<QColor>(); };
    seams.message = [](QWidget*, const QString&, const QString&) {};
    seams.pickFolder = [](QWidget*, const QString&) { return QString(); };
    return seams;
}

void ClickRow(SettingsListCtrl& list, int row, Qt::MouseButton button = Qt::LeftButton) {
    const QRect cell = list.visualRect(list.Rows().index(row, 1));
    QTest::mouseClick(list.viewport(), button, {}, cell.center());
}

// --- The list with rows that can be switched off.

TEST(SettingsListView, GreyedRowsCannotBeChosenAndRowFlagsFollowTheRows) {
    SettingsListCtrl list({"No.", "Name"}, {50, 0});
    list.resize(300, 200);
    list.show();
    for (const char* name : {"front", "yard", "garage"}) list.Rows().AddRow({"1", name});
    ASSERT_TRUE(list.SelectRow(0));

    EXPECT_FALSE(list.SetRowEnabled(3, false));  // one past the last row
    EXPECT_FALSE(list.SetRowEnabled(-1, false));
    EXPECT_TRUE(list.IsRowEnabled(2));
    ASSERT_TRUE(list.SetRowEnabled(1, false));
    EXPECT_FALSE(list.Rows().flags(list.Rows().index(1, 0)) & Qt::ItemIsSelectable);

    // Clicks of either button on the greyed row change nothing.
    ClickRow(list, 1);
    ClickRow(list, 1, Qt::RightButton);
    EXPECT_EQ(list.SelectedRow(), 0);
    EXPECT_FALSE(list.SelectRow(1));
    ClickRow(list, 2);
    EXPECT_EQ(list.SelectedRow(), 2);

    // The greyed row's text is lighter than an enabled row's.
    const QImage drawn = list.viewport()->grab().toImage();
    const auto darkest = [&](int row) {
        const QRect cell = list.visualRect(list.Rows().index(row, 1));
        int value = 255;
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            for (int x = cell.left(); x <= cell.right(); ++x)
                value = std::min(value, qGray(drawn.pixel(x, y)));
        return value;
    };
    EXPECT_GT(darkest(1), darkest(2) + 40);

    // Switching off the selected row leaves nothing selected.
    ASSERT_TRUE(list.SetRowEnabled(2, false));
    EXPECT_EQ(list.SelectedRow(), -1);

    // Far more rows than any fixed table would hold.
    for (int row = 3; row < 4500; ++row) list.Rows().AddRow({QString::number(row + 1), "cam"});
    EXPECT_TRUE(list.SetRowEnabled(4499, false));
    EXPECT_FALSE(list.IsRowEnabled(4499));
    EXPECT_TRUE(list.IsRowEnabled(4498));
    EXPECT_FALSE(list.SetRowEnabled(4500, false));
    list.Rows().Clear();
    EXPECT_FALSE(list.IsRowEnabled(0));
}

TEST(SettingsListView, LongTextEndsInEllipsisInsideTheMargins) {
    const QString text = "usb-0000:00:14.0-1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1";
    QRect cell;
    const auto render = [&](const QString& cellText) {
        SettingsListCtrl list({"Name", "Type"}, {120, 0});
        list.resize(300, 80);
        list.Rows().AddRow({cellText, "PC"});
        list.show();
        cell = list.visualRect(list.Rows().index(0, 0));
        return list.viewport()->grab().toImage();
    };
    const QFontMetrics metrics(SettingsListCtrl({"Name"}, {}).font());
    const int inside = 120 - 2 * SettingsListCtrl::kTextMargin;
    const QString elided = metrics.elidedText(text, Qt::ElideRight, inside);
    ASSERT_TRUE(elided.endsWith(QChar(0x2026)));
    const QImage drawn = render(text);
    EXPECT_EQ(drawn, render(elided));
    ASSERT_EQ(cell.width(), 120);

    // Ink only between the margins of the cell.
    const auto inked = [&](int left, int right) {
        const QRgb background = drawn.pixel(cell.left(), cell.top());
        for (int x = cell.left() + left; x < cell.left() + right; ++x)
            for (int y = cell.top(); y <= cell.bottom(); ++y)
                if (drawn.pixel(x, y) != background) return true;
        return false;
    };
    EXPECT_FALSE(inked(0, SettingsListCtrl::kTextMargin));
    EXPECT_TRUE(inked(SettingsListCtrl::kTextMargin, 120 - SettingsListCtrl::kTextMargin));
    EXPECT_FALSE(inked(120 - SettingsListCtrl::kTextMargin, 120));
}

// The list's own header: separators between the items only, the frame up to
// the last item, check-box items, and a double click that acts as a click.
TEST(SettingsListView, TheHeaderDrawsItsItemsAndTakesADoubleClickAsAClick) {
    SettingsListCtrl list({"No.", "Name"}, {60, 0});
    list.resize(300, 80);
    list.show();
    auto* header = dynamic_cast<SettingsHeader*>(list.header());
    ASSERT_NE(header, nullptr);
    const QPalette colours = header->palette();
    const QImage drawn = header->viewport()->grab().toImage();
    const int middle = header->height() / 2;
    EXPECT_EQ(drawn.pixel(58, middle), colours.color(QPalette::Dark).rgb());   // shadow
    EXPECT_EQ(drawn.pixel(59, middle), colours.color(QPalette::Light).rgb());  // highlight
    EXPECT_EQ(drawn.pixel(59, 0), colours.color(QPalette::Light).rgb());       // frame
    EXPECT_EQ(drawn.pixel(58, 1), colours.color(QPalette::Button).rgb());      // 2 px short
    // No separator after the last item.
    const int end = header->sectionViewportPosition(1) + header->sectionSize(1);
    EXPECT_EQ(drawn.pixel(end - 3, middle), colours.color(QPalette::Button).rgb());

    // Check-box items, unchecked and checked, on a model that has them.
    QStandardItemModel model(0, 2);
    model.setHeaderData(0, Qt::Horizontal, Qt::Unchecked, Qt::CheckStateRole);
    model.setHeaderData(1, Qt::Horizontal, Qt::Checked, Qt::CheckStateRole);
    QTreeView boxes;
    boxes.setHeader(new SettingsHeader(&boxes));
    boxes.setModel(&model);
    boxes.header()->resizeSection(0, 60);
    boxes.resize(300, 80);
    boxes.show();
    const QImage ticked = boxes.header()->viewport()->grab().toImage();
    const auto colourIn = [&](int left, int right, QRgb colour) {
        for (int x = left; x < right; ++x)
            for (int y = 0; y < ticked.height(); ++y)
                if (ticked.pixel(x, y) == colour) return true;
        return false;
    };
    const int box = SettingsHeader::kTextMargin;
    EXPECT_TRUE(colourIn(box, box + 13, SettingsHeader::kCheckBoxFrame));
    EXPECT_FALSE(colourIn(box, box + 13, SettingsHeader::kCheckMark));
    EXPECT_TRUE(colourIn(60 + box, 60 + box + 13, SettingsHeader::kCheckBoxFrame));
    EXPECT_TRUE(colourIn(60 + box, 60 + box + 13, SettingsHeader::kCheckMark));

    int clicked = -1;
    QObject::connect(header, &QHeaderView::sectionClicked, [&](int section) { clicked = section; });
    // The double click alone, without the press before it.
    const QPoint at(100, middle);
    QMouseEvent twice(QEvent::MouseButtonDblClick, at, header->viewport()->mapToGlobal(at),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(header->viewport(), &twice);
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(clicked, 1);
}

// --- The wizard on capture devices.

class Wizard : public ::testing::Test {
protected:
    Wizard() {
        for (int i = 0; i < 2; ++i) AddDevice(QString("Camera %1").arg(i).toStdString());
    }

    ScriptedHub::Device& AddDevice(const std::string& name) {
        ScriptedHub::Device device;
        device.name = name;
        device.info.SizeCount = 6;
        device.info.CurrentSizeIndex = 2;
        device.info.DefaultSizeIndex = 5;
        device.defaults = ProcAmpDefaults{11, 22, 33, 44, 0};
        hub.devices.emplace_back(device);
        return *hub.devices.back();
    }

    static SourceRecord PcCamera(std::int32_t device) {
        SourceRecord record{};
        record.Type = SOURCE_CAPTURE_DEVICE;
        std::strcpy(record.Name, "Door");
        record.Index = device;
        record.Brightness = 60;
        record.Contrast = 61;
        record.Saturation = 62;
        record.Hue = 63;
        record.Sel = 7;
        record.Protocol = 1;
        return record;
    }

    // The wizard shown on its second page.
    std::unique_ptr<AddCameraWizard> Open(const SourceRecord& record, bool newCamera) {
        auto wizard = std::make_unique<AddCameraWizard>(context, record, newCamera);
        wizard->show();
        Button(*wizard, "ctl1001")->click();
        EXPECT_EQ(wizard->Page(), 1);
        return wizard;
    }

    static QPushButton* Button(QWidget& window, const char* name) {
        auto* button = window.findChild<QPushButton*>(name);
        EXPECT_NE(button, nullptr) << name;
        return button;
    }

    std::size_t Count(std::int32_t message, MsgArg device) const {
        const std::vector<MsgArg> sent = hub.Sent(OID_DEVICE_AGENT, message);
        return static_cast<std::size_t>(std::count(sent.begin(), sent.end(), device));
    }

    ScriptedHub hub;
    testsupport::TempFolder folder{"camera_wizard"};
    PanelContext context{hub.Call(), NoDesktop(), folder.Path(), folder.Path() / "Movara.conf"};
};

TEST_F(Wizard, DevicesOtherSourcesUseAreGreyedAndOkNeedsAFreeOne) {
    struct Case {
        std::map<std::int32_t, std::int32_t> users;
        int chosen;  // -1: no device
    };
    for (const Case& test : std::vector<Case>{{{{0, 0}}, 1}, {{{0, 0}, {1, 1}}, -1}, {{}, 0}}) {
        hub.users = test.users;
        SourceRecord record = PcCamera(0);  // the camera being edited uses device 0
        auto wizard = Open(record, false);
        SettingsListCtrl& list = wizard->Devices().List();
        for (int row = 0; row < 2; ++row)
            EXPECT_EQ(list.IsRowEnabled(row), test.users.count(row) == 0) << row;
        EXPECT_EQ(list.SelectedRow(), test.chosen);
        QPushButton* ok = Button(*wizard, "ctl1");
        EXPECT_EQ(ok->isEnabled(), test.chosen >= 0);
        if (test.chosen < 0) {
            ClickRow(list, 1);  // a greyed device cannot be chosen instead
            EXPECT_FALSE(ok->isEnabled());
        } else {
            ok->click();
            EXPECT_EQ(wizard->result(), QDialog::Accepted);
            EXPECT_EQ(wizard->Record().Index, test.chosen);
        }
    }
}

TEST_F(Wizard, NewCameraTakesDeviceDefaultsAndEditedCameraKeepsItsValues) {
    struct Case {
        bool newCamera;
        bool running;
        std::int32_t sel;
        std::int32_t brightness, hue;
    };
    for (const Case& test : {Case{true, false, 5, 11, 44}, Case{false, false, 2, 60, 63},
                             Case{true, true, 7, 60, 63}}) {
        hub.devices[1]->running = test.running;
        hub.devices[1]->channel = test.running ? 1 : -1;
        hub.users = {{0, 0}};
        auto wizard = Open(PcCamera(0), test.newCamera);
        wizard->Devices().findChild<QLineEdit*>("ctl4051")->setText("Porch");
        Button(*wizard, "ctl1")->click();
        ASSERT_EQ(wizard->result(), QDialog::Accepted);
        const SourceRecord& record = wizard->Record();
        EXPECT_EQ(record.Index, 1);
        EXPECT_STREQ(record.Name, "Porch");
        EXPECT_EQ(record.Sel, test.sel) << test.newCamera << test.running;
        EXPECT_EQ(record.Brightness, test.brightness);
        EXPECT_EQ(record.Hue, test.hue);
        EXPECT_EQ(record.Type, 1);
    }
}

TEST_F(Wizard, EveryDeviceStartedForPreviewIsStoppedOnce) {
    for (int i = 2; i < 6; ++i) AddDevice("Extra");
    hub.users = {{4, 2}};  // beyond the first four rows too
    hub.devices[0]->running = true;
    hub.devices[0]->channel = 0;
    auto wizard = Open(PcCamera(3), true);
    SettingsListCtrl& list = wizard->Devices().List();
    EXPECT_FALSE(list.IsRowEnabled(4));
    EXPECT_EQ(list.SelectedRow(), 0);
    EXPECT_EQ(Count(OBJ_MSG_START_DEVICE_POLL, 3), 1u);  // the record's device

    ClickRow(list, 5);
    ASSERT_EQ(list.SelectedRow(), 5);
    ClickRow(list, 3);
    ClickRow(list, 5);  // already started
    EXPECT_EQ(Count(OBJ_MSG_START_DEVICE_POLL, 5), 1u);
    EXPECT_EQ(Count(OBJ_MSG_START_DEVICE_POLL, 3), 1u);
    for (const Request& call : hub.calls)
        if (call.message == OBJ_MSG_START_DEVICE_POLL) {
            EXPECT_EQ(call.p2, 1);  // a new camera
        }

    Button(*wizard, "ctl2")->click();
    for (const MsgArg device : {3, 5}) EXPECT_EQ(Count(OBJ_MSG_STOP_DEVICE, device), 1u) << device;
    // The running device feeds a channel: the wizard neither starts nor stops it.
    EXPECT_EQ(Count(OBJ_MSG_START_DEVICE_POLL, 0), 0u);
    EXPECT_EQ(Count(OBJ_MSG_STOP_DEVICE, 0), 0u);
    EXPECT_EQ(hub.Sent(OID_DEVICE_AGENT, OBJ_MSG_STOP_DEVICE).size(), 2u);
}

TEST_F(Wizard, BackToTheKindStopsPreviewsAndTheBoardKindUsesTheBoard) {
    auto wizard = Open(PcCamera(1), false);
    EXPECT_EQ(Count(OBJ_MSG_START_DEVICE_POLL, 1), 1u);
    Button(*wizard, "ctl1000")->click();
    EXPECT_EQ(Count(OBJ_MSG_STOP_DEVICE, 1), 1u);
    wizard->findChild<QRadioButton*>("ctl4119")->click();
    Button(*wizard, "ctl1001")->click();
    // The record's input and the first free one, chosen for it.
    EXPECT_EQ(hub.Sent(OID_CARDDEVICE_AGENT, OBJ_MSG_START_DEVICE_POLL),
              (std::vector<MsgArg>{1, 0}));
    EXPECT_EQ(hub.Sent(OID_DEVICE_AGENT, OBJ_MSG_STOP_DEVICE), (std::vector<MsgArg>{0, 1}));
    Button(*wizard, "ctl1")->click();
    EXPECT_EQ(wizard->Record().Type, 3);
    EXPECT_EQ(wizard->Record().Index, 0);
    EXPECT_EQ(hub.Sent(OID_CARDDEVICE_AGENT, OBJ_MSG_STOP_DEVICE), (std::vector<MsgArg>{1, 0}));
}

TEST_F(Wizard, PreviewsConvertLargeFramesAndSkipOversizedOnes) {
    struct Case {
        bool running;
        int width, height;
        bool shown;
    };
    for (const Case& test : {Case{false, 2592, 1944, true}, Case{true, 2592, 1944, true},
                             Case{false, 5000, 16, false}, Case{true, 16, 5000, false}}) {
        hub.devices[0]->running = test.running;
        hub.devices[0]->channel = test.running ? 3 : -1;
        hub.devices[0]->frame.clear();
        hub.displayed.clear();
        (test.running ? hub.displayed[3] : hub.devices[0]->frame) =
            CaptureFrame(test.width, test.height, 235);
        auto wizard = Open(PcCamera(0), true);
        wizard->Devices().Tick();
        const QImage& picture = wizard->Devices().Preview().Picture();
        ASSERT_EQ(!picture.isNull(), test.shown) << test.width << "x" << test.height;
        if (!test.shown) continue;
        EXPECT_EQ(picture.size(), QSize(test.width, test.height));
        EXPECT_EQ(picture.pixel(test.width - 1, test.height - 1), 0xFFFFFFFFu);
    }
}

TEST_F(Wizard, IpCameraPageEditsTheAddressAndLogin) {
    SourceRecord record{};
    record.Type = SOURCE_IP_CAMERA;
    std::strcpy(record.Name, "Gate");
    std::strcpy(record.Url, "rtsp://10.1.1.5/live.sdp");
    std::strcpy(record.UserName, "admin");
    record.Protocol = 7;  // no button: the record's value stays
    record.Audio_Enable = true;
    auto wizard = Open(record, false);
    EXPECT_EQ(wizard->findChild<QLineEdit*>("ctl4054")->text(), "admin");
    auto* url = wizard->findChild<QLineEdit*>("ctl4052");
    EXPECT_EQ(url->text(), "rtsp://10.1.1.5/live.sdp");
    url->setText("rtsp://10.1.1.6:8554/main");
    wizard->findChild<QLineEdit*>("ctl4009")->setText("secret");
    Button(*wizard, "ctl1")->click();
    ASSERT_EQ(wizard->result(), QDialog::Accepted);
    EXPECT_STREQ(wizard->Record().Url, "rtsp://10.1.1.6:8554/main");
    EXPECT_STREQ(wizard->Record().PW, "secret");
    EXPECT_STREQ(wizard->Record().Name, "Gate");
    EXPECT_EQ(wizard->Record().Protocol, 7);
    EXPECT_TRUE(wizard->Record().Audio_Enable);
    EXPECT_TRUE(hub.Sent(OID_DEVICE_AGENT, OBJ_MSG_GET_DEVICE_COUNT).empty());

    // Choosing the protocol and the PC kind afterwards.
    auto again = Open(wizard->Record(), false);
    again->findChild<QRadioButton*>("ctl4112")->click();
    Button(*again, "ctl1")->click();
    EXPECT_EQ(again->Record().Protocol, 2);
}

TEST_F(Wizard, CancelLeavesTheRecordAsItWas) {
    SourceRecord record = PcCamera(0);
    const SourceRecord before = record;
    QTimer::singleShot(0, [] {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* wizard = dynamic_cast<AddCameraWizard*>(window)) {
                wizard->findChild<QPushButton*>("ctl1001")->click();
                wizard->Devices().findChild<QLineEdit*>("ctl4051")->setText("Changed");
                wizard->reject();
            }
    });
    EXPECT_FALSE(RunAddCameraWizard(context, record, false, nullptr));
    EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
    EXPECT_EQ(Count(OBJ_MSG_STOP_DEVICE, 0), 1u);
}

// --- Finding IP cameras.

CamItem Item(const char* vendor, const char* ip, const char* model) {
    CamItem item{};
    std::strcpy(item.vendor, vendor);
    std::strcpy(item.ip, ip);
    std::strcpy(item.model, model);
    return item;
}

CamDetail Detail(std::uint32_t mode, bool rtsp, const char* pull, const char* h264,
                 const char* mpeg4, const char* mjpeg) {
    CamDetail detail{};
    detail.mode = mode;
    detail.rtsp = rtsp ? 1 : 0;
    const auto set = [](char(&field)[128], std::uint8_t& flag, const char* path) {
        if (path == nullptr) return;
        std::strcpy(field, path);
        flag = 1;
    };
    set(detail.httpPullUrl, detail.hasHttpPull, pull);
    set(detail.h264Url, detail.offersH264, h264);
    set(detail.mpeg4Url, detail.offersMpeg4, mpeg4);
    set(detail.mjpegUrl, detail.offersMjpeg, mjpeg);
    return detail;
}

TEST(StreamAddress, FormatRowsAndAddressesFollowTheDetail) {
    struct Case {
        const char* ip;
        CamDetail detail;
        QStringList rows;
        int initial;
        bool enabled;
        int row;
        const char* address;
    };
    // clang-format off
    const Case cases[] = {
        {"192.168.0.20", Detail(1, true, nullptr, nullptr, nullptr, nullptr),
         {"Live1", "Live2", "Live3", "Live4"}, 0, true, 1, "rtsp://192.168.0.20/live2.sdp"},
        {"192.168.0.20", Detail(1, true, nullptr, nullptr, nullptr, nullptr),
         {"Live1", "Live2", "Live3", "Live4"}, 0, true, 0, "rtsp://192.168.0.20/live.sdp"},
        {"10.0.0.7", Detail(0, false, nullptr, nullptr, nullptr, "/video.mjpg"),
         {"Mjpeg"}, 0, true, 0, "rtsp://10.0.0.7/video.mjpg"},
        {"10.0.0.7", Detail(0, true, "/cgi/pull", "/h264", nullptr, "/mjpeg"),
         {"Pull", "H264", "Mjpeg"}, 1, true, 0, "http://10.0.0.7/cgi/pull"},
        {"10.0.0.7", Detail(0, true, "/cgi/pull", "/h264", nullptr, "/mjpeg"),
         {"Pull", "H264", "Mjpeg"}, 1, true, 2, "rtsp://10.0.0.7/mjpeg"},
        {"10.0.0.8", Detail(0, false, nullptr, "/h264", "/mpeg4", nullptr),
         {"H264", "Mpeg4"}, 0, true, 1, "rtsp://10.0.0.8/mpeg4"},
        {"172.16.3.4", Detail(2, true, nullptr, nullptr, nullptr, nullptr),
         {"Default"}, 0, false, 0, "rtsp://172.16.3.4"},
        // The vendor files' address patterns, with the camera's own scheme.
        {"10.0.0.21", Detail(0, true, nullptr, "rtsp://%s/cam/h264", nullptr, "http://%s/mjpeg"),
         {"H264", "Mjpeg"}, 1, true, 0, "rtsp://10.0.0.21/cam/h264"},
        {"10.0.0.21", Detail(0, true, nullptr, "rtsp://%s/cam/h264", nullptr, "http://%s/mjpeg"),
         {"H264", "Mjpeg"}, 1, true, 1, "http://10.0.0.21/mjpeg"},
        // What the network hands back is not pasted into an address unchecked.
        {"10.0.0.300", Detail(2, true, nullptr, nullptr, nullptr, nullptr),
         {"Default"}, 0, false, 0, ""},
        {"evil.example/x@", Detail(1, true, nullptr, nullptr, nullptr, nullptr),
         {"Live1", "Live2", "Live3", "Live4"}, 0, true, 0, ""},
        {"10.0.0.7", Detail(0, false, nullptr, "@evil.example/h264", nullptr, nullptr),
         {"H264"}, 0, true, 0, ""},
        {"10.0.0.21", Detail(0, false, nullptr, "rtsp://%s@evil.example/h264", nullptr, nullptr),
         {"H264"}, 0, true, 0, ""},
        {"10.0.0.21", Detail(0, false, nullptr, "rtsp://%s/%s", nullptr, nullptr),
         {"H264"}, 0, true, 0, ""},
        // No such row, no such mode.
        {"10.0.0.7", Detail(0, false, nullptr, "/h264", nullptr, nullptr),
         {"H264"}, 0, true, 1, ""},
        {"10.0.0.7", Detail(3, false, nullptr, "/h264", nullptr, nullptr),
         {}, -1, false, 0, ""},
    };
    // clang-format on
    for (const Case& test : cases) {
        const FormatChoices choices = FormatChoicesOf(test.detail);
        EXPECT_EQ(choices.rows, test.rows) << test.address;
        EXPECT_EQ(choices.initialRow, test.initial) << test.address;
        EXPECT_EQ(choices.enabled, test.enabled) << test.address;
        EXPECT_EQ(StreamAddress(Item("Axis", test.ip, "M"), test.detail, test.row),
                  QString(test.address));
    }
}

TEST_F(Wizard, SearchListsFoundCamerasAndHandsTheAddressToTheIpPage) {
    hub.AddCamera(Item("Vivotek", "192.168.0.20", "IP7130"),
                  Detail(1, true, nullptr, nullptr, nullptr, nullptr));
    hub.AddCamera(Item("Axis", "192.168.0.21", "M1011"),
                  Detail(0, true, "/axis-cgi/mjpg", "/h264", nullptr, "/mjpeg"));
    SearchIpCameraDialog* dialog = nullptr;
    // A Refresh or a second search asked for while the finder runs starts nothing.
    hub.onFinderRun = [&] {
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->Searching());
        EXPECT_FALSE(dialog->findChild<QPushButton*>("ctl4118")->isEnabled());
        dialog->Refresh();
        dialog->Search();
    };
    SourceRecord record{};
    record.Type = SOURCE_IP_CAMERA;
    auto wizard = Open(record, true);
    const auto drive = [&] {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* found = dynamic_cast<SearchIpCameraDialog*>(window)) dialog = found;
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return hub.finderRuns == 1 && !dialog->Searching(); }));
        auto* list = dialog->findChild<SettingsListCtrl*>("ctl4001");
        ASSERT_EQ(list->Rows().rowCount(), 2);
        EXPECT_EQ(list->Rows().data(list->Rows().index(1, 2), Qt::DisplayRole), "M1011");
        EXPECT_EQ(list->SelectedRow(), 0);
        auto* formats = dialog->findChild<QComboBox*>("ctl4037");
        EXPECT_EQ(formats->count(), 4);

        // Refresh lets the agent run the finder again.
        dialog->findChild<QPushButton*>("ctl4118")->click();
        EXPECT_EQ(hub.finderRuns, 2);
        EXPECT_EQ(hub.Sent(OID_STREAM_AGENT, OBJ_MSG_CLEAR_ALL).size(), 1u);

        ClickRow(*list, 1);
        EXPECT_EQ(formats->currentText(), "H264");
        formats->setCurrentIndex(2);
        dialog->findChild<QPushButton*>("ctl1")->click();
    };
    QTimer::singleShot(0, [&] {
        drive();
        // A failed step still ends the dialog.
        if (dialog != nullptr && dialog->isVisible()) dialog->reject();
    });
    wizard->findChild<QPushButton*>("ctl4115")->click();
    EXPECT_EQ(wizard->findChild<QLineEdit*>("ctl4052")->text(), "rtsp://192.168.0.21/mjpeg");
}

}  // namespace
}  // namespace settings
