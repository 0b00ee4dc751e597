/*
 * Routes a numbered message to its handler row. An unknown message yields 0, and a module that is
 * not up yields the row's failure value; otherwise the handler runs through Guarded, which also
 * receives the names and log used to report failures.
 */
#include "foundation/message_table.h"

#include <cstdio>

#include "foundation/boundary.h"

namespace foundation {

void LogBoundaryFailure(const BoundaryCall& call, const char* what) noexcept {
    char line[512];
    // Text beyond 511 characters is cut off.
    std::snprintf(line, sizeof line, "%s: message %d (%s) failed: %s", call.boundary,
                  static_cast<int>(call.message), call.name != nullptr ? call.name : "?", what);
    if (call.log != nullptr) {
        try {
            call.log(line);
            return;
        } catch (...) {
            // The log failed too: standard error still takes the line.
        }
    }
    std::fprintf(stderr, "%s\n", line);
}

const MessageHandler* MessageTable::Find(std::int32_t message) const noexcept {
    for (const MessageHandler& row : m_handlers)
        if (row.message == message) return &row;
    return nullptr;
}

MsgArg MessageTable::Dispatch(std::int32_t message, MsgArg p1, MsgArg p2) const noexcept {
    const MessageHandler* row = Find(message);
    if (row == nullptr) return 0;
    const bool up = m_isUp == nullptr || m_isUp();
    // Before the module is up, only its init message and rows marked always get through.
    if (!up && !row->always && message != m_initMessage) return row->failure;
    return Guarded({m_module, message, row->name, m_log}, row->failure,
                   [&] { return row->handler(p1, p2); });
}

}  // namespace foundation
