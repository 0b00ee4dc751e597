#pragma once
// The per-user folder for the recorder's run-time objects (lock and state
// files, sockets, the names of shared memories): "$XDG_RUNTIME_DIR/Movara".
// Without XDG_RUNTIME_DIR (a root shell, ssh, a service) it is a private
// folder of the user: "$XDG_CACHE_HOME/Movara-run", by default
// "~/.cache/Movara-run"; one line on standard error names it. Either folder
// is made with mode 0700 and used only while it is a folder (not a link) of
// this user that no other user may enter, so only this user can create or
// open what lives in it.

#include <filesystem>

namespace platform {

// Whether this call may write the line that names a fallback folder (once
// per program): the host does; the programs and libraries it starts, which
// use the same folder, keep quiet.
enum class FallbackNotice { Say, Quiet };

// Empty when the folder cannot be made or fails the owner and mode check.
std::filesystem::path UserRuntimeFolder(FallbackNotice notice = FallbackNotice::Say);

// The folder UserRuntimeFolder uses for the given environment values (any of
// them may be null), before it is made or checked; empty when there is no
// absolute base.
std::filesystem::path RuntimeFolderFor(const char* xdgRuntimeDir, const char* xdgCacheHome,
                                       const char* home);

// Makes the folder (and missing parents, mode 0700) and checks it: a folder,
// not a link, owned by this user, no access for group or others.
bool MakePrivateFolder(const std::filesystem::path& folder);

}  // namespace platform
