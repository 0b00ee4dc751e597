/*
 * Uploads a picture over FTP and sends mail with an optional picture, each as a blocking libcurl
 * transfer. Both senders take the same path: BuildUrl checks the server and port and makes the
 * URL, SetCommon sets time limits, cancelling, certificate checks and the login, then the sender
 * adds its protocol's options and performs. Calls share no state but libcurl's one-time set-up, so
 * an upload and a mail may run side by side. The URL, file and lists given to a handle belong to
 * locals that outlive the perform call, because libcurl keeps only pointers to them.
 */
#include "transfer.h"

#include <curl/curl.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include "platform/clock.h"

namespace alarms {

namespace {

constexpr long kConnectTimeoutSeconds = 15;
// A transfer slower than 1 byte a second for this long is given up.
constexpr long kStallSeconds = 30;
// Covers a whole attempt, connecting included. UploadByFtp makes a new handle for each of its two
// paths, so an upload can take up to 600 seconds.
constexpr long kTransferTimeoutSeconds = 300;

// The overload is chosen by pointer type, so one deleter serves every handle here. unique_ptr
// skips it for null, so fclose never gets a null file.
struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
    void operator()(curl_mime* m) const { curl_mime_free(m); }
    void operator()(FILE* f) const { std::fclose(f); }
};
template <typename T>
using Owned = std::unique_ptr<T, CurlDeleter>;

// A local static is initialized once even when the FTP and mail workers arrive together; the later
// one waits for the first.
void InitCurlOnce() {
    static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    (void)done;
}

// A nonzero return makes libcurl abort the transfer; UploadByFtp then returns kFtpUploadFailed and
// SendMail false. libcurl calls this about once a second even when no data moves, so a stalled
// transfer can be cancelled too.
int OnProgress(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(cancel)->load() ? 1 : 0;
}

// The URL from its parts, so that a server text cannot add a path or a login.
Owned<CURLU> BuildUrl(const char* scheme, const ServerLogin& login, const std::string& path) {
    Owned<CURLU> url(curl_url());
    // Port 0, the default of ServerLogin, is refused here as well: it must be set, from 1 to
    // 65535.
    if (!url || login.server.empty() || login.port <= 0 || login.port > 65535) return nullptr;
    if (curl_url_set(url.get(), CURLUPART_SCHEME, scheme, 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_HOST, login.server.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_PORT, std::to_string(login.port).c_str(), 0) != CURLUE_OK)
        return nullptr;
    // Encoding turns a space into %20 and keeps the slashes. SendMail passes an empty path and
    // leaves this part unset.
    if (!path.empty() &&
        curl_url_set(url.get(), CURLUPART_PATH, path.c_str(), CURLU_URLENCODE) != CURLUE_OK)
        return nullptr;
    return url;
}

void SetCommon(CURL* curl, const ServerLogin& login, const std::atomic<bool>& cancel) {
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTransferTimeoutSeconds);
    // Progress calls are off by default; without this line OnProgress is never called and `cancel`
    // has no effect.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    // libcurl gets the address of the flag, so the flag must outlive the transfer. The cast only
    // fits the option's void*; OnProgress just reads it.
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&cancel));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 demands that the certificate names this host; the peer check above only covers who signed
    // it.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!login.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, login.caFile.c_str());
    if (!login.account.empty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, login.account.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, login.password.c_str());
    }
}

bool HasLineBreak(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

// Takes blanks off both ends and keeps inner ones: " a b " has first 1 and last 3, giving the 3
// characters "a b". Text of blanks alone gives an empty string.
std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Local time with its offset from UTC, such as +0200, so that a reader in another time zone sees
// the right moment.
std::string DateHeader() {
    const std::time_t now = platform::ToTimeT(platform::SystemClock().Now());
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    std::strftime(text, sizeof text, "Date: %a, %d %b %Y %H:%M:%S %z", &local);
    return text;
}

}  // namespace

