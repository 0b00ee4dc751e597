/*
 * Fills blocks from a PCM input on a worker thread and calls the receiver on that same thread
 * before it moves to the next block. The capturing flag and the block index are atomic because
 * both sides use them. The index outlives a stop, so a restart with the same buffers goes on at
 * the block where the last run left off.
 */
#include "wave_capture.h"

namespace audio {

WaveCapture::WaveCapture(PcmDevices& devices) : m_devices(devices) {
    SetBuffers(m_blockBytes, 3);
}

WaveCapture::~WaveCapture() {
    Stop();
}

void WaveCapture::SetBuffers(int blockBytes, int blockCount) {
    // Refused during capture, because the thread holds a reference into the blocks that would be
    // replaced.
    if (blockBytes < 1 || blockCount < 1 || m_capturing) return;
    m_blockBytes = blockBytes;
    m_blocks.assign(static_cast<std::size_t>(blockCount),
                    std::vector<std::uint8_t>(static_cast<std::size_t>(blockBytes)));
    m_next = 0;
}

bool WaveCapture::Start(Receiver receiver) {
    Stop();
    if (!m_format.Valid()) return false;
    // Whole frames only.
    const int frameBytes = m_format.FrameBytes();
    if (m_blockBytes < frameBytes) return false;
    // With 4-byte frames, a block of 4002 bytes is filled up to 4000.
    m_input = m_devices.OpenInput(m_format, m_blockBytes - m_blockBytes % frameBytes);
    if (!m_input) return false;
    m_receiver = std::move(receiver);
    if (m_next >= static_cast<int>(m_blocks.size())) m_next = 0;
    m_capturing = true;
    m_thread = std::thread([this] { Run(); });
    return true;
}

void WaveCapture::Stop() {
    if (!m_thread.joinable()) return;
    // The flag drops before the interrupt, so a read that returns finds it down and is not
    // repeated. The input must live until the thread reading it is joined.
    m_capturing = false;
    m_input->Interrupt();
    m_thread.join();
    m_input.reset();
}

void WaveCapture::Run() {
    const int frameBytes = m_format.FrameBytes();
    const int wanted = m_blockBytes - m_blockBytes % frameBytes;
    while (m_capturing) {
        auto& block = m_blocks[static_cast<std::size_t>(m_next.load())];
        int filled = 0;
        while (m_capturing && filled < wanted) {
            const int n = m_input->Read(block.data() + filled, wanted - filled);
            if (n <= 0) break;
            filled += n;
        }
        // A block cut short by the stop or a broken device is not delivered.
        if (!m_capturing || filled < wanted) break;
        m_receiver(block.data(), filled);
        m_next = (m_next + 1) % static_cast<int>(m_blocks.size());
    }
    m_capturing = false;
}

}  // namespace audio
