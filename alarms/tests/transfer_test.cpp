// Alarm pictures sent to real servers on loopback: pyftpdlib for FTP and
// aiosmtpd for e-mail, started by the tests.
#include "transfer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <map>
#include <memory>
#include <regex>
#include <sstream>

#include "alarm_engine.h"
#include "files_in.h"
#include "test_certificate.h"
#include "test_hub.h"
#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"
#include "test_support/wait.h"
#include "transfer_jobs.h"

namespace alarms {
namespace {

namespace fs = std::filesystem;

// The flag handed to direct transfers. It stays false, so nothing here breaks them off.
const std::atomic<bool> kGoOn{false};

// A server of the tests, on a port of its own.
struct Peer {
    // The port is chosen before the command line is built, since the script takes it as its first
    // argument; the script's own arguments follow.
    Peer(const std::string& script, std::vector<std::string> arguments)
        : port(testsupport::FreePort()) {
        std::vector<std::string> argv = {"/usr/bin/python3", script, std::to_string(port)};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        process = std::make_unique<testsupport::PeerProcess>(argv);
    }
    int port;
    std::unique_ptr<testsupport::PeerProcess> process;
};

// The folder is declared before the peer because its path is needed to start the process. Members
// are destroyed in reverse, so the server ends before its folder is removed. A non-empty "hold"
// names a file the server waits for before it lets an upload finish.
struct FtpServer {
    explicit FtpServer(const std::string& hold = "")
        : peer(FTP_SERVER, hold.empty() ? std::vector<std::string>{root.Path().string()}
                                        : std::vector<std::string>{root.Path().string(), hold}) {}
    ServerLogin Login(const std::string& user, const std::string& password) const {
        return ServerLogin{"127.0.0.1", peer.port, user, password, {}};
    }
    testsupport::TempFolder root{"alarm-ftp-"};
    Peer peer;
};

// The bytes run through a fixed pattern moved along by the seed, so a picture left over from
// another case would not compare equal.
std::string Picture(std::size_t size, int seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + seed) & 0xFF);
    return bytes;
}

// Where an upload lands, by what the account may do.
TEST(FtpUpload, LandsWhereTheAccountMayPutIt) {
    FtpServer server;
    ASSERT_TRUE(server.peer.process->Running());
    testsupport::TempFolder local("alarm-ftp-local-");
    const fs::path picture = local / "Ftp_img.jpg";
    const fs::path folder = server.root.Path() / "DVR_Alarm";
    struct Case {
        const char* user;
        const char* password;
        bool folderExists;
        int result;
        const char* landsIn;  // "DVR_Alarm", "" for the login folder, null for nowhere
    };
    // A missing DVR_Alarm folder is made, an existing one is used, and an account that may not
    // make it gets the picture in its login folder. A refused login is reported as no connection;
    // kFtpUploadFailed is for an account that gets in but may not write.
    const Case cases[] = {
        {"alarm", "s3cret", false, kFtpUploaded, "DVR_Alarm"},
        {"alarm", "s3cret", true, kFtpUploaded, "DVR_Alarm"},
        {"nomkdir", "s3cret", false, kFtpUploaded, ""},
        {"alarm", "wrong", false, kFtpNoConnection, nullptr},
        {"readonly", "s3cret", false, kFtpUploadFailed, nullptr},
    };
    int seed = 0;
    for (const Case& c : cases) {
        // Both places where a picture can land are emptied, so a file found afterwards belongs to
        // this case.
        fs::remove_all(folder);
        for (const fs::path& f : FilesIn(server.root.Path())) fs::remove(f);
        if (c.folderExists) {
            fs::create_directory(folder);
            // A file already in the folder must come through the upload unchanged.
            testsupport::WriteBytes(folder / "older.jpg", std::string("older"));
        }
        // 70000 bytes is more than 64 KiB, so the picture does not fit in one block of that size.
        const std::string bytes = Picture(70000, ++seed);
        testsupport::WriteBytes(picture, bytes);
        // The seed serves as the last digit of the time: case 1 uploads "20261216-07.05.01.jpg".
        // The name keeps its shape as long as there are fewer than ten cases.
        const std::string name = "20261216-07.05.0" + std::to_string(seed) + ".jpg";
        EXPECT_EQ(UploadByFtp(server.Login(c.user, c.password), picture, name, kGoOn), c.result)
            << c.user;
        const fs::path inFolder = folder / name, inLogin = server.root.Path() / name;
        // Handled before landsIn is turned into a std::string below, which must not be built from
        // a null pointer.
        if (c.landsIn == nullptr) {
            EXPECT_FALSE(fs::exists(inFolder) || fs::exists(inLogin)) << c.user;
            continue;
        }
        const fs::path landed = std::string(c.landsIn).empty() ? inLogin : inFolder;
        EXPECT_EQ(testsupport::ReadBytes(landed), bytes) << c.user;
        if (c.folderExists) {
            EXPECT_EQ(testsupport::ReadBytes(folder / "older.jpg"), "older");
        }
    }
}

