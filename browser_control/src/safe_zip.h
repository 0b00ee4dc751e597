#pragma once
// Reading the viewer's module archive without trusting it: every entry is
// checked before anything is written, and files are created only below one
// folder descriptor, never through a link and never over an existing file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace browser {

struct ZipLimits {
    std::size_t maxEntries = 4096;
    std::uint64_t maxEntryBytes = 256ull << 20;
    std::uint64_t maxTotalBytes = 1ull << 30;
};

// A relative path made only of plain names: no leading "/", no empty, "."
// or ".." part, no backslash, no drive prefix or other ":", no control
// character. Directory entries end in one "/".
bool IsPlainRelativePath(std::string_view path, bool directory = false);

class SafeZip {
public:
    struct Entry {
        std::string name;
        std::uint64_t sizeBytes = 0;
        bool directory = false;
    };

    // Opens the archive and checks every entry's header: names, kinds
    // (regular files and folders only), the caps, no encryption. Null with
    // the reason when the archive is refused as a whole.
    static std::unique_ptr<SafeZip> Open(const std::filesystem::path& archive,
                                         const ZipLimits& limits, std::string* error);
    ~SafeZip();
    SafeZip(const SafeZip&) = delete;
    SafeZip& operator=(const SafeZip&) = delete;

    const std::vector<Entry>& Entries() const { return m_entries; }

    // One file entry whole, when it exists and holds at most maxBytes and
    // its checksum is right.
    std::optional<std::string> Read(const std::string& name, std::size_t maxBytes,
                                    std::string* error);

    // Writes the entries that `wanted` accepts (all when it is empty) below
    // the folder open as folderFd: files 0600, folders 0700. Stops at the
    // first entry that fails (its checksum, its declared size, a name that
    // already exists); what was written by then stays for the caller to
    // remove.
    bool ExtractTo(int folderFd, const std::function<bool(const std::string&)>& wanted,
                   std::string* error);

private:
    SafeZip(void* handle, ZipLimits limits) : m_handle(handle), m_limits(limits) {}
    bool Scan(std::string* error);
    bool Locate(const std::string& name);
    // Streams the current entry to `sink`; checks its size and checksum.
    bool Stream(const Entry& entry, const std::function<bool(const char*, std::size_t)>& sink,
                std::string* error);

    void* m_handle;
    ZipLimits m_limits;
    std::vector<Entry> m_entries;
};

}  // namespace browser
