/*
 * Lists a folder's file names once, then picks a library by prefix and, on request, by the kind it
 * reports. The cheap name tests come first and the file check next, because probing the kind loads
 * the library and runs its MsgOutlet.
 */
#include "module_resolver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <system_error>

#include "module_binding.h"

namespace {

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

bool TrustedFile(const std::filesystem::path& path) {
    // stat follows symbolic links, so mode and owner are those of the target.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (info.st_mode & S_IWOTH) return false;
    return info.st_uid == 0 || info.st_uid == geteuid();
}

ModuleResolver::ModuleResolver(std::filesystem::path folder) : m_folder(std::move(folder)) {
    std::error_code ec;
    // With ec, a folder that cannot be opened gives an empty list instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(m_folder, ec)) {
        if (entry.is_regular_file(ec)) m_files.push_back(entry.path().filename().string());
    }
    std::sort(m_files.begin(), m_files.end());
}

std::optional<std::filesystem::path> ModuleResolver::ResolveModule(const std::string& prefix,
                                                                   int mode) const {
    const std::string wanted = Upper(prefix);
    for (const std::string& name : m_files) {
        const std::string upper = Upper(name);
        if (upper.rfind(wanted, 0) != 0) continue;  // the prefix begins the name
        // Unlike the prefix, the ending is case-sensitive: "sv" finds "SV_ChunkStore.so" but not
        // "SV_ChunkStore.SO".
        if (!EndsWith(name, ".so")) continue;
        const std::filesystem::path path = m_folder / name;
        if (!TrustedFile(path)) continue;
        if (mode == kAnyKind || ModuleBinding::ProbeKind(path) == mode) return path;
    }
    return std::nullopt;
}
