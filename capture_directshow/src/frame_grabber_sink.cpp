#include "frame_grabber_sink.h"

#include <algorithm>
#include <cstring>

#include "rgb_converter.h"
#include "video_device_entry.h"

namespace capture {

std::int64_t KindPictureBytes(std::int32_t kind, std::int32_t width, std::int32_t height) {
    const std::int64_t pixels = std::int64_t{width} * height;
    switch (kind) {
        case kKindYuy2:
            return pixels * 2;
        case kKindRgb24:
            return pixels * 3;
        case kKindI420:
            return pixels + 2 * ((std::int64_t{width} / 2) * (height / 2));
        default:
            return -1;
    }
}

FrameGrabberSink::FrameGrabberSink(platform::Mutex* handOff, const std::atomic<bool>* stop,
                                   bool startWorker)
    : m_handOff(handOff), m_stop(stop), m_output(300, 0) {
    if (startWorker) m_worker = std::thread([this] { Worker(); });
}

FrameGrabberSink::~FrameGrabberSink() {
    m_callback = nullptr;
    m_running = false;
    {
        platform::MutexLock lock(m_wakeLock);
        m_leaving = true;
    }
    m_wake.notify_all();
    if (m_worker.joinable()) m_worker.join();
}

void FrameGrabberSink::BufferCB(const std::uint8_t* data, std::size_t length,
                                std::size_t lineBytes) {
    if (data == nullptr) return;
    const std::int32_t kind = m_kind;
    const std::int64_t picture = KindPictureBytes(kind, m_width, m_height);
    if (picture <= 0) return;
    const std::int64_t packed = kind == kKindI420 ? m_width : picture / m_height;
    const auto bytes = static_cast<std::int64_t>(std::min<std::size_t>(length, INT64_MAX));
    bool whole = false;
    if (lineBytes == 0 || static_cast<std::int64_t>(lineBytes) == packed) {
        // A longer sample is cut to the largest picture of the size (RGB24's)
        // and must then be exactly a picture of the sink's kind.
        whole = std::min(bytes, std::int64_t{m_width} * m_height * 3) == picture;
        lineBytes = static_cast<std::size_t>(packed);
    } else {
        // Padded lines (packed kinds only): every line's picture bytes are there.
        whole = kind != kKindI420 && static_cast<std::int64_t>(lineBytes) > packed &&
                bytes >= static_cast<std::int64_t>(lineBytes) * (m_height - 1) + packed;
    }
    if (!whole) return;
    // A codec converter keeps state and a polling device shares converter 0
    // with channel 0: the module's conversions take turns under the hand-off
    // lock (taken before the pool's, as a step takes them).
    const auto fill = [&] {
        return m_pool.Fill([&](std::uint8_t* frame, std::size_t frameBytes) {
            return FillFrame(frame, frameBytes, data, lineBytes);
        });
    };
    bool written = false;
    if (kind == kKindI420) {
        platform::MutexLock converting(*m_handOff);
        written = fill();
    } else {
        written = fill();
    }
    if (!written) return;
    {
        platform::MutexLock lock(m_wakeLock);
        m_pending = true;
    }
    m_wake.notify_one();
}

std::int64_t FrameGrabberSink::FillFrame(std::uint8_t* frame, std::size_t frameBytes,
                                         const std::uint8_t* data, std::size_t lineBytes) {
    const std::int64_t size = std::int64_t{m_width} * m_height * 2 + kCaptureFrameHeaderBytes;
    if (size > static_cast<std::int64_t>(frameBytes)) return -1;
    auto* out = reinterpret_cast<CaptureFrameBuffer*>(frame);
    out->width = static_cast<std::uint16_t>(m_width);
    out->height = static_cast<std::uint16_t>(m_height);
    std::uint8_t* pixels = frame + kCaptureFrameHeaderBytes;
    const auto rowBytes = static_cast<std::size_t>(m_width) * 2;
    switch (m_kind) {
        case kKindYuy2:
            if (lineBytes == rowBytes) {
                std::memcpy(pixels, data, rowBytes * static_cast<std::size_t>(m_height));
            } else {
                for (std::int32_t row = 0; row < m_height; ++row)
                    std::memcpy(pixels + rowBytes * static_cast<std::size_t>(row),
                                data + lineBytes * static_cast<std::size_t>(row), rowBytes);
            }
            return size;
        case kKindRgb24:
            ConvertBgr24ToYuy2(data, lineBytes, m_width, m_height, pixels);
            return size;
        case kKindI420: {
            const CodecTable* table = m_converter;
            const std::int32_t channel = m_channel;
            if (table == nullptr || table->Convert == nullptr ||
                table->Convert(channel >= 0 ? channel : 0, data, pixels, m_width, m_height) != 0)
                return -1;
            return size;
        }
        default:
            return -1;
    }
}

void FrameGrabberSink::SetRunning(bool running) {
    {
        platform::MutexLock lock(m_wakeLock);
        m_running = running;
    }
    m_wake.notify_one();
}

void FrameGrabberSink::Resize(std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) return;
    m_width = width;
    m_height = height;
    m_output.assign(
        static_cast<std::size_t>(std::int64_t{width} * height * 2 + kCaptureFrameHeaderBytes), 0);
    m_pool.Resize(width, height, 16, kCaptureFrameHeaderBytes);
}

