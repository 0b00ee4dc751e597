// The alarm page against the real alarm module, bound by the hub in the
// recorder's mode: a window cancelled with nothing edited leaves a standing
// alarm standing.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "hub/alarm_records.h"
#include "hub/event_records.h"
#include "hub/messages.h"
#include "hub_in_folder.h"
#include "list_pages.h"
#include "panel_context.h"
#include "test_support/wait.h"

namespace settings {
namespace {

class AlarmPageOnWarden : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"HubRelay.so", "WN_Warden.so"})
            m_hub.Copy(std::filesystem::path(DIST_DIR) / name, name);
        setenv("XDG_CONFIG_HOME", (m_hub.Folder() / "config").c_str(), 1);
        m_hub.Start(kRecorderMode);
        Seams seams;
        seams.message = [this](QWidget*, const QString& text, const QString&) {
            m_messages.push_back(text);
        };
        m_context = std::make_unique<PanelContext>(
            [this](std::int32_t category, std::int32_t message, MsgArg p1, MsgArg p2) {
                return m_hub.Route(category, message, p1, p2);
            },
            seams, m_hub.Folder(), m_hub.Folder() / "config" / "Movara.conf");
        m_page = std::make_unique<AlarmPage>(*m_context, nullptr);
    }
    void TearDown() override {
        m_page.reset();
        m_hub.Stop();
    }
    const AlarmRule* Rule(int index) {
        return reinterpret_cast<const AlarmRule*>(
            m_hub.Route(OID_ALARM_AGENT, OBJ_MSG_GET_ITEM, index));
    }

    static constexpr std::int32_t kRecorderMode = 2;
    HubInFolder m_hub{"alarmpage-"};
    std::unique_ptr<PanelContext> m_context;
    std::unique_ptr<AlarmPage> m_page;
    std::vector<QString> m_messages;
};

TEST_F(AlarmPageOnWarden, CancelWithNothingEditedLeavesAStandingAlarmStanding) {
    AlarmRule door = DefaultAlarmRule(AlarmClockTime{2026, 1, 0, 1, 0, 0, 0, 0});
    std::snprintf(door.Name, sizeof door.Name, "door");
    door.CancelMode = ALARM_CANCEL_MANUAL;  // stands until Clean All
    m_hub.Route(OID_ALARM_AGENT, OBJ_MSG_APPEND_ALARM_RULE, reinterpret_cast<MsgArg>(&door));
    ASSERT_NE(Rule(0), nullptr);

    m_page->Reload();  // the window is shown
    AlarmEventRecord motion{0, 8, 1};
    m_hub.Route(OID_ALARM_AGENT, OBJ_MSG_ALARM_EVENT, reinterpret_cast<MsgArg>(&motion), 1);
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            QCoreApplication::processEvents();
            return Rule(0)->Active != 0;
        },
        std::chrono::seconds(20)));
    const AlarmRule* standing = Rule(0);

    m_page->Restore();             // Cancel
    EXPECT_EQ(Rule(0), standing);  // the module's own record, not a fresh copy
    EXPECT_NE(Rule(0)->Active, 0);

    // An edited rule is put back as shown, which ends its alarm.
    m_page->Reload();
    m_hub.Route(OID_ALARM_AGENT, OBJ_MSG_DELETE_ITEM, 0);
    m_page->Restore();
    ASSERT_NE(Rule(0), nullptr);
    EXPECT_STREQ(Rule(0)->Name, "door");
    EXPECT_EQ(Rule(0)->Active, 0);
    EXPECT_TRUE(m_messages.empty());
}

}  // namespace
}  // namespace settings
