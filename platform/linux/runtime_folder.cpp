/*
 * Picks the folder for the program's run-time files from environment values, creates it, and hands
 * it out only if it belongs to this user and nobody else has access. UserRuntimeFolder collects
 * the candidates, RuntimeFolderFor chooses one by order of preference, and MakePrivateFolder
 * creates and checks it. An empty path means no usable folder at each stage, and a chosen folder
 * that fails the check is not replaced by the next candidate.
 */
#include "platform/runtime_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace platform {
namespace {

bool Absolute(const char* path) {
    return path != nullptr && path[0] == '/';
}

// The user's home from the password database, for a shell without HOME.
std::string HomeOfUser() {
    // The strings of the entry live in this buffer, so pw_dir must be copied into the result
    // before it goes.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry gives a return of 0 with found left null, so both are tested.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || !Absolute(found->pw_dir))
        return {};
    return found->pw_dir;
}

}  // namespace

std::filesystem::path RuntimeFolderFor(const char* xdgRuntimeDir, const char* xdgCacheHome,
                                       const char* home) {
    if (Absolute(xdgRuntimeDir)) return std::filesystem::path(xdgRuntimeDir) / "Movara";
    if (Absolute(xdgCacheHome)) return std::filesystem::path(xdgCacheHome) / "Movara-run";
    if (Absolute(home)) return std::filesystem::path(home) / ".cache" / "Movara-run";
    return {};
}

bool MakePrivateFolder(const std::filesystem::path& folder) {
    if (folder.empty() || !folder.is_absolute()) return false;
    // Missing parents are made private too; existing ones are left alone.
    std::filesystem::path at;
    for (const auto& part : folder) {
        at /= part;
        // EEXIST also covers a file or link in the way; the lstat below sorts that out for the
        // last part.
        if (mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat info {};
    // lstat does not follow a link in the last place. Mode 0750 fails, since 0750 & 0077 is 0050.
    return lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid() &&
           (info.st_mode & 0077) == 0;
}

std::filesystem::path UserRuntimeFolder(FallbackNotice notice) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string home;
    // A relative HOME counts as unset. The password database is asked only when XDG_RUNTIME_DIR
    // cannot decide the folder.
    if (const char* variable = std::getenv("HOME"); Absolute(variable))
        home = variable;
    else if (!Absolute(runtime))
        home = HomeOfUser();
    const std::filesystem::path folder =
        RuntimeFolderFor(runtime, std::getenv("XDG_CACHE_HOME"), home.c_str());
    const bool usable = MakePrivateFolder(folder);
    if (!Absolute(runtime) && notice == FallbackNotice::Say) {
        // Said once per program, so that whoever reads its output knows
        // where the watchdog's and the trace viewer's files are.
        static std::once_flag said;
        std::call_once(said, [&] {
            if (usable)
                std::fprintf(stderr, "Movara: XDG_RUNTIME_DIR is not set; run-time folder %s\n",
                             folder.c_str());
            else
                std::fprintf(stderr,
                             "Movara: XDG_RUNTIME_DIR is not set and %s is not a private "
                             "folder of this user (mode 0700); no run-time folder\n",
                             folder.empty() ? "(no home folder)" : folder.c_str());
        });
    }
    return usable ? folder : std::filesystem::path();
}

}  // namespace platform
