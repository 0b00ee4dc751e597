// The running recorder with a test camera that goes dark: its video-loss
// rule bookmarks the moment, writes a snapshot, uploads the picture to an
// FTP server and mails it to an SMTP server, both real and on loopback. A
// rule made in the Alarm Wizard fires beside it, and the alarm view lists
// both.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "files_in.h"
#include "host/host_controller.h"
#include "hub/alarm_records.h"
#include "hub/effects_records.h"
#include "hub/messages.h"
#include "hub/messages_skin.h"
#include "rule_file.h"
#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/host_test_support.h"
#include "test_support/temp_folder.h"
#include "test_support/test_camera.h"
#include "wizard_driver.h"

namespace {

namespace fs = std::filesystem;
using alarms::FilesIn;

// A JPEG as ffprobe reads it: its width and height.
std::string JpegSize(const fs::path& file) {
    // With "csv=p=0" ffprobe leaves out the section name and prints one line per stream, such as
    // "mjpeg,640,480" and a newline. Callers compare the whole line, so the codec name and the
    // newline count as well as the size.
    return testsupport::RunProgram(
        {"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height",
         "-of", "csv=p=0", file.string()},
        30);
}

TEST(RecorderAlarm, ACameraThatGoesDarkRaisesItsVideoLossRule) {
    // Held by pointer so that the test can destroy the camera in the middle of the run, while the
    // recorder is still watching it.
    auto camera = std::make_unique<testsupport::TestCamera>();
    ASSERT_TRUE(camera->Running());
    testsupport::TempFolder peers("alarm-peers-");
    fs::create_directories(peers / "ftp");
    // The port is picked here because two sides need it: the server listens on it and the
    // recorder's configuration below names it.
    const int ftpPort = testsupport::FreePort();
    testsupport::PeerProcess ftp(
        {"/usr/bin/python3", FTP_SERVER, std::to_string(ftpPort), (peers / "ftp").string()});
    ASSERT_TRUE(ftp.Running());
    const int smtpPort = testsupport::FreePort();
    testsupport::PeerProcess smtp(
        {"/usr/bin/python3", SMTP_SERVER, std::to_string(smtpPort), (peers / "Maildir").string()});
    ASSERT_TRUE(smtp.Running());

    hosttest::Installation installation;
    const fs::path folder = installation.Folder();
    const fs::path pictures = installation.Root() / "alarm pictures";
    fs::create_directories(pictures);
    // Written after both servers have their ports and before the host starts. The key "Reciever"
    // is spelled like the field of the settings record.
    hosttest::WriteOneCameraConfig(
        installation, camera->Url("/h264a"),
        "[FTP]\nServer = 127.0.0.1\nPort = " + std::to_string(ftpPort) +
            "\nAccount = alarm\nPassWord = s3cret\n"
            "[EMail]\nServer = 127.0.0.1\nPort = " +
            std::to_string(smtpPort) +
            "\nSender = dvr@example.com\nReciever = guard@example.com\nSubject = Camera dark\n"
            "PicturePath = " +
            pictures.string() + "\n");
    // The text looked for later as the body of the delivered mail.
    testsupport::WriteBytes(folder / "mail.txt", std::string("The camera went dark."));
    // A default rule runs from 0:00 to 23:59 on channel 0, so it covers the test camera at nearly
    // whatever hour the test runs. The date given here is just a starting value.
    AlarmRule rule = DefaultAlarmRule(AlarmClockTime{2026, 1, 0, 1, 0, 0, 0, 0});
    rule.EventType = ALARM_TYPE_VIDEO_LOSS;
    rule.CancelMode = ALARM_CANCEL_MANUAL;
    // Each of these actions leaves something to look for: a line in bookmark.txt, a picture in the
    // folder, an upload and a mail. Sound keeps its default of 0.
    rule.Bookmark = rule.Snapshot = rule.Ftp = rule.EMail = 1;
    alarms::RuleList rules;
    rules.push_back(std::make_unique<AlarmRule>(rule));
    // Saved before the host exists, so that the rule is already in the file when the recorder
    // starts.
    ASSERT_TRUE(alarms::SaveRules(folder / "alarm.txt", rules));

    {
        HostController host(hosttest::RecorderOptions(installation));
        host.StartUp();
        ASSERT_TRUE(host.Started());
        // The settings' "Add": a video-loss rule on the first channel.
        {
            // The driver has to stand before the message is routed: the dialog is worked while the
            // message is handled, and "ran" is checked as soon as the call returns.
            alarms::WizardDriver wizard([](QDialog& dialog) {
                dialog.findChild<QLineEdit*>("ctl1037")->setText("made in the wizard");
                dialog.findChild<QPushButton*>("ctl1001")->click();
                dialog.findChild<QRadioButton*>("ctl1072")->click();
                dialog.findChild<QComboBox*>("ctl1073")->setCurrentText("1");
                dialog.findChild<QPushButton*>("ctl1001")->click();
                dialog.findChild<QPushButton*>("ctl1")->click();
            });
            host.RouteViaHub(OID_ALARM_AGENT, OBJ_MSG_ADD_ITEM);
            ASSERT_TRUE(wizard.ran);
        }
        // One rule was written above and one came from the wizard. Both are in the file while the
        // host is still running, so the wizard's rule is not kept back until shutdown.
        EXPECT_EQ(alarms::LoadRules(folder / "alarm.txt").size(), 2u);

        // The channel's reference picture is there once frames arrive; until
        // then the detector answers its starting size of 10 x 10.
        ReferenceFrameRequest size{nullptr, 0, 0, 0};
        // The camera must not go before this holds: without frames there would be no picture to
        // save, and "size" would still be 10 x 10 when the expected text is built from it.
        ASSERT_TRUE(hosttest::WaitFor(
            [&] {
                // The request has no buffer and a capacity of 0, so it asks for the size alone.
                // The answer is ignored because the width and height are what count.
                host.RouteViaHub(OID_VIDEOEFFECT_AGENT, OBJ_MSG_GET_REFERENCE_FRAME, 0,
                                 reinterpret_cast<MsgArg>(&size));
                return size.width > 10 && size.height > 10;
            },
            std::chrono::seconds(30)));

        // This is the moment the picture goes dark; what follows waits for its results.
        camera.reset();
        const fs::path uploads = peers / "ftp" / "DVR_Alarm";
        const fs::path mail = peers / "Maildir" / "new";
        // The uploads folder may not exist yet, which FilesIn reports as no files, so polling can
        // start at once. The counts are compared with exactly 1, so a second picture or mail keeps
        // the wait from succeeding.
        const bool done = hosttest::WaitFor(
            [&] {
                return FilesIn(uploads).size() == 1 && FilesIn(mail).size() == 1 &&
                       FilesIn(pictures).size() == 1;
            },
            std::chrono::seconds(90));
        EXPECT_TRUE(done);
        // The checks inside take element 0 of the file lists, which would be empty after a
        // timeout. The wait is only expected, not asserted, so the alarm view is still checked and
        // the host still shut down.
        if (done) {
            const std::string expected =
                "mjpeg," + std::to_string(size.width) + "," + std::to_string(size.height) + "\n";
            EXPECT_EQ(JpegSize(FilesIn(uploads)[0]), expected);
            EXPECT_EQ(JpegSize(FilesIn(pictures)[0]), expected);
            // Searching backwards from position 0 can match at the start alone, so this is a test
            // for the prefix "alarm-".
            EXPECT_EQ(FilesIn(pictures)[0].filename().string().rfind("alarm-", 0), 0u);
            // Must run before attachment.jpg is measured below, since the reader is what puts the
            // attachment there.
            const std::string output = testsupport::RunProgram(
                {"/usr/bin/python3", READ_MAIL, (peers / "Maildir").string(),
                 (peers / "attachment.jpg").string()},
                30);
            EXPECT_NE(output.find("Subject: Camera dark\n"), std::string::npos) << output;
            EXPECT_NE(output.find("body: The camera went dark.\n"), std::string::npos) << output;
            EXPECT_NE(output.find("attachments: 1\n"), std::string::npos) << output;
            EXPECT_EQ(JpegSize(peers / "attachment.jpg"), expected);
        }
        // The host's alarm button opens the view with a row of each rule.
        host.RouteViaHub(OID_ALARM_AGENT, OBJ_MSG_OPEN_MODULE, 0, 0);
        QWidget* view = alarms::TheAlarmView();
        ASSERT_NE(view, nullptr);
        EXPECT_TRUE(view->isVisible());
        auto* list = view->findChild<QTableWidget*>("ctl12013");
        // The rows are polled for, as the view need not be filled the moment it becomes visible.
        ASSERT_TRUE(
            hosttest::WaitFor([&] { return list->rowCount() == 2; }, std::chrono::seconds(30)));
        QStringList descriptions;
        // The descriptions are gathered first and searched afterwards, so the order of the rows
        // does not matter.
        for (int row = 0; row < list->rowCount(); ++row) {
            EXPECT_EQ(list->item(row, 1)->text(), "Signal Lost");
            descriptions << list->item(row, 3)->text();
        }
        EXPECT_TRUE(descriptions.contains("made in the wizard"))
            << descriptions.join("|").toStdString();
        QTest::keyClick(view, Qt::Key_Escape);
        EXPECT_FALSE(view->isVisible());
        host.OnSkinCallback(SKIN_MSG_EXIT, 0, 0);
        host.TearDown();
    }
    // The bookmark of the moment is kept by the store.
    EXPECT_NE(testsupport::ReadBytes(folder / "bookmark.txt").find("alarm_"), std::string::npos);
}

}  // namespace
