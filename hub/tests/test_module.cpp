// A module library for the hub's tests. Built several times under different
// names and settings: it writes one line per message it receives to the
// journal file named by MOVARA_TEST_JOURNAL, reports TEST_KIND at binding,
// refuses to bind with TEST_REFUSE, and lets the test trigger its route-back.
#include <cstdio>
#include <stdexcept>
#include <string>

#include "foundation/export.h"
#include "hub/outlet.h"
#include "test_journal.h"

namespace {

OutletCallbackRecord* g_host = nullptr;

MsgArg Dispatch(std::int32_t message, MsgArg p1, MsgArg p2) {
    Journal(std::string(TEST_NAME) + " " + std::to_string(message) + " " + std::to_string(p1) +
            " " + std::to_string(p2));
    if (p1 == kTestModuleThrows) throw std::runtime_error(TEST_NAME " failed on purpose");
    return TEST_ANSWER;
}

}  // namespace

MOVARA_EXPORT OutletRecord* MsgOutlet(OutletRecord* first, OutletCallbackRecord* second) {
    Journal(std::string(TEST_NAME) +
            " bind marker=" + std::to_string(first->marker == kBindingMarker) +
            " callback=" + std::to_string(second->callback != nullptr));
    if (TEST_REFUSE) return first;
    first->dispatcher = Dispatch;
    first->kind = TEST_KIND;
    g_host = second;
    return first;
}

// Calls the module's route-back number with a request record, as a module
// does to reach another part of the system.
MOVARA_EXPORT MsgArg TestRouteBack(std::int32_t number, std::int32_t category, std::int32_t message,
                                   MsgArg p1, MsgArg p2) {
    if (g_host == nullptr || g_host->callback == nullptr) return -100;
    RouteRecord record{category, message, p1, p2};
    return g_host->callback(number, reinterpret_cast<MsgArg>(&record), 0);
}
