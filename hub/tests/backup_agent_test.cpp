// The backup agent with a journaling backup module: the automatic backup goes
// to the record settings' folder, and a manual backup request reaches the
// module with its arguments.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agents.h"
#include "foundation/registry.h"
#include "hub/fixed_text.h"
#include "hub/messages.h"
#include "hub/settings_record.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

class SettingsStandIn : public RegisteredObject {
public:
    SettingsStandIn() { RegisterAs(OID_SETTING_AGENT); }
    ~SettingsStandIn() override { Unregister(); }
    MsgArg OnMessage(std::int32_t code, MsgArg, MsgArg) override {
        return code == OBJ_MSG_GET_RECORD_SETTINGS ? reinterpret_cast<MsgArg>(&record) : 0;
    }
    RecordSettings record{};
};

class BackupAgentTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must be set before Bind, because the module already writes its first line while it is
        // being bound.
        setenv("MOVARA_TEST_JOURNAL", (m_folder / "journal.txt").c_str(), 1);
        std::string error;
        ASSERT_TRUE(m_agent->Bind(fs::path(MODULE_DIR) / "KP_TestBackup.so", &error)) << error;
        m_agent->Init();
        // Takes the bind and init lines out of the way, so a test's first Journal() call returns
        // only what the test itself caused.
        m_initLines = Journal();
    }
    void TearDown() override {
        m_agent->Exit();
        unsetenv("MOVARA_TEST_JOURNAL");
    }
    // The backup module's journal lines since the last call.
    std::vector<std::string> Journal() {
        std::vector<std::string> lines;
        const fs::path file = m_folder / "journal.txt";
        if (fs::exists(file)) {
            for (const std::string& line : testsupport::ReadLines(file))
                if (line.rfind("KP ", 0) == 0) lines.push_back(line);
        }
        // The whole file is read again on each call and the lines already returned are skipped,
        // which relies on the file only growing. After SetUp has taken two lines, m_seen is 2; two
        // more lines make four, and the last two are returned.
        std::vector<std::string> fresh(lines.begin() + static_cast<long>(m_seen), lines.end());
        m_seen = lines.size();
        return fresh;
    }

    testsupport::TempFolder m_folder{"backup-agent-"};
    SettingsStandIn m_settings;
    std::unique_ptr<ModuleAgent> m_agent = CreateModuleAgent(OID_BACKUP_AGENT, m_folder.Path());
    std::size_t m_seen = 0;
    std::vector<std::string> m_initLines;
};

TEST_F(BackupAgentTest, AutomaticAndManualBackupsReachTheModule) {
    CopyText(m_settings.record.AutoBackupPath, "/media/usb/backup");
    SendToObject(OID_BACKUP_AGENT, OBJ_MSG_START_ALL, 0, 0);
    const std::string path =
        std::to_string(reinterpret_cast<MsgArg>(m_settings.record.AutoBackupPath));
    EXPECT_EQ(Journal(), (std::vector<std::string>{"KP 24003 " + path + " 0", "KP 24004 1 0"}));

    SendToObject(OID_BACKUP_AGENT, OBJ_MSG_RUN_MANUAL_BACKUP, 7, 9);
    EXPECT_EQ(Journal(), std::vector<std::string>{"KP 24005 7 9"});
}

TEST_F(BackupAgentTest, InitialisedAndEndedOnceAndRoutedBackByItsNumber) {
    EXPECT_EQ(m_initLines,
              (std::vector<std::string>{"KP bind marker=1 callback=1", "KP 24001 0 0"}));

    // The module reaches the record settings through its route-back number
    // only.
    RouteRecord request{OID_SETTING_AGENT, OBJ_MSG_GET_RECORD_SETTINGS, 0, 0};
    const auto routeBack = m_agent->Info().routeBack;
    EXPECT_EQ(routeBack(KP_MSG_ROUTE_REQUEST, reinterpret_cast<MsgArg>(&request), 0),
              reinterpret_cast<MsgArg>(&m_settings.record));
    // The same request under another message number is not routed and yields 0.
    EXPECT_EQ(routeBack(KP_MSG_MANUAL_BACKUP, reinterpret_cast<MsgArg>(&request), 0), 0);

    // Without record settings there is no folder to back up into: nothing
    // reaches the module.
    m_settings.Unregister();
    SendToObject(OID_BACKUP_AGENT, OBJ_MSG_START_ALL, 0, 0);
    EXPECT_TRUE(Journal().empty());

    m_agent->Exit();
    EXPECT_EQ(Journal(), std::vector<std::string>{"KP 24002 0 0"});
}

}  // namespace