TEST(FtpUpload, AServerThatIsNotThereIsNoConnection) {
    testsupport::TempFolder local("alarm-ftp-local-");
    testsupport::WriteBytes(local / "Ftp_img.jpg", std::string("picture"));
    // A free port is one that nothing listens on, so the connection is refused.
    const ServerLogin login{"127.0.0.1", testsupport::FreePort(), "alarm", "s3cret", {}};
    EXPECT_EQ(UploadByFtp(login, local / "Ftp_img.jpg", "x.jpg", kGoOn), kFtpNoConnection);
}

// The jobs of the module: the picture of the channel, the remote name of the
// time, the result in the event log.
class TransferJobsTest : public ::testing::Test {
protected:
    // The engine is built from the hub, the clock and the program folder, which is why these are
    // declared before it.
    TransferJobsTest() : engine(hub, clock, program.Path()) {
        fs::create_directories(program / "alarm");
        // The CA file is asked for through a function, so a test can still change caFile after the
        // jobs exist. Boxes go into a list instead of waiting on the screen for a click.
        jobs = std::make_unique<TransferJobs>(
            engine, hub, program.Path(), [this] { return caFile; },
            [this](platform::BoxIcon icon, const std::string& text) {
                boxes.push_back({icon, text});
            });
        engine.SetTransfers(jobs.get());
        // The hub hands out addresses inside the settings record. It lives on the heap for as long
        // as the fixture, so what UseFtp writes later is seen by the next transfer.
        hub.ftpSettings = reinterpret_cast<MsgArg>(&settings->Ftp);
        hub.emailSettings = reinterpret_cast<MsgArg>(&settings->Email);
    }
    // The jobs go first, by hand. Their callback writes to "boxes", which is declared after them
    // and would otherwise be destroyed before them.
    ~TransferJobsTest() override { jobs.reset(); }

    void UseFtp(int port, const char* user, const char* password) {
        std::snprintf(settings->Ftp.Server, sizeof settings->Ftp.Server, "127.0.0.1");
        settings->Ftp.Port = port;
        std::snprintf(settings->Ftp.Account, sizeof settings->Ftp.Account, "%s", user);
        std::snprintf(settings->Ftp.PassWord, sizeof settings->Ftp.PassWord, "%s", password);
    }
    // Qt's events are processed in the poll, so that results queued for this thread can arrive
    // while it waits. False means that a transfer was still busy after a minute.
    bool WaitIdle() {
        return testsupport::WaitFor(
            [&] {
                QCoreApplication::processEvents();
                return !jobs->FtpBusy() && !jobs->MailBusy();
            },
            std::chrono::seconds(60));
    }
    // The kind of event is in the first parameter; the lines keep the order in which they were
    // logged.
    std::vector<std::string> Logged(std::int32_t kind) const {
        std::vector<std::string> lines;
        for (const Sent& s : hub.Of(OBJ_MSG_LOG_EVENT_RECORD))
            if (s.p1 == kind) lines.push_back(s.text);
        return lines;
    }
    // The reference is to the rule on the heap, not to its place in the list, so it survives
    // adding more rules but not clearing the list.
    AlarmRule& AddRule(std::int32_t channel) {
        AlarmRule rule = DefaultAlarmRule(clock.now);
        rule.Channel = channel;
        engine.Rules().push_back(std::make_unique<AlarmRule>(rule));
        return *engine.Rules().back();
    }

