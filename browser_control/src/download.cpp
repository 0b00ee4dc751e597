/*
 * Streams one HTTP body into a uniquely named temporary and renames it to the target once the
 * transfer, the fsync and the rename have each succeeded. A Transfer on DownloadFile's stack is
 * the state shared with OnBody and OnProgress, which curl calls while curl_easy_perform blocks. A
 * callback that stops for size or cancellation sets a flag first, because curl's own code would
 * not tell why; DownloadFile reads the flags afterwards to word the reason.
 */
#include "download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>

#include "platform/clock.h"
#include "scoped_fd.h"

namespace browser {
namespace {

struct Transfer {
    int fd = -1;
    std::uint64_t written = 0;
    std::uint64_t maxBytes = 0;
    bool tooLarge = false;
    bool cancelled = false;
    const DownloadOptions* options = nullptr;
};

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    // Tested before writing, so the file never grows past maxBytes: with a limit of 100 and 90
    // written, a chunk of 10 passes and one of 11 is refused. A body of unannounced length has to
    // be counted here.
    if (transfer->written + bytes > transfer->maxBytes) {
        transfer->tooLarge = true;
        return 0;  // ends the transfer with a write error
    }
    std::size_t done = 0;
    // write() may take only part of the chunk, so the rest is offered again. Returning less than
    // `bytes` is how curl learns of a failure.
    while (done < bytes) {
        const ssize_t n = write(transfer->fd, data + done, bytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        done += static_cast<std::size_t>(n);
    }
    transfer->written += bytes;
    return bytes;
}

int OnProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    if (transfer->options->progress &&
        !transfer->options->progress(static_cast<std::uint64_t>(now),
                                     static_cast<std::uint64_t>(total))) {
        transfer->cancelled = true;
        return 1;
    }
    return 0;
}

// "60 s", or "1500 ms" for a time of no whole seconds.
std::string Duration(long ms) {
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace

bool DownloadFile(const std::string& url, const std::filesystem::path& file,
                  const DownloadOptions& options, std::string* error) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    std::error_code ec;
    std::filesystem::remove(file, ec);
    // mkostemp puts the real name into this string. Staying in the target's folder keeps the later
    // rename within one file system.
    std::string temporary = file.string() + ".part-XXXXXX";
    Transfer transfer;
    transfer.fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (transfer.fd < 0) return Fail(error, "cannot create " + temporary);
    transfer.maxBytes = options.maxBytes;
    transfer.options = &options;

    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Cache-Control: no-cache");
    headers = curl_slist_append(headers, "Pragma: no-cache");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // Without this, the page sent with a status of 400 or more would be stored as the body.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, options.stallSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, options.deadlineMs);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    // Measured against curl's own time-out, which runs on the real clock.
    const platform::Clock& clock = platform::SystemClock();
    const auto start = clock.Steady();
    const CURLcode rc = curl_easy_perform(curl);
    // curl gives one code for a connect time-out, a stall and the deadline. A connect time-out
    // after 3 s of a 60 s deadline leaves this false, so curl's own text is reported.
    const bool pastDeadline =
        clock.Steady() - start >= std::chrono::milliseconds(options.deadlineMs);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    // Flushed before the rename, so that the final name is not given to data the disk has refused.
    const bool synced = fsync(transfer.fd) == 0;
    close(transfer.fd);
    std::string why;
    if (rc != CURLE_OK) {
        why = transfer.tooLarge    ? "the archive is larger than allowed"
              : transfer.cancelled ? "cancelled"
              : rc == CURLE_OPERATION_TIMEDOUT && pastDeadline
                  ? "not fetched within " + Duration(options.deadlineMs)
                  : curl_easy_strerror(rc);
    } else if (!synced) {
        why = "cannot write the archive";
    } else if (rename(temporary.c_str(), file.c_str()) != 0) {
        why = "cannot put the archive in place";
    } else {
        return true;
    }
    std::filesystem::remove(temporary, ec);
    return Fail(error, url + ": " + why);
}

}  // namespace browser
