#include "media_clock.h"

#include <chrono>

namespace streampull {

namespace {
// Seconds from the NTP era (1900) to the Unix epoch (1970).
constexpr std::int64_t kNtpToUnixSeconds = 2208988800;
}  // namespace

std::int64_t WallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::int64_t NtpToUnixMs(std::uint32_t seconds, std::uint32_t fraction) {
    return (std::int64_t(seconds) - kNtpToUnixSeconds) * 1000 +
           std::int64_t((std::uint64_t(fraction) * 1000) >> 32);
}

void MediaClock::Restart(int clockRateHz) {
    m_rateHz = clockRateHz;
    m_anchored = false;
    m_haveReport = false;
    m_lateRun = false;
}

void MediaClock::NoteSenderReport(std::uint32_t ssrc, std::int64_t ntpMs,
                                  std::uint32_t rtpTimestamp, std::int64_t arrivalMs) {
    // A camera whose wall clock disagrees with ours (or a report that came
    // late) is not followed: its frames keep the anchor they have.
    if (ntpMs > arrivalMs + kDriftLimitMs || ntpMs < arrivalMs - kDriftLimitMs) return;
    m_haveReport = true;
    m_reportSsrc = ssrc;
    m_reportRtp = rtpTimestamp;
    m_reportMs = ntpMs;
}

std::int64_t MediaClock::Extend(std::uint32_t rtpTimestamp) const {
    // The nearer of the two ways round the 32-bit circle from the last frame.
    return m_lastExtended +
           std::int64_t(std::int32_t(rtpTimestamp - std::uint32_t(m_lastExtended)));
}

std::int64_t MediaClock::TimeOf(std::int64_t extended) const {
    return m_anchorMs + (extended - m_anchorExtended) * 1000 / m_rateHz;
}

void MediaClock::AnchorAtArrival(std::int64_t extended, std::int64_t arrivalMs) {
    m_anchored = true;
    m_anchorExtended = extended;
    m_anchorMs = arrivalMs;
    m_lateRun = false;
    ++m_arrivalAnchors;
}

std::int64_t MediaClock::Stamp(std::uint32_t ssrc, std::uint32_t rtpTimestamp,
                               std::int64_t arrivalMs) {
    std::int64_t time = arrivalMs;
    if (m_rateHz > 0) {
        std::int64_t extended = rtpTimestamp;
        if (!m_anchored || ssrc != m_ssrc) {
            m_ssrc = ssrc;
            AnchorAtArrival(extended, arrivalMs);
        } else {
            extended = Extend(rtpTimestamp);
            // A step back of the camera's clock: its old anchor means nothing now.
            if ((m_lastExtended - extended) * 1000 > kDriftLimitMs * m_rateHz)
                AnchorAtArrival(extended, arrivalMs);
        }
        if (m_haveReport && m_reportSsrc == ssrc) {
            m_haveReport = false;
            m_anchorExtended = extended + std::int32_t(m_reportRtp - std::uint32_t(extended));
            m_anchorMs = m_reportMs;
            m_lateRun = false;
            ++m_reportAnchors;
        }
        m_lastExtended = extended;
        time = TimeOf(extended);
        if (time > arrivalMs) {
            // No frame is captured after it arrived: the anchor moves so that
            // this one was captured when it came (far ahead: the camera's
            // clock ran away or jumped).
            if (time - arrivalMs > kDriftLimitMs)
                AnchorAtArrival(extended, arrivalMs);
            else
                m_anchorMs -= time - arrivalMs;
            time = arrivalMs;
        } else if (arrivalMs - time > kDriftLimitMs) {
            if (!m_lateRun) {
                m_lateRun = true;
                m_lateSinceMs = arrivalMs;
            } else if (arrivalMs - m_lateSinceMs >= kLateWindowMs) {
                // Late for that long: the camera's clock runs slow, not late frames.
                AnchorAtArrival(extended, arrivalMs);
                time = arrivalMs;
            }
        } else {
            m_lateRun = false;
        }
    }
    if (m_haveOutput && time < m_lastOutputMs) {
        // Never backwards; but never after the arrival either, when our own
        // clock was set back.
        time = m_lastOutputMs <= arrivalMs ? m_lastOutputMs : arrivalMs;
    }
    m_haveOutput = true;
    m_lastOutputMs = time;
    return time;
}

}  // namespace streampull
