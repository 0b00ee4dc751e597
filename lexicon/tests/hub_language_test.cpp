// Switching the language through the hub: a host program, HubRelay.so,
// LZ_Lexicon.so and a "Language" folder side by side in a folder of their own.
// The hub's string-table agent loads the folder beside the program at start-up
// and passes the text and language requests on to the module.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/msg_arg.h"
#include "lexicon/text_ids.h"
#include "test_support.h"

using namespace lexicon_test;

namespace {

class HubLanguage : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(HUB_PROBE, folder.Path() / "probe");
        fs::copy_file(HUB_LIBRARY, folder.Path() / "HubRelay.so");
        // The saved language lives in the user's settings: a folder of the test's own.
        setenv("XDG_CONFIG_HOME", (folder.Path() / "config").c_str(), 1);
    }
    void AddLexicon() { fs::copy_file(LEXICON_LIBRARY, folder.Path() / "LZ_Lexicon.so"); }
    // Runs the host with the commands; its output lines, or a failure.
    std::vector<std::string> Probe(const std::vector<std::string>& commands) {
        const RunResult result = RunProgram(folder.Path() / "probe", commands);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return Lines(result.out);
    }
    static std::string Get(MsgArg lid, std::int32_t id) {
        return "get:" + std::to_string(lid) + ":" + std::to_string(id);
    }

    TempFolder folder;
};

TEST_F(HubLanguage, SetLanguageThenGetTextFollowsTheChoice) {
    AddLexicon();
    fs::copy(LANGUAGE_DIR, folder.Path() / "Language");
    const std::vector<std::string> expected = {
        "OK",   "OK",  // the settings' language (English when none is saved) applies at start
        "確定", "停止錄影", "", "确定", "最多 %d 个报警！！", "OK", "Backup Complete", "確定",
    };
    EXPECT_EQ(Probe({Get(0, TXT_OK), Get(1033, TXT_OK), "set:1028", Get(0, TXT_OK),
                     Get(0, TXT_LOG_STOP_RECORD), Get(0, 0x130014), "set:2052", Get(0, TXT_OK),
                     Get(0, TXT_MAX_ALARMS), "set:1033", Get(0, TXT_OK),
                     Get(0, TXT_BACKUP_COMPLETE), Get(1028, TXT_OK)}),
              expected);
}

TEST_F(HubLanguage, MissingModuleAnswersNothingAndMissingFolderAnswersEmptyTexts) {
    // Without the module the hub finds no agent to answer: callers fall back to English.
    EXPECT_EQ(Probe({"set:1028", Get(0, TXT_OK)}), std::vector<std::string>{"(null)"});
    // With the module but without the folder every text is missing alike: empty.
    AddLexicon();
    EXPECT_EQ(Probe({"set:1028", Get(0, TXT_OK), Get(1033, TXT_OK)}),
              (std::vector<std::string>{"", ""}));
}

TEST_F(HubLanguage, MalformedFileBesideGoodOnesLeavesTheGoodOnesWorking) {
    AddLexicon();
    fs::copy(LANGUAGE_DIR, folder.Path() / "Language");
    WriteFile(folder.Path() / "Language" / "KS_Broken.txt",
              "[Base]\nLID = 0x404\nTotal = 4000000000\n[Item0]\nID = " + std::to_string(TXT_OK) +
                  "\nValue = \xff\xff\n" + std::string(5000, '[') + "\n");
    const RunResult result =
        RunProgram(folder.Path() / "probe", {"set:1028", Get(0, TXT_OK), Get(2052, TXT_OK)});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // "KS_Broken.txt" sorts first: its Traditional Chinese table wins, and its
    // unreadable text counts as missing.
    EXPECT_EQ(Lines(result.out), (std::vector<std::string>{"", "确定"}));
    EXPECT_NE(result.err.find("KS_Broken.txt line 6: not valid UTF-8, skipped"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("KS_Broken.txt line 7: longer than 2047 bytes, skipped"),
              std::string::npos);
}

}  // namespace
