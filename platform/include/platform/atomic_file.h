#pragma once
// Replacing a small file so that a crash leaves either the old content or the
// new one, never a mixture: the bytes go to a temporary file beside the
// target, which is synced, renamed over the target, and the folder synced.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace platform {

// Writes bytes as the whole new content of path. An existing file keeps its
// permissions; a new one gets newFileMode. False (and the old file untouched)
// when any step fails.
bool ReplaceFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                           mode_t newFileMode);

}  // namespace platform
