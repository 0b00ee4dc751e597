/*
 * Stands in for sound devices by handing written periods to a FakeSink that the test shares with
 * them. One mutex guards the sink, and one condition variable signals both ways: Allow wakes a
 * blocked writer, and a write or a rest wakes a waiting test. Outputs hold the sink by shared
 * pointer, so its record outlives them.
 */
#include "fake_devices.h"

#include <chrono>

namespace audio::testing {
namespace {

class FakeOutput : public PcmOutput {
public:
    explicit FakeOutput(std::shared_ptr<FakeSink> sink) : m_sink(std::move(sink)) {}

    bool Write(const std::uint8_t* data, int bytes) override {
        std::unique_lock lock(m_sink->lock);
        // Blocks with no timeout until the test allows a period; an allowance of -1 also passes
        // and is not counted down.
        m_sink->changed.wait(lock, [this] { return m_sink->allowance != 0; });
        if (m_sink->allowance > 0) --m_sink->allowance;
        m_sink->periods.emplace_back(data, data + bytes);
        m_sink->changed.notify_all();
        return true;
    }

    void SetPaused(bool paused) override {
        std::lock_guard lock(m_sink->lock);
        ++(paused ? m_sink->pauses : m_sink->resumes);
    }

    void Rest() override {
        std::lock_guard lock(m_sink->lock);
        m_sink->rests.push_back(m_sink->periods.size());
        m_sink->changed.notify_all();
    }

private:
    std::shared_ptr<FakeSink> m_sink;
};

}  // namespace

void FakeSink::Allow(int count) {
    std::lock_guard guard(lock);
    // Allowances add up: Allow(1) and then Allow(2) let three periods through.
    allowance = count < 0 ? -1 : allowance + count;
    changed.notify_all();
}

bool FakeSink::WaitForPeriods(std::size_t count) {
    std::unique_lock guard(lock);
    // A count already reached returns at once, because the predicate is tested before the wait.
    return changed.wait_for(guard, std::chrono::seconds(5),
                            [&] { return periods.size() >= count; });
}

bool FakeSink::WaitForRests(std::size_t count) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(5), [&] { return rests.size() >= count; });
}

std::vector<std::vector<std::uint8_t>> FakeSink::Periods() {
    // Copies under the lock, so the test can read the result while writes go on.
    std::lock_guard guard(lock);
    return periods;
}

std::unique_ptr<PcmOutput> FakeDevices::OpenOutput(const PcmFormat& format, int) {
    std::lock_guard lock(m_sink->lock);
    m_sink->lastFormat = format;
    return std::make_unique<FakeOutput>(m_sink);
}

bool FakeDevices::SetMicrophoneMuted(bool muted) {
    std::lock_guard lock(m_sink->lock);
    m_sink->microphoneMuted = muted;
    return true;
}

void FakeDevices::RestoreMicrophone() {
    std::lock_guard lock(m_sink->lock);
    ++m_sink->microphoneRestores;
}

}  // namespace audio::testing
