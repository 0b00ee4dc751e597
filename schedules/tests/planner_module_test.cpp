// TK_Planner.so bound as the hub binds it, from a folder of its own: the
// list verbs, and the file saved at every change.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "hub/messages.h"
#include "hub/outlet.h"
#include "hub/schedule_records.h"
#include "platform/dynlib.h"
#include "schedule_file.h"
#include "test_support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// The hub's side of the connection, which answers 0 to every message the module sends.
MsgArg NoHub(std::int32_t, MsgArg, MsgArg) {
    return 0;
}

// Messages carry integers, so a record travels as its address. The record must live until Send
// returns.
template <typename T>
MsgArg Arg(T* pointer) {
    return reinterpret_cast<MsgArg>(pointer);
}

// Loads a private copy of the module for each test and talks to it through the dispatcher alone,
// as the hub would. SetUp does not send TK_MSG_INIT, so a test can also look at the module before
// its start.
class PlannerModule : public ::testing::Test {
protected:
    void SetUp() override {
        // The module keeps Schedule.txt in the folder it is loaded from, so a copy in a temporary
        // folder gives each test a list of its own.
        fs::copy_file(PLANNER_LIBRARY, m_folder / "TK_Planner.so");
        std::string error;
        m_library = platform::DynamicLibrary::Open(m_folder / "TK_Planner.so", &error);
        ASSERT_TRUE(m_library) << error;
        auto outlet = m_library->Function<MsgOutletFn>("MsgOutlet");
        ASSERT_NE(outlet, nullptr);
        // Must be set before the outlet call, which hands this record to the module and gets the
        // dispatcher back in m_first.
        m_second.callback = NoHub;
        outlet(&m_first, &m_second);
        ASSERT_NE(m_first.dispatcher, nullptr);
    }
    void TearDown() override {
        // The dispatcher is still null when SetUp failed early. Otherwise the module is told to
        // stop while its library is loaded and its folder exists.
        if (m_first.dispatcher) Send(TK_MSG_EXIT);
    }
    MsgArg Send(std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0) {
        return m_first.dispatcher(message, p1, p2);
    }
    // Reads the file afresh instead of asking the module, so it shows what has reached the disk.
    std::size_t SavedCount() { return LoadSchedules(m_folder / "Schedule.txt").size(); }

    // Declared before the library, so it is destroyed after it: members go in reverse order.
    testsupport::TempFolder m_folder{"planner-"};
    std::unique_ptr<platform::DynamicLibrary> m_library;
    OutletRecord m_first{};
    OutletCallbackRecord m_second{};
};

// The record starts zeroed and at most size - 1 characters are copied, so the name stays
// terminated. Both times remain all zero.
ScheduleRecord Named(const char* name, std::int32_t job) {
    ScheduleRecord record{};
    std::strncpy(record.Name, name, sizeof(record.Name) - 1);
    record.Job = job;
    record.Cycle = SCHEDULE_DAILY;
    return record;
}

TEST_F(PlannerModule, ListVerbsChangeTheListAndEachChangeIsSavedAtOnce) {
    EXPECT_EQ(Send(TK_MSG_GET_SCHEDULE_COUNT), 0);  // not started: nothing
    ASSERT_EQ(Send(TK_MSG_INIT), 0);
    EXPECT_EQ(Send(TK_MSG_GET_SCHEDULE_COUNT), 0);

    ScheduleRecord a = Named("first", 1), b = Named("second", 5), c = Named("third", 8);
    for (ScheduleRecord* record : {&a, &b, &c}) Send(TK_MSG_APPEND_SCHEDULE, Arg(record));
    std::strcpy(a.Name, "changed");  // the module keeps a copy
    EXPECT_EQ(Send(TK_MSG_GET_SCHEDULE_COUNT), 3);
    EXPECT_EQ(SavedCount(), 3u);
    // The answer is the record's address as an integer, and 0 stands for no record. Indexes start
    // at 0, so 1 is the second schedule.
    const auto* second = reinterpret_cast<const ScheduleRecord*>(Send(TK_MSG_GET_SCHEDULE, 1));
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second->Name, "second");
    EXPECT_EQ(second->Job, 5);
    EXPECT_STREQ(reinterpret_cast<const ScheduleRecord*>(Send(TK_MSG_GET_SCHEDULE, 0))->Name,
                 "first");
    // One past the end, a negative index, and 1 << 40, whose low 32 bits are 0: cut to 32 bits it
    // would pass as index 0 and return the first schedule.
    for (MsgArg index : {MsgArg{3}, MsgArg{-1}, MsgArg{1} << 40})
        EXPECT_EQ(Send(TK_MSG_GET_SCHEDULE, index), 0) << index;

    // Indexes outside the list must leave it alone, for deleting as for editing; the count of 3
    // below confirms it.
    for (MsgArg index : {MsgArg{3}, MsgArg{-1}}) Send(TK_MSG_DELETE_SCHEDULE, index);
    Send(TK_MSG_EDIT_SCHEDULE, 7);
    EXPECT_EQ(Send(TK_MSG_GET_SCHEDULE_COUNT), 3);
    // The later schedules move up, so "second" is then found at index 0.
    Send(TK_MSG_DELETE_SCHEDULE, 0);
    EXPECT_EQ(Send(TK_MSG_GET_SCHEDULE_COUNT), 2);
    EXPECT_STREQ(reinterpret_cast<const ScheduleRecord*>(Send(TK_MSG_GET_SCHEDULE, 0))->Name,
                 "second");
    EXPECT_EQ(SavedCount(), 2u);
    Send(TK_MSG_APPEND_SCHEDULE, 0);  // no record: nothing
    Send(TK_MSG_CLEAR_SCHEDULES);
    EXPECT_EQ(Send(TK_MSG_GET_SCHEDULE_COUNT), 0);
    EXPECT_EQ(SavedCount(), 0u);
}

TEST_F(PlannerModule, TheListComesBackAfterARestartAndNothingIsServedAfterExit) {
    ASSERT_EQ(Send(TK_MSG_INIT), 0);
    ScheduleRecord a = Named("kept", 3);
    Send(TK_MSG_APPEND_SCHEDULE, Arg(&a));
    // After this the count and the record both read 0, though the schedule is still in the file.
    Send(TK_MSG_EXIT);
    EXPECT_EQ(Send(TK_MSG_GET_SCHEDULE_COUNT), 0);
    EXPECT_EQ(Send(TK_MSG_GET_SCHEDULE, 0), 0);
    // The same loaded library is started again, so the list it serves now has to come from
    // Schedule.txt.
    Send(TK_MSG_INIT);
    // Stops the test here if the list is empty; the next line would read through a null pointer.
    ASSERT_EQ(Send(TK_MSG_GET_SCHEDULE_COUNT), 1);
    EXPECT_STREQ(reinterpret_cast<const ScheduleRecord*>(Send(TK_MSG_GET_SCHEDULE, 0))->Name,
                 "kept");
}

}  // namespace
