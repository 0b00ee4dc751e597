#include "interleave.h"

#include <cstring>
#include <string>

#include "rtsp_text.h"

namespace streampull {

namespace {

bool StartsMessage(const std::uint8_t* p, std::size_t available) {
    static const char* const kStarts[] = {"RTSP/", "HTTP/"};
    for (const char* start : kStarts) {
        const std::size_t n = std::min<std::size_t>(available, 5);
        if (std::memcmp(p, start, n) == 0) return true;
    }
    return false;
}

}  // namespace

void InterleaveParser::Feed(const std::uint8_t* data, std::size_t size, const FrameFn& onFrame,
                            const MessageFn& onMessage) {
    m_buffer.insert(m_buffer.end(), data, data + size);
    std::size_t at = 0;
    const std::size_t end = m_buffer.size();
    const std::uint8_t* b = m_buffer.data();
    while (at < end) {
        const std::size_t available = end - at;
        if (b[at] == '$') {
            if (available < 4) break;
            const std::size_t length = (std::size_t(b[at + 2]) << 8) | b[at + 3];
            if (available < 4 + length) break;
            onFrame(b[at + 1], b + at + 4, length);
            at += 4 + length;
            continue;
        }
        if (StartsMessage(b + at, available)) {
            if (available < 5) break;
            const std::string_view text(reinterpret_cast<const char*>(b + at), available);
            const std::size_t headerEnd = text.find("\r\n\r\n");
            if (headerEnd == std::string_view::npos) {
                if (available > kMaxMessageBytes) {
                    // No end of headers within the limit: not a message.
                    ++at;
                    ++m_skipped;
                    continue;
                }
                break;
            }
            const std::string_view headers = text.substr(0, headerEnd + 4);
            const std::string lengthText = HeaderValue(headers, "Content-Length");
            long bodyBytes = 0;
            if (!lengthText.empty()) {
                char* tail = nullptr;
                bodyBytes = std::strtol(lengthText.c_str(), &tail, 10);
                if (tail == lengthText.c_str() || bodyBytes < 0 ||
                    headers.size() + std::size_t(bodyBytes) > kMaxMessageBytes) {
                    // A length we will not wait for: drop the headers and go on.
                    m_skipped += headers.size();
                    at += headers.size();
                    continue;
                }
            }
            const std::size_t total = headers.size() + std::size_t(bodyBytes);
            if (available < total) break;
            onMessage(text.substr(0, total));
            at += total;
            continue;
        }
        // A stray byte: skip to the next possible start of a unit.
        ++at;
        ++m_skipped;
        while (at < end && b[at] != '$' && b[at] != 'R' && b[at] != 'H') {
            ++at;
            ++m_skipped;
        }
    }
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + long(at));
}

}  // namespace streampull
