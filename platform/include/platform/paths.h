#pragma once
// Where the installation lives. Files beside the executable ("Config.txt",
// "Language", the skin folders, ...) are always found from these folders,
// never from the working directory, PATH or LD_LIBRARY_PATH.

#include <filesystem>

namespace platform {

// Folder of the running program (resolved from /proc/self/exe).
std::filesystem::path ExecutableFolder();

// Folder of the shared library (or program) that contains the given address,
// resolved to an absolute path. Pass the address of any function of the
// library. Empty when the address belongs to no loaded object.
std::filesystem::path LibraryFolder(const void* addressInLibrary);

}  // namespace platform
