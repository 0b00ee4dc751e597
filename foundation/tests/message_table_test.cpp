/*
 * Runs messages through a MessageTable and checks the answer for each state of the module and each
 * way a handler can fail. Dispatch finds the handler by number, asks the state function whether
 * the module is up, and turns an exception into the handler's failure value plus one log line. The
 * handlers and the state function share g_up, so the order of the messages decides the answers.
 */
#include "foundation/message_table.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using foundation::MessageHandler;
using foundation::MessageTable;

constexpr std::int32_t kInit = 100;
constexpr std::int32_t kExit = 101;
constexpr std::int32_t kWrite = 102;
constexpr std::int32_t kThrowsRuntime = 103;
constexpr std::int32_t kThrowsOther = 104;
constexpr std::int32_t kVersion = 105;
// Differs from 0 and from the handlers' normal answers, so a test can tell a failure value from
// the answer to an unknown message.
constexpr MsgArg kWriteFailed = -7;

// Set by Init, cleared by Exit and read by the state function of kTable. It outlives a test, so a
// test that relies on it sets it first.
bool g_up = false;
std::vector<std::string> g_log;

MsgArg Init(MsgArg, MsgArg) {
    g_up = true;
    return 1;
}
MsgArg Exit(MsgArg, MsgArg) {
    g_up = false;
    return 1;
}
MsgArg Write(MsgArg p1, MsgArg p2) {
    return p1 + p2;
}
MsgArg ThrowsRuntime(MsgArg, MsgArg) {
    throw std::out_of_range("index 9 of 4");
}
MsgArg ThrowsOther(MsgArg, MsgArg) {
    // An int has no what() text, so the log can only say "unknown exception".
    throw 42;
}
MsgArg Version(MsgArg, MsgArg) {
    return 3;
}

// A row gives the number, the name used in the log, the function, the failure value and whether
// the message is answered in any state. ThrowsOther leaves out the failure value and so answers 0.
constexpr MessageHandler kHandlers[] = {
    {kInit, "Init", Init},
    {kExit, "Exit", Exit},
    {kWrite, "Write", Write, kWriteFailed},
    {kThrowsRuntime, "ThrowsRuntime", ThrowsRuntime, kWriteFailed},
    {kThrowsOther, "ThrowsOther", ThrowsOther},
    {kVersion, "Version", Version, -1, true},
};

// kInit is named separately because it must get through while the state function still says the
// module is down.
const MessageTable kTable{"TestModule", kHandlers, kInit, [] { return g_up; },
                          [](const char* line) { g_log.emplace_back(line); }};

TEST(MessageTable, AnswersByTheModulesStateAndTurnsFailuresIntoTheirValue) {
    g_up = false;
    g_log.clear();
    struct Case {
        const char* what;
        std::int32_t message;
        MsgArg expected;
    };
    const Case cases[] = {
        {"before INIT a handled message answers its failure value", kWrite, kWriteFailed},
        {"before INIT a message marked always is answered", kVersion, 3},
        {"an unknown number answers 0", 999, 0},
        {"INIT runs", kInit, 1},
        {"after INIT the handler answers", kWrite, 5},
        {"a handler throwing a standard exception answers its failure value", kThrowsRuntime,
         kWriteFailed},
        {"a handler throwing anything else answers its failure value", kThrowsOther, 0},
        {"EXIT runs", kExit, 1},
        {"after EXIT a handled message answers its failure value", kWrite, kWriteFailed},
        {"after EXIT INIT runs again", kInit, 1},
    };
    // The cases are one sequence, not independent rows: each runs in the state left by those
    // before it. Write adds its arguments, so 2 and 3 give 5 once Init has run.
    for (const Case& c : cases) EXPECT_EQ(kTable.Dispatch(c.message, 2, 3), c.expected) << c.what;

    // Only the two exceptions are logged. A message refused because of the state and an unknown
    // number leave no line.
    ASSERT_EQ(g_log.size(), 2u);
    EXPECT_EQ(g_log[0], "TestModule: message 103 (ThrowsRuntime) failed: index 9 of 4");
    EXPECT_EQ(g_log[1], "TestModule: message 104 (ThrowsOther) failed: unknown exception");
}

TEST(MessageTable, WithoutStateEveryMessageIsAnsweredAndFailuresGoToStandardError) {
    // Without a state function the handlers run whatever g_up holds, and without a log function
    // the failure line goes to standard error with a line end added.
    const MessageTable table{"Plain", kHandlers, kInit};
    EXPECT_EQ(table.Dispatch(kWrite, 4, 5), 9);
    testing::internal::CaptureStderr();
    EXPECT_EQ(table.Dispatch(kThrowsRuntime, 0, 0), kWriteFailed);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Plain: message 103 (ThrowsRuntime) failed: index 9 of 4\n");
    EXPECT_EQ(table.Find(kVersion)->name, std::string("Version"));
    EXPECT_EQ(table.Find(998), nullptr);
}

}  // namespace
