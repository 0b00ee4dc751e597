// Work handed to the thread of a Qt object: where it runs, and what becomes
// of it when there is no receiver or the receiver goes first.
#include "platform/thread_post.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A thread with its own event loop and an object that lives there.
class LoopThread {
public:
    LoopThread() {
        m_thread.start();
        m_receiver.moveToThread(&m_thread);
    }
    ~LoopThread() {
        m_thread.quit();
        m_thread.wait();
    }
    QObject* Receiver() { return &m_receiver; }
    QThread* Thread() { return &m_thread; }

private:
    QThread m_thread;
    QObject m_receiver;
};

TEST(PostToThreadOf, WorkRunsOnTheReceiversThreadWithWhatTheSenderBuilt) {
    LoopThread loop;
    // From the test's own thread and from a plain thread without a loop.
    for (const bool fromPlainThread : {false, true}) {
        SCOPED_TRACE(fromPlainThread ? "from a plain thread" : "from the test's thread");
        std::promise<std::pair<QThread*, long>> ran;
        auto post = [&] {
            std::vector<long> values(1000);
            for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<long>(i);
            return platform::PostToThreadOf(loop.Receiver(), [&ran, values = std::move(values)] {
                long sum = 0;
                for (long v : values) sum += v;
                ran.set_value({QThread::currentThread(), sum});
            });
        };
        bool queued = false;
        if (fromPlainThread)
            std::thread([&] { queued = post(); }).join();
        else
            queued = post();
        EXPECT_TRUE(queued);
        auto result = ran.get_future();
        ASSERT_EQ(result.wait_for(60s), std::future_status::ready);
        const auto [thread, sum] = result.get();
        EXPECT_EQ(thread, loop.Thread());
        EXPECT_EQ(sum, 999L * 1000L / 2);
    }
}

TEST(PostToThreadOf, WorkOnItsOwnThreadWaitsForTheLoop) {
    QObject receiver;
    bool ran = false;
    ASSERT_TRUE(platform::PostToThreadOf(&receiver, [&ran] { ran = true; }));
    EXPECT_FALSE(ran);
    QCoreApplication::processEvents();
    EXPECT_TRUE(ran);
}

TEST(PostToThreadOf, WithoutAReceiverTheWorkIsRefusedAndLetGo) {
    auto captured = std::make_shared<int>(1);
    bool ran = false;
    EXPECT_FALSE(platform::PostToThreadOf(nullptr, [&ran, captured] { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_EQ(captured.use_count(), 1);
}

TEST(PostToThreadOf, WorkQueuedToAReceiverThatGoesIsDroppedUnrun) {
    auto captured = std::make_shared<int>(1);
    bool ran = false;
    auto receiver = std::make_unique<QObject>();
    // Queued from another thread while this thread's loop does not run.
    bool queued = false;
    std::thread([&] {
        queued = platform::PostToThreadOf(receiver.get(), [&ran, captured] { ran = true; });
    }).join();
    EXPECT_TRUE(queued);
    EXPECT_EQ(captured.use_count(), 2);
    receiver.reset();
    EXPECT_EQ(captured.use_count(), 1);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

}  // namespace
