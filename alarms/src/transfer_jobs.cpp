/*
 * Runs the FTP and mail transfers of alarms and settings tests, one job of each kind at a time.
 * StartFtp and StartMail mark the job busy, get the picture, copy the settings and start a worker;
 * the worker posts its result to the thread of m_home, where FtpDone or MailDone frees the job and
 * reports. Failures before the worker starts go through the same Done methods, so an accepted job
 * is reported in one way. The busy flags are plain bools because the workers never touch them: the
 * Start and Done methods must run on one thread.
 */
#include "transfer_jobs.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "hub/event_records.h"
#include "hub/messages.h"
#include "hub/output_records.h"
#include "platform/message_box.h"
#include "platform/thread_post.h"
#include "transfer.h"

namespace alarms {

namespace {

// Ids for the hub's string table. Each is used with an English text that Text returns when the hub
// has none.
constexpr std::uint32_t kMailSentText = 0x11001e;
constexpr std::uint32_t kMailFailedText = 0x11001f;
constexpr std::uint32_t kFtpSuccessText = 0x110020;
constexpr std::uint32_t kFtpFailedText = 0x110021;
constexpr std::uint32_t kFtpConnectionText = 0x110022;
constexpr std::uint32_t kTransferBusyText = 0x1b0003;

// The generated picture of a test without a camera picture.
constexpr std::int32_t kTestPictureWidth = 160;
constexpr std::int32_t kTestPictureHeight = 120;

// A field filled to its last byte has no terminating zero, so the length is bounded by the array:
// a char[4] holding "abcd" gives 4 characters.
template <std::size_t N>
std::string Field(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// A file that is missing or cannot be opened gives an empty string, so a test mail then has an
// empty body.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Zero padding makes the names sort by time: 7:05:09 becomes "07.05.09". Dots stand in for colons,
// which Windows does not allow in file names.
std::string RemoteName(const AlarmClockTime& t) {
    char name[64];
    std::snprintf(name, sizeof name, "%04d%02d%02d-%02d.%02d.%02d.jpg", t.Year, t.Month, t.Day,
                  t.Hour, t.Minute, t.Second);
    return name;
}

}  // namespace

TransferJobs::TransferJobs(AlarmEngine& engine, AlarmHub& hub, std::filesystem::path programFolder,
                           std::function<std::string()> caFile, ShowBox box)
    : m_engine(engine),
      m_hub(hub),
      m_folder(std::move(programFolder)),
      m_caFile(std::move(caFile)),
      m_box(std::move(box)) {
    if (!m_box)
        m_box = [](platform::BoxIcon icon, const std::string& text) {
            platform::ShowMessageBox(icon, "", text);
        };
}

// The flag makes both transfers abort at their next progress call, so the joins are short. They
// must come before the members go, since the workers still use m_cancel and m_home.
TransferJobs::~TransferJobs() {
    m_cancel = true;
    if (m_ftp.worker.joinable()) m_ftp.worker.join();
    if (m_mail.worker.joinable()) m_mail.worker.join();
}

// One fixed file per kind: the next job overwrites it, and the busy flag keeps that from happening
// during an upload. The mail has its own file, so both kinds can run together.
std::filesystem::path TransferJobs::FtpPicture() const {
    return m_folder / "alarm" / "Ftp_img.jpg";
}

std::filesystem::path TransferJobs::MailPicture() const {
    return m_folder / "alarm" / "EMail_img.jpg";
}

// The worker posts its result as its last step, so the join hardly waits. It is needed before the
// next job, as assigning to a thread that is still joinable ends the program. A job that failed
// before its worker started has nothing to join.
void TransferJobs::Finish(Job& job) {
    if (job.worker.joinable()) job.worker.join();
    job.busy = false;
}

// YUY2 takes 2 bytes a pixel, so the buffer has 160 * 120 * 2 = 38400 bytes. Send may also return
// 0 when no hub is bound, so the file itself is looked for as well.
bool TransferJobs::SaveTestPicture(const std::filesystem::path& path) {
    // YUY2 mid grey: luma and chroma 128 alike.
    const std::vector<std::uint8_t> pixels(
        static_cast<std::size_t>(kTestPictureWidth) * kTestPictureHeight * 2, 128);
    Yuy2FrameRecord frame{pixels.data(), kTestPictureWidth, kTestPictureHeight};
    const std::string target = path.string();
    std::error_code error;
    return m_hub.Send(OID_OUTPUT_AGENT, OBJ_MSG_SAVE_FRAME_JPEG,
                      reinterpret_cast<MsgArg>(target.c_str()),
                      reinterpret_cast<MsgArg>(&frame)) == 0 &&
           std::filesystem::is_regular_file(path, error);
}

// The notice is hidden before the box opens, because the box may stay open until the operator
// closes it.
void TransferJobs::RefuseTest() {
    m_hub.Send(OID_SETTING_AGENT, OBJ_MSG_HIDE_SENDING_NOTICE);
    m_box(platform::BoxIcon::Warning,
          Text(kTransferBusyText,
               "A transfer of this kind is already running (an alarm's or a test). Please test "
               "again when it has finished."));
}

bool TransferJobs::StartFtp(const FtpSettings& settings, std::int32_t channel, bool test) {
    if (m_ftp.busy) {
        if (test) RefuseTest();
        return false;
    }
    m_ftp.busy = true;
    const std::filesystem::path picture = FtpPicture();
    // Only a test falls back to the generated picture; an alarm without a camera picture has
    // failed. The return value is still true, as the job was accepted and its result reported.
    if (!m_engine.SavePicture(channel, picture) && !(test && SaveTestPicture(picture))) {
        FtpDone(kFtpUploadFailed, channel, test);
        return true;
    }
    // Copies the fields, so the caller's settings need not outlive this call while the worker
    // runs.
    ServerLogin login{Field(settings.Server), settings.Port, Field(settings.Account),
                      Field(settings.PassWord), m_caFile ? m_caFile() : std::string()};
    const std::string remote = RemoteName(SystemAlarmClock().Now());
    m_ftp.worker = std::thread([this, login = std::move(login), picture, remote, channel, test] {
        const int result = UploadByFtp(login, picture, remote, m_cancel);
        // FtpDone must not run on the worker: it joins that very thread and may show a box.
        platform::PostToThreadOf(&m_home,
                                 [this, result, channel, test] { FtpDone(result, channel, test); });
    });
    return true;
}

bool TransferJobs::StartMail(const EmailSettings& settings, bool attach, std::int32_t channel,
                             bool test) {
    if (m_mail.busy) {
        if (test) RefuseTest();
        return false;
    }
    m_mail.busy = true;
    MailMessage message{Field(settings.Sender),
                        Field(settings.Reciever),
                        Field(settings.Duplicate),
                        Field(settings.Subject),
                        {},
                        {}};
    // Refused before a picture is saved or a worker started, and reported like a failed mail.
    if (!HeadersAreSafe(message)) {
        MailDone(false, channel, test);
        return true;
    }
    if (test) {
        message.body = ReadFile(m_folder / "mail1.txt");
    } else {
        // The settings record keeps the mail text right after these settings.
        const char* body = reinterpret_cast<const char*>(&settings) + sizeof(EmailSettings);
        // The length is bounded by the size of the text field, so a mail text without a
        // terminating zero is not read past its end.
        message.body.assign(body, strnlen(body, SettingsRecord::kMailBodyBytes));
    }
    if (attach) {
        message.attachment = MailPicture();
        if (!m_engine.SavePicture(channel, message.attachment)) {
            if (!test) {
                MailDone(false, channel, test);
                return true;
            }
            message.attachment.clear();  // the test checks the server all the same
        }
    }
    const std::int32_t port = settings.Port;
    ServerLogin login{Field(settings.Server), port, Field(settings.Account),
                      Field(settings.PassWord), m_caFile ? m_caFile() : std::string()};
    m_mail.worker =
        std::thread([this, login = std::move(login), message = std::move(message), channel, test] {
            const bool sent = SendMail(login, message, m_cancel);
            platform::PostToThreadOf(
                &m_home, [this, sent, channel, test] { MailDone(sent, channel, test); });
        });
    return true;
}

// Without settings from the hub nothing is sent or logged. The result of StartFtp is not used: an
// alarm that comes during an upload starts no second one.
void TransferJobs::AlarmFtp(std::int32_t channel) {
    const auto* settings = reinterpret_cast<const FtpSettings*>(
        m_hub.Send(OID_SETTING_AGENT, OBJ_MSG_GET_FTP_SETTINGS));
    if (settings != nullptr) StartFtp(*settings, channel, false);
}

// The hub's pointer must lead into a whole settings record, since StartMail reads the mail text
// from the bytes after these settings.
void TransferJobs::AlarmEMail(std::int32_t channel) {
    const auto* settings = reinterpret_cast<const EmailSettings*>(
        m_hub.Send(OID_SETTING_AGENT, OBJ_MSG_GET_EMAIL_SETTINGS));
    if (settings != nullptr) StartMail(*settings, true, channel, false);
}

void TransferJobs::FtpDone(int result, std::int32_t channel, bool test) {
    // The job is over before its result is shown: a box may run the event
    // loop, and nothing of this job is touched after it.
    Finish(m_ftp);
    if (result == kFtpUploaded)
        Report(EVT_FTP, channel, test, true, kFtpSuccessText, "FTP Upload successful");
    else if (result == kFtpNoConnection)
        Report(EVT_FTP, channel, test, false, kFtpConnectionText, "Connection Failed");
    else
        Report(EVT_FTP, channel, test, false, kFtpFailedText, "FTP Upload failed");
}

// Frees the job first, as FtpDone does, so a new mail can start while the box of this one is open.
void TransferJobs::MailDone(bool sent, std::int32_t channel, bool test) {
    Finish(m_mail);
    if (sent)
        Report(EVT_EMAIL, channel, test, true, kMailSentText, "E-mail has been sent finished");
    else
        Report(EVT_EMAIL, channel, test, false, kMailFailedText, "E-mail failed");
}

// Null and an empty text both give the fallback. The hub's text is copied into the returned
// string, so its pointer is not kept.
std::string TransferJobs::Text(std::uint32_t textId, const char* fallback) {
    const auto* found = reinterpret_cast<const char*>(
        m_hub.Send(OID_STRINGTABLE_AGENT, OBJ_MSG_GET_TEXT, 0, static_cast<MsgArg>(textId)));
    return found != nullptr && found[0] != '\0' ? found : fallback;
}

void TransferJobs::Report(std::int32_t kind, std::int32_t channel, bool test, bool success,
                          std::uint32_t textId, const char* fallback) {
    const std::string text = Text(textId, fallback);
    if (test) {
        m_hub.Send(OID_SETTING_AGENT, OBJ_MSG_HIDE_SENDING_NOTICE);
        m_box(success ? platform::BoxIcon::Information : platform::BoxIcon::Critical, text);
        return;
    }
    // The log counts channels from 1: channel 0 is written as 1.
    EventLogRecord record{channel + 1, {}};
    // Cuts a long text to the record's size and ends it with a zero. Through "%s" a percent sign
    // in the text stays a plain character.
    std::snprintf(record.Text, sizeof record.Text, "%s", text.c_str());
    m_hub.Send(OID_EVENTLOG_AGENT, OBJ_MSG_LOG_EVENT_RECORD, kind,
               reinterpret_cast<MsgArg>(&record));
}

}  // namespace alarms