// Sleeps until the device delivers a sample (or the sink goes away): an idle
// sink costs nothing.
void FrameGrabberSink::Worker() {
    platform::MutexLock lock(m_wakeLock);
    while (!m_leaving && !m_stop->load()) {
        if (m_running && m_pending) {
            m_pending = false;
            lock.Unlock();
            Step();
            lock.Lock();
            continue;
        }
        // The module sets its stop flag only as it destroys its sinks, and
        // the sink's destructor wakes the worker: no timed look is needed.
        lock.Wait(m_wake);
    }
}

CaptureFrameBuffer* FrameGrabberSink::GetOutput() {
    Step(false, true);
    if (!m_stepDone) return nullptr;
    // The worker's next step may write the output while the caller reads:
    // the caller gets a copy of its own, taken under the hand-off lock.
    platform::MutexLock lock(*m_handOff);
    m_answer.assign(m_output.begin(), m_output.end());
    return reinterpret_cast<CaptureFrameBuffer*>(m_answer.data());
}

void FrameGrabberSink::Step(bool wait, bool copyOut) {
    if (wait) {
        m_handOff->lock();
    } else if (!m_handOff->try_lock()) {
        m_stepDone = false;
        return;
    }
    platform::MutexLock lock(*m_handOff, std::adopt_lock);
    m_stepDone = false;
    std::int32_t sequence = 0;
    PoolFrame* f = m_pool.GetNewest(&sequence);
    const DeviceFrameCallback callback = m_callback;
    if (f != nullptr && sequence != m_lastSequence && callback != nullptr) {
        m_lastSequence = sequence;
        const std::int32_t channel = m_channel;
        const std::int64_t size = std::int64_t{f->width} * f->height * 2 + kCaptureFrameHeaderBytes;
        // Only a whole picture of the sink's size is handed on.
        if (f->length == size && f->width == m_width && f->height == m_height &&
            size <= static_cast<std::int64_t>(m_output.size())) {
            auto* frame = reinterpret_cast<CaptureFrameBuffer*>(f->data.data());
            if (copyOut || channel < 0) {
                std::memcpy(m_output.data(), f->data.data(), static_cast<std::size_t>(size));
                frame = Output();
            }
            // 1: YUY2 as the device gave it, 2: converted by the module.
            if (channel >= 0)
                callback(channel, frame, static_cast<std::int32_t>(size),
                         m_kind == kKindYuy2 ? 1 : 2);
        }
    }
    if (f != nullptr) m_pool.Release(sequence);
    m_stepDone = true;
}

}  // namespace capture
