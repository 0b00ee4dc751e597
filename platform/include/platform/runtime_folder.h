#pragma once
// The per-user folder for the recorder's run-time objects (lock and state
// files, sockets): "$XDG_RUNTIME_DIR/Movara", made with mode 0700. Only this
// user can create or open what lives in it.

#include <filesystem>

namespace platform {

// Empty when XDG_RUNTIME_DIR is unset, not absolute, or the folder cannot be
// made or is not a folder of this user with mode 0700.
std::filesystem::path UserRuntimeFolder();

}  // namespace platform
