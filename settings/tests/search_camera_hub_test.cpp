// The IP camera search through the recorder's hub with the real camera
// finder: stand-in cameras answer on another loopback address of this
// machine, and the vendors' detail files (the test's own, or those the
// installation delivers) say how to reach their streams.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hub_in_folder.h"
#include "network_scene.h"
#include "search_camera_dialog.h"
#include "settings_list_view.h"
#include "test_support/files.h"

namespace fs = std::filesystem;

namespace settings {
namespace {

// Runs the whole search path against a hub of the test's own: each test copies the modules and the
// finder into a private folder, starts the hub there and drives a SearchIpCameraDialog through its
// named controls. The dialog's requests go through m_context to m_hub.Route, and what it tells the
// user gathers in m_messages. The detail files and the cameras have to be ready before the dialog
// is shown, because showing it is enough to get a search. A test then waits for the search to end,
// selects a row and a format, and reads Address() after a click on ctl1.
class SearchOnTheHub : public ::testing::Test {
protected:
    void SetUp() override {
        m_hub.Copy(fs::path(DIST_DIR) / "HubRelay.so", "HubRelay.so");
        m_hub.Copy(fs::path(DIST_DIR) / "NQ_StreamPull.so", "NQ_StreamPull.so");
        const fs::path finder = m_hub.Folder() / "LensSeeker";
        fs::copy(fs::path(DIST_DIR) / "LensSeeker", finder, fs::copy_options::recursive);
        // An IPStatus.ini left in DIST_DIR must not reach the copy the test runs. With no such
        // file fs::remove just returns false.
        fs::remove(finder / "IPStatus.ini");
        const fs::path run = m_hub.Folder() / "run";
        fs::create_directory(run);
        // XDG asks for a runtime folder that only its owner can enter; create_directory alone
        // would leave the mode to the umask.
        fs::permissions(run, fs::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_hub.Folder() / "config").c_str(), 1);
        // Every change to the environment comes before Start, so that modules the hub loads and
        // processes that inherit from it see this test's folders.
        m_cameras.PrepareFinderEnvironment();
        m_hub.Start(kRecorderMode);
        Seams seams;
        seams.openUrl = [](const QUrl&) { return true; };
        seams.pickColor = [](const QColor&, QWidget*) { return std::optional<QColor>(); };
        // Caption and text are joined, so one comparison checks both.
        seams.message = [this](QWidget*, const QString& text, const QString& caption) {
            m_messages.push_back(caption + ": " + text);
        };
        seams.pickFolder = [](QWidget*, const QString&) { return QString(); };
        // The settings file lies in the folder that XDG_CONFIG_HOME names above, so both ways to
        // it meet in one place.
        m_context = std::make_unique<PanelContext>(
            [this](std::int32_t category, std::int32_t message, MsgArg p1, MsgArg p2) {
                return m_hub.Route(category, message, p1, p2);
            },
            seams, m_hub.Folder(), m_hub.Folder() / "config" / "Movara.conf");
    }
    void TearDown() override {
        // The context goes first: its callback routes into m_hub, which must not be asked once it
        // is stopped.
        m_context.reset();
        m_hub.Stop();
        // The environment belongs to the process, so these would otherwise still be set for the
        // next test.
        for (const char* name : {"MOVARA_DISCOVERY_TARGET", "MOVARA_DISCOVERY_PORT_OFFSET"})
            unsetenv(name);
    }

    // The row of the camera at the address, or -1.
    static int RowOf(SettingsListCtrl& list, const char* ip) {
        // Column 1 holds the address as shown. Callers check for -1 before they pass the row to
        // SelectRow.
        for (int row = 0; row < list.Rows().rowCount(); ++row)
            if (list.Rows().data(list.Rows().index(row, 1), Qt::DisplayRole).toString() == ip)
                return row;
        return -1;
    }

