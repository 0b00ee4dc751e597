#pragma once
// The recorder's own small files (settings, lists, keys): read whole without
// ever blocking or following a link, and replaced so that a crash leaves
// either the old content or the new one, never a mixture. What is written is
// private to the user (files 0600, folders 0700) whatever the umask.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Settings and list files are far smaller; a file beyond this is refused
// unread.
constexpr std::size_t kMaxSettingsFileBytes = 16 * 1024 * 1024;

struct FileRead {
    enum class State { kRead, kMissing, kRefused };
    State state = State::kMissing;
    std::string bytes;   // the whole file when read
    std::string reason;  // why it was refused, e.g. "it is a symbolic link"

    bool Read() const { return state == State::kRead; }
    bool Refused() const { return state == State::kRefused; }
};

// Reads the whole file at path. Only a regular file that is not a symbolic
// link and holds at most maxBytes is read; anything else (a link, dangling or
// looping too, a folder, a FIFO, a device, a larger file, an error while
// reading) is refused at once with the reason, never waited for. Missing
// means nothing at all is at path.
FileRead ReadSmallFile(const std::filesystem::path& path,
                       std::size_t maxBytes = kMaxSettingsFileBytes);

// Writes bytes as the whole new content of path, with the given mode
// whatever the umask or the old file's mode. A link at path is replaced, not
// followed. With keepOldAsBad, whatever stood at path is first kept as
// "<path>.bad" (a second name for it, or a copy; an older ".bad" is
// replaced) while it stays at path, and only then is the new file renamed
// over it: at any moment path holds the old file or the new one, whole.
// False (and the file at path untouched) when any step fails.
bool ReplaceFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                           mode_t mode = 0600, bool keepOldAsBad = false);

// For tests: called by ReplaceFileAtomically right before the new file is
// renamed into place (after the old one is kept as ".bad"); false makes that
// step fail as an error of the file system would. Null: none.
void SetReplaceStepHookForTests(bool (*hook)());

// What the operator is told about a file refused at load: which file, why,
// that it is left as it stands, and what replaces it: the next change saved
// (keeping the old file as "<path>.bad"), or, for a file no change of the
// operator's rewrites, only putting it right or removing it.
std::string RefusedFileNotice(const std::filesystem::path& path, std::string_view reason,
                              bool replacedByNextSave = true);

// What the operator is told about a file read only in part at load (cut
// short, or counting more than it holds): which file, what is wrong with it
// and was left out (damage), that what stands whole is used, and that the
// file is kept as it is until the next change saved replaces it (keeping the
// old file as "<path>.bad").
std::string DamagedFileNotice(const std::filesystem::path& path, std::string_view damage);

// The path the old content of a refused file is kept under.
std::filesystem::path BadFilePath(const std::filesystem::path& path);

// Creates the folder (and missing parents) and makes the folder itself 0700
// when it is not. False when no folder is there afterwards.
bool EnsurePrivateFolder(const std::filesystem::path& folder);

}  // namespace platform
