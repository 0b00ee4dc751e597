// WN_Warden.so bound as the hub binds it, from a folder of its own, with a
// route-back that records what the module asks of the hub.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "bound_warden.h"
#include "hub/alarm_records.h"
#include "hub/event_records.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "hub/settings_record.h"
#include "platform/dynlib.h"
#include "platform/user_settings.h"
#include "rule_file.h"
#include "test_certificate.h"
#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"
#include "test_support/wait.h"

namespace alarms {
namespace {

using WardenModule = BoundWarden;

AlarmRule Rule(std::int32_t channel, const char* name) {
    AlarmRule rule = DefaultAlarmRule(AlarmClockTime{2026, 1, 0, 1, 0, 0, 0, 0});
    rule.Channel = channel;
    std::snprintf(rule.Name, sizeof rule.Name, "%s", name);
    return rule;
}

TEST_F(WardenModule, TheSettingsPageEditsTheRulesAndEveryChangeIsSaved) {
    AlarmRule rule = Rule(1, "first");
    EXPECT_EQ(Call(WN_MSG_ADD_RULE, Arg(&rule)), -1);  // not up before INIT
    ASSERT_EQ(Call(WN_MSG_INIT), 0);
    EXPECT_TRUE(std::filesystem::is_directory(folder / "alarm"));
    EXPECT_EQ(Call(WN_MSG_GET_RULE_COUNT), 0);

    rule.Active = 1;
    rule.TriggerTick = 77;
    rule.LastLogTick = 88;
    ASSERT_EQ(Call(WN_MSG_ADD_RULE, Arg(&rule)), 0);
    AlarmRule other = Rule(2, "second");
    ASSERT_EQ(Call(WN_MSG_ADD_RULE, Arg(&other)), 0);
    AlarmRule unwatchable = Rule(4, "channel 5");
    EXPECT_EQ(Call(WN_MSG_ADD_RULE, Arg(&unwatchable)), -1);
    EXPECT_EQ(Call(WN_MSG_GET_RULE_COUNT), 2);
    EXPECT_EQ(CountInFile(), 2);

    const auto* kept = reinterpret_cast<const AlarmRule*>(Call(WN_MSG_GET_RULE, 0));
    ASSERT_NE(kept, nullptr);
    EXPECT_NE(kept, &rule);
    EXPECT_STREQ(kept->Name, "first");
    EXPECT_EQ(kept->Active, 0);
    EXPECT_EQ(kept->TriggerTick, 0u);
    EXPECT_EQ(kept->LastLogTick, 0u);
    EXPECT_EQ(Call(WN_MSG_GET_RULE, 2), 0);
    EXPECT_EQ(Call(WN_MSG_GET_RULE, -1), 0);

    Call(WN_MSG_DELETE_RULE, 2);  // past the end: nothing
    EXPECT_EQ(Call(WN_MSG_GET_RULE_COUNT), 2);
    Call(WN_MSG_DELETE_RULE, 0);
    EXPECT_EQ(CountInFile(), 1);
    EXPECT_STREQ(reinterpret_cast<const AlarmRule*>(Call(WN_MSG_GET_RULE, 0))->Name, "second");

    // The settings' Cancel: everything removed, then its copy put back.
    Call(WN_MSG_CLEAR_RULES);
    EXPECT_EQ(CountInFile(), 0);
    Call(WN_MSG_ADD_RULE, Arg(&other));
    ASSERT_EQ(Call(WN_MSG_EXIT), 0);
    const RuleList saved = LoadRules(folder / "alarm.txt");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_STREQ(saved[0]->Name, "second");

    ASSERT_EQ(Call(WN_MSG_INIT), 0);
    EXPECT_EQ(Call(WN_MSG_GET_RULE_COUNT), 1);
}

// A damaged alarm.txt gives the rules that stand whole, is reported, left
// byte for byte at exit, and kept as "alarm.txt.bad" when the operator's
// first change replaces it.
TEST_F(WardenModule, ADamagedFileIsReportedAndKeptUntilTheOperatorChangesTheRules) {
    AlarmRule kept = Rule(1, "kept");
    RuleList list;
    list.push_back(std::make_unique<AlarmRule>(kept));
    const std::vector<unsigned char> whole = RuleFileBytes(list);
    // It counts two rules and holds one and a cut piece of the second.
    std::string damaged(whole.begin(), whole.end());
    damaged[0] = 2;
    damaged += std::string(100, 'x');
    testsupport::WriteBytes(folder / "alarm.txt", damaged);
    testing::internal::CaptureStderr();
    ASSERT_EQ(Call(WN_MSG_INIT), 0);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("alarm.txt is damaged (its 784 bytes do not hold the 2 rules it counts; 1 "
                        "whole rules are read and the rest is left out)"),
              std::string::npos)
        << said;
    ASSERT_EQ(Call(WN_MSG_GET_RULE_COUNT), 1);
    EXPECT_STREQ(reinterpret_cast<const AlarmRule*>(Call(WN_MSG_GET_RULE, 0))->Name, "kept");
    // The same line goes to the trace and to the event log.
    std::vector<std::int32_t> told;
    for (const RouteRecord& route : g_routes) told.push_back(route.message);
    EXPECT_EQ(told, (std::vector<std::int32_t>{HUB_MSG_TRACE_TEXT, OBJ_MSG_LOG_EVENT_TEXT}));
    ASSERT_EQ(Call(WN_MSG_EXIT), 0);
    EXPECT_EQ(testsupport::ReadBytes(folder / "alarm.txt"), damaged);

