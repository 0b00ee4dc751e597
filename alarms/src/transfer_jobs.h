#pragma once
// The FTP and e-mail jobs of the alarm module: at most one of each kind at a
// time. A job saves the channel's picture on the calling thread (the user-
// interface thread), sends it on a worker thread and comes back queued to the
// calling thread, which then shows the result (a test from the settings) or
// writes it to the event log (an alarm). Nothing here waits for a transfer,
// but destroying the jobs ends the transfers under way and waits for their
// workers.
//
// A test checks the server even when no camera gives a picture: the upload
// sends a small generated picture, the mail goes without one. A test refused
// because a transfer of its kind runs says so.

#include <QObject>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "alarm_engine.h"
#include "hub/settings_record.h"
#include "platform/message_box.h"

namespace alarms {

class TransferJobs : public AlarmTransfers {
public:
    // The box a test's result is shown in: its icon and text.
    using ShowBox = std::function<void(platform::BoxIcon icon, const std::string& text)>;

    // `caFile` names the certificates to trust beside the system's, read
    // when a job starts. `box` defaults to the platform's message box.
    TransferJobs(AlarmEngine& engine, AlarmHub& hub, std::filesystem::path programFolder,
                 std::function<std::string()> caFile, ShowBox box = {});
    ~TransferJobs() override;

    // False when a job of that kind runs already.
    bool StartFtp(const FtpSettings& settings, std::int32_t channel, bool test);
    // `settings` is read now and not kept. For an alarm the body is the
    // settings record's mail text that follows it; a test takes "mail1.txt".
    bool StartMail(const EmailSettings& settings, bool attach, std::int32_t channel, bool test);

    void AlarmFtp(std::int32_t channel) override;
    void AlarmEMail(std::int32_t channel) override;

    bool FtpBusy() const { return m_ftp.busy; }
    bool MailBusy() const { return m_mail.busy; }

    std::filesystem::path FtpPicture() const;
    std::filesystem::path MailPicture() const;

private:
    struct Job {
        bool busy = false;
        std::thread worker;
    };

    void FtpDone(int result, std::int32_t channel, bool test);
    void MailDone(bool sent, std::int32_t channel, bool test);
    void Report(std::int32_t kind, std::int32_t channel, bool test, bool success,
                std::uint32_t textId, const char* fallback);
    // A test refused while a transfer of its kind runs.
    void RefuseTest();
    // Writes a small grey picture where a test's picture goes, for a test
    // with no camera picture to send.
    bool SaveTestPicture(const std::filesystem::path& path);
    std::string Text(std::uint32_t textId, const char* fallback);
    void Finish(Job& job);

    AlarmEngine& m_engine;
    AlarmHub& m_hub;
    std::filesystem::path m_folder;
    std::function<std::string()> m_caFile;
    ShowBox m_box;
    std::atomic<bool> m_cancel{false};
    Job m_ftp;
    Job m_mail;
    // Receives the workers' results on the thread that made the jobs.
    QObject m_home;
};

}  // namespace alarms
