#include "platform/paths.h"

#include <dlfcn.h>

#include <system_error>

namespace platform {

std::filesystem::path ExecutableFolder() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path();
}

std::filesystem::path LibraryFolder(const void* addressInLibrary) {
    Dl_info info{};
    if (dladdr(addressInLibrary, &info) == 0 || info.dli_fname == nullptr) return {};
    std::error_code ec;
    std::filesystem::path file = std::filesystem::canonical(info.dli_fname, ec);
    if (ec) {
        // dladdr names the main program by its argv[0]-like name; fall back to /proc.
        return ExecutableFolder();
    }
    return file.parent_path();
}

}  // namespace platform
