#pragma once
// The event log agent: writes the daily event log for the log messages of
// the hub vocabulary (recorder mode only; no module library).

#include <filesystem>

#include "event_log/event_log_writer.h"
#include "foundation/registry.h"
#include "platform/clock.h"

class EventManager : public RegisteredObject {
public:
    // Creates the log folder below the installation folder.
    // clock: the times of the event lines (it outlives the manager).
    explicit EventManager(const std::filesystem::path& installationFolder,
                          const platform::Clock& clock = platform::SystemClock());
    ~EventManager() override;

    // The second initialisation's step: old day files go.
    void LogRetention() { m_writer.LogRetention(); }

    MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) override;

private:
    EventLogWriter m_writer;
};
