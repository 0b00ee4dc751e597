#pragma once
// Splits the byte stream of an RTSP TCP connection into its two kinds of
// units: RTSP (or HTTP) messages with their bodies, and interleaved binary
// frames ('$', channel, 16-bit big-endian length, packet). Reads need not
// line up with units; a unit split over reads is kept until it is whole.
// A byte that starts neither kind is skipped up to the next '$' or "RTSP/",
// so a stray byte never loses more than itself.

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
    void Reset() { m_buffer.clear(); }
    std::size_t Pending() const { return m_buffer.size(); }
    std::uint64_t SkippedBytes() const { return m_skipped; }

private:
    std::vector<std::uint8_t> m_buffer;
    std::uint64_t m_skipped = 0;
};

}  // namespace streampull
