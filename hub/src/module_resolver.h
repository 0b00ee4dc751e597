#pragma once
// Finds module libraries in the hub's own folder by their two-letter prefix.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// True when nobody but its owner (the user running the recorder, or root)
// could have changed the library: a file anyone may write is never run.
bool TrustedFile(const std::filesystem::path& path);

class ModuleResolver {
public:
    // Lists the folder once; names are kept sorted so that the choice between
    // several candidates never depends on the order of the directory listing.
    explicit ModuleResolver(std::filesystem::path folder);

    // Any library, whatever kind it reports.
    static constexpr int kAnyKind = 0;

    // The first library whose name begins with the prefix (letter case aside)
    // and ends in ".so"; with a host mode (`HostMode`) instead of kAnyKind,
    // only one whose reported kind equals the mode. A library that anyone may write, or that
    // belongs to another user, is never taken. The result is the absolute path, or nothing.
    std::optional<std::filesystem::path> ResolveModule(const std::string& prefix, int mode) const;

    const std::filesystem::path& Folder() const { return m_folder; }

private:
    std::filesystem::path m_folder;
    std::vector<std::string> m_files;
};
