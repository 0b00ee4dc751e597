#pragma once
// A module's dispatcher: one flat table from message number to a named
// handler, and the rules every module shares.
//
//   - Until the module's INIT message has run (and again after EXIT), only
//     INIT is handled; every other known message answers its failure value.
//     A module that serves some messages before INIT marks them `always`.
//   - An unknown message number answers 0.
//   - A handler that throws answers its failure value; the exception is
//     written to the module's log (standard error unless the module names
//     another). No exception leaves the library.
//
// A module writes its table once:
//
//   constexpr MessageHandler kHandlers[] = {
//       {SV_MSG_INIT, "Init", Init},
//       {SV_MSG_WRITE_FRAME, "WriteFrame", WriteFrame, kWriteFailed},
//       ...
//   };
//   const MessageTable kTable{"SV_ChunkStore", kHandlers, SV_MSG_INIT, IsUp};
//   MsgArg Dispatch(int32_t m, MsgArg p1, MsgArg p2) { return kTable.Dispatch(m, p1, p2); }
#include <cstdint>
#include <span>

#include "foundation/boundary.h"
#include "foundation/msg_arg.h"

namespace foundation {

using MessageFn = MsgArg (*)(MsgArg p1, MsgArg p2);

struct MessageHandler {
    std::int32_t message;
    const char* name;  // the handler's name, for the log line of a failure
    MessageFn handler;
    MsgArg failure = 0;   // the answer when the handler throws or the module is down
    bool always = false;  // answered also before INIT and after EXIT
};

class MessageTable {
public:
    using LogFn = BoundaryLog;

    // `isUp` says whether INIT has run and EXIT has not; null means the
    // module is always up. `log` receives one line per failed handler.
    constexpr MessageTable(const char* module, std::span<const MessageHandler> handlers,
                           std::int32_t initMessage, bool (*isUp)() = nullptr, LogFn log = nullptr)
        : m_module(module),
          m_handlers(handlers),
          m_initMessage(initMessage),
          m_isUp(isUp),
          m_log(log) {}

    MsgArg Dispatch(std::int32_t message, MsgArg p1, MsgArg p2) const noexcept;

    // The row for a message, or null.
    const MessageHandler* Find(std::int32_t message) const noexcept;

private:
    const char* m_module;
    std::span<const MessageHandler> m_handlers;
    std::int32_t m_initMessage;
    bool (*m_isUp)();
    LogFn m_log;
};

}  // namespace foundation
