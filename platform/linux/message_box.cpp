#include "platform/message_box.h"

#include <cstdio>
#include <string>

namespace platform {

void ShowMessageBox(std::string_view caption, std::string_view text) {
    std::string line(caption);
    line += ": ";
    // One line, whatever the text holds.
    for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace platform
