/*
 * Turns the bytes of a browser's request into an answer with one file. ParseWebRequest waits for
 * the blank line that ends the request head and takes the path from its first line;
 * AnswerWebRequest has WebFilePath turn that into a relative file path, opens it beneath the root
 * and returns the header text with an open descriptor and the size. The file's content is not read
 * here. A refused path, a failed open and something other than a regular file give the same 404.
 */
#include "web_file_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/open_beneath.h"

namespace hostlink {
namespace {

constexpr std::string_view kPocketPc = "UA-OS: Windows CE (Pocket PC)";

std::string Lower(std::string_view text) {
    std::string out(text);
    // The lambda takes an unsigned char because tolower is undefined for negative values, which
    // bytes from 0x80 up would be where char is signed.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view ContentType(std::string_view path) {
    // The last dot of the whole path counts, so "img/Logo.PNG" gives "png", while "a.b/readme"
    // gives "b/readme", which matches no entry and falls to the default type.
    const std::size_t dot = path.rfind('.');
    const std::string ext = dot == std::string_view::npos ? "" : Lower(path.substr(dot + 1));
    struct Type {
        const char* ext;
        const char* type;
    };
    static constexpr Type kTypes[] = {
        {"html", "text/html"},      {"htm", "text/html"},
        {"js", "text/javascript"},  {"css", "text/css"},
        {"txt", "text/plain"},      {"xml", "text/xml"},
        {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},
        {"png", "image/png"},       {"gif", "image/gif"},
        {"bmp", "image/bmp"},       {"ico", "image/x-icon"},
        {"zip", "application/zip"}, {"cab", "application/vnd.ms-cab-compressed"},
    };
    for (const Type& t : kTypes)
        if (ext == t.ext) return t.type;
    return "application/octet-stream";
}

int Percent(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent escapes decoded; false for a broken escape or a NUL.
bool Decode(std::string_view in, std::string& out) {
    for (std::size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '%') {
            // Two digits must follow the percent sign, so "%4" at the end is refused.
            if (i + 2 >= in.size()) return false;
            const int hi = Percent(in[i + 1]);
            const int lo = Percent(in[i + 2]);
            if (hi < 0 || lo < 0) return false;
            // "%2F" gives 2 * 16 + 15 = 47, a slash. The result is not decoded again: "%252e" ends
            // as the text "%2e".
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        // A NUL would end the path early once it is handed on as a C string.
        if (c == '\0') return false;
        out.push_back(c);
    }
    return true;
}

const char* StatusText(int status) {
    return status == 200 ? "OK" : "Not Found";
}

std::string Header(int status, std::string_view type, std::uint64_t length) {
    return "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) +
           "\r\nContent-Type: " + std::string(type) +
           "\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
}

WebAnswer NotFound() {
    static constexpr std::string_view kBody = "Not Found\n";
    WebAnswer answer;
    answer.header = Header(404, "text/plain", kBody.size());
    answer.header += kBody;
    return answer;
}

}  // namespace

WebRequest ParseWebRequest(std::span<const std::uint8_t> bytes) {
    WebRequest out;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::size_t end = text.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        // Below the size limit the state keeps its initial value and the caller can try again with
        // more bytes; the limit stops a head that never ends.
        if (text.size() >= kMaxWebRequestBytes) out.state = WebRequest::State::Bad;
        return out;
    }
    const std::string_view head = text.substr(0, end);
    const std::string_view line = head.substr(0, head.find("\r\n"));
    // "GET <path> HTTP/1.x"
    if (line.substr(0, 4) != "GET ") {
        out.state = WebRequest::State::Bad;
        return out;
    }
    const std::string_view rest = line.substr(4);
    const std::string_view target = rest.substr(0, rest.find(' '));
    if (target.empty() || target.front() != '/') {
        out.state = WebRequest::State::Bad;
        return out;
    }
    // The query is cut off before decoding, so an escaped "%3F" stays part of the file name.
    out.path = std::string(target.substr(0, target.find_first_of("?#")));
    out.pocketPc = head.find(kPocketPc) != std::string_view::npos;
    out.state = WebRequest::State::Ready;
    return out;
}

std::string WebFilePath(const std::string& requestPath, bool pocketPc) {
    std::string path;
    // Decoding comes before the checks below, so that "%2e%2e" is seen as "..". An empty result
    // means refused.
    if (!Decode(requestPath, path) || path.empty() || path.front() != '/') return {};
    path.erase(0, 1);
    // Every segment must name something: no "", "." or "..".
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t slash = path.find('/', start);
        const bool last = slash == std::string::npos;
        if (last) slash = path.size();
        const std::string_view segment(path.data() + start, slash - start);
        if ((segment.empty() && !last) || segment == "." || segment == ".." ||
            segment.find('\\') != std::string_view::npos)
            return {};
        start = slash + 1;
    }
    // Paths that contain "mobile" get the ordinary index page on a Pocket PC too.
    const bool mobile = path.find("mobile") != std::string::npos;
    const std::string page = pocketPc && !mobile ? "PDA-Viewer.html" : "index.html";
    // "/" becomes "index.html", and "/docs", having no dot, is taken for a directory and becomes
    // "docs/index.html".
    if (path.empty() || path.back() == '/')
        path += page;
    else if (path.find('.') == std::string::npos)
        path += "/" + page;
    // The event logs are never served.
    const std::string lower = Lower(path);
    // Tested on the finished path in lower case, so "/LOG", by now "log/index.html", is caught,
    // while "logo.png" passes.
    if (lower == "log" || lower.rfind("log/", 0) == 0) return {};
    return path;
}

WebAnswer AnswerWebRequest(const std::filesystem::path& root, const WebRequest& request) {
    const std::string path = WebFilePath(request.path, request.pocketPc);
    if (path.empty()) return NotFound();
    const int fd = platform::OpenBeneath(root, path);
    struct stat st {};
    if (fd < 0) return NotFound();
    // The open descriptor is examined, not the path, so type and size belong to the very file that
    // was opened. A directory can open too and is turned away here.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return NotFound();
    }
    WebAnswer answer;
    // The descriptor stays open and leaves with the answer.
    answer.fd = fd;
    answer.size = static_cast<std::uint64_t>(st.st_size);
    answer.header = Header(200, ContentType(path), answer.size);
    return answer;
}

}  // namespace hostlink
