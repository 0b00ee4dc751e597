/*
 * Feed appends each read to one buffer, hands every whole unit at its front to a callback and
 * keeps the unfinished tail for the next call. The first byte of a unit decides how its length is
 * found: from the four-byte prefix of a binary frame, or from a message's blank line and
 * Content-Length. FindHeaderEnd and m_messageTotal carry progress over calls, as offsets that Feed
 * shifts when it erases what was consumed. Callbacks get pointers into the buffer, so they must
 * copy what they keep and must not call Feed or Reset.
 */
#include "interleave.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "rtsp_text.h"

namespace streampull {

namespace {

constexpr std::size_t kNone = std::string_view::npos;

// With fewer than five bytes left a matching prefix is enough: "RT" at the end of a read counts as
// a start, and Feed then waits instead of skipping it.
bool StartsMessage(const std::uint8_t* p, std::size_t available) {
    static const char* const kStarts[] = {"RTSP/", "HTTP/"};
    for (const char* start : kStarts) {
        const std::size_t n = std::min<std::size_t>(available, 5);
        if (std::memcmp(p, start, n) == 0) return true;
    }
    return false;
}

}  // namespace

// The skipped and examined counts are left alone, so they run on over a reset.
void InterleaveParser::Reset() {
    m_buffer.clear();
    m_searchedTo = 0;
    m_headerEnd = kNone;
    m_messageTotal = 0;
}

// The result is an offset in the buffer, not from start. After a failed search of 100 bytes
// m_searchedTo is 97, so an end that began at 98 is still found once the next read completes it.
std::size_t InterleaveParser::FindHeaderEnd(std::size_t start) {
    if (m_headerEnd != kNone && m_headerEnd >= start) return m_headerEnd;
    const std::string_view text(reinterpret_cast<const char*>(m_buffer.data()), m_buffer.size());
    const std::size_t from = std::max(start, m_searchedTo);
    const std::size_t found = from < text.size() ? text.find("\r\n\r\n", from) : kNone;
    if (found == kNone) {
        if (from < text.size()) m_examined += text.size() - from;
        // The last three bytes may begin an end that the next read completes.
        m_searchedTo = std::max(from, text.size() >= 3 ? text.size() - 3 : 0);
        m_headerEnd = kNone;
        return kNone;
    }
    m_examined += found + 4 - from;
    m_searchedTo = found;
    m_headerEnd = found;
    return found;
}

void InterleaveParser::Feed(const std::uint8_t* data, std::size_t size, const FrameFn& onFrame,
                            const MessageFn& onMessage) {
    m_buffer.insert(m_buffer.end(), data, data + size);
    // The message at the buffer's start may have had its headers read already.
    const std::size_t knownTotal = m_messageTotal;
    m_messageTotal = 0;
    std::size_t at = 0;
    const std::size_t end = m_buffer.size();
    const std::uint8_t* b = m_buffer.data();
    while (at < end) {
        const std::size_t available = end - at;
        if (b[at] == '$') {
            if (available < 4) break;
            // The bytes 24 00 05 DC mean channel 0 and a length of 0x05DC = 1500, so the frame is
            // delivered once 1504 bytes are there.
            const std::size_t length = (std::size_t(b[at + 2]) << 8) | b[at + 3];
            if (available < 4 + length) break;
            m_examined += 4 + length;
            onFrame(b[at + 1], b + at + 4, length);
            at += 4 + length;
            continue;
        }
        if (StartsMessage(b + at, available)) {
            if (available < 5) break;
            const std::string_view text(reinterpret_cast<const char*>(b + at), available);
            std::size_t total = at == 0 ? knownTotal : 0;
            if (total == 0) {
                const std::size_t headerEnd = FindHeaderEnd(at);
                const std::size_t headerBytes = headerEnd == kNone ? 0 : headerEnd + 4 - at;
                if (headerEnd == kNone || headerBytes > kMaxMessageBytes) {
                    // Headers above the limit imply that available is above it too, so the break
                    // below is reached only while the end may still come.
                    if (available > kMaxMessageBytes) {
                        // No end of headers within the limit: not a message.
                        ++at;
                        ++m_skipped;
                        ++m_examined;
                        continue;
                    }
                    break;
                }
                const std::string_view headers = text.substr(0, headerBytes);
                m_examined += headers.size();
                const std::string lengthText = HeaderValue(headers, "Content-Length");
                long bodyBytes = 0;
                if (!lengthText.empty()) {
                    char* tail = nullptr;
                    bodyBytes = std::strtol(lengthText.c_str(), &tail, 10);
                    // The headers are at most kMaxMessageBytes here, so the subtraction cannot
                    // wrap: 100 bytes of headers allow a body of 65436.
                    if (tail == lengthText.c_str() || bodyBytes < 0 ||
                        std::size_t(bodyBytes) > kMaxMessageBytes - headers.size()) {
                        // A length we will not wait for: drop the headers and go on.
                        m_skipped += headers.size();
                        at += headers.size();
                        continue;
                    }
                }
                total = headers.size() + std::size_t(bodyBytes);
            }
            if (available < total) {
                m_messageTotal = total;  // this message starts the buffer after the erase
                break;
            }
            m_examined += total;
            onMessage(text.substr(0, total));
            at += total;
            continue;
        }
        // A stray byte: skip to the next possible start of a unit.
        ++at;
        ++m_skipped;
        ++m_examined;
        while (at < end && b[at] != '$' && b[at] != 'R' && b[at] != 'H') {
            ++at;
            ++m_skipped;
            ++m_examined;
        }
    }
    // Erased once per call, not per unit, so the tail moves only once however many units a read
    // held.
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + long(at));
    // Offsets move with the data: with 200 bytes consumed, a search that stood at 297 goes on at
    // 97. A header end before the cut belonged to a consumed message and is forgotten.
    m_searchedTo = m_searchedTo > at ? m_searchedTo - at : 0;
    m_headerEnd = m_headerEnd != kNone && m_headerEnd >= at ? m_headerEnd - at : kNone;
}

}  // namespace streampull
