#include <cstring>

#include "foundation/export.h"
#include "platform/paths.h"

// Copies the folder of this library, as it finds it itself, into buf.
MOVARA_EXPORT int PlatformProbe(char* buf, int size) {
    const std::string folder =
        platform::LibraryFolder(reinterpret_cast<const void*>(&PlatformProbe)).string();
    if (static_cast<int>(folder.size()) >= size) return -1;
    std::memcpy(buf, folder.c_str(), folder.size() + 1);
    return static_cast<int>(folder.size());
}
