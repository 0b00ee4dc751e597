/*
 * Imitates a V4L2 capture device in memory, with formats, controls, faults and timing taken from a
 * SyntheticSetup. SetFormat settles the picture layout, StartStreaming sizes the one buffer from
 * it, and WaitFrame then paints, numbers and hands over a frame at the set pace. Failures can be
 * arranged for a chosen step or raised while streaming. A candidate opens its device through
 * MakeSyntheticDevice, and SyntheticFrameNumber reads back the number painted into a picture.
 */
#include "synthetic_device.h"

#include <linux/videodev2.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/clock.h"

namespace capture {
namespace {

using platform::VideoStep;

class SyntheticDevice final : public platform::VideoDevice {
public:
    // The device starts with its controls at their defaults and with the largest picture of the
    // first size range, so CurrentFormat has an answer before any SetFormat.
    explicit SyntheticDevice(SyntheticSetup setup) : m_setup(std::move(setup)) {
        for (const auto& [id, range] : m_setup.controls) m_values[id] = range.defaultValue;
        m_standard = m_setup.currentStandard;
        if (!m_setup.formats.empty() && !m_setup.formats.front().sizes.empty()) {
            const auto& first = m_setup.formats.front();
            Apply(first.fourcc, first.sizes.front().maxWidth, first.sizes.front().maxHeight);
        }
    }

    platform::VideoIdentity Identity() override {
        return {m_setup.name, m_setup.busInfo, m_setup.usbId, true, m_setup.driver};
    }

    std::vector<std::uint32_t> PixelFormats() override {
        std::vector<std::uint32_t> out;
        for (const auto& f : m_setup.formats) out.push_back(f.fourcc);
        return out;
    }

    std::vector<platform::VideoSizeRange> FrameSizes(std::uint32_t fourcc) override {
        for (const auto& f : m_setup.formats)
            if (f.fourcc == fourcc) return f.sizes;
        return {};
    }

    std::optional<platform::VideoControlRange> QueryControl(std::uint32_t id) override {
        auto it = m_setup.controls.find(id);
        if (it == m_setup.controls.end()) return std::nullopt;
        return it->second;
    }

    std::optional<std::int32_t> GetControl(std::uint32_t id) override {
        auto it = m_values.find(id);
        if (it == m_values.end()) return std::nullopt;
        return it->second;
    }

    bool SetControl(std::uint32_t id, std::int32_t value) override {
        auto it = m_setup.controls.find(id);
        // The test for an unknown control must come first, since the range is read through the
        // iterator. Both limits are allowed values; a value outside them is refused, not clamped,
        // and the old one stays.
        if (it == m_setup.controls.end() || value < it->second.minimum ||
            value > it->second.maximum)
            return false;
        m_values[id] = value;
        return true;
    }

    std::vector<std::uint64_t> Standards() override { return m_setup.standards; }

    std::optional<std::uint64_t> CurrentStandard() override {
        // m_standard exists even for a device without standards, so the list decides whether there
        // is one to report.
        if (m_setup.standards.empty()) return std::nullopt;
        return m_standard;
    }

    bool SetStandard(std::uint64_t standard) override {
        // Standards are bit masks, and the first entry sharing a bit with the request wins. With
        // entries 0x1 and 0xE, a request for 0x6 selects 0x6 from the second; a request without
        // common bits changes nothing.
        for (std::uint64_t s : m_setup.standards)
            if (s & standard) {
                m_standard = s & standard;
                return true;
            }
        return false;
    }

