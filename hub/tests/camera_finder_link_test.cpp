#include "camera_finder_link.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "hub/finder_records.h"
#include "hub/fixed_text.h"
#include "hub/messages.h"
#include "pacer.h"
#include "stream_agent.h"
#include "test_support/child_process.h"
#include "test_support/temp_folder.h"

namespace fs = std::filesystem;

// The link reads the memories in the layout the finder writes.
static_assert(CamFinderLink::kItemBytes == finder_memory::kItemSlotBytes &&
              CamFinderLink::kDetailBytes == sizeof(CamDetail) &&
              CamFinderLink::kMaxItems == finder_memory::kMaxItems &&
              CamFinderLink::kMaxDetails == finder_memory::kMaxDetails &&
              std::string_view(CamFinderLink::kItemsName) == finder_memory::kItemsName &&
              std::string_view(CamFinderLink::kDetailsName) == finder_memory::kDetailsName);

namespace {

// The real finder's folder, copied, with cameras answering on another
// loopback address of this machine where the finder is told to ask.
struct RealFinder {
    testsupport::TempFolder temp{"finder-"};
    fs::path path = temp.Path() / "LensSeeker";
    std::unique_ptr<testsupport::PeerProcess> cameras;
    RealFinder() {
        fs::copy(FINDER_DIR, path, fs::copy_options::recursive);
        fs::remove(path / "IPStatus.ini");
        fs::create_directory(temp.Path() / "run");
        fs::permissions(temp.Path() / "run", fs::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", (temp.Path() / "run").c_str(), 1);
        const int offset = 20000 + static_cast<int>(std::random_device()() % 20000);
        setenv("MOVARA_DISCOVERY_TARGET", "127.0.0.2", 1);
        setenv("MOVARA_DISCOVERY_PORT_OFFSET", std::to_string(offset).c_str(), 1);
        cameras = std::make_unique<testsupport::PeerProcess>(std::vector<std::string>{
            "/usr/bin/python3", CAMERA_RESPONDER, "--bind", "127.0.0.2", "--port-offset",
            std::to_string(offset), "--scene", "cameras"});
    }
};

std::string Text(const std::uint8_t* field, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(field),
                       strnlen(reinterpret_cast<const char*>(field), size));
}

// A stand-in finder for what the real one never does: claim more than the
// memories hold, die, or never finish.
struct FinderFolder {
    testsupport::TempFolder temp{"finder-"};
    fs::path path = temp.Path();
    FinderFolder() {
        fs::copy_file(TEST_FINDER, path / "LensSeeker");
        // The finder learns the memories' names in this run-time folder.
        fs::create_directory(path / "run");
        fs::permissions(path / "run", fs::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", (path / "run").c_str(), 1);
    }
    void Mode(const char* mode) const { std::ofstream(path / "mode.txt") << mode; }
};

}  // namespace

TEST(CamFinderLink, ReadsWhatTheFinderFoundOncePerAllowance) {
    RealFinder finder;
    ASSERT_TRUE(finder.cameras->Running());
    CamFinderLink link(finder.path);

    ASSERT_TRUE(link.RunFinder());
    ASSERT_EQ(link.Items().size(), 4u);
    const std::pair<const char*, const char*> found[] = {{"Axis", "10.0.0.11"},
                                                         {"Acti", "10.0.0.21"},
                                                         {"Vivotek", "10.0.0.41"},
                                                         {"AMTK", "10.0.0.31"}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(Text(link.Items()[i].data(), 40), found[i].first);
        EXPECT_EQ(Text(link.Items()[i].data() + 40, 32), found[i].second);
    }
    EXPECT_EQ(Text(link.Items()[1].data() + 72, 40), "ACM-1231");
    EXPECT_EQ(link.Details().size(), 4u);
    EXPECT_EQ(link.PollFinderStatus(), "Wait..");

    // Without a new allowance the finder does not run again.
    fs::remove(finder.path / "IPStatus.ini");
    EXPECT_FALSE(link.RunFinder());
    EXPECT_EQ(link.Items().size(), 4u);
    EXPECT_EQ(link.PollFinderStatus(), "");

    // A FIFO or a huge file in the status file's place is not waited on nor
    // read: the poll sees no status.
    ASSERT_EQ(::mkfifo((finder.path / "IPStatus.ini").c_str(), 0600), 0);
    EXPECT_EQ(link.PollFinderStatus(), "");
    fs::remove(finder.path / "IPStatus.ini");
    std::ofstream(finder.path / "IPStatus.ini") << "[Status]\nMsg=Wait..\n";
    fs::resize_file(finder.path / "IPStatus.ini", std::uintmax_t{300} << 20);
    EXPECT_EQ(link.PollFinderStatus(), "");
}

// What the settings panels are handed: the cameras and their details as
// the finder wrote them, in the shared records' layout.
TEST(CamFinderLink, TheStreamAgentHandsTheFindersResultsToTheSettings) {
    RealFinder finder;
    ASSERT_TRUE(finder.cameras->Running());
    StreamAgent agent(finder.temp.Path());
    std::string error;
    ASSERT_TRUE(agent.Bind(fs::path(MODULE_DIR) / "NQ_TestStream.so", &error)) << error;

    agent.OnMessage(OBJ_MSG_RUN_CAMERA_FINDER, 0, 0);
    const auto* items =
        reinterpret_cast<const FinderResults*>(agent.OnMessage(OBJ_MSG_GET_FINDER_ITEMS, 0, 0));
    const auto* details =
        reinterpret_cast<const FinderResults*>(agent.OnMessage(OBJ_MSG_GET_FINDER_DETAILS, 0, 0));
    ASSERT_NE(items, nullptr);
    ASSERT_NE(details, nullptr);
    ASSERT_EQ(items->count, 4);
    EXPECT_EQ(items->recordBytes, 120);
    EXPECT_EQ(details->count, 4);
    EXPECT_EQ(details->recordBytes, static_cast<std::int32_t>(sizeof(CamDetail)));
    CamItem vivotek{};
    std::memcpy(&vivotek, items->records + 2 * items->recordBytes, sizeof vivotek);
    EXPECT_EQ(FieldText(vivotek.vendor), "Vivotek");
    EXPECT_EQ(FieldText(vivotek.ip), "10.0.0.41");
    EXPECT_EQ(FieldText(vivotek.model), "IP7137");
}

// The search's progress is polled on the hub's window tick: a search wakes a
// tick that had stopped for lack of work, and the tick stops again once the
// search is over.
TEST(CamFinderLink, ASearchWakesTheSleepingWindowTick) {
    RealFinder finder;
    ASSERT_TRUE(finder.cameras->Running());
    StreamAgent agent(finder.temp.Path());
    std::string error;
    ASSERT_TRUE(agent.Bind(fs::path(MODULE_DIR) / "NQ_TestStream.so", &error)) << error;
    Pacer pacer(nullptr);
    pacer.SetTickDemand([&] { return agent.WantsWindowTick(); });
    pacer.StartPacer();
    pacer.PacerTick();
    ASSERT_FALSE(pacer.WindowTickRunning());

    agent.OnMessage(OBJ_MSG_RUN_CAMERA_FINDER, 0, 0);
    EXPECT_TRUE(pacer.WindowTickRunning());
    EXPECT_FALSE(agent.WantsWindowTick()) << "the search is over";
    pacer.PacerTick();
    EXPECT_FALSE(pacer.WindowTickRunning());
    pacer.StopPacer();
}

TEST(CamFinderLink, ReadsWhatFitsAndEndsAFinderThatFails) {
    FinderFolder folder;
    CamFinderLink link(folder.path, std::chrono::seconds(10));

    // Counts beyond what the memory holds are cut to it.
    folder.Mode("huge");
    ASSERT_TRUE(link.RunFinder());
    EXPECT_EQ(link.Items().size(), CamFinderLink::kMaxItems);
    EXPECT_EQ(link.Details().size(), CamFinderLink::kMaxDetails);

    // A finder that dies ends the wait at once, with nothing found.
    link.AllowFinder();
    folder.Mode("die");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(link.RunFinder());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(link.Items().empty());

    // A finder that never finishes ends at the time-out.
    CamFinderLink impatient(folder.path, std::chrono::milliseconds(300));
    folder.Mode("slow");
    EXPECT_FALSE(impatient.RunFinder());
    EXPECT_TRUE(impatient.Items().empty());
}
