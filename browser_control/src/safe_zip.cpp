/*
 * Reads a ZIP archive through minizip in two stages. Open has Scan walk the whole central
 * directory and refuse the archive at the first header that breaks a rule, so a returned object
 * holds a complete list of checked entries. Read and ExtractTo work from that list and pull
 * content through Stream, which holds an entry to its declared size and checksum. They share one
 * handle with a single current entry, so a sink must not start another read on the same object.
 */
#include "safe_zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "scoped_fd.h"

namespace browser {
namespace {

constexpr std::size_t kMaxNameBytes = 1024;
constexpr unsigned kUnixHost = 3;
constexpr unsigned long kDosDirectory = 0x10;

unzFile Handle(void* handle) {
    return static_cast<unzFile>(handle);
}

// A write may take only part of the data, so the loop moves on by what was taken. A result of 0
// counts as failure, since the loop could otherwise spin without progress.
bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// Splits the name at each slash and refuses it at the first bad part: "a/../b" fails at "..", "/a"
// and "a//b" at an empty part. With `directory` the closing slash is dropped first, so "a/" is
// judged as "a", and "/" alone is too short.
bool IsPlainRelativePath(std::string_view path, bool directory) {
    if (directory) {
        if (path.size() < 2 || path.back() != '/') return false;
        path.remove_suffix(1);
    }
    if (path.empty() || path.size() > kMaxNameBytes) return false;
    for (const char c : path) {
        // Where char is signed, bytes from 0x80 up would be negative and count as control
        // characters; the cast keeps UTF-8 names usable.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '\\' || c == ':') return false;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::string_view part = path.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

std::unique_ptr<SafeZip> SafeZip::Open(const std::filesystem::path& archive,
                                       const ZipLimits& limits, std::string* error) {
    unzFile handle = unzOpen64(archive.c_str());
    if (handle == nullptr) {
        Fail(error, "not a readable ZIP archive");
        return nullptr;
    }
    // From here the object owns the handle, so a failed Scan closes it through the destructor.
    std::unique_ptr<SafeZip> zip(new SafeZip(handle, limits));
    if (!zip->Scan(error)) return nullptr;
    return zip;
}

SafeZip::~SafeZip() {
    unzClose(Handle(m_handle));
}

bool SafeZip::Scan(std::string* error) {
    unzFile zip = Handle(m_handle);
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) return Fail(error, "no central directory");
    if (global.number_entry > m_limits.maxEntries) return Fail(error, "too many entries");
    std::set<std::string> seen;
    std::uint64_t total = 0;
    int rc = unzGoToFirstFile(zip);
    while (rc == UNZ_OK) {
        unz_file_info64 info{};
        char name[kMaxNameBytes + 2] = {};
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) !=
            UNZ_OK)
            return Fail(error, "unreadable entry header");
        // Has to come before strlen, because a name that fills the whole buffer is not terminated.
        if (info.size_filename > kMaxNameBytes) return Fail(error, "entry name too long");
        // A name that stops at a NUL before its stated length hides its end.
        if (std::strlen(name) != info.size_filename) return Fail(error, "entry name holds a NUL");
        Entry entry;
        entry.name.assign(name, info.size_filename);
        entry.sizeBytes = info.uncompressed_size;
        entry.directory = !entry.name.empty() && entry.name.back() == '/';
        if (!IsPlainRelativePath(entry.name, entry.directory))
            return Fail(error, "entry name leaves the folder or is not plain: " + entry.name);
        // For entries made on Unix the upper 16 bits hold the file mode. A symbolic link, mode
        // 0120777, has type S_IFLNK and fits neither kind; type 0 means that no type was recorded
        // and passes.
        if ((info.version >> 8) == kUnixHost) {
            const unsigned long type = (info.external_fa >> 16) & S_IFMT;
            const bool fits = type == 0 || (entry.directory ? type == S_IFDIR : type == S_IFREG);
            if (!fits)
                return Fail(error, "entry is a link, a device or a mismatched kind: " + entry.name);
        }
        if ((info.external_fa & kDosDirectory) != 0 && !entry.directory)
            return Fail(error, "folder entry without a folder name: " + entry.name);
        if ((info.flag & 1) != 0) return Fail(error, "encrypted entry: " + entry.name);
        if (info.compression_method != 0 && info.compression_method != Z_DEFLATED)
            return Fail(error, "unknown compression: " + entry.name);
        if (entry.directory && entry.sizeBytes != 0)
            return Fail(error, "folder entry with content: " + entry.name);
        if (entry.sizeBytes > m_limits.maxEntryBytes)
            return Fail(error, "entry larger than allowed: " + entry.name);
        // The entry cap was applied just above, so the sum can pass maxTotalBytes by one entry at
        // most before it is refused: 1.25 GiB with the default limits, far from overflow.
        total += entry.sizeBytes;
        if (total > m_limits.maxTotalBytes) return Fail(error, "archive larger than allowed");
        // Stream finds content by name, so with a repeated name the entry listed here and the one
        // read could differ.
        if (!seen.insert(entry.name).second) return Fail(error, "entry named twice: " + entry.name);
        m_entries.push_back(std::move(entry));
        if (m_entries.size() > m_limits.maxEntries) return Fail(error, "too many entries");
        rc = unzGoToNextFile(zip);
    }
    // The loop also ends on an error; only the end-of-list code shows that the walk was complete.
    if (rc != UNZ_END_OF_LIST_OF_FILE) return Fail(error, "broken central directory");
    return true;
}

bool SafeZip::Locate(const std::string& name) {
    return unzLocateFile(Handle(m_handle), name.c_str(), 1) == UNZ_OK;
}

// The checksum is known only when all content has been read and the entry is closed, and by then
// the sink has received the bytes. A caller must not use what the sink collected unless this
// returns true.
bool SafeZip::Stream(const Entry& entry, const std::function<bool(const char*, std::size_t)>& sink,
                     std::string* error) {
    unzFile zip = Handle(m_handle);
    if (!Locate(entry.name) || unzOpenCurrentFile(zip) != UNZ_OK)
        return Fail(error, "cannot open entry: " + entry.name);
    std::uint64_t total = 0;
    char buffer[64 * 1024];
    bool ok = true;
    std::string why;
    for (;;) {
        const int n = unzReadCurrentFile(zip, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            ok = false;
            why = "entry cannot be read: ";
            break;
        }
        total += static_cast<std::uint64_t>(n);
        // Tested before the sink is called, so the sink never gets more than the declared size,
        // whatever the data unpacks to.
        if (total > entry.sizeBytes) {
            ok = false;
            why = "entry larger than it declares: ";
            break;
        }
        if (!sink(buffer, static_cast<std::size_t>(n))) {
            ok = false;
            why = "entry cannot be written: ";
            break;
        }
    }
    // Closed on the failure paths too, or the entry would stay open on the shared handle; a reason
    // found in the loop wins over the result of closing.
    const int closed = unzCloseCurrentFile(zip);
    if (!ok) return Fail(error, why + entry.name);
    if (closed == UNZ_CRCERROR) return Fail(error, "checksum wrong: " + entry.name);
    if (closed != UNZ_OK) return Fail(error, "entry cannot be read: " + entry.name);
    if (total != entry.sizeBytes)
        return Fail(error, "entry shorter than it declares: " + entry.name);
    return true;
}

std::optional<std::string> SafeZip::Read(const std::string& name, std::size_t maxBytes,
                                         std::string* error) {
    for (const Entry& entry : m_entries) {
        if (entry.name != name || entry.directory) continue;
        // The declared size is enough to test here, because Stream stops an entry that grows
        // beyond it.
        if (entry.sizeBytes > maxBytes) {
            Fail(error, "entry larger than allowed: " + name);
            return std::nullopt;
        }
        std::string bytes;
        if (!Stream(
                entry,
                [&bytes](const char* data, std::size_t size) {
                    bytes.append(data, size);
                    return true;
                },
                error))
            return std::nullopt;
        return bytes;
    }
    Fail(error, "no entry " + name);
    return std::nullopt;
}

bool SafeZip::ExtractTo(int folderFd, const std::function<bool(const std::string&)>& wanted,
                        std::string* error) {
    for (const Entry& entry : m_entries) {
        if (wanted && !wanted(entry.name)) continue;
        // Walk down the folders of the name, making each one that is missing;
        // a link met on the way is not followed.
        std::string_view path(entry.name);
        if (entry.directory) path.remove_suffix(1);
        int parent = folderFd;
        std::unique_ptr<ScopedFd> held;
        std::size_t start = 0;
        for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
             slash = path.find('/', start)) {
            const std::string part(path.substr(start, slash - start));
            // An earlier entry may have made the folder, so EEXIST is no error; the open that
            // follows decides whether it is a real folder. O_NOFOLLOW covers only the last part of
            // a path, which is why the walk opens one part at a time.
            if (mkdirat(parent, part.c_str(), 0700) != 0 && errno != EEXIST)
                return Fail(error, "cannot make folder for: " + entry.name);
            auto next = std::make_unique<ScopedFd>(
                openat(parent, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (next->fd < 0) return Fail(error, "folder is not a plain folder for: " + entry.name);
            // Closes the previous folder, which the openat above still needed. For "a/b/c.txt"
            // this holds "a", then "b", and "c.txt" is created relative to "b".
            held = std::move(next);
            parent = held->fd;
            start = slash + 1;
        }
        const std::string leaf(path.substr(start));
        if (entry.directory) {
            if (mkdirat(parent, leaf.c_str(), 0700) != 0 && errno != EEXIST)
                return Fail(error, "cannot make folder: " + entry.name);
            continue;
        }
        // O_EXCL turns a name that already exists, a link included, into an error, also where two
        // different entry names meet on a case-insensitive volume.
        ScopedFd out(openat(parent, leaf.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (out.fd < 0) return Fail(error, "cannot create file: " + entry.name);
        if (!Stream(
                entry,
                [&out](const char* data, std::size_t size) { return WriteAll(out.fd, data, size); },
                error))
            return false;
    }
    return true;
}

}  // namespace browser
