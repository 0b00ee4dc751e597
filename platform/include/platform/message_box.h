#pragma once
// A message box from a library that has no window of its own: the user must
// see it, and start-up goes on after it is closed. Without a user interface on
// a screen (no application, Qt's offscreen or minimal platform, or another
// thread) the text is one line on standard error, "caption: text".

#include <string_view>

namespace platform {

void ShowMessageBox(std::string_view caption, std::string_view text);

}  // namespace platform