    // This is the folder of the copied finder, so a test can overwrite a detail file without
    // touching the installation in DIST_DIR.
    fs::path DetailFolder() const { return m_hub.Folder() / "LensSeeker" / "IPCamInfo"; }

    static constexpr std::int32_t kRecorderMode = 2;
    HubInFolder m_hub{"searchhub-"};
    discovery_test::NetworkScene m_cameras{discovery_test::Network::Loopback};
    std::unique_ptr<PanelContext> m_context;
    std::vector<QString> m_messages;
};

TEST_F(SearchOnTheHub, FindsTheCamerasAndBuildsTheirStreamAddresses) {
    testsupport::WriteBytes(DetailFolder() / "ActiDetail.ini",
                            "[Base]\nMode=0\nTotal=1\n"
                            "Default_Mjpeg_Url=http://%s/mjpeg\n"
                            "[Cam0]\nName=ACM-1231\nRtsp=1\nVideo_Codec=1,0,1\n"
                            "H264_Url=rtsp://%s/cam/h264\n");
    // No model is listed here, yet four formats are expected for this camera further down.
    testsupport::WriteBytes(DetailFolder() / "VivotekDetail.ini", "[Base]\nMode=1\nTotal=0\n");
    ASSERT_TRUE(m_cameras.StartCameras("cameras"));
    SearchIpCameraDialog dialog(*m_context);
    dialog.show();
    auto* list = dialog.findChild<SettingsListCtrl*>("ctl4001");
    auto* formats = dialog.findChild<QComboBox*>("ctl4037");
    auto* refresh = dialog.findChild<QPushButton*>("ctl4118");
    // Both conditions are needed: rows alone could be a list still growing, and Searching() alone
    // could be false before the search has begun. The 120 seconds are only a limit, as the wait
    // ends once both hold.
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->Rows().rowCount() > 0 && !dialog.Searching(); },
                                120000));
    ASSERT_EQ(list->Rows().rowCount(), 4);
    EXPECT_TRUE(refresh->isEnabled());

    const int acti = RowOf(*list, "10.0.0.21");
    ASSERT_GE(acti, 0);
    ASSERT_TRUE(list->SelectRow(acti));
    EXPECT_EQ(formats->count(), 2);  // H.264 of its own and the vendor's MJPEG
    formats->setCurrentText("H264");
    dialog.findChild<QPushButton*>("ctl1")->click();
    EXPECT_EQ(dialog.Address(), "rtsp://10.0.0.21/cam/h264");

    // Refresh lets the finder run once more: the same cameras again.
    refresh->click();
    // Waits for all four rows again. With no time given, qWaitFor gives up after five seconds.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return list->Rows().rowCount() == 4 && !dialog.Searching(); }));
    const int vivotek = RowOf(*list, "10.0.0.41");
    ASSERT_GE(vivotek, 0);
    ASSERT_TRUE(list->SelectRow(vivotek));
    ASSERT_EQ(formats->count(), 4);
    // Rows count from 0, so this is the second stream, live2.sdp.
    formats->setCurrentIndex(1);
    dialog.findChild<QPushButton*>("ctl1")->click();
    EXPECT_EQ(dialog.Address(), "rtsp://10.0.0.41/live2.sdp");
    EXPECT_TRUE(m_messages.empty());
}

