// The queue between the frame loop and a channel's decoder thread: which
// frames go when the decoder thread falls behind, and how stopping and
// waiting for the queue to drain meet a decoder thread at work.
#include "decode_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "hub/codec_table.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kLong = 5s;     // for what must happen
constexpr auto kShort = 50ms;  // for what must not happen meanwhile

DecodeJob Job(std::uint32_t sequence, std::int32_t codec, std::int32_t gopPosition) {
    DecodeJob job;
    job.frame.sequence = sequence;
    job.frame.header.kind = kCompressedVideo;
    job.frame.header.codec = codec;
    job.frame.header.gopPosition = gopPosition;
    return job;
}

// Lets a decoder thread hold the job it took until the test lets it go on.
class Gate {
public:
    void Open() {
        {
            std::lock_guard hold(m_lock);
            m_open = true;
        }
        m_changed.notify_all();
    }
    void Pass() {
        std::unique_lock hold(m_lock);
        m_changed.wait(hold, [this] { return m_open; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
};

// A decoder thread that takes one job, holds it until `gate` opens and then
// goes on taking; returns what it took before the queue stopped.
std::future<std::vector<std::uint32_t>> HoldingDecoder(DecodeQueue& queue, std::promise<void>& took,
                                                       Gate& gate) {
    return std::async(std::launch::async, [&queue, &took, &gate] {
        std::vector<std::uint32_t> taken;
        DecodeJob job;
        while (queue.Take(job)) {
            taken.push_back(job.frame.sequence);
            if (taken.size() == 1) {
                took.set_value();
                gate.Pass();
            }
            queue.Finished();
        }
        return taken;
    });
}

}  // namespace

// The frames queued, in turn, each with the backlog it is queued against,
// and the frames the decoder thread then gets.
TEST(DecodeQueue, BehindTheOldestFramesGoAndAGroupRestartsAtAKeyFrame) {
    struct Push {
        std::int32_t gopPosition;
        std::size_t backlog;
    };
    struct Case {
        std::string name;
        std::int32_t codec;
        std::vector<Push> pushes;  // numbered from 1
        std::vector<std::uint32_t> taken;
    };
    const std::vector<Case> cases = {
        {"within the backlog nothing goes",
         CODEC_MP4V_ES,
         {{0, 9}, {1, 9}, {2, 9}, {3, 4}},
         {1, 2, 3, 4}},
        {"pictures that stand alone: only the oldest goes",
         CODEC_JPEG,
         {{0, 9}, {0, 9}, {0, 9}, {0, 3}},
         {2, 3, 4}},
        {"a group: the frames before the newest key frame queued go",
         CODEC_MP4V_ES,
         {{0, 9}, {1, 9}, {0, 9}, {1, 9}, {2, 4}},
         {3, 4, 5}},
        {"a group whose only key frame queued is the oldest: all go until the next key frame",
         CODEC_MP4V_ES,
         {{0, 9}, {1, 9}, {2, 9}, {3, 3}, {4, 9}, {0, 9}, {1, 9}},
         {6, 7}},
        {"a group without a key frame queued: all go until the next key frame",
         CODEC_MP4V_ES,
         {{1, 9}, {2, 9}, {3, 2}, {0, 9}, {1, 9}},
         {4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecodeQueue queue;
        queue.Start();
        std::uint32_t sequence = 0;
        for (const Push& push : c.pushes)
            queue.Push(Job(++sequence, c.codec, push.gopPosition), push.backlog);
        auto decoder = std::async(std::launch::async, [&queue] {
            std::vector<std::uint32_t> taken;
            DecodeJob job;
            while (queue.Take(job)) {
                taken.push_back(job.frame.sequence);
                queue.Finished();
            }
            return taken;
        });
        queue.WaitUntilDrained();
        queue.Stop();
        ASSERT_EQ(decoder.wait_for(kLong), std::future_status::ready);
        EXPECT_EQ(decoder.get(), c.taken);
    }
}

// The display agent waits for the decoder threads before it changes what
// they draw into: the queue is drained only once the job taken last is done.
TEST(DecodeQueue, DrainedOnlyOnceTheJobInProgressIsFinished) {
    DecodeQueue queue;
    queue.Start();
    std::promise<void> took;
    Gate gate;
    auto decoder = HoldingDecoder(queue, took, gate);
    queue.Push(Job(1, CODEC_MP4V_ES, 0), 4);
    ASSERT_EQ(took.get_future().wait_for(kLong), std::future_status::ready);

    auto drained = std::async(std::launch::async, [&queue] { queue.WaitUntilDrained(); });
    EXPECT_EQ(drained.wait_for(kShort), std::future_status::timeout);  // none waits, one is in work
    gate.Open();
    EXPECT_EQ(drained.wait_for(kLong), std::future_status::ready);

    queue.Stop();
    ASSERT_EQ(decoder.wait_for(kLong), std::future_status::ready);
    EXPECT_EQ(decoder.get(), std::vector<std::uint32_t>{1});
}

// Stopping wakes a decoder thread waiting for work, and one at work takes
// nothing more: the jobs still queued are dropped, new ones refused. Whoever
// waits for the queue to drain is let go at once.
TEST(DecodeQueue, StopWakesTheDecoderThreadAndWhoeverWaits) {
    DecodeQueue queue;
    queue.Start();
    auto idle = std::async(std::launch::async, [&queue] {
        DecodeJob job;
        return queue.Take(job);
    });
    EXPECT_EQ(idle.wait_for(kShort), std::future_status::timeout);
    queue.Stop();
    ASSERT_EQ(idle.wait_for(kLong), std::future_status::ready);
    EXPECT_FALSE(idle.get());

    // Started again, as after a display-format change.
    queue.Start();
    std::promise<void> took;
    Gate gate;
    auto decoder = HoldingDecoder(queue, took, gate);
    queue.Push(Job(1, CODEC_MP4V_ES, 0), 4);
    queue.Push(Job(2, CODEC_MP4V_ES, 1), 4);
    ASSERT_EQ(took.get_future().wait_for(kLong), std::future_status::ready);
    auto drained = std::async(std::launch::async, [&queue] { queue.WaitUntilDrained(); });
    EXPECT_EQ(drained.wait_for(kShort), std::future_status::timeout);
    queue.Stop();
    EXPECT_EQ(drained.wait_for(kLong), std::future_status::ready);
    queue.Push(Job(3, CODEC_MP4V_ES, 0), 4);  // refused
    gate.Open();
    ASSERT_EQ(decoder.wait_for(kLong), std::future_status::ready);
    EXPECT_EQ(decoder.get(), std::vector<std::uint32_t>{1});

    // Started again: what was dropped or refused at the stop stays out.
    queue.Start();
    queue.Push(Job(4, CODEC_MP4V_ES, 0), 4);
    DecodeJob job;
    ASSERT_TRUE(queue.Take(job));
    EXPECT_EQ(job.frame.sequence, 4u);
    queue.Finished();
    queue.Stop();
}
