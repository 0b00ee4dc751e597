#include "frame_grabber_sink.h"

#include <chrono>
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

FrameGrabberSink::FrameGrabberSink(std::mutex* handOff, const std::atomic<bool>* stop,
                                   bool startWorker)
    : m_handOff(handOff), m_stop(stop), m_output(300, 0) {
    if (startWorker) m_worker = std::thread([this] { Worker(); });
}

FrameGrabberSink::~FrameGrabberSink() {
    m_callback = nullptr;
    m_running = false;
    {
        std::lock_guard lock(m_wakeLock);
        m_leaving = true;
    }
    m_wake.notify_all();
    if (m_worker.joinable()) m_worker.join();
}

void FrameGrabberSink::BufferCB(const std::uint8_t* data, std::size_t length) {
    m_pool.Write(data, length);
    {
        std::lock_guard lock(m_wakeLock);
        m_pending = true;
    }
    m_wake.notify_one();
}

void FrameGrabberSink::SetRunning(bool running) {
    {
        std::lock_guard lock(m_wakeLock);
        m_running = running;
    }
    m_wake.notify_one();
}

void FrameGrabberSink::Resize(std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) return;
    m_width = width;
    m_height = height;
    m_output.assign(static_cast<std::size_t>(std::int64_t{width} * height * 3 + 100), 0);
    m_pool.Resize(width, height, 24);
}

// Sleeps until the device delivers a sample (or the sink goes away): an idle
// sink costs nothing.
void FrameGrabberSink::Worker() {
    std::unique_lock lock(m_wakeLock);
    while (!m_leaving && !m_stop->load()) {
        if (m_running && m_pending) {
            m_pending = false;
            lock.unlock();
            Step();
            lock.lock();
            continue;
        }
        // The module's stop flag is set without a wake-up; look at it now and then.
        m_wake.wait_for(lock, std::chrono::seconds(1));
    }
}

CaptureFrameBuffer* FrameGrabberSink::GetOutput() {
    Step(false);
    return m_stepDone ? Output() : nullptr;
}

void FrameGrabberSink::Step(bool wait) {
    std::unique_lock lock(*m_handOff, std::defer_lock);
    if (wait) {
        lock.lock();
    } else if (!lock.try_lock()) {
        m_stepDone = false;
        return;
    }
    m_stepDone = false;
    std::int32_t sequence = 0;
    PoolFrame* f = m_pool.GetNewest(&sequence);
    const DeviceFrameCallback callback = m_callback;
    if (f != nullptr && sequence != m_lastSequence && callback != nullptr) {
        m_lastSequence = sequence;
        const std::int32_t kind = m_kind;
        const std::int32_t channel = m_channel;
        const std::int64_t picture = KindPictureBytes(kind, f->width, f->height);
        const std::int64_t yuy2 = std::int64_t{f->width} * f->height * 2;
        // Only a whole picture of the sink's size is handed on.
        const bool whole =
            picture > 0 && f->length == picture && f->width == m_width && f->height == m_height &&
            yuy2 + kCaptureFrameHeaderBytes <= static_cast<std::int64_t>(m_output.size());
        if (whole) {
            CaptureFrameBuffer* out = Output();
            out->width = static_cast<std::uint16_t>(f->width);
            out->height = static_cast<std::uint16_t>(f->height);
            std::uint8_t* pixels = m_output.data() + kCaptureFrameHeaderBytes;
            const std::int32_t size = static_cast<std::int32_t>(yuy2) + kCaptureFrameHeaderBytes;
            if (kind == kKindRgb24) {
                ConvertBgr24ToYuy2(f->data.data(), static_cast<std::size_t>(f->width) * 3, f->width,
                                   f->height, pixels);
                if (channel >= 0) callback(channel, out, size, 2);
            } else if (kind == kKindYuy2) {
                std::memcpy(pixels, f->data.data(), static_cast<std::size_t>(f->length));
                if (channel >= 0) callback(channel, out, size, 1);
            } else {
                const CodecTable* table = m_converter;
                if (table != nullptr && table->Convert != nullptr) {
                    table->Convert(channel >= 0 ? channel : 0, f->data.data(), pixels, f->width,
                                   f->height);
                    if (channel >= 0) callback(channel, out, size, 2);
                }
            }
        }
    }
    if (f != nullptr) m_pool.Release(sequence);
    m_stepDone = true;
}

}  // namespace capture