    testsupport::TempFolder program{"alarm-program-"};
    TestClock clock;
    TestHub hub;
    AlarmEngine engine;
    std::string caFile;
    std::unique_ptr<SettingsRecord> settings = std::make_unique<SettingsRecord>();
    std::unique_ptr<TransferJobs> jobs;
    std::vector<std::pair<platform::BoxIcon, std::string>> boxes;  // the tests' results
};

TEST_F(TransferJobsTest, AnAlarmUploadsTheChannelPictureAndLogsTheResult) {
    FtpServer server;
    ASSERT_TRUE(server.peer.process->Running());
    struct Case {
        const char* password;
        const char* logged;
        bool lands;
    };
    // The rule is on channel 2 and the log says 3: channels are logged counting from 1.
    const Case cases[] = {
        {"s3cret", "3 FTP Upload successful", true},
        {"wrong", "3 Connection Failed", false},
    };
    for (const Case& c : cases) {
        fs::remove_all(server.root / "DVR_Alarm");
        hub.journal.clear();
        UseFtp(server.peer.port, "alarm", c.password);
        engine.Rules().clear();
        AddRule(2).Ftp = 1;
        // The event names channel 2, the channel the rule watches. Queueing it does nothing yet;
        // the tick below makes the rule fire and starts the upload, which then runs on until
        // WaitIdle.
        ASSERT_TRUE(engine.QueueEvent({2, 8, 1}));
        engine.Tick();
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(Logged(EVT_FTP), std::vector<std::string>{c.logged});
        const auto uploaded = FilesIn(server.root / "DVR_Alarm");
        if (!c.lands) {
            EXPECT_TRUE(uploaded.empty());
            continue;
        }
        ASSERT_EQ(uploaded.size(), 1u);
        // Eight digits of date, a dash and the time with dots, as in "20261216-07.05.01.jpg".
        EXPECT_TRUE(std::regex_match(uploaded[0].filename().string(),
                                     std::regex(R"(\d{8}-\d\d\.\d\d\.\d\d\.jpg)")))
            << uploaded[0];
        EXPECT_EQ(testsupport::ReadBytes(uploaded[0]), testsupport::ReadBytes(jobs->FtpPicture()));
        // 64 * 48 * 2 = 6144 bytes, the hub's raw picture, so a whole frame was sent and not an
        // empty or shortened file.
        EXPECT_EQ(testsupport::ReadBytes(uploaded[0]).size(), std::size_t{64} * 48 * 2);
    }
}

// A picture that cannot be made is not sent: no connection, a failure logged.
TEST_F(TransferJobsTest, NoPictureNoUpload) {
    FtpServer server;
    UseFtp(server.peer.port, "alarm", "s3cret");
    // An older picture lies where the new one would go. If the job did not clear it away, the
    // failed save would go unnoticed and the old alarm's picture would be uploaded.
    testsupport::WriteBytes(jobs->FtpPicture(), std::string("an older alarm's picture"));
    hub.jpegWorks = false;
    // The job is accepted although the picture will fail; the failure comes afterwards, through
    // the log, as channel 0 counted from 1.
    ASSERT_TRUE(jobs->StartFtp(settings->Ftp, 0, false));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Logged(EVT_FTP), std::vector<std::string>{"1 FTP Upload failed"});
    EXPECT_FALSE(fs::exists(server.root / "DVR_Alarm"));
    // The older picture is gone as well, so a later job cannot pick it up.
    EXPECT_FALSE(fs::exists(jobs->FtpPicture()));
}

