/*
 * Sends messages by id through one registry shared by the tests and compares the answers with what
 * the handlers return. Entries outlive a test unless removed, so each test uses ids of its own and
 * has its objects unregistered before they are destroyed. An absent id answers 0, so a nonzero
 * answer shows that a send arrived. The threaded tests register before starting their senders and
 * join them before the objects go.
 */
#include "foundation/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class Echo : public RegisteredObject {
public:
    explicit Echo(std::int32_t id) { RegisterAs(id); }
    // Unregisters while the Echo part and its counter still exist, so a send from another thread
    // cannot reach a half-destroyed object.
    ~Echo() override { Unregister(); }
    MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) override {
        ++calls;
        if (code == 1) return p1;
        if (code == 2) return p2;
        return -code;
    }
    // Atomic because the concurrent test runs handlers on eight threads at once.
    std::atomic<int> calls{0};
};

}  // namespace

TEST(ObjectRegistry, SendReturnsExactlyTheHandlersResult) {
    Echo echo(4101);
    const MsgArg big = static_cast<MsgArg>(0x123456789ABCLL);  // wider than 32 bits
    struct Case {
        std::int32_t code;
        MsgArg p1, p2, expected;
    };
    for (const Case c : {Case{1, big, 0, big}, Case{2, 0, -7, -7}, Case{1, 0, 5, 0},
                         Case{3, 0, 0, -3}, Case{1, INTPTR_MIN, 0, INTPTR_MIN}}) {
        EXPECT_EQ(SendToObject(4101, c.code, c.p1, c.p2), c.expected) << c.code;
    }
}

TEST(ObjectRegistry, IdZeroAndAbsentIds) {
    // Id 0 is answered without a lookup: 100 sends take far less than the
    // 300 ms that sleeping would cost.
    const auto start = Clock::now();
    for (int i = 0; i < 100; ++i) EXPECT_EQ(SendToObject(0, 1, 1, 1), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100));

    // Four lookups with a 1 ms sleep after the second, third and fourth miss.
    const auto absentStart = Clock::now();
    // An Echo here would return 99, so 0 can only mean that nobody answered.
    EXPECT_EQ(SendToObject(4102, 1, 99, 0), 0);
    EXPECT_GE(Clock::now() - absentStart, std::chrono::milliseconds(3));

    {
        Echo echo(4103);
        EXPECT_EQ(SendToObject(4103, 1, 42, 0), 42);
    }
    EXPECT_EQ(SendToObject(4103, 1, 42, 0), 0);  // destroyed: gone from the registry
}

TEST(ObjectRegistry, SameIdTwiceSendsToTheFirstUntilItLeaves) {
    auto* first = new Echo(4104);
    Echo second(4104);
    SendToObject(4104, 9, 0, 0);
    EXPECT_EQ(first->calls.load(), 1);
    EXPECT_EQ(second.calls.load(), 0);
    delete first;
    SendToObject(4104, 9, 0, 0);
    EXPECT_EQ(second.calls.load(), 1);

    // UnregisterObject removes the first entry under an id; absent ids are fine.
    EXPECT_TRUE(UnregisterObject(4104));
    // The first call took the entry of `second`, so this one finds none and still returns true.
    // The destructor of `second` later unregisters an object already gone.
    EXPECT_TRUE(UnregisterObject(4104));
    EXPECT_EQ(SendToObject(4104, 1, 5, 0), 0);
}

TEST(ObjectRegistry, ConcurrentSendsToRegisteredIdsNeverMiss) {
    std::vector<std::unique_ptr<Echo>> objects;
    for (int i = 0; i < 16; ++i) objects.push_back(std::make_unique<Echo>(5000 + i * 300));
    std::atomic<long> misses{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < 8; ++t) {
        senders.emplace_back([&, t] {
            for (int n = 0; n < 20000; ++n) {
                // Threads start one object apart: t = 3 begins at 5900 and, at n = 13, wraps round
                // to 5000.
                const std::int32_t id = 5000 + ((n + t) % 16) * 300;
                if (SendToObject(id, 1, id, 0) != id) ++misses;
            }
        });
    }
    for (auto& sender : senders) sender.join();
    EXPECT_EQ(misses.load(), 0);
}

// Once Unregister returns, the object is never called again, even while other
// threads keep sending to its id.
TEST(ObjectRegistry, UnregisterWaitsForRunningSends) {
    struct Slow : RegisteredObject {
        std::atomic<bool> alive{true};
        std::atomic<int> lateCalls{0};
        std::atomic<int> calls{0};
        MsgArg OnMessage(std::int32_t, MsgArg, MsgArg) override {
            ++calls;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            // Read after the sleep, so a call that outlasts Unregister sees false and is counted
            // as late.
            if (!alive.load()) ++lateCalls;
            return 1;
        }
    };
    for (int round = 0; round < 20; ++round) {
        auto* object = new Slow;
        object->RegisterAs(6001);
        std::atomic<bool> stop{false};
        std::vector<std::thread> senders;
        for (int t = 0; t < 4; ++t)
            senders.emplace_back([&] {
                while (!stop.load()) SendToObject(6001, 0, 0, 0);
            });
        while (object->calls.load() < 4) std::this_thread::yield();
        object->Unregister();
        // Must follow Unregister: cleared earlier, it would count calls that were still allowed to
        // run.
        object->alive = false;
        // Ten times the handler's 200 us sleep, giving a late call time to finish and be counted.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(object->lateCalls.load(), 0);
        stop = true;
        for (auto& sender : senders) sender.join();
        delete object;
    }
}

TEST(ObjectRegistry, HandlerMayUnregisterItself) {
    struct OneShot : RegisteredObject {
        MsgArg OnMessage(std::int32_t, MsgArg, MsgArg) override {
            // Called from inside a running send, so waiting for that send to end would deadlock.
            Unregister();
            return SendToObject(GetId(), 0, 0, 0) == 0 ? 7 : -1;
        }
    } object;
    object.RegisterAs(6002);
    EXPECT_EQ(SendToObject(6002, 0, 0, 0), 7);
    EXPECT_EQ(SendToObject(6002, 0, 0, 0), 0);
}

TEST(ObjectRegistry, RegisterAsMovesTheObjectToItsNewId) {
    Echo echo(6003);
    echo.RegisterAs(6004);
    // Were the old entry still there, Echo would return 3.
    EXPECT_EQ(SendToObject(6003, 1, 3, 0), 0);
    EXPECT_EQ(SendToObject(6004, 1, 3, 0), 3);
}
