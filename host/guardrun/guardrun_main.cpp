// Guardrun, the recorder's watchdog: one per user. It watches the host's
// state file once a second and starts the host again, with its last network
// and recording flags, when the host has died. It ends when the host asks
// ("quit" on its socket) or on SIGTERM/SIGINT. Whatever it creates is
// private to its user, whatever umask it was started with.
//
// Started by the host, it waits for that host. Started with "--start-host"
// (the user's service manager at log-in or boot), it first starts the host
// itself, an ordinary start, unless one already runs; it is then the
// service's main process, so that a host it restarts stays in the service
// and only one of the two restarts the host.

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "host/watchdog_record.h"
#include "platform/clock.h"
#include "platform/liveness_lock.h"
#include "platform/local_socket.h"
#include "platform/paths.h"
#include "platform/process_spawn.h"
#include "platform/runtime_folder.h"
#include "watchdog_monitor.h"

namespace {

// The host is started with its stop signals blocked until its handlers are
// in place: a stop in the first moments of a start ends it in order.
platform::SpawnOptions HostSpawn() {
    platform::SpawnOptions options;
    options.blockStopSignals = true;
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    umask(077);
    const bool startHost = argc > 1 && std::strcmp(argv[1], "--start-host") == 0;
    // The host that starts the watchdog has named a fallback folder already.
    const auto runtimeFolder = platform::UserRuntimeFolder(platform::FallbackNotice::Quiet);
    if (runtimeFolder.empty()) {
        std::fprintf(stderr, "Guardrun: no private run-time folder\n");
        return 1;
    }
    platform::LocalListener listener;
    if (!listener.Listen(runtimeFolder / kWatchdogSocket)) {
        std::fprintf(stderr, "Guardrun: a watchdog already runs for this user\n");
        return 1;
    }
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signals = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);

    const auto host = platform::ExecutableFolder() / kHostProgram;
    WatchdogMonitor monitor(runtimeFolder / kWatchdogStateFile,
                            [&host](const std::vector<std::string>& arguments) {
                                return platform::SpawnProgram(host, arguments, HostSpawn()) > 0;
                            });

    WatchdogRecord record{};
    if (startHost &&
        platform::ProbeLiveness(runtimeFolder / kWatchdogStateFile, &record, sizeof record) !=
            platform::LivenessState::Held &&
        platform::SpawnProgram(host, {}, HostSpawn()) < 0)
        std::fprintf(stderr, "Guardrun: the recorder could not be started\n");
    // The host that starts the watchdog already holds its state file: the
    // first check runs at once, so a host that dies within the first second
    // is still seen.
    monitor.Tick();
    const platform::Clock& clock = platform::SystemClock();  // ticks are waits: the real clock
    auto nextTick = clock.Steady() + std::chrono::seconds(1);
    for (;;) {
        pollfd watched[2] = {{listener.Descriptor(), POLLIN, 0}, {signals, POLLIN, 0}};
        const auto waitMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - clock.Steady())
                .count();
        const int ready =
            poll(watched, signals >= 0 ? 2 : 1, waitMs > 0 ? static_cast<int>(waitMs) : 0);
        if (ready > 0 && (watched[1].revents & POLLIN) != 0) break;
        if (ready > 0 && (watched[0].revents & POLLIN) != 0) {
            if (listener.TakeCommand() == "quit") break;
        }
        if (clock.Steady() >= nextTick) {
            nextTick += std::chrono::seconds(1);
            if (nextTick < clock.Steady()) nextTick = clock.Steady() + std::chrono::seconds(1);
            platform::ReapEndedChildren();
            monitor.Tick();
        }
    }
    listener.Close();
    if (signals >= 0) close(signals);
    return 0;
}
