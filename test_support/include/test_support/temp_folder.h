#pragma once
// A fresh private folder below the system's temporary folder for one test,
// removed with everything in it when the test ends. Tests run in parallel,
// so each one works only inside its own folder.
#include <filesystem>
#include <string>

namespace testsupport {

class TempFolder {
public:
    // `prefix` names the folder in listings ("store-" gives /tmp/store-XXXXXX);
    // `parent`, when given, is where it is made instead (a benchmark's disk).
    explicit TempFolder(const std::string& prefix = "movara-test-",
                        const std::filesystem::path& parent = {});
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

}  // namespace testsupport
