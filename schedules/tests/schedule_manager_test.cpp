// The schedule list with a scripted editor in place of the wizard: what
// adding and editing keep, and edits while the list changes underneath.
#include "schedule_manager.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstring>
#include <functional>
#include <string>

#include "schedule_builders.h"
#include "schedule_file.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"

namespace {

using std::chrono::system_clock;

// Plays the operator: it notes what it was given, runs an optional action while the edit is open,
// and then confirms with a new name or cancels.
class ScriptedEditor : public ScheduleEditor {
public:
    bool Edit(ScheduleRecord& schedule, bool isNew) override {
        // Copied before anything changes, so the tests see the schedule as the manager handed it
        // over.
        seen = schedule;
        seenNew = isNew;
        // Runs before the name is written, so a list change made here happens while the manager is
        // still waiting inside Edit.
        if (during) during();
        if (confirm) std::strcpy(schedule.Name, "edited");
        return confirm;
    }
    bool confirm = true;
    std::function<void()> during;  // what happens while the editor is open
    ScheduleRecord seen{};
    bool seenNew = false;
};

class ManagerTest : public ::testing::Test {
protected:
    // The clock below reads in UTC; the zone of the other tests comes back after.
    void SetUp() override {
        // The pointer refers to the environment itself and may go stale at the next setenv, so the
        // value is copied first.
        const char* zone = getenv("TZ");
        m_zone = zone != nullptr ? zone : "";
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    void TearDown() override {
        setenv("TZ", m_zone.c_str(), 1);
        tzset();
    }
    // Reads the list through the manager, in order, to be compared with SavedNames, which reads
    // the file.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (std::int32_t i = 0; i < m_manager.Count(); ++i)
            names.push_back(m_manager.Get(i)->Name);
        return names;
    }
    std::vector<std::string> SavedNames() const {
        std::vector<std::string> names;
        for (const auto& schedule : LoadSchedules(m_folder / "Schedule.txt"))
            names.push_back(schedule.Name);
        return names;
    }
    void AppendNamed(const char* name) {
        const auto schedule = Schedule(SCHEDULE_DAILY, JOB_BACKUP, At(2026, 1, 1, 3, 0),
                                       At(2026, 1, 1, 3, 0), 0, name);
        // Passes the address of a local that is gone when this returns, so it relies on Append
        // taking a copy.
        m_manager.Append(&schedule);
    }