// While the settings' test upload hangs on a slow server, the ticks go on,
// a firing rule's FTP action sends nothing, and the rule can be removed.
TEST_F(TransferJobsTest, ATestUploadInProgressHoldsNothingBack) {
    testsupport::TempFolder control("alarm-ftp-hold-");
    // The server holds uploads back until the file "release" appears in the control folder, which
    // gives the test time to look at a transfer that is under way.
    FtpServer server((control / "release").string());
    ASSERT_TRUE(server.peer.process->Running());
    UseFtp(server.peer.port, "alarm", "s3cret");
    // The last argument marks a test made from the settings, whose result goes to a box.
    ASSERT_TRUE(jobs->StartFtp(settings->Ftp, 1, true));
    EXPECT_TRUE(jobs->FtpBusy());
    // A second test is refused, and says so: its "Sending.." box closes.
    EXPECT_FALSE(jobs->StartFtp(settings->Ftp, 1, true));
    // The one notice so far comes from the refused call, as the first upload is still waiting.
    EXPECT_EQ(hub.Of(OBJ_MSG_HIDE_SENDING_NOTICE).size(), 1u);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, platform::BoxIcon::Warning);
    EXPECT_NE(boxes[0].second.find("already running"), std::string::npos);

    AlarmRule& rule = AddRule(3);
    rule.Ftp = 1;
    // A second action besides FTP, to show that the rule's other work is done although its upload
    // cannot start.
    rule.Bookmark = 1;
    ASSERT_TRUE(engine.QueueEvent({3, 8, 1}));
    engine.Tick();
    EXPECT_TRUE(rule.Active);
    EXPECT_EQ(hub.Of(OBJ_MSG_ADD_BOOKMARK).size(), 1u);
    // The tick came back while the upload still waits on the server.
    EXPECT_TRUE(jobs->FtpBusy());
    // The folder may have been made already while the upload hangs, so either no folder or an
    // empty one will do.
    EXPECT_FALSE(fs::exists(server.root / "DVR_Alarm") &&
                 !FilesIn(server.root / "DVR_Alarm").empty());
    // Ends the life of "rule" while the transfer is still running; the reference must not be used
    // below.
    engine.Rules().clear();

    testsupport::WriteBytes(control / "release", std::string("go"));
    ASSERT_TRUE(WaitIdle());
    // One file, the test's own. The alarm's upload was dropped while the line was busy and was not
    // queued for later.
    EXPECT_EQ(FilesIn(server.root / "DVR_Alarm").size(), 1u);
    EXPECT_TRUE(Logged(EVT_FTP).empty());  // a test answers in a box, not in the log
    // One notice for the refused call and one for the upload that finished.
    EXPECT_EQ(hub.Of(OBJ_MSG_HIDE_SENDING_NOTICE).size(), 2u);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1],
              std::make_pair(platform::BoxIcon::Information, std::string("FTP Upload successful")));
}

// ------------------------------------------------------------------ e-mail

struct SmtpServer {
    // The mail folder is declared before the peer, because the function called here already needs
    // its path. The optional arguments are a certificate and its key, passed on after the mail
    // folder.
    explicit SmtpServer(std::vector<std::string> tls = {})
        : peer(SMTP_SERVER, [&] {
              std::vector<std::string> arguments = {(mail / "Maildir").string()};
              arguments.insert(arguments.end(), tls.begin(), tls.end());
              return arguments;
          }()) {}
    // The fields of the one delivered message, as a reader sees them.
    std::map<std::string, std::string> Read() const {
        const std::string output =
            testsupport::RunProgram({"/usr/bin/python3", READ_MAIL, (mail / "Maildir").string(),
                                     (mail / "attachment.jpg").string()},
                                    30);
        std::map<std::string, std::string> fields;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            const auto colon = line.find(": ");
            if (colon != std::string::npos) fields[line.substr(0, colon)] = line.substr(colon + 2);
        }
        return fields;
    }
    testsupport::TempFolder mail{"alarm-smtp-"};
    Peer peer;
};

// A message that can be sent as it stands, so a test that spoils one field knows what the refusal
// is about.
MailMessage Message() {
    return MailMessage{
        "dvr@example.com", "a@example.com; b@example.com", "c@example.com", "Alarm", "text", {}};
}

