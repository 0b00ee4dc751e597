#include "foundation/message_table.h"

#include <cstdio>
#include <exception>
#include <new>

namespace foundation {

const MessageHandler* MessageTable::Find(std::int32_t message) const noexcept {
    for (const MessageHandler& row : m_handlers)
        if (row.message == message) return &row;
    return nullptr;
}

MsgArg MessageTable::Dispatch(std::int32_t message, MsgArg p1, MsgArg p2) const noexcept {
    const MessageHandler* row = Find(message);
    if (row == nullptr) return 0;
    const bool up = m_isUp == nullptr || m_isUp();
    if (!up && !row->always && message != m_initMessage) return row->failure;
    try {
        return row->handler(p1, p2);
    } catch (const std::exception& error) {
        LogFailure(*row, error.what());
    } catch (...) {
        LogFailure(*row, "unknown exception");
    }
    return row->failure;
}

void MessageTable::LogFailure(const MessageHandler& row, const char* what) const noexcept {
    char line[512];
    std::snprintf(line, sizeof line, "%s: message %d (%s) failed: %s", m_module,
                  static_cast<int>(row.message), row.name != nullptr ? row.name : "?", what);
    if (m_log != nullptr) {
        try {
            m_log(line);
            return;
        } catch (...) {
            // The module's log failed too: standard error still takes the line.
        }
    }
    std::fprintf(stderr, "%s\n", line);
}

}  // namespace foundation
