// A host that starts the hub and then ends without telling it: it binds
// HubRelay.so from the folder it is given, runs both initialisations and
// then returns from main or calls exit(), as a program does when its
// display goes away under it. Exit status 0 unless the binding failed.
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "hub/messages.h"
#include "hub/outlet.h"
#include "platform/dynlib.h"

namespace {

MsgArg HostCallback(std::int32_t message, MsgArg, MsgArg) {
    return message == HUB_MSG_GET_HOST_MODE ? 2 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <hub folder> return|exit\n", argv[0]);
        return 2;
    }
    QCoreApplication application(argc, argv);
    std::string error;
    // Kept loaded to the end, as a host keeps its hub.
    static std::unique_ptr<platform::DynamicLibrary> hub =
        platform::DynamicLibrary::Open(std::filesystem::path(argv[1]) / "HubRelay.so", &error);
    if (!hub) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 3;
    }
    auto outlet = hub->Function<MsgOutletFn>("MsgOutlet");
    static OutletRecord first{};
    static OutletCallbackRecord second{};
    second.callback = HostCallback;
    if (outlet == nullptr || outlet(&first, &second) != &first || first.dispatcher == nullptr)
        return 4;
    first.dispatcher(HUB_MSG_INIT, 0, 2);
    first.dispatcher(HUB_MSG_INIT_REST, 0, 0);
    if (std::strcmp(argv[2], "exit") == 0) std::exit(0);
    return 0;
}
