#include "camera_finder_link.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "test_support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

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

// One test for all cases, with a run-time folder of its own.
TEST(CamFinderLink, RunsTheFinderOncePerAllowanceAndReadsWhatFits) {
    FinderFolder folder;
    CamFinderLink link(folder.path, std::chrono::seconds(10));

    folder.Mode("ok");
    ASSERT_TRUE(link.RunFinder());
    ASSERT_EQ(link.Items().size(), 2u);
    EXPECT_STREQ(reinterpret_cast<const char*>(link.Items()[1].data()), "Vivotek");
    EXPECT_STREQ(reinterpret_cast<const char*>(link.Items()[0].data() + 40), "10.0.0.10");
    ASSERT_EQ(link.Details().size(), 2u);
    EXPECT_EQ(link.Details()[0][4], 1);
    EXPECT_EQ(link.PollFinderStatus(), "Searching Axis");

    // Without a new allowance the finder does not run again.
    EXPECT_FALSE(link.RunFinder());
    EXPECT_EQ(link.Items().size(), 2u);

    // Counts beyond what the memory holds are cut to it.
    link.AllowFinder();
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
