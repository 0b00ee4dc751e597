// The Hotline dialog's two Test buttons through the real alarm module, which
// sends to an SMTP and an FTP server on loopback; the module's report that a
// test is done stops the wait box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "hotline_dialog.h"
#include "hub/effects_records.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "hub/output_records.h"
#include "panel_context.h"
#include "platform/dynlib.h"
#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"
#include "test_support/wait.h"

namespace fs = std::filesystem;

namespace settings {
namespace {

// What the alarm module asks of the other modules, answered as they would:
// a grey picture of channel 0, its "JPEG" written where asked, the picture
// folder, and the report that a test has finished.
std::string g_pictureFolder;
// Counts finished tests over the whole run and is never reset, so the waits below ask for 1 after
// the mail test and for 2 after the FTP test.
int g_testsDone = 0;

// The module's requests arrive wrapped: p1 is the address of a RouteRecord, and the real message
// and its arguments are read from there. Another message or a null p1 is answered with 0.
MsgArg RouteBack(std::int32_t message, MsgArg p1, MsgArg) {
    if (message != WN_MSG_ROUTE_REQUEST || p1 == 0) return 0;
    const auto& route = *reinterpret_cast<const RouteRecord*>(p1);
    switch (route.message) {
        case OBJ_MSG_GET_PICTURE_PATH:
            return reinterpret_cast<MsgArg>(g_pictureFolder.c_str());
        case OBJ_MSG_GET_REFERENCE_FRAME: {
            // The size is filled in before the buffer is checked, so a caller that passes no
            // pixels gets -1 but still learns the picture is 32 by 24.
            auto& request = *reinterpret_cast<ReferenceFrameRequest*>(route.p2);
            request.width = 32;
            request.height = 24;
            // YUY2 takes two bytes per pixel, so this picture needs 32 * 24 * 2 = 1536 bytes.
            const std::size_t bytes = 32 * 24 * 2;
            if (request.pixels == nullptr || request.capacityBytes < bytes) return -1;
            // In YUY2 the value 0x80 is middle brightness in a luma byte and no colour in a chroma
            // byte, so filling every byte with it gives plain grey.
            for (std::size_t i = 0; i < bytes; ++i) request.pixels[i] = 0x80;
            return 0;
        }
        case OBJ_MSG_SAVE_FRAME_JPEG: {
            const auto& frame = *reinterpret_cast<const Yuy2FrameRecord*>(route.p2);
            // Writes the raw pixels under the requested name without encoding them; the checks
            // count files and attachments and never decode a picture. The length assumes rows
            // without padding.
            testsupport::WriteBytes(reinterpret_cast<const char*>(route.p1),
                                    std::string(reinterpret_cast<const char*>(frame.pixels),
                                                static_cast<std::size_t>(frame.width) *
                                                    static_cast<std::size_t>(frame.height) * 2));
            return 0;
        }
        case OBJ_MSG_HIDE_SENDING_NOTICE:
            // Counted at once, while the dialog hears of it only when the queued call below runs,
            // so a waiter has to look at both the count and the dialog.
            ++g_testsDone;
            // As the settings module does on the hub's KS_MSG_TEST_DONE.
            if (HotlineDialog* hotline = HotlineDialog::Current())
                QMetaObject::invokeMethod(
                    hotline, [hotline] { hotline->TestDone(); }, Qt::QueuedConnection);
            return 0;
        default:
            return 0;
    }
}

// Counts regular files at any depth. With the error code passed in, a folder that cannot be opened
// gives an empty walk and the count 0 instead of an exception.
std::size_t FilesIn(const fs::path& folder) {
    std::error_code error;
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::recursive_directory_iterator(folder, error))
        if (entry.is_regular_file()) ++count;
    return count;
}

TEST(HotlineThroughTheAlarmModule, BothTestsReachTheirServersWithWhatTheBoxesHold) {
    testsupport::TempFolder folder("hotline-");
    testsupport::TempFolder peers("hotline-peers-");
    fs::create_directories(peers / "ftp");
    testsupport::PeerProcess ftp({"/usr/bin/python3", FTP_SERVER,
                                  std::to_string(testsupport::FreePort()),
                                  (peers / "ftp").string()});
    ASSERT_TRUE(ftp.Running());
    testsupport::PeerProcess smtp({"/usr/bin/python3", SMTP_SERVER,
                                   std::to_string(testsupport::FreePort()),
                                   (peers / "Maildir").string()});
    ASSERT_TRUE(smtp.Running());
    // Set before the module is loaded and initialised, so a configuration folder looked up through
    // this variable lies inside the test's own folder.
    setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    // RouteBack hands out a pointer into this string, so it gets its value before the module
    // starts and is not changed while the module runs.
    g_pictureFolder = (folder / "pictures").string();
    fs::create_directories(g_pictureFolder);

    fs::copy_file(WARDEN_LIBRARY, folder / "WN_Warden.so");
    std::string error;
    auto warden = platform::DynamicLibrary::Open(folder / "WN_Warden.so", &error);
    ASSERT_TRUE(warden) << error;
    OutletRecord first{};
    OutletCallbackRecord second{};
    // The callback is in the record before the module sees it. Both records are locals of the test
    // and outlive the module's use of them, up to the exit message.
    second.callback = RouteBack;
    ASSERT_EQ(warden->Function<MsgOutletFn>("MsgOutlet")(&first, &second), &first);
    ASSERT_EQ(first.dispatcher(WN_MSG_INIT, 0, 0), 0);

    // The settings agent's record and the hub's alarm table, in short.
    SettingsRecord record{};
    // Stands in for the hub: settings requests are matched by message alone and get addresses
    // inside the record, while the two test requests must name the alarm agent and go on to the
    // module's dispatcher with p1 and p2 unchanged.
    const auto hub = [&](std::int32_t category, std::int32_t message, MsgArg p1,
                         MsgArg p2) -> MsgArg {
        if (message == OBJ_MSG_GET_FTP_SETTINGS) return reinterpret_cast<MsgArg>(&record.Ftp);
        if (message == OBJ_MSG_GET_EMAIL_SETTINGS) return reinterpret_cast<MsgArg>(&record.Email);
        if (message == OBJ_MSG_GET_PICTURE_PATH)
            return reinterpret_cast<MsgArg>(&record.PicturePath);
        if (category == OID_ALARM_AGENT && message == OBJ_MSG_TEST_EMAIL)
            return first.dispatcher(WN_MSG_TEST_EMAIL, p1, p2);
        if (category == OID_ALARM_AGENT && message == OBJ_MSG_TEST_FTP)
            return first.dispatcher(WN_MSG_TEST_FTP, p1, p2);
        return 0;
    };
    Seams seams;
    std::vector<QString> messages;
    // Collects message texts instead of showing a box, which would block the test; the list must
    // still be empty at the end.
    seams.message = [&](QWidget*, const QString& text, const QString&) {
        messages.push_back(text);
    };
    PanelContext context(hub, seams, folder.Path(), folder / "config" / "Movara.conf");
    {
        HotlineDialog hotline(context, nullptr);
        const auto type = [&](const char* box, const std::string& text) {
            hotline.findChild<QLineEdit*>(box)->setText(QString::fromStdString(text));
        };
        type("ctl1131", "127.0.0.1");
        type("ctl1265", std::to_string(smtp.Port()));
        type("ctl1151", "dvr@example.com");
        type("ctl1152", "guard@example.com");
        type("ctl1160", "Hotline test");
        hotline.findChild<QPlainTextEdit*>("ctl1161")->setPlainText("Typed in the Hotline.");
        type("ctl1270", "127.0.0.1");
        type("ctl4053", std::to_string(ftp.Port()));
        type("ctl1271", "alarm");
        type("ctl4075", "s3cret");

        // The events have to be processed here because TestDone is queued to the dialog's thread,
        // which is this one. Without that the count would rise but Sending() would stay true until
        // the 60 seconds ran out.
        const auto waitDone = [&](int count) {
            return testsupport::WaitFor(
                [&] {
                    QApplication::processEvents();
                    return g_testsDone >= count && !hotline.Sending();
                },
                std::chrono::seconds(60));
        };
        hotline.findChild<QPushButton*>("ctl4073")->click();
        EXPECT_TRUE(hotline.Sending());
        ASSERT_TRUE(waitDone(1));
        // Clicked only after the mail test has ended in the dialog as well, so the two sends do
        // not overlap.
        hotline.findChild<QPushButton*>("ctl4074")->click();
        ASSERT_TRUE(waitDone(2));
        hotline.reject();
    }
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(FilesIn(peers / "ftp"), 1u);
    // The mail is read back by a script whose output is searched line by line. The newline in each
    // search text matters: "attachments: 1\n" does not match a count of 12.
    const std::string mail =
        testsupport::RunProgram({"/usr/bin/python3", READ_MAIL, (peers / "Maildir").string(),
                                 (peers / "attachment.jpg").string()},
                                30);
    EXPECT_NE(mail.find("Subject: Hotline test\n"), std::string::npos) << mail;
    EXPECT_NE(mail.find("body: Typed in the Hotline.\n"), std::string::npos) << mail;
    EXPECT_NE(mail.find("attachments: 1\n"), std::string::npos) << mail;
    // Cancel: the settings were never written.
    EXPECT_EQ(record.Ftp.Server[0], '\0');
    EXPECT_EQ(record.Email.Server[0], '\0');

    // Sent after the dialog is gone, since its hub calls lead into this dispatcher, and while the
    // library is still loaded.
    first.dispatcher(WN_MSG_EXIT, 0, 0);
}

}  // namespace
}  // namespace settings
