#pragma once
// Sending an alarm picture: an FTP upload and an e-mail over libcurl. Both
// block their calling thread (a worker) and end early when `cancel` is set.
// Passwords go to libcurl apart from the URL and are never logged; TLS is
// used when the server offers it, with the peer's certificate verified.

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

namespace alarms {

struct ServerLogin {
    std::string server;
    int port = 0;
    std::string account;
    std::string password;
    std::string caFile;  // certificates to trust beside the system's; empty: the system's
};

// Results of an upload.
inline constexpr int kFtpUploaded = 0;
inline constexpr int kFtpNoConnection = -1;
inline constexpr int kFtpUploadFailed = -2;

// Uploads the file as DVR_Alarm/<remoteName> below the login folder, the
// folder made when missing; when it cannot be made, into the login folder.
int UploadByFtp(const ServerLogin& login, const std::filesystem::path& file,
                const std::string& remoteName, const std::atomic<bool>& cancel);

struct MailMessage {
    std::string from;
    std::string to;  // addresses separated by ',' or ';'
    std::string cc;
    std::string subject;
    std::string body;
    std::filesystem::path attachment;  // empty: none
};

// The addresses of a list, split on ',' and ';', blanks trimmed.
std::vector<std::string> SplitAddresses(const std::string& list);

// False when a header text holds CR or LF (it would start a header of its own).
bool HeadersAreSafe(const MailMessage& message);

// True when the server accepted the message. Refuses unsafe headers and a
// message without recipients before connecting.
bool SendMail(const ServerLogin& login, const MailMessage& message,
              const std::atomic<bool>& cancel);

}  // namespace alarms
