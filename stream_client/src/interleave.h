#pragma once
// Splits the byte stream of an RTSP TCP connection into its two kinds of
// units: RTSP (or HTTP) messages with their bodies, and interleaved binary
// frames ('$', channel, 16-bit big-endian length, packet). Reads need not
// line up with units; a unit split over reads is kept until it is whole.
// A byte that starts neither kind is skipped up to the next '$' or "RTSP/",
// so a stray byte never loses more than itself.
//
// Every byte is looked at a bounded number of times, whatever the peer
// sends: the search for the end of a message's headers goes on where the
// last search stopped, and a message waiting for its body keeps its length.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace streampull {

class InterleaveParser {
public:
    // The largest RTSP message (headers and body) that is accepted.
    static constexpr std::size_t kMaxMessageBytes = 65536;

    using FrameFn = std::function<void(int channel, const std::uint8_t* packet, std::size_t size)>;
    using MessageFn = std::function<void(std::string_view message)>;

    void Feed(const std::uint8_t* data, std::size_t size, const FrameFn& onFrame,
              const MessageFn& onMessage);
    void Reset();
    std::size_t Pending() const { return m_buffer.size(); }
    std::uint64_t SkippedBytes() const { return m_skipped; }
    // Bytes looked at so far (searches, skips and delivered units): the
    // parser's work, which grows with the input and never faster.
    std::uint64_t ExaminedBytes() const { return m_examined; }

private:
    // The end of the headers of a message that starts at `start`: the offset
    // of its "\r\n\r\n", or npos when the buffer does not hold it yet.
    std::size_t FindHeaderEnd(std::size_t start);

    std::vector<std::uint8_t> m_buffer;
    // No "\r\n\r\n" starts in the buffer before this offset (from the last
    // search), except where m_headerEnd says one does.
    std::size_t m_searchedTo = 0;
    std::size_t m_headerEnd = std::string_view::npos;
    // The whole length of the message at the buffer's start, once its
    // headers were read (0: not known).
    std::size_t m_messageTotal = 0;
    std::uint64_t m_skipped = 0;
    std::uint64_t m_examined = 0;
};

}  // namespace streampull
