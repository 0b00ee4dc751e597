#pragma once
// A message box from a library that has no window of its own: the user must
// see it, and start-up goes on after it is closed. Without a user interface on
// a screen (no application, Qt's offscreen or minimal platform, or another
// thread) the text is one line on standard error, "caption: text".

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// The icon of a message box: what the user is told, a doubt, a failure.
enum class BoxIcon { Information, Warning, Critical };

// A failure box (the critical icon).
void ShowMessageBox(std::string_view caption, std::string_view text);
void ShowMessageBox(BoxIcon icon, std::string_view caption, std::string_view text);

// A notice that waits for nobody: on a screen, a box that does not block its
// caller and closes itself when dismissed; elsewhere nothing (the caller has
// said it on standard error already).
void ShowNotice(std::string_view caption, std::string_view text);

// A settings or list file refused at load (see ReadSmallFile): the line that
// says which and why goes to standard error, to tellHub (for the trace and
// the event log) and, on a screen, into a notice. Nothing when reason is empty.
// partlyRead: the file was read but damaged, and reason says what was left
// out (see DamagedFileNotice).
void ReportRefusedFile(const std::filesystem::path& path, const std::string& reason,
                       const std::function<void(const std::string& line)>& tellHub,
                       bool partlyRead = false);

}  // namespace platform
