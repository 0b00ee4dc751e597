#pragma once
// Fetching the module archive over HTTP (libcurl), into a temporary file
// beside the target that is renamed over it only when the whole body came.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace browser {

struct DownloadOptions {
    long connectTimeoutMs = 3000;
    // A transfer that moves no byte for this long has failed.
    long stallSeconds = 3;
    // The whole download, connecting included, must be done within this: a
    // server that trickles its bytes is given up on.
    long deadlineMs = 60000;
    std::uint64_t maxBytes = 512ull << 20;
    // Bytes so far and the expected total (0 while unknown); false cancels.
    std::function<bool(std::uint64_t done, std::uint64_t total)> progress;
};

// Deletes `file`, then fetches `url` (http only, no redirect, no cache)
// into it. False with the reason when the server cannot be reached, answers
// an error, sends more than maxBytes or less than it announced, stalls, is
// not done by the deadline, or the download is cancelled; `file` is then
// missing.
bool DownloadFile(const std::string& url, const std::filesystem::path& file,
                  const DownloadOptions& options, std::string* error);

}  // namespace browser
