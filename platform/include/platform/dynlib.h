#pragma once
// Run-time loading of shared libraries by absolute path.

#include <filesystem>
#include <memory>
#include <string>

namespace platform {

class DynamicLibrary {
public:
    // Loads the library at an absolute path with immediate binding and local
    // symbols, so that each library keeps its own globals. A relative path is
    // refused. On failure returns null and, when error is given, the reason.
    // A loaded library stays mapped until the process ends.
    static std::unique_ptr<DynamicLibrary> Open(const std::filesystem::path& absolutePath,
                                                std::string* error = nullptr);

    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Address of an exported symbol, or null.
    void* Symbol(const char* name) const;

    template <typename Fn>
    Fn Function(const char* name) const {
        return reinterpret_cast<Fn>(Symbol(name));
    }

    const std::filesystem::path& Path() const { return m_path; }

private:
    DynamicLibrary(void* handle, std::filesystem::path path);
    void* m_handle;
    std::filesystem::path m_path;
};

}  // namespace platform