// With the detail files the installation delivers, every camera the search
// finds offers its formats, and each format gives the camera's stream.
TEST_F(SearchOnTheHub, TheDeliveredDetailFilesGiveEveryFoundCameraItsStreams) {
    // These files stay as they were copied. A missing one stops the test here with the maker's
    // name, not later as a format that is not offered.
    for (const char* maker : {"Axis", "Acti", "Vivotek", "AMTK"})
        ASSERT_TRUE(fs::is_regular_file(DetailFolder() / (std::string(maker) + "Detail.ini")))
            << maker;
    ASSERT_TRUE(m_cameras.StartCameras("cameras"));
    SearchIpCameraDialog dialog(*m_context);
    dialog.show();
    auto* list = dialog.findChild<SettingsListCtrl*>("ctl4001");
    auto* formats = dialog.findChild<QComboBox*>("ctl4037");
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->Rows().rowCount() > 0 && !dialog.Searching(); },
                                120000));
    ASSERT_EQ(list->Rows().rowCount(), 4);

    const struct {
        const char* ip;
        const char* initial;
        std::vector<std::pair<QString, QString>> streams;  // format row, address
    } cameras[] = {
        {"10.0.0.11",
         "H264",
         {{"Pull", "http://10.0.0.11/axis-cgi/jpg/image.cgi"},
          {"H264", "rtsp://10.0.0.11/axis-media/media.amp?videocodec=h264"},
          {"Mjpeg", "rtsp://10.0.0.11/axis-media/media.amp?videocodec=jpeg"}}},
        {"10.0.0.21",
         "Mpeg4",
         {{"Pull", "http://10.0.0.21/cgi-bin/encoder?SNAPSHOT"},
          {"Mpeg4", "rtsp://10.0.0.21/stream1"},
          {"Mjpeg", "rtsp://10.0.0.21/stream2"}}},
        {"10.0.0.41",
         "Live1",
         {{"Live1", "rtsp://10.0.0.41/live.sdp"},
          {"Live2", "rtsp://10.0.0.41/live2.sdp"},
          {"Live3", "rtsp://10.0.0.41/live3.sdp"},
          {"Live4", "rtsp://10.0.0.41/live4.sdp"}}},
        {"10.0.0.31",
         "H264",
         {{"Pull", "http://10.0.0.31/snapshot.jpg"},
          {"H264", "rtsp://10.0.0.31/h264"},
          {"Mpeg4", "rtsp://10.0.0.31/mpeg4"},
          {"Mjpeg", "rtsp://10.0.0.31/mjpeg"}}},
    };
    for (const auto& camera : cameras) {
        SCOPED_TRACE(camera.ip);
        const int row = RowOf(*list, camera.ip);
        ASSERT_GE(row, 0);
        ASSERT_TRUE(list->SelectRow(row));
        EXPECT_TRUE(formats->isEnabled());
        // Has to be checked before the loop below moves the selection.
        EXPECT_EQ(formats->currentText(), camera.initial);
        // A fatal check, because the loop indexes streams by the combo box's rows and a longer
        // list would run past its end.
        ASSERT_EQ(formats->count(), static_cast<int>(camera.streams.size()));
        for (int format = 0; format < formats->count(); ++format) {
            EXPECT_EQ(formats->itemText(format), camera.streams[format].first);
            // One dialog serves all the cameras and formats, so each click on ctl1 must replace
            // the address taken before.
            formats->setCurrentIndex(format);
            dialog.findChild<QPushButton*>("ctl1")->click();
            EXPECT_EQ(dialog.Address(), camera.streams[format].second);
        }
    }
    EXPECT_TRUE(m_messages.empty());
}

TEST_F(SearchOnTheHub, ASearchThatFindsNothingSaysSo) {
    ASSERT_TRUE(m_cameras.StartCameras("none"));
    SearchIpCameraDialog dialog(*m_context);
    dialog.show();
    // The search ends with its word on the empty result.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_messages.empty(); }, 120000));
    EXPECT_FALSE(dialog.Searching());
    EXPECT_EQ(dialog.findChild<SettingsListCtrl*>("ctl4001")->Rows().rowCount(), 0);
    EXPECT_EQ(dialog.findChild<QComboBox*>("ctl4037")->count(), 0);
    // The whole vector is compared, so a second message would fail too.
    EXPECT_EQ(m_messages, std::vector<QString>{"Search IP Camera: No camera found"});
    // With no camera to choose, the button must leave the address empty.
    dialog.findChild<QPushButton*>("ctl1")->click();
    EXPECT_TRUE(dialog.Address().isEmpty());
}

}  // namespace
}  // namespace settings
