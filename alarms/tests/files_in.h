#pragma once
#include <filesystem>
#include <system_error>
#include <vector>

namespace alarms {

// The plain files of a folder; none when it is missing.
inline std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.is_regular_file()) files.push_back(entry.path());
    return files;
}

}  // namespace alarms
