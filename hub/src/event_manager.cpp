/*
 * Passes the hub's three log messages on to the event log writer, and gives that writer callbacks
 * that fetch the time from the clock and the texts and user name by routed messages to other
 * agents.
 */
#include "event_manager.h"

#include "hub/messages.h"
#include "routing.h"

namespace {

EventLogSources RoutedSources(const platform::Clock& clock) {
    EventLogSources sources;
    sources.localTime = [c = &clock] { return EventLogTimeAt(c->Now()); };
    // Event texts in the current language, from the string tables.
    sources.text = [](std::int32_t textId) -> std::string {
        // The reply is an address carried as an integer; zero yields an empty text, anything else
        // is copied into the returned string.
        const MsgArg text = Route(OID_STRINGTABLE_AGENT, OBJ_MSG_GET_TEXT, 0, textId);
        return text != 0 ? reinterpret_cast<const char*>(text) : "";
    };
    sources.currentUser = []() -> std::optional<std::string> {
        const MsgArg name = Route(OID_ACCOUNT_AGENT, OBJ_MSG_GET_CURRENT_USER);
        // No value keeps a missing user distinct from an empty name.
        if (name == 0) return std::nullopt;
        return std::string(reinterpret_cast<const char*>(name));
    };
    return sources;
}

}  // namespace

EventManager::EventManager(const std::filesystem::path& installationFolder,
                           const platform::Clock& clock)
    : m_writer(installationFolder, RoutedSources(clock)) {
    RegisterAs(OID_EVENTLOG_AGENT);
}

EventManager::~EventManager() {
    // Done in the destructor body, while m_writer still exists, since members are destroyed only
    // afterwards.
    Unregister();
}

MsgArg EventManager::OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) {
    // p1 is the kind in all three messages; p2 is a number, a text address or a record address,
    // depending on the code.
    const auto kind = static_cast<std::int32_t>(p1);
    switch (code) {
        case OBJ_MSG_LOG_EVENT:
            m_writer.LogEvent(kind, static_cast<std::int32_t>(p2));
            break;
        case OBJ_MSG_LOG_EVENT_TEXT:
            m_writer.LogEventText(kind, reinterpret_cast<const char*>(p2));
            break;
        case OBJ_MSG_LOG_EVENT_RECORD:
            m_writer.LogEventRecord(kind, reinterpret_cast<const EventLogRecord*>(p2));
            break;
    }
    return 0;
}
