#pragma once
// Sound devices for tests: playback periods are recorded, and each write
// waits for the test to let it through, so that a test decides exactly how
// many periods the player has played.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "pcm_device.h"

namespace audio::testing {

struct FakeSink {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::vector<std::uint8_t>> periods;
    int allowance = 0;  // periods still let through; -1 lets all through
    int pauses = 0;
    int resumes = 0;
    // Each time the device was let play out and stopped: how many periods
    // had been written by then.
    std::vector<std::size_t> rests;
    bool microphoneMuted = false;
    int microphoneRestores = 0;
    PcmFormat lastFormat;

    void Allow(int periods);
    void AllowAll() { Allow(-1); }
    // Waits until `count` periods were written; false after a few seconds.
    bool WaitForPeriods(std::size_t count);
    // Waits until the device rested `count` times; false after a few
    // seconds.
    bool WaitForRests(std::size_t count);
    std::vector<std::vector<std::uint8_t>> Periods();
};

class FakeDevices : public PcmDevices {
public:
    explicit FakeDevices(std::shared_ptr<FakeSink> sink) : m_sink(std::move(sink)) {}
    std::unique_ptr<PcmOutput> OpenOutput(const PcmFormat& format, int periodBytes) override;
    std::unique_ptr<PcmInput> OpenInput(const PcmFormat&, int) override { return nullptr; }
    bool SetMicrophoneMuted(bool muted) override;
    void RestoreMicrophone() override;

private:
    std::shared_ptr<FakeSink> m_sink;
};

}  // namespace audio::testing