    std::optional<platform::VideoFormat> SetFormat(std::uint32_t fourcc, std::uint32_t width,
                                                   std::uint32_t height,
                                                   VideoStep* failedStep) override {
        // Refused while streaming, because the buffer was sized for the current format when the
        // stream started.
        if (m_setup.failAt == VideoStep::SetFormat || m_streaming) {
            if (failedStep) *failedStep = VideoStep::SetFormat;
            return std::nullopt;
        }
        // Like a driver: an unknown format falls back to the first, a size to
        // the nearest that the format offers.
        const SyntheticFormat* format = nullptr;
        for (const auto& f : m_setup.formats)
            if (f.fourcc == fourcc) format = &f;
        if (format == nullptr) format = &m_setup.formats.front();
        // This size stays unless one of the ranges contains the request. With fixed sizes 640 x
        // 480 and 1280 x 720, asking for 1280 x 720 gets it, while 800 x 600 gets 640 x 480.
        // Callers must therefore use the returned format, not the one they asked for.
        std::uint32_t w = format->sizes.front().maxWidth, h = format->sizes.front().maxHeight;
        for (const auto& range : format->sizes) {
            if (width >= range.minWidth && width <= range.maxWidth && height >= range.minHeight &&
                height <= range.maxHeight) {
                w = width;
                h = height;
                break;
            }
        }
        Apply(format->fourcc, w, h);
        return m_format;
    }

    std::optional<platform::VideoFormat> CurrentFormat() override { return m_format; }

    bool StartStreaming(std::uint32_t buffers, VideoStep* failedStep) override {
        // The steps are tried in the order a real stream start takes them, so the reported step is
        // the first that would fail.
        for (VideoStep step : {VideoStep::RequestBuffers, VideoStep::MapBuffers,
                               VideoStep::QueueBuffers, VideoStep::StreamOn}) {
            if (m_setup.failAt == step) {
                if (failedStep) *failedStep = step;
                return false;
            }
        }
        // The count is tested for zero and otherwise unused: all frames share m_buffer.
        if (buffers == 0) {
            if (failedStep) *failedStep = VideoStep::RequestBuffers;
            return false;
        }
        if (Unplugged()) {
            if (failedStep) *failedStep = VideoStep::StreamOn;
            return false;
        }
        // Stands for a driver that crashes, and takes the whole process along. The probe program
        // notes the next device and an untested status before it starts a stream, so both survive
        // this abort.
        if (m_setup.abortAtStreamOn) std::abort();
        while (m_setup.hangAtStreamOn) ::pause();
        // The buffer follows the format set last. The first frame is due at once, and m_sequence
        // is not reset, so numbering continues across a stop and restart.
        m_buffer.assign(m_format.imageBytes, 0);
        // The frames are paced by waits: the real clock.
        m_nextFrame = platform::SystemClock().Steady();
        m_streaming = true;
        return true;
    }

    platform::WaitResult WaitFrame(
        int timeoutMs, const std::function<void(const platform::VideoSample&)>& take) override {
        // Checked before any waiting, so a device unplugged during streaming fails at the next
        // call without using up the timeout.
        if (!m_streaming || m_setup.failAt == VideoStep::Dequeue || Unplugged())
            return platform::WaitResult::Failed;
        if (m_setup.faults->stall) {
            // Sleeping the full timeout keeps a caller's retry loop at the pace it would have with
            // a silent device.
            std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
            return platform::WaitResult::TimedOut;
        }
        // Frames come on the device's own clock, however long the taker
        // keeps each one (a device that fell behind does not catch up).
        const auto now = platform::SystemClock().Steady();
        // With frames 33 ms apart and one due at 133, a taker who returns at 150 gets it at 150,
        // and the next is due at 183, not 166.
        m_nextFrame = std::max(m_nextFrame, now);
        const auto due = std::min(m_nextFrame, now + std::chrono::milliseconds(timeoutMs));
        std::this_thread::sleep_until(due);
        m_nextFrame = due + std::chrono::milliseconds(m_setup.frameIntervalMs);
        Paint();
        // A negative delta produces a short sample: 614400 bytes with a delta of -100 report
        // 614300. The clamp keeps a larger negative delta from turning into a huge unsigned
        // length.
        std::int64_t used = static_cast<std::int64_t>(m_buffer.size()) + m_setup.bytesUsedDelta;
        if (used < 0) used = 0;
        // Like a driver's bytesused, it can claim more than the picture (the
        // buffer is larger by the delta then).
        if (static_cast<std::size_t>(used) > m_buffer.size())
            m_buffer.resize(static_cast<std::size_t>(used));
        // The sample points into m_buffer, which the next frame paints over, so the taker must
        // copy what it needs before it returns.
        take({m_buffer.data(), static_cast<std::uint32_t>(used), m_sequence});
        ++m_sequence;
        return platform::WaitResult::Frame;
    }

