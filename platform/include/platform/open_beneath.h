#pragma once
// Opening a file named by someone else (a browser's request, a downloaded
// manifest) strictly below a folder. The kernel resolves the path within
// the folder: an absolute path, ".." that climbs out, any symbolic link
// (even one that stays inside) and the /proc magic links are refused, so no
// check of the text can be raced or fooled.

#include <filesystem>
#include <string>

namespace platform {

// Opens relativePath below the folder open at folderFd, read-only, without
// blocking on a FIFO or a device and without taking a controlling
// terminal. The caller checks what kind of file it got. The descriptor, or
// -1 with errno (EXDEV for a path that leaves the folder, ELOOP for a link).
int OpenBeneath(int folderFd, const std::string& relativePath);

// The same below the folder at folder (itself reached as the path says).
int OpenBeneath(const std::filesystem::path& folder, const std::string& relativePath);

}  // namespace platform
