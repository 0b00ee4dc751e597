// A stand-in "HubRelay.so" for the host's tests: it loads the real hub
// (renamed "HubRelayReal.so" beside it), passes everything through, and
// writes one line per message between host and hub to the file named by
// MOVARA_HOST_JOURNAL: "hub <message> ..." for the host's requests,
// "route <category> <message> <p1>" for its routes, "trace <text>" and
// "host <message> <p1>" for the hub's callbacks (spy_journal.h spells
// them). MOVARA_SPY_ANSWER ("<category> <message> <answer>") answers that one
// route itself, in place of a module that is not built yet.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/export.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "platform/dynlib.h"
#include "platform/paths.h"
#include "spy_journal.h"

MOVARA_EXPORT OutletRecord* MsgOutlet(OutletRecord* first, OutletCallbackRecord* second);

namespace {

OutletRecord g_realOutlet{};
OutletCallbackRecord g_realCallback{};
MsgFn g_hostCallback = nullptr;
std::unique_ptr<platform::DynamicLibrary> g_real;

void Journal(const std::string& line) {
    const char* path = std::getenv("MOVARA_HOST_JOURNAL");
    if (path == nullptr) return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string text = line + "\n";
    [[maybe_unused]] ssize_t written = write(fd, text.data(), text.size());
    close(fd);
}

bool SpyAnswer(const RouteRecord& route, MsgArg* answer) {
    const char* text = std::getenv("MOVARA_SPY_ANSWER");
    int category = 0, number = 0;
    long value = 0;
    if (text == nullptr || std::sscanf(text, "%d %d %ld", &category, &number, &value) != 3)
        return false;
    if (route.category != category || route.message != number) return false;
    *answer = value;
    return true;
}

MsgArg SpyDispatch(std::int32_t message, MsgArg p1, MsgArg p2) {
    if (message == HUB_MSG_ROUTE && p1 != 0) {
        const auto* route = reinterpret_cast<const RouteRecord*>(p1);
        Journal(spyjournal::RouteLine(route->category, route->message, route->p1));
        MsgArg answer = 0;
        if (SpyAnswer(*route, &answer)) return answer;
    } else if (message == HUB_MSG_INIT) {
        Journal(spyjournal::HubLine(HUB_MSG_INIT, p2));
    } else if (message == HUB_MSG_SET_RECORD_ICONS) {
        Journal(spyjournal::RecordMarksLine(p1, p2 != 0));
    } else {
        Journal(spyjournal::HubLine(message, p1));
    }
    return g_realOutlet.dispatcher != nullptr ? g_realOutlet.dispatcher(message, p1, p2) : 0;
}

MsgArg SpyCallback(std::int32_t message, MsgArg p1, MsgArg p2) {
    if (message == HUB_MSG_TRACE_TEXT && p1 != 0)
        Journal(spyjournal::TraceLine(reinterpret_cast<const char*>(p1)));
    else
        Journal(spyjournal::HostLine(message, p1));
    return g_hostCallback != nullptr ? g_hostCallback(message, p1, p2) : 0;
}

}  // namespace

MOVARA_EXPORT OutletRecord* MsgOutlet(OutletRecord* first, OutletCallbackRecord* second) {
    if (first == nullptr || second == nullptr) return first;
    const auto folder = platform::LibraryFolder(reinterpret_cast<const void*>(&MsgOutlet));
    g_real = platform::DynamicLibrary::Open(folder / "HubRelayReal.so");
    if (!g_real) return first;
    auto outlet = g_real->Function<MsgOutletFn>("MsgOutlet");
    if (outlet == nullptr) return first;
    g_hostCallback = second->callback;
    g_realCallback.callback = SpyCallback;
    outlet(&g_realOutlet, &g_realCallback);
    first->dispatcher = SpyDispatch;
    return first;
}
