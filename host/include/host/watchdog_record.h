#pragma once
// What the host and its watchdog share: the record the host keeps in its
// state file while it lives, and the names of the state file and of the
// watchdog's socket in the user's run-time folder.

#include <cstddef>
#include <cstdint>

struct WatchdogRecord {
    std::uint8_t networkOn;    // 1 while the host's network server is on
    std::uint8_t recordingOn;  // 1 while recording is on
    std::uint8_t zero[254];
};

static_assert(sizeof(WatchdogRecord) == 256);
static_assert(offsetof(WatchdogRecord, networkOn) == 0 &&
              offsetof(WatchdogRecord, recordingOn) == 1);

// Below platform::UserRuntimeFolder().
constexpr const char* kWatchdogStateFile = "sw_guardrun";
constexpr const char* kWatchdogSocket = "swGuardrun";
// Beside each other in the installation folder.
constexpr const char* kWatchdogProgram = "Guardrun";
constexpr const char* kHostProgram = "ZAVO";