    std::string m_zone;
    // The folder, the editor and the clock value stand before the manager, because members are
    // initialised in this order and the manager's arguments use them.
    testsupport::TempFolder m_folder{"schedules-"};
    ScriptedEditor m_editor;
    // 2026-12-16 10:20:07.345 UTC
    system_clock::time_point m_now =
        system_clock::from_time_t(1797416407) + std::chrono::milliseconds(345);
    // The clock reads m_now at every call. No test here runs Check, so the job callback can be
    // empty.
    ScheduleManager m_manager{m_folder / "Schedule.txt", &m_editor, [this] { return m_now; },
                              nullptr, nullptr};
};

// A damaged Schedule.txt gives the schedules that stand whole and stays as
// it is at exit; the operator's first change replaces it and keeps it as
// "Schedule.txt.bad". One that cannot be read at all the same, with none.
TEST_F(ManagerTest, ADamagedFileIsKeptUntilTheOperatorChangesTheList) {
    // Ends in the middle of a key. S0 is whole, while S1 has no times yet and so is no schedule.
    const std::string cut =
        "[Schedule]\nTotal=2\n[S0]\nName=night\nStartTime=1/1/1/1/1\nEndTime=1/1/1/1/2\n"
        "Job=1\n[S1]\nNa";
    // The length is given because a string built from the literal alone would stop at the NUL byte
    // and lose it.
    const std::string nul("[Schedule]\nTotal=0\n\0", 20);
    const struct {
        std::string bytes;
        std::vector<std::string> read;
        const char* refusal;
        bool partlyRead;
    } cases[] = {
        {cut, {"night"}, "\"Na\" in [S1] is cut off and left out; it counts 2 schedules", true},
        {nul, {}, "NUL byte", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        // Clears the copy kept by the case before, so the one found later was made by this case.
        std::filesystem::remove(m_folder / "Schedule.txt.bad");
        testsupport::WriteBytes(m_folder / "Schedule.txt", c.bytes);
        // Loads into the same manager again. The second case expects an empty list, so Load has to
        // replace the schedules left by the first.
        m_manager.Load();
        std::vector<std::string> read;
        for (std::int32_t i = 0; i < m_manager.Count(); ++i) read.push_back(m_manager.Get(i)->Name);
        EXPECT_EQ(read, c.read);
        EXPECT_NE(m_manager.Refusal().find(c.refusal), std::string::npos) << m_manager.Refusal();
        EXPECT_EQ(m_manager.PartlyRead(), c.partlyRead);
        // Reports success without writing: the comparison below finds the damaged bytes unchanged.
        EXPECT_TRUE(m_manager.SaveAtExit());
        EXPECT_EQ(testsupport::ReadBytes(m_folder / "Schedule.txt"), c.bytes);

        // The scripted editor confirms, which makes this the first change by the operator. It
        // saves the list and moves the damaged content to the .bad file.
        m_manager.Add();
        read.push_back("edited");
        EXPECT_EQ(SavedNames(), read);
        EXPECT_EQ(testsupport::ReadBytes(m_folder / "Schedule.txt.bad"), c.bytes);
        // The broken line must not be carried into the new file. The line end in the search keeps
        // a proper "Name = " line from matching.
        EXPECT_EQ(testsupport::ReadBytes(m_folder / "Schedule.txt").find("Na\n"),
                  std::string::npos);
        // Once the file has been replaced, the complaint about the old one is gone too.
        EXPECT_EQ(m_manager.Refusal(), "");
        EXPECT_FALSE(m_manager.PartlyRead());
    }
}

TEST_F(ManagerTest, ANewScheduleStartsAsRecordOnceNowAndIsKeptOnlyWhenConfirmed) {
    // The editor still receives the prepared schedule, so its defaults can be checked although
    // nothing is kept.
    m_editor.confirm = false;
    m_manager.Add();
    EXPECT_EQ(m_manager.Count(), 0);
    EXPECT_TRUE(m_editor.seenNew);
    const ScheduleRecord& seen = m_editor.seen;
    EXPECT_EQ(seen.Job, JOB_START_RECORD);
    EXPECT_EQ(seen.Cycle, SCHEDULE_ONCE);
    EXPECT_EQ(seen.DayFlag, 0);
    // The number comes from the clock's 7 seconds and 345 milliseconds.
    EXPECT_STREQ(seen.Name, "Job_7345");
    EXPECT_EQ(FormatScheduleTime(seen.Start), "2026/12/16/10/20");
    // The end starts out equal to the start, in the minute the clock shows.
    EXPECT_EQ(FormatScheduleTime(seen.End), "2026/12/16/10/20");
    EXPECT_EQ(seen.Start.DayOfWeek, 3);  // a Wednesday

    m_editor.confirm = true;
    m_manager.Add();
    EXPECT_EQ(Names(), std::vector<std::string>{"edited"});
    EXPECT_EQ(SavedNames(), std::vector<std::string>{"edited"});
}

TEST_F(ManagerTest, AnEditGoesBackOverTheSameScheduleWhateverHappenedMeanwhile) {
    struct Case {
        const char* what;
        bool confirm;
        // Takes the manager as an argument, because the table is built once and the change is made
        // later, in the middle of the edit.
        std::function<void(ScheduleManager&)> during;
        std::vector<std::string> names;
    };
    // Edit(1) opens "b". When "a" goes meanwhile, "b" moves to index 0 and the result must follow
    // it there, not overwrite "c", which is now at index 1. When "b" itself goes, "c" takes index
    // 1 and the result is dropped. Clearing the list leaves nothing to write to.
    const Case cases[] = {
        {"confirmed", true, nullptr, {"a", "edited", "c"}},
        {"cancelled", false, nullptr, {"a", "b", "c"}},
        {"one before it removed", true, [](ScheduleManager& m) { m.Delete(0); }, {"edited", "c"}},
        {"itself removed", true, [](ScheduleManager& m) { m.Delete(1); }, {"a", "c"}},
        {"the list cleared", true, [](ScheduleManager& m) { m.Clear(); }, {}},
    };
    for (const Case& c : cases) {
        // Empties the list and its file, so each case starts from the same three schedules.
        m_manager.Clear();
        for (const char* name : {"a", "b", "c"}) AppendNamed(name);
        m_editor.confirm = c.confirm;
        // Wrapped only when the case has an action: calling an empty std::function throws. The
        // references stay valid, since the action runs inside the Edit call just below.
        m_editor.during = c.during ? std::function<void()>([&] { c.during(m_manager); }) : nullptr;
        m_manager.Edit(1);
        EXPECT_FALSE(m_editor.seenNew) << c.what;
        EXPECT_STREQ(m_editor.seen.Name, "b") << c.what;
        EXPECT_EQ(Names(), c.names) << c.what;
        // The file must agree with the list in every case, also after a cancelled edit or one
        // whose schedule is gone.
        EXPECT_EQ(SavedNames(), c.names) << c.what;
    }
}

}  // namespace
