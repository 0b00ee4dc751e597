#pragma once
// Captures PCM sound on a thread of its own into a fixed set of rotating
// blocks and hands each filled block to a receiver, which copies what it
// keeps before it returns: the block is filled again next.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "pcm_device.h"

namespace audio {

class WaveCapture {
public:
    using Receiver = std::function<void(const std::uint8_t* data, int bytes)>;

    explicit WaveCapture(PcmDevices& devices);
    ~WaveCapture();

    void SetFormat(const PcmFormat& format) { m_format = format; }
    // Values below 1 are refused. Applies at the next start.
    void SetBuffers(int blockBytes, int blockCount);
    // Opens the device and starts the thread; false (capture off) when the
    // device does not open.
    bool Start(Receiver receiver);
    // Ends the thread; a block being filled is dropped, not delivered.
    void Stop();
    // The block the next delivery fills.
    int NextIndex() const { return m_next; }

private:
    void Run();

    PcmDevices& m_devices;
    PcmFormat m_format{2, 8000, 16};
    int m_blockBytes = 4000;
    std::vector<std::vector<std::uint8_t>> m_blocks;
    std::atomic<int> m_next{0};
    std::atomic<bool> m_capturing{false};
    std::unique_ptr<PcmInput> m_input;
    Receiver m_receiver;
    std::thread m_thread;
};

}  // namespace audio