    // Format, control values and frame number stay, so SetFormat is possible again and the stream
    // can be restarted.
    void StopStreaming() override { m_streaming = false; }

private:
    bool Unplugged() const {
        // Either the shared flag or the mere existence of a file unplugs the device. The file also
        // reaches a device living in another process, which a flag in memory cannot.
        return m_setup.faults->unplugged ||
               (!m_setup.unplugFile.empty() && ::access(m_setup.unplugFile.c_str(), F_OK) == 0);
    }

    void Apply(std::uint32_t fourcc, std::uint32_t width, std::uint32_t height) {
        const std::uint32_t packed = PackedLineBytes(fourcc, width);
        m_format.fourcc = fourcc;
        m_format.width = width;
        m_format.height = height;
        if (fourcc == V4L2_PIX_FMT_YUV420) {
            m_format.bytesPerLine = width;  // planar: padding is not offered
            m_format.imageBytes = PictureBytes(fourcc, width, height);
        } else {
            // Padding lengthens each line and so the whole picture: a packed line of 1280 bytes
            // with 16 of padding and 480 lines makes 1296 x 480 = 622080 bytes.
            m_format.bytesPerLine = packed + m_setup.paddingBytes;
            m_format.imageBytes = m_format.bytesPerLine * height;
        }
    }

    // A picture that moves with the frame number (a still one after the first
    // frame when asked), the number in the first four bytes.
    void Paint() {
        // Frame 0 must be painted in full first, as there is no picture to keep yet. Later frames
        // differ in the number alone.
        if (m_setup.stillPicture && m_sequence > 0) {
            std::memcpy(m_buffer.data(), &m_sequence, std::min<std::size_t>(4, m_buffer.size()));
            return;
        }
        // The shift wraps at 256, so frame 86 shifts by 2. Bytes change value in runs of seven:
        // byte 14 of frame 2 is 14 / 7 + 6 = 8.
        const std::uint8_t shift = static_cast<std::uint8_t>(m_sequence * 3);
        for (std::size_t i = 0; i < m_format.imageBytes && i < m_buffer.size(); ++i)
            m_buffer[i] = static_cast<std::uint8_t>((i / 7) + shift);
        if (m_buffer.size() >= 4) std::memcpy(m_buffer.data(), &m_sequence, 4);
    }

    SyntheticSetup m_setup;
    std::map<std::uint32_t, std::int32_t> m_values;
    std::uint64_t m_standard = 0;
    platform::VideoFormat m_format;
    std::vector<std::uint8_t> m_buffer;
    std::uint32_t m_sequence = 0;
    std::chrono::steady_clock::time_point m_nextFrame;
    bool m_streaming = false;
};

}  // namespace

std::unique_ptr<platform::VideoDevice> MakeSyntheticDevice(const SyntheticSetup& setup) {
    // SetFormat falls back to the first format and its first size, so a setup lacking either
    // cannot become a device. A null result stands for a failed open.
    if (setup.failAt == VideoStep::Open || setup.formats.empty() ||
        setup.formats.front().sizes.empty())
        return nullptr;
    return std::make_unique<SyntheticDevice>(setup);
}

DeviceCandidate SyntheticCandidate(const SyntheticSetup& setup) {
    return {"synthetic:" + setup.name,
            {setup.name, setup.busInfo, setup.usbId, true, setup.driver},
            [setup] { return MakeSyntheticDevice(setup); }};
}

std::uint32_t SyntheticFrameNumber(const std::uint8_t* picture) {
    std::uint32_t n;
    // Copied bytewise because the picture need not be aligned for a 32-bit read; it must hold at
    // least four bytes.
    std::memcpy(&n, picture, 4);
    return n;
}

}  // namespace capture
