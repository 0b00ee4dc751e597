// A host that ends without HUB_MSG_EXIT (its display server killed under it,
// or a plain return from main) still ends the hub in order: every module
// hears its exit message in the shutdown order, the audio agent closes its
// coders while the codec libraries are still there, and the process exits
// cleanly (under the sanitizers, without a use after free or a leak).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_journal.h"
#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

class HubExit : public ::testing::TestWithParam<const char*> {};

TEST_P(HubExit, AHostEndingWithoutTheExitMessageStillEndsEveryModuleInOrder) {
    testsupport::TempFolder temp("hubexit-");
    const fs::path folder = temp.Path();
    fs::copy_file(HUB_LIBRARY, folder / "HubRelay.so");
    // The real codec libraries: the audio agent opens its coders from them.
    for (const char* library : {"VidForge.so", "VoxPress.so"})
        fs::copy_file(fs::path(DIST_DIR) / library, folder / library);
    for (const char* module :
         {"SN_TestVoice.so", "UG_TestAccounts.so", "LG_TestViewer.so", "LZ_TestTables.so",
          "HB_TestServer.so", "XO_TestOutput.so", "KS_TestRecorder.so", "SV_TestStore.so"})
        fs::copy_file(fs::path(MODULE_DIR) / module, folder / module);
    const fs::path journal = folder / "journal.txt";
    setenv("MOVARA_TEST_JOURNAL", journal.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);

    int exitCode = -1;
    testsupport::RunProgram({HUB_EXIT_CHILD, folder.string(), GetParam()}, 60, &exitCode);
    unsetenv("MOVARA_TEST_JOURNAL");
    EXPECT_EQ(exitCode, 0) << "the host did not end cleanly (see its standard error above)";

    // The audio module stops playing before its exit; the rest follow in the
    // hub's shutdown order.
    const std::vector<std::string> exits = {
        "SN 20004 0 0", "SN 20002 0 0", "KS2 16002 0 0", "SV 12002 0 0", "XO 30002 0 0",
        "LZ 21002 0 0", "HB 11002 0 0", "UG 15006 0 0",  "UG 15002 0 0", "LG 31002 0 0"};
    EXPECT_EQ(Only(testsupport::ReadLines(journal), exits), exits);
}

INSTANTIATE_TEST_SUITE_P(ReturnOrExit, HubExit, ::testing::Values("return", "exit"));

}  // namespace
