#pragma once
// The web files served on the viewer port: one GET request per connection,
// answered with one file from the web root (or 404), then the connection
// closes. Paths are resolved below the root by the kernel: "..", symbolic
// links and anything else that leaves the root are refused, and the event
// logs ("LOG/") are never served.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace hostlink {

inline constexpr std::size_t kMaxWebRequestBytes = 8192;

struct WebRequest {
    enum class State { NeedMore, Ready, Bad } state = State::NeedMore;
    std::string path;       // as requested, before the default page
    bool pocketPc = false;  // the Pocket PC browser's header line
};

// Reads a request up to its blank line.
WebRequest ParseWebRequest(std::span<const std::uint8_t> bytes);

// The file path (relative to the root) a request path names, with the
// default pages; empty for a path that is refused outright.
std::string WebFilePath(const std::string& requestPath, bool pocketPc);

// An open file and the header that goes before it, or a 404 header alone.
struct WebAnswer {
    std::string header;
    int fd = -1;  // the caller closes it
    std::uint64_t size = 0;
};

WebAnswer AnswerWebRequest(const std::filesystem::path& root, const WebRequest& request);

}  // namespace hostlink
