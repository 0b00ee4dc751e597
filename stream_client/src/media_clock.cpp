#include "media_clock.h"

#include <algorithm>
#include <cstdlib>

namespace streampull {

namespace {
// Seconds from the NTP era (1900) to the Unix epoch (1970).
constexpr std::int64_t kNtpToUnixSeconds = 2208988800;
}  // namespace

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
    m_haveDecode = false;
    m_anchored = true;
    m_anchorExtended = extended;
    m_anchorMs = arrivalMs;
    m_lateRun = false;
    ++m_arrivalAnchors;
}

std::int64_t MediaClock::DecodingTime(std::int64_t extended) {
    if (!m_haveDecode) {
        m_haveDecode = true;
        m_maxExtended = m_lastDecode = extended;
        m_reorderTicks = m_stepTicks = 0;
        m_recentCount = 0;
    } else {
        // The shortest step between this frame and the last few (steps
        // shorter than 2 ms are no frame interval).
        const std::size_t known = std::min(m_recentCount, m_recent.size());
        for (std::size_t i = 0; i < known; ++i) {
            const std::int64_t step = std::abs(extended - m_recent[i]);
            if (step * 500 >= m_rateHz && (m_stepTicks == 0 || step < m_stepTicks))
                m_stepTicks = step;
        }
    }
    m_recent[m_recentCount++ % m_recent.size()] = extended;
    m_reorderTicks = std::max(m_reorderTicks, m_maxExtended - extended);
    m_maxExtended = std::max(m_maxExtended, extended);
    std::int64_t decode = extended;
    if (m_reorderTicks > 0) {
        // A reference frame leads its decoding by up to about twice the
        // depth that frames come behind the highest timestamp.
        const std::int64_t earliest = extended - 2 * m_reorderTicks - m_stepTicks;
        decode = std::clamp(m_lastDecode + m_stepTicks, earliest, extended);
    }
    m_lastDecode = decode;
    return decode;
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
        const std::int64_t decode = DecodingTime(extended);
        m_lastExtended = extended;
        time = TimeOf(decode);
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
