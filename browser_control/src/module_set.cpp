/*
 * Installs a signed set of files by unpacking an archive into a fresh folder, checking it there
 * and swapping it into place; the folder is checked again before libraries are loaded from it.
 * VerifyOpenSet is the shared core: on an open folder it checks the signature, then each listed
 * file, then looks for unlisted libraries. InstallModuleSet also checks the signature on the
 * archive's own bytes, so a set with a refused manifest is never unpacked. Each of its failures
 * removes the previous set as well.
 */
#include "module_set.h"

#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>

#include "platform/dynlib.h"
#include "platform/open_beneath.h"
#include "platform/runtime_folder.h"
#include "scoped_fd.h"

namespace browser {
namespace {

namespace fs = std::filesystem;

// A regular file of this user that nobody else may write.
bool OwnFile(const struct stat& info) {
    // Mode 0644 passes; 0664 fails on the group's write bit.
    return S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The checks use fstat on the open descriptor, so they concern the very file that is read, even if
// its name is given to another meanwhile. The size limit is applied before the buffer is
// allocated. An empty file gives an empty string, while one that ends early gives nullopt.
std::optional<std::string> ReadSmallFile(int folderFd, const std::string& name,
                                         std::size_t maxBytes) {
    ScopedFd file(platform::OpenBeneath(folderFd, name));
    struct stat info {};
    if (file.fd < 0 || fstat(file.fd, &info) != 0 || !OwnFile(info) ||
        static_cast<std::uint64_t>(info.st_size) > maxBytes)
        return std::nullopt;
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = read(file.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

// The size is compared first, which spares hashing a file that cannot match. The content then goes
// through SHA-256 in pieces of up to 64 KiB, so memory use does not grow with the file.
bool FileMatches(int folderFd, const ManifestEntry& entry) {
    ScopedFd file(platform::OpenBeneath(folderFd, entry.path));
    struct stat info {};
    if (file.fd < 0 || fstat(file.fd, &info) != 0 || !OwnFile(info) ||
        static_cast<std::uint64_t>(info.st_size) != entry.sizeBytes)
        return false;
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::uint64_t total = 0;
    unsigned char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = read(file.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        crypto_hash_sha256_update(&state, buffer, static_cast<unsigned long long>(n));
    }
    std::array<std::uint8_t, 32> digest{};
    crypto_hash_sha256_final(&state, digest.data());
    return total == entry.sizeBytes && digest == entry.sha256;
}

// Works on its own lower-case copy: "Foo.SO" and "foo.so.1" count as libraries, "foo.sock" does
// not, and neither does a bare ".so", which is only 3 characters long.
bool IsLibraryName(std::string name) {
    // The unsigned char matters: tolower is undefined for the negative values a plain char can
    // hold.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name.size() > 3 && (name.ends_with(".so") || name.find(".so.") != std::string::npos);
}

// The signed manifest of the set in the open folder, every listed file
// checked against it.
std::optional<std::vector<ManifestEntry>> VerifyOpenSet(int folderFd, const PublicKey& key,
                                                        const ModuleSetLimits& limits,
                                                        std::string* error) {
    struct stat folder {};
    // Any permission for group or others fails: 0700 & 077 is 0, but 0750 & 077 is 050.
    if (fstat(folderFd, &folder) != 0 || !S_ISDIR(folder.st_mode) || folder.st_uid != geteuid() ||
        (folder.st_mode & 077) != 0) {
        Fail(error, "the set's folder is not private to this user");
        return std::nullopt;
    }
    const auto manifest = ReadSmallFile(folderFd, kManifestName, limits.maxManifestBytes);
    const auto signature = ReadSmallFile(folderFd, kSignatureName, limits.maxSignatureBytes);
    if (!manifest || !signature) {
        Fail(error, "the set has no readable manifest or signature");
        return std::nullopt;
    }
    std::string why;
    // Comes before ParseManifest, so that only signed bytes reach the parser.
    if (!VerifySignature(key, *manifest, *signature, &why)) {
        Fail(error, "manifest refused: " + why);
        return std::nullopt;
    }
    auto entries = ParseManifest(*manifest, limits.zip.maxEntries, error);
    if (!entries) return std::nullopt;
    // Holds whole paths as the manifest gives them, so an entry "a/x.so" does not vouch for an
    // "x.so" at the top of the folder.
    std::set<std::string> listed;
    for (const ManifestEntry& entry : *entries) {
        if (!FileMatches(folderFd, entry)) {
            Fail(error, "file missing or changed: " + entry.path);
            return std::nullopt;
        }
        listed.insert(entry.path);
    }
    // The hub binds whatever library it finds beside itself.
    const int listing = dup(folderFd);
    // fdopendir takes over the descriptor and closedir closes it, hence the duplicate: the caller
    // still owns and uses folderFd.
    DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr;
    if (dir == nullptr) {
        if (listing >= 0) close(listing);
        Fail(error, "the set's folder cannot be listed");
        return std::nullopt;
    }
    // A duplicate shares its read position with the original, so an earlier listing could have
    // left it at the end, and no name would be seen.
    rewinddir(dir);
    std::optional<std::string> stranger;
    while (const dirent* item = readdir(dir)) {
        const std::string name = item->d_name;
        if (IsLibraryName(name) && listed.count(name) == 0) {
            stranger = name;
            break;
        }
    }
    closedir(dir);
    if (stranger) {
        Fail(error, "library not in the manifest: " + *stranger);
        return std::nullopt;
    }
    return entries;
}

}  // namespace

// Errors go into `ec` and are dropped, and a missing folder is not an error, so failure paths can
// call this whether or not a set exists.
void RemoveModuleSet(const fs::path& setFolder) {
    std::error_code ec;
    fs::remove_all(setFolder, ec);
}

bool InstallModuleSet(const fs::path& archive, const fs::path& setFolder, const PublicKey& key,
                      const ModuleSetLimits& limits, std::string* error) {
    // Whatever happens below, the set that was there is not what the
    // recorder serves now.
    if (!platform::MakePrivateFolder(setFolder.parent_path())) {
        RemoveModuleSet(setFolder);
        return Fail(error, "cannot make a private folder at " + setFolder.parent_path().string());
    }
    // mkdtemp fills in the name and makes the folder with mode 0700, which VerifyOpenSet demands.
    // It lies beside the final folder, so the swap stays within one file system.
    std::string pattern = setFolder.string() + ".new-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        RemoveModuleSet(setFolder);
        return Fail(error, "cannot make a fresh folder");
    }
    const fs::path fresh = pattern;
    // Used for every failure once the fresh folder exists, so that neither it nor the previous set
    // remains.
    auto refuse = [&](const std::string& why) {
        RemoveModuleSet(fresh);
        RemoveModuleSet(setFolder);
        return Fail(error, why);
    };

    std::string why;
    auto zip = SafeZip::Open(archive, limits.zip, &why);
    if (!zip) return refuse("archive refused: " + why);
    const auto manifest = zip->Read(kManifestName, limits.maxManifestBytes, &why);
    // Skipped when the manifest could not be read, so `why` keeps the first reason.
    const auto signature =
        manifest ? zip->Read(kSignatureName, limits.maxSignatureBytes, &why) : std::nullopt;
    if (!manifest || !signature) return refuse("archive refused: " + why);
    if (!VerifySignature(key, *manifest, *signature, &why))
        return refuse("manifest refused: " + why);
    const auto entries = ParseManifest(*manifest, limits.zip.maxEntries, &why);
    if (!entries) return refuse("manifest refused: " + why);
    // The manifest and signature are added to the listed names because VerifyOpenSet reads both
    // again from the unpacked folder.
    std::set<std::string> wanted{kManifestName, kSignatureName};
    for (const ManifestEntry& entry : *entries) wanted.insert(entry.path);

    {
        ScopedFd folder(open(fresh.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.fd < 0) return refuse("cannot open the fresh folder");
        if (!zip->ExtractTo(
                folder.fd, [&wanted](const std::string& name) { return wanted.count(name) != 0; },
                &why))
            return refuse("archive refused: " + why);
        // The signature check above covered the archive's bytes; this one covers what actually
        // landed on disk.
        if (!VerifyOpenSet(folder.fd, key, limits, &why)) return refuse(why);
        fsync(folder.fd);
    }

    // The verified set takes the place of the old one in one step.
    if (renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, setFolder.c_str(), RENAME_EXCHANGE) == 0) {
        RemoveModuleSet(fresh);  // now the old set
        return true;
    }
    // An exchange needs both names to exist. On a first install it fails with ENOENT, and a plain
    // rename does the job.
    if (errno == ENOENT && rename(fresh.c_str(), setFolder.c_str()) == 0) return true;
    return refuse("cannot put the set in place");
}

bool VerifyModuleSet(const fs::path& setFolder, const PublicKey& key, std::string* error) {
    // O_NOFOLLOW refuses a symbolic link in place of the set's folder.
    ScopedFd folder(open(setFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.fd < 0) return Fail(error, "no module set at " + setFolder.string());
    return VerifyOpenSet(folder.fd, key, ModuleSetLimits{}, error).has_value();
}

std::unique_ptr<platform::DynamicLibrary> SystemLibraryLoader::Open(const fs::path& path,
                                                                    std::string* error) {
    return platform::DynamicLibrary::Open(path, error);
}

// All or nothing: the result is empty on failure, and otherwise holds the libraries in the order
// asked for, so the caller can pick them by position. The whole set is verified anew first,
// because opening a library can already run code in it.
std::vector<std::unique_ptr<platform::DynamicLibrary>> LoadFromModuleSet(
    const fs::path& setFolder, const PublicKey& key, const std::vector<std::string>& libraries,
    LibraryLoader& loader, std::string* error) {
    std::vector<std::unique_ptr<platform::DynamicLibrary>> loaded;
    ScopedFd folder(open(setFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.fd < 0) {
        Fail(error, "no module set at " + setFolder.string());
        return loaded;
    }
    const auto entries = VerifyOpenSet(folder.fd, key, ModuleSetLimits{}, error);
    if (!entries) return loaded;
    // All names are checked before the first is opened: if the second of two is not listed, the
    // first is not loaded either.
    for (const std::string& name : libraries) {
        const bool listed = std::any_of(entries->begin(), entries->end(),
                                        [&name](const ManifestEntry& e) { return e.path == name; });
        if (!listed) {
            Fail(error, "library not in the manifest: " + name);
            return {};
        }
    }
    for (const std::string& name : libraries) {
        auto library = loader.Open(setFolder / name, error);
        // Libraries opened earlier in the loop are released with `loaded`, so a failure on the
        // second returns none, not one.
        if (!library) return {};
        loaded.push_back(std::move(library));
    }
    return loaded;
}

}  // namespace browser
