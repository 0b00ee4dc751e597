#pragma once
// One device's sink: each sample from the capture thread is written into the
// frame pool as a YUY2 CaptureFrameBuffer in one pass (copied, or converted
// from RGB24 or I420); a worker thread hands the newest frame to the hub's
// frame callback in place, and the hub (through a message) can take a copy
// of it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <thread>
#include <vector>

#include "frame_pool.h"
#include "hub/capture_records.h"
#include "hub/codec_table.h"
#include "platform/thread_annotations.h"

namespace capture {

class FrameGrabberSink {
public:
    // `handOff` serialises the steps of every sink of the module; `stop`
    // ends every worker of the module.
    FrameGrabberSink(platform::Mutex* handOff, const std::atomic<bool>* stop, bool startWorker);
    ~FrameGrabberSink();
    FrameGrabberSink(const FrameGrabberSink&) = delete;
    FrameGrabberSink& operator=(const FrameGrabberSink&) = delete;

    // A sample of the device, top row first, rows `lineBytes` apart (0: packed
    // rows). Dropped when it is not a whole picture of the sink's kind and
    // size or when the pool has no room.
    void BufferCB(const std::uint8_t* data, std::size_t length, std::size_t lineBytes = 0);

    // The hand-off lock the sink was made with.
    platform::Mutex* HandOff() const LOCK_RETURNED(m_handOff) { return m_handOff; }
    // New buffers for a picture size, with no step inside and the device's
    // capture thread stopped.
    void Resize(std::int32_t width, std::int32_t height) REQUIRES(m_handOff);
    void SetKind(std::int32_t kind) { m_kind = kind; }
    std::int32_t Kind() const { return m_kind; }
    void SetChannel(std::int32_t channel) { m_channel = channel; }
    std::int32_t GetChannel() const { return m_channel; }
    void SetCallback(DeviceFrameCallback callback) { m_callback = callback; }
    void SetConverter(const CodecTable* table) { m_converter = table; }
    void SetRunning(bool running);
    bool Running() const { return m_running; }
    std::int32_t Width() const { return m_width; }
    std::int32_t Height() const { return m_height; }

    // Runs one step on the caller's thread; a copy of the output when the
    // step ran (valid until the next call), else null.
    CaptureFrameBuffer* GetOutput() EXCLUDES(m_handOff);
    // One step: the newest new frame handed on. With `wait` false the step
    // is skipped while another step holds the hand-off lock.
    void Step(bool wait = true) EXCLUDES(m_handOff) { Step(wait, false); }

    FramePool& Pool() { return m_pool; }

private:
    // With `copyOut` (or for a polling channel) the frame is copied into the
    // output that GetOutput answers; else the callback reads the pool's frame.
    void Step(bool wait, bool copyOut) EXCLUDES(m_handOff);
    // Writes one whole picture into a pool frame; the bytes written or -1.
    std::int64_t FillFrame(std::uint8_t* frame, std::size_t frameBytes, const std::uint8_t* data,
                           std::size_t lineBytes);
    void Worker();
    CaptureFrameBuffer* Output() REQUIRES(m_handOff) {
        return reinterpret_cast<CaptureFrameBuffer*>(m_output.data());
    }

    platform::Mutex* const m_handOff;
    const std::atomic<bool>* m_stop;
    FramePool m_pool;
    std::vector<std::uint8_t> m_output GUARDED_BY(m_handOff);
    // GetOutput's copy, the caller's to read.
    std::vector<std::uint8_t> m_answer GUARDED_BY(m_handOff);
    std::atomic<std::int32_t> m_kind{2};
    std::int32_t m_lastSequence GUARDED_BY(m_handOff) = 0;
    // Written by Resize, under the hand-off lock while the capture thread is
    // stopped: the steps read them under the lock, the capture thread
    // (BufferCB) without.
    std::int32_t m_width = 10;
    std::int32_t m_height = 10;
    std::atomic<DeviceFrameCallback> m_callback{nullptr};
    std::atomic<bool> m_running{true};
    std::atomic<std::int32_t> m_channel{-1};
    std::atomic<const CodecTable*> m_converter{nullptr};
    std::atomic<bool> m_stepDone{false};
    platform::Mutex m_wakeLock;  // the worker's wake-up: a new sample, running, leaving
    std::condition_variable m_wake;
    bool m_pending GUARDED_BY(m_wakeLock) = false;
    bool m_leaving GUARDED_BY(m_wakeLock) = false;
    std::thread m_worker;
};

// Picture bytes of a kind at a size: YUY2 w x h x 2, RGB24 w x h x 3, I420 w x h x 1.5.
std::int64_t KindPictureBytes(std::int32_t kind, std::int32_t width, std::int32_t height);

}  // namespace capture
