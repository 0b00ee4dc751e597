#pragma once
// The capture time of the frames of one RTP track, in wall-clock
// milliseconds since the Unix epoch. The camera's RTP timestamps give the
// spacing of the frames; the wall clock gives where they lie: at the start
// of a stream the first frame is taken to be captured when it arrived, and
// a sender report (NTP time of an RTP timestamp) moves the anchor to the
// camera's own word once it agrees with our clock. Frames that arrive late
// in a bunch (a camera or network that stalled) keep the times the camera
// took them at.
//
// The camera's clock is not trusted forever: a frame that would lie in the
// future of its arrival pulls the anchor to its arrival; a clock that stays
// behind our clock by more than kDriftLimitMs for kLateWindowMs of arrivals,
// an RTP timestamp that steps back, and a new source (SSRC) anchor the
// stream again at the frame's arrival. Times handed out never run backwards
// and never lie after the frame's arrival.
//
// Video with B-frames comes in decoding order, its RTP timestamps (display
// times) out of order. Once a stream shows that, a frame is dated by its
// decoding time instead: one frame interval after the frame before it, but
// no later than its display time and no earlier than twice the stream's
// reorder depth before it. Its frames are stored evenly spaced, not in
// bunches.

#include <array>
#include <cstddef>
#include <cstdint>

namespace streampull {

// Milliseconds since the Unix epoch of an NTP timestamp (RFC 3550 sender
// report: seconds since 1900 and a 32-bit fraction).
std::int64_t NtpToUnixMs(std::uint32_t seconds, std::uint32_t fraction);

class MediaClock {
public:
    // How far the camera's clock may stray from ours before it is anchored again.
    static constexpr std::int64_t kDriftLimitMs = 2000;
    // How long frames may keep arriving that late before that is taken for
    // a slow camera clock rather than a late bunch of frames.
    static constexpr std::int64_t kLateWindowMs = 5000;

    explicit MediaClock(int clockRateHz = 90000) : m_rateHz(clockRateHz) {}

    // A new session (or a new clock rate): the anchor, the source and any
    // sender report are forgotten; the last time handed out stays a floor.
    void Restart(int clockRateHz);
    // A sender report of the source: its NTP wall time ntpMs stands for the
    // RTP timestamp rtpTimestamp. Taken at the next frame of that source,
    // unless its wall time is more than kDriftLimitMs from its arrival.
    void NoteSenderReport(std::uint32_t ssrc, std::int64_t ntpMs, std::uint32_t rtpTimestamp,
                          std::int64_t arrivalMs);
    // The capture time of a frame of the source with this RTP timestamp that
    // arrived (or was completed) at arrivalMs.
    std::int64_t Stamp(std::uint32_t ssrc, std::uint32_t rtpTimestamp, std::int64_t arrivalMs);

    // How often the stream was anchored at a frame's arrival (the first
    // frame included) and at a sender report, for the trace and the tests.
    int ArrivalAnchors() const { return m_arrivalAnchors; }
    int ReportAnchors() const { return m_reportAnchors; }

private:
    std::int64_t Extend(std::uint32_t rtpTimestamp) const;
    std::int64_t TimeOf(std::int64_t extended) const;
    void AnchorAtArrival(std::int64_t extended, std::int64_t arrivalMs);
    std::int64_t DecodingTime(std::int64_t extended);

    int m_rateHz;
    bool m_anchored = false;
    std::uint32_t m_ssrc = 0;
    std::int64_t m_lastExtended = 0;    // the last frame's RTP timestamp, unwrapped
    std::int64_t m_anchorExtended = 0;  // RTP timestamp of the anchor, unwrapped
    std::int64_t m_anchorMs = 0;        // its wall time
    bool m_lateRun = false;             // frames arrive more than the limit late
    std::int64_t m_lateSinceMs = 0;     // arrival of the first of them
    bool m_haveReport = false;          // a sender report waits for the next frame
    std::uint32_t m_reportSsrc = 0;
    std::uint32_t m_reportRtp = 0;
    std::int64_t m_reportMs = 0;
    // Decoding order: the highest RTP timestamp so far, how far a frame
    // came behind it, the shortest step between frames, the last frame's
    // decoding timestamp (all unwrapped, in RTP ticks).
    bool m_haveDecode = false;
    std::int64_t m_maxExtended = 0;
    std::int64_t m_reorderTicks = 0;
    std::int64_t m_stepTicks = 0;
    std::int64_t m_lastDecode = 0;
    // The timestamps of the last frames, for the shortest step between
    // frames also when the display order reaches them in a pyramid.
    std::array<std::int64_t, 8> m_recent{};
    std::size_t m_recentCount = 0;
    bool m_haveOutput = false;
    std::int64_t m_lastOutputMs = 0;
    int m_arrivalAnchors = 0;
    int m_reportAnchors = 0;
};

}  // namespace streampull