    ASSERT_EQ(Call(WN_MSG_INIT), 0);
    AlarmRule rule = Rule(1, "first");
    ASSERT_EQ(Call(WN_MSG_ADD_RULE, Arg(&rule)), 0);
    EXPECT_EQ(testsupport::ReadBytes(folder / "alarm.txt.bad"), damaged);
    EXPECT_EQ(CountInFile(), 2);
    ASSERT_EQ(Call(WN_MSG_EXIT), 0);
}

// alarm.txt of the module's folder holding that one rule.
void SaveOnlyRule(const std::filesystem::path& folder, const AlarmRule& rule) {
    RuleList list;
    list.push_back(std::make_unique<AlarmRule>(rule));
    SaveRules(folder / "alarm.txt", list);
}

// An event only queues; the module's 1-second timer on this thread's event
// loop evaluates it.
TEST_F(WardenModule, AnEventFiresItsRuleAtTheNextTick) {
    AlarmRule rule = Rule(3, "back door");
    SaveOnlyRule(folder.Path(), rule);
    ASSERT_EQ(Call(WN_MSG_INIT), 0);
    AlarmEventRecord wrong{7, 8, 1};
    EXPECT_EQ(Call(WN_MSG_EVENT, Arg(&wrong)), -1);
    AlarmEventRecord motion{3, 8, 1};
    ASSERT_EQ(Call(WN_MSG_EVENT, Arg(&motion)), 0);
    EXPECT_TRUE(g_routes.empty());
    const auto* kept = reinterpret_cast<const AlarmRule*>(Call(WN_MSG_GET_RULE, 0));
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            QCoreApplication::processEvents();
            return kept->Active != 0;
        },
        std::chrono::seconds(10)));
    ASSERT_FALSE(g_routes.empty());
    EXPECT_EQ(g_routes[0].category, OID_EVENTLOG_AGENT);
    EXPECT_EQ(g_routes[0].message, OBJ_MSG_LOG_EVENT_RECORD);
    EXPECT_EQ(g_routes[0].p1, EVT_ALARM);
}

// With nothing to evaluate the timer stops after its first tick; an event
// that comes later starts it again and its rule still fires.
TEST_F(WardenModule, AnEventAfterAQuietSpellStillFiresItsRule) {
    AlarmRule rule = Rule(2, "yard");
    SaveOnlyRule(folder.Path(), rule);
    ASSERT_EQ(Call(WN_MSG_INIT), 0);
    // Past the first tick, which finds nothing to do.
    const auto quietUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    testsupport::WaitFor(
        [&] {
            QCoreApplication::processEvents();
            return std::chrono::steady_clock::now() >= quietUntil;
        },
        std::chrono::seconds(10));
    EXPECT_TRUE(g_routes.empty());
    const auto* kept = reinterpret_cast<const AlarmRule*>(Call(WN_MSG_GET_RULE, 0));
    ASSERT_EQ(kept->Active, 0);

    AlarmEventRecord motion{2, 8, 1};
    std::thread([&] { EXPECT_EQ(Call(WN_MSG_EVENT, Arg(&motion)), 0); }).join();
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            QCoreApplication::processEvents();
            return kept->Active != 0;
        },
        std::chrono::seconds(10)));
    ASSERT_EQ(Call(WN_MSG_EXIT), 0);
}

// The settings' mail test reaches a server that wants a login over TLS,
// signed by the certificates the per-user CA-file setting names.
TEST_F(WardenModule, TheMailTestTrustsTheCertificatesOfTheCaFileSetting) {
    testsupport::TempFolder keys("warden-tls-");
    ASSERT_TRUE(MakeTestCertificate(keys.Path()));
    const int port = testsupport::FreePort();
    testsupport::PeerProcess server({"/usr/bin/python3", SMTP_SERVER, std::to_string(port),
                                     (keys / "Maildir").string(), (keys / "cert.pem").string(),
                                     (keys / "key.pem").string()});
    ASSERT_TRUE(server.Running());
    setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    testsupport::WriteBytes(folder / "mail1.txt", std::string("typed test text"));
    EmailSettings email{};
    std::snprintf(email.Server, sizeof email.Server, "127.0.0.1");
    email.Port = port;
    std::snprintf(email.Account, sizeof email.Account, "alarm");
    std::snprintf(email.PassWord, sizeof email.PassWord, "s3cret");
    std::snprintf(email.Sender, sizeof email.Sender, "dvr@example.com");
    std::snprintf(email.Reciever, sizeof email.Reciever, "a@example.com");
    ASSERT_EQ(Call(WN_MSG_INIT), 0);

    const auto mails = [&] {
        std::size_t count = 0;
        std::error_code error;
        for ([[maybe_unused]] const auto& entry :
             std::filesystem::directory_iterator(keys / "Maildir" / "new", error))
            ++count;
        return count;
    };
    const auto testDone = [&] {
        return testsupport::WaitFor(
            [&] {
                QCoreApplication::processEvents();
                for (const RouteRecord& r : g_routes)
                    if (r.message == OBJ_MSG_HIDE_SENDING_NOTICE) return true;
                return false;
            },
            std::chrono::seconds(60));
    };
    // Without the setting the test's certificate is not trusted.
    ASSERT_EQ(Call(WN_MSG_TEST_EMAIL, Arg(&email), 0), 0);
    ASSERT_TRUE(testDone());
    EXPECT_EQ(mails(), 0u);

    g_routes.clear();
    ASSERT_TRUE(platform::UserSettings(platform::UserSettings::DefaultFile())
                    .Write("Alarm/CaFile", (keys / "cert.pem").string()));
    ASSERT_EQ(Call(WN_MSG_TEST_EMAIL, Arg(&email), 0), 0);
    ASSERT_TRUE(testDone());
    EXPECT_EQ(mails(), 1u);
}

}  // namespace
}  // namespace alarms
