#pragma once
// The lines of the spy hub's journal (MOVARA_HOST_JOURNAL) and of its stand-in
// answer (MOVARA_SPY_ANSWER). The spy writes them with these and the tests
// spell what they expect with these, from the messages' names, so the two
// cannot drift apart.

#include <cstdint>
#include <string>

#include "foundation/msg_arg.h"
#include "hub/messages.h"

namespace spyjournal {

// A route the host sent through the hub: "route <category> <message> <p1>".
inline std::string RouteLine(std::int32_t category, std::int32_t message, MsgArg p1 = 0) {
    return "route " + std::to_string(category) + " " + std::to_string(message) + " " +
           std::to_string(p1);
}

// One of the host's requests to the hub: "hub <message> <argument>". The
// argument is p1, but p2 for HUB_MSG_INIT, whose p1 is a window.
inline std::string HubLine(std::int32_t message, MsgArg argument = 0) {
    return "hub " + std::to_string(message) + " " + std::to_string(argument);
}

// The host's request for the panes' recording marks, which carries its
// state in p2: "hub <HUB_MSG_SET_RECORD_ICONS> <channel> <on>".
inline std::string RecordMarksLine(MsgArg channel, bool on) {
    return HubLine(HUB_MSG_SET_RECORD_ICONS, channel) + (on ? " 1" : " 0");
}

// One of the hub's callbacks to the host: "host <message> <p1>".
inline std::string HostLine(std::int32_t message, MsgArg p1 = 0) {
    return "host " + std::to_string(message) + " " + std::to_string(p1);
}

// A trace text the hub handed the host (HUB_MSG_TRACE_TEXT).
inline std::string TraceLine(const std::string& text) {
    return "trace " + text;
}

// The host's entry in the daily event log, an event of this kind (EVT_...).
inline std::string EventLine(std::int32_t kind) {
    return RouteLine(OID_EVENTLOG_AGENT, OBJ_MSG_LOG_EVENT_RECORD, kind);
}

// MOVARA_SPY_ANSWER: the spy answers this route itself with `answer`.
inline std::string AnswerText(std::int32_t category, std::int32_t message, MsgArg answer) {
    return std::to_string(category) + " " + std::to_string(message) + " " + std::to_string(answer);
}

}  // namespace spyjournal
