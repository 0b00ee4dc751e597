#pragma once
// How the alarm dialogs reach the rest of the recorder: the texts of the
// current language and the host's window requests.

#include <QString>
#include <cstdint>
#include <functional>

#include "foundation/msg_arg.h"

namespace alarms {

// The text of a text id in the current language; null or empty when the
// string tables give none.
using TextFn = std::function<const char*(std::int32_t textId)>;

// A request to the host (HUB_MSG_*), p1 as the message defines it.
using HostFn = std::function<void(std::int32_t message, MsgArg p1)>;

// The text of `textId`, or `english` where the string tables give none.
inline QString TextOr(const TextFn& texts, std::int32_t textId, const char* english) {
    const char* text = texts ? texts(textId) : nullptr;
    return QString::fromUtf8(text != nullptr && text[0] != '\0' ? text : english);
}

}  // namespace alarms