int UploadByFtp(const ServerLogin& login, const std::filesystem::path& file,
                const std::string& remoteName, const std::atomic<bool>& cancel) {
    InitCurlOnce();
    // The folder below the login folder first; the login folder itself when
    // the folder can be neither entered nor made.
    for (const std::string& path : {"/DVR_Alarm/" + remoteName, "/" + remoteName}) {
        // Opened anew for each path: the first attempt may have read part of the file, and the
        // second must start at its beginning.
        Owned<FILE> in(std::fopen(file.c_str(), "rb"));
        std::error_code error;
        const auto size = std::filesystem::file_size(file, error);
        if (!in || error) return kFtpUploadFailed;
        Owned<CURLU> url = BuildUrl("ftp", login, path);
        Owned<CURL> curl(curl_easy_init());
        // A login that gives no URL, such as an empty server or a port out of range, counts as no
        // connection.
        if (!url || !curl) return kFtpNoConnection;
        SetCommon(curl.get(), login, cancel);
        curl_easy_setopt(curl.get(), CURLOPT_CURLU, url.get());
        curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "ftp");
        curl_easy_setopt(curl.get(), CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
        curl_easy_setopt(curl.get(), CURLOPT_UPLOAD, 1L);
        // No read callback is set, so libcurl reads this FILE* with fread.
        curl_easy_setopt(curl.get(), CURLOPT_READDATA, in.get());
        curl_easy_setopt(curl.get(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
        // A folder that cannot be entered is made and then entered again, even if making it
        // failed, as it does when another client has just made it.
        curl_easy_setopt(curl.get(), CURLOPT_FTP_CREATE_MISSING_DIRS,
                         static_cast<long>(CURLFTP_CREATE_DIR_RETRY));
        const CURLcode result = curl_easy_perform(curl.get());
        switch (result) {
            case CURLE_OK:
                return kFtpUploaded;
            case CURLE_REMOTE_ACCESS_DENIED:
                continue;  // the folder: try the login folder
            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_COULDNT_CONNECT:
            case CURLE_LOGIN_DENIED:
                return kFtpNoConnection;
            // Connecting and sending time out with the same code. A connect time of 0 means the
            // server was never reached; otherwise the upload itself ran out of time.
            case CURLE_OPERATION_TIMEDOUT: {
                curl_off_t connected = 0;
                curl_easy_getinfo(curl.get(), CURLINFO_CONNECT_TIME_T, &connected);
                return connected == 0 ? kFtpNoConnection : kFtpUploadFailed;
            }
            default:
                return kFtpUploadFailed;
        }
    }
    // Reached when the server denied both paths.
    return kFtpUploadFailed;
}

// "a@x; ,b@y" is cut at 3 and 5 into "a@x", " " and "b@y"; the blank piece is dropped. A separator
// at the end leaves start equal to the size, which substr still accepts, and adds nothing.
std::vector<std::string> SplitAddresses(const std::string& list) {
    std::vector<std::string> addresses;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = list.find_first_of(",;", start);
        const std::string one =
            Trim(list.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (!one.empty()) addresses.push_back(one);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return addresses;
}

bool HeadersAreSafe(const MailMessage& message) {
    return !HasLineBreak(message.from) && !HasLineBreak(message.to) && !HasLineBreak(message.cc) &&
           !HasLineBreak(message.subject);
}

bool SendMail(const ServerLogin& login, const MailMessage& message,
              const std::atomic<bool>& cancel) {
    // Checked here too, so that a caller who skipped HeadersAreSafe still cannot add header lines.
    if (!HeadersAreSafe(message)) return false;
    std::vector<std::string> recipients = SplitAddresses(message.to);
    const std::vector<std::string> copies = SplitAddresses(message.cc);
    recipients.insert(recipients.end(), copies.begin(), copies.end());
    if (recipients.empty() || message.from.empty()) return false;

    InitCurlOnce();
    // On port 465 TLS starts with the connection. On other ports the session starts plain and is
    // upgraded by the CURLOPT_USE_SSL setting below.
    Owned<CURLU> url = BuildUrl(login.port == 465 ? "smtps" : "smtp", login, "");
    Owned<CURL> curl(curl_easy_init());
    if (!url || !curl) return false;
    SetCommon(curl.get(), login, cancel);
    curl_easy_setopt(curl.get(), CURLOPT_CURLU, url.get());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // A password never travels in the clear: with a login the connection
    // must become encrypted, without one it does when the server offers it.
    curl_easy_setopt(curl.get(), CURLOPT_USE_SSL,
                     static_cast<long>(login.account.empty() ? CURLUSESSL_TRY : CURLUSESSL_ALL));

    const std::string from = "<" + message.from + ">";
    curl_easy_setopt(curl.get(), CURLOPT_MAIL_FROM, from.c_str());
    Owned<curl_slist> rcpt;
    for (const std::string& address : recipients) {
        // Appending to a list returns its unchanged head, so rcpt lets go before taking it back; a
        // plain reset could free the list just grown. On null the old list is still owned and is
        // freed on return.
        curl_slist* grown = curl_slist_append(rcpt.get(), ("<" + address + ">").c_str());
        if (grown == nullptr) return false;
        rcpt.release();
        rcpt.reset(grown);
    }
    curl_easy_setopt(curl.get(), CURLOPT_MAIL_RCPT, rcpt.get());

    std::vector<std::string> headerLines = {DateHeader(), "From: " + message.from,
                                            "To: " + message.to, "Subject: " + message.subject};
    // Tests the split list, not the text: a cc of "; " holds no address and gets no header.
    if (!copies.empty()) headerLines.push_back("Cc: " + message.cc);
    Owned<curl_slist> headers;
    for (const std::string& line : headerLines) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown == nullptr) return false;
        headers.release();
        headers.reset(grown);
    }
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());

    Owned<curl_mime> mime(curl_mime_init(curl.get()));
    curl_mimepart* text = curl_mime_addpart(mime.get());
    curl_mime_data(text, message.body.data(), message.body.size());
    curl_mime_type(text, "text/plain; charset=UTF-8");
    if (!message.attachment.empty()) {
        curl_mimepart* picture = curl_mime_addpart(mime.get());
        // The file is read during the transfer, not here, so it must stay in place and unchanged
        // until perform returns.
        if (curl_mime_filedata(picture, message.attachment.c_str()) != CURLE_OK) return false;
        curl_mime_type(picture, "image/jpeg");
        // Mail carries lines of text, so the picture's bytes go as base64.
        curl_mime_encoder(picture, "base64");
    }
    curl_easy_setopt(curl.get(), CURLOPT_MIMEPOST, mime.get());
    return curl_easy_perform(curl.get()) == CURLE_OK;
}

}  // namespace alarms
