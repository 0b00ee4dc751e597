// A minimal host for the string-table tests: binds HubRelay.so from its own
// folder (so the hub loads the "Language" folder beside this program), starts
// the hub in viewer mode and carries out its arguments in order:
//   set:<language id>           route OBJ_MSG_SET_LANGUAGE to the string tables
//   get:<language id>:<text id> route OBJ_MSG_GET_TEXT; prints the text or "(null)"
// Results go to standard output, one line each.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "hub/messages.h"
#include "hub/outlet.h"
#include "platform/dynlib.h"
#include "platform/paths.h"

namespace {

MsgArg HostCallback(std::int32_t, MsgArg, MsgArg) {
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    auto hub = platform::DynamicLibrary::Open(platform::ExecutableFolder() / "HubRelay.so");
    if (!hub) return 2;
    auto outlet = hub->Function<MsgOutletFn>("MsgOutlet");
    OutletRecord first{};
    OutletCallbackRecord second{};
    second.callback = HostCallback;
    if (outlet == nullptr || outlet(&first, &second) != &first || first.dispatcher == nullptr)
        return 3;
    const MsgFn hubDispatch = first.dispatcher;
    hubDispatch(HUB_MSG_INIT, 0, 1);

    const auto route = [&](std::int32_t message, MsgArg p1, MsgArg p2) {
        RouteRecord record{OID_STRINGTABLE_AGENT, message, p1, p2};
        return hubDispatch(HUB_MSG_ROUTE, reinterpret_cast<MsgArg>(&record), 0);
    };
    for (int i = 1; i < argc; ++i) {
        const std::string command = argv[i];
        if (command.rfind("set:", 0) == 0) {
            route(OBJ_MSG_SET_LANGUAGE, std::strtol(command.c_str() + 4, nullptr, 10), 0);
        } else if (command.rfind("get:", 0) == 0) {
            char* rest = nullptr;
            const long lid = std::strtol(command.c_str() + 4, &rest, 10);
            const long id = std::strtol(rest + 1, nullptr, 0);
            const MsgArg text = route(OBJ_MSG_GET_TEXT, lid, id);
            std::printf("%s\n", text ? reinterpret_cast<const char*>(text) : "(null)");
        }
    }
    hubDispatch(HUB_MSG_EXIT, 0, 0);
    return 0;
}