TEST(MailHeaders, LineBreaksInHeaderTextsAreRefusedBeforeAnyConnection) {
    SmtpServer server;
    ASSERT_TRUE(server.peer.process->Running());
    const ServerLogin login{"127.0.0.1", server.peer.port, {}, {}, {}};
    // Pointers to members let one loop go through the four header texts, each with three kinds of
    // line break: CR LF, a lone LF and a lone CR.
    for (std::string MailMessage::*field :
         {&MailMessage::from, &MailMessage::to, &MailMessage::cc, &MailMessage::subject}) {
        for (const char* injected : {"\r\nBcc: x@example.com", "\nBcc: x@example.com", "\r"}) {
            // A fresh message each time, so that just the field under test is spoiled.
            MailMessage message = Message();
            message.*field += injected;
            EXPECT_FALSE(HeadersAreSafe(message));
            EXPECT_FALSE(SendMail(login, message, kGoOn));
        }
    }
    EXPECT_EQ(server.Read()["count"], "0");
    // The same server and login accept the unspoiled message, so the refusals above were due to
    // the line breaks and not to a server that could not be reached.
    EXPECT_TRUE(SendMail(login, Message(), kGoOn));
    EXPECT_EQ(server.Read()["count"], "1");
}

TEST(MailHeaders, AddressListsSplitOnCommaAndSemicolon) {
    const struct {
        const char* list;
        std::vector<std::string> addresses;
    } cases[] = {
        {"a@x.org", {"a@x.org"}},
        {"a@x.org, b@x.org;c@x.org", {"a@x.org", "b@x.org", "c@x.org"}},
        {" ; a@x.org ;; ", {"a@x.org"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitAddresses(c.list), c.addresses) << c.list;
}

// An alarm mail: the settings' addresses and subject, the mail text of the
// settings record, the channel's picture attached.
TEST_F(TransferJobsTest, AnAlarmMailCarriesTheSettingsTextAndThePicture) {
    SmtpServer server;
    ASSERT_TRUE(server.peer.process->Running());
    EmailSettings& email = settings->Email;
    std::snprintf(email.Server, sizeof email.Server, "127.0.0.1");
    email.Port = server.peer.port;
    std::snprintf(email.Sender, sizeof email.Sender, "dvr@example.com");
    std::snprintf(email.Reciever, sizeof email.Reciever, "a@example.com; b@example.com");
    std::snprintf(email.Duplicate, sizeof email.Duplicate, "c@example.com");
    std::snprintf(email.Subject, sizeof email.Subject, "Alarm in the yard");
    // The text has a line break, which is allowed in a body though refused in the header texts.
    std::snprintf(settings->MailBody, sizeof settings->MailBody, "Motion.\nCome and look.");
    // A different text in the file: the delivered body shows that the settings record is the one
    // used.
    testsupport::WriteBytes(program / "mail.txt", std::string("an older text"));

    AddRule(1).EMail = 1;
    ASSERT_TRUE(engine.QueueEvent({1, 8, 1}));
    engine.Tick();
    ASSERT_TRUE(WaitIdle());
    // Channel 1 is logged as 2.
    EXPECT_EQ(Logged(EVT_EMAIL), std::vector<std::string>{"2 E-mail has been sent finished"});
    auto mail = server.Read();
    EXPECT_EQ(mail["count"], "1");
    EXPECT_EQ(mail["From"], "dvr@example.com");
    EXPECT_EQ(mail["To"], "a@example.com; b@example.com");
    EXPECT_EQ(mail["Cc"], "c@example.com");
    EXPECT_EQ(mail["Subject"], "Alarm in the yard");
    // The recipients given to the server, not a header of the message: the two addresses of To and
    // the one of Cc, brought together from both lists.
    EXPECT_EQ(mail["X-RcptTo"], "a@example.com, b@example.com, c@example.com");
    // The reader shows the line break in the body as "|", which keeps the field on one line.
    EXPECT_EQ(mail["body"], "Motion.|Come and look.");
    EXPECT_EQ(mail["attachments"], "1");
    EXPECT_EQ(testsupport::ReadBytes(server.mail / "attachment.jpg"),
              testsupport::ReadBytes(jobs->MailPicture()));
    EXPECT_EQ(testsupport::ReadBytes(jobs->MailPicture()).size(), std::size_t{64} * 48 * 2);
}

// A mail that cannot go is logged as failed, and nothing reaches the server.
TEST_F(TransferJobsTest, AnAlarmMailThatCannotGoIsLoggedAsFailed) {
    SmtpServer server;
    ASSERT_TRUE(server.peer.process->Running());
    // A different thing is wrong in each case: the subject, the server or the picture. The log
    // line is the same for the three of them.
    const struct {
        const char* subject;
        bool serverThere;
        bool pictureThere;
    } cases[] = {
        {"Alarm\r\nBcc: someone@example.com", true, true},  // a header of its own
        {"Alarm", false, true},
        {"Alarm", true, false},
    };
    for (const auto& c : cases) {
        hub.journal.clear();
        hub.jpegWorks = c.pictureThere;
        EmailSettings& email = settings->Email;
        std::snprintf(email.Server, sizeof email.Server, "127.0.0.1");
        // For the missing server, a port on which nothing listens.
        email.Port = c.serverThere ? server.peer.port : testsupport::FreePort();
        std::snprintf(email.Sender, sizeof email.Sender, "dvr@example.com");
        std::snprintf(email.Reciever, sizeof email.Reciever, "a@example.com");
        std::snprintf(email.Subject, sizeof email.Subject, "%s", c.subject);
        // Channel 3 with an attachment and not a test, so the result goes to the log, as channel
        // 4. The call itself reports success, because the failure is found while the job runs.
        ASSERT_TRUE(jobs->StartMail(email, true, 3, false));
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(Logged(EVT_EMAIL), std::vector<std::string>{"4 E-mail failed"}) << c.subject;
    }
    // Read once after the loop, so it covers the three cases together. Without its picture an
    // alarm mail is held back, not sent bare.
    EXPECT_EQ(server.Read()["count"], "0");
}

TEST_F(TransferJobsTest, ATestMailWithoutAttachmentSendsTheTypedTestText) {
    SmtpServer server;
    // Settings of its own, passed straight to the job, so values typed for a test need not be in
    // the settings record first.
    EmailSettings email{};
    std::snprintf(email.Server, sizeof email.Server, "127.0.0.1");
    email.Port = server.peer.port;
    std::snprintf(email.Sender, sizeof email.Sender, "dvr@example.com");
    std::snprintf(email.Reciever, sizeof email.Reciever, "a@example.com");
    std::snprintf(email.Subject, sizeof email.Subject, "Test");
    // The text of a test mail comes from mail1.txt, where an alarm mail has the record's text.
    testsupport::WriteBytes(program / "mail1.txt", std::string("typed test text"));
    ASSERT_TRUE(jobs->StartMail(email, false, 0, true));
    ASSERT_TRUE(WaitIdle());
    auto mail = server.Read();
    EXPECT_EQ(mail["count"], "1");
    EXPECT_EQ(mail["body"], "typed test text");
    EXPECT_EQ(mail["attachments"], "0");
    EXPECT_EQ(hub.Of(OBJ_MSG_HIDE_SENDING_NOTICE).size(), 1u);
    // The result of a test does not go into the event log.
    EXPECT_TRUE(Logged(EVT_EMAIL).empty());
}

// A server that offers STARTTLS and wants a login: the password goes over
// TLS only, to a certificate the CA-file setting trusts.
TEST(MailOverTls, TheLoginNeedsTheRightPasswordAndATrustedCertificate) {
    testsupport::TempFolder keys("alarm-tls-");
    ASSERT_TRUE(MakeTestCertificate(keys.Path()));
    // With a certificate and key the server offers TLS and asks for a login.
    SmtpServer server({(keys / "cert.pem").string(), (keys / "key.pem").string()});
    ASSERT_TRUE(server.peer.process->Running());
    // The certificate is self-signed, so it serves as its own CA file.
    const std::string ca = (keys / "cert.pem").string();
    const struct {
        const char* password;
        std::string caFile;
        bool sent;
    } cases[] = {
        {"wrong", ca, false},
        {"s3cret", "", false},  // the system does not trust the test's certificate
        {"s3cret", ca, true},
    };
    for (const auto& c : cases) {
        const ServerLogin login{"127.0.0.1", server.peer.port, "alarm", c.password, c.caFile};
        EXPECT_EQ(SendMail(login, Message(), kGoOn), c.sent) << c.password << " " << c.caFile;
    }
    // One mail for three attempts: neither the wrong password nor the untrusted certificate let a
    // message through.
    EXPECT_EQ(server.Read()["count"], "1");
}

// The settings' tests reach the servers when no camera gives a picture: the
// upload carries a small generated picture, the mail none. Success shows the
// information icon, failure the critical one.
TEST_F(TransferJobsTest, TestsWithoutACameraPictureStillAskTheServer) {
    FtpServer ftp;
    SmtpServer smtp;
    ASSERT_TRUE(ftp.peer.process->Running());
    ASSERT_TRUE(smtp.peer.process->Running());
    // A size of 0 x 0 is how the hub answers when there is no picture to give.
    hub.width = 0;  // no camera shows a picture
    hub.height = 0;
    EmailSettings& email = settings->Email;
    std::snprintf(email.Server, sizeof email.Server, "127.0.0.1");
    std::snprintf(email.Sender, sizeof email.Sender, "dvr@example.com");
    std::snprintf(email.Reciever, sizeof email.Reciever, "a@example.com");
    testsupport::WriteBytes(program / "mail1.txt", std::string("test text"));
    const struct {
        const char* what;
        bool mail;
        bool serverAnswers;
        platform::BoxIcon icon;
        const char* text;
    } cases[] = {
        {"upload", false, true, platform::BoxIcon::Information, "FTP Upload successful"},
        {"upload, wrong password", false, false, platform::BoxIcon::Critical, "Connection Failed"},
        {"mail", true, true, platform::BoxIcon::Information, "E-mail has been sent finished"},
        {"mail, no server", true, false, platform::BoxIcon::Critical, "E-mail failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.clear();
        fs::remove_all(ftp.root / "DVR_Alarm");
        UseFtp(ftp.peer.port, "alarm", c.serverAnswers ? "s3cret" : "wrong");
        // Both ports and the password are set for each case, although a case uses one of the two
        // servers. For the mail that must fail, nothing listens on the port.
        email.Port = c.serverAnswers ? smtp.peer.port : testsupport::FreePort();
        // The mail is asked to carry a picture, yet the check below finds no attachment: a test
        // goes out without one where an alarm would be held back.
        ASSERT_TRUE(c.mail ? jobs->StartMail(email, true, 0, true)
                           : jobs->StartFtp(settings->Ftp, 0, true));
        ASSERT_TRUE(WaitIdle());
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], std::make_pair(c.icon, std::string(c.text)));
        if (!c.serverAnswers) continue;
        if (c.mail) {
            auto mail = smtp.Read();
            // The count is for the whole loop; the other mail case does not reach this server, so
            // it stays at 1.
            EXPECT_EQ(mail["count"], "1");
            EXPECT_EQ(mail["attachments"], "0");
            continue;
        }
        const auto uploaded = FilesIn(ftp.root / "DVR_Alarm");
        ASSERT_EQ(uploaded.size(), 1u);
        // 160 * 120 * 2 = 38400 bytes: the generated picture has a size of its own, not the hub's
        // 0 x 0, and passes through the same saving step as a camera's.
        EXPECT_EQ(testsupport::ReadBytes(uploaded[0]).size(), std::size_t{160} * 120 * 2);
    }
    // An alarm without a picture still sends nothing.
    hub.journal.clear();
    // The same settings without the test mark: the generated picture is for tests, so the alarm
    // fails as before and says so in the log.
    ASSERT_TRUE(jobs->StartFtp(settings->Ftp, 0, false));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Logged(EVT_FTP), std::vector<std::string>{"1 FTP Upload failed"});
}

}  // namespace
}  // namespace alarms
