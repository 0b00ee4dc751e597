#pragma once
// The viewer's module set for one recorder: the signed archive unpacked into
// a private folder of the user, checked whole before it replaces the set
// that was there, and checked again just before its libraries are loaded.
//
// What a set folder holds: every file its manifest lists, the manifest and
// its signature. The hub and its modules also write files of their own
// there while they run (settings, keys, logs, accounts); those are never
// loaded as code and do not make a set look tampered with. A library the
// manifest does not list does: the hub binds every module it finds there.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "safe_zip.h"
#include "signed_manifest.h"

namespace platform {
class DynamicLibrary;
}

namespace browser {

struct ModuleSetLimits {
    ZipLimits zip;
    std::size_t maxManifestBytes = 1 << 20;
    std::size_t maxSignatureBytes = 4096;
};

// Unpacks the archive into a fresh folder beside setFolder, extracting only
// the files the signed manifest lists, and swaps it in when every one of
// them has verified. On any failure the fresh folder is removed and so is
// the set that was at setFolder, so that no older set stays loadable.
bool InstallModuleSet(const std::filesystem::path& archive, const std::filesystem::path& setFolder,
                      const PublicKey& key, const ModuleSetLimits& limits, std::string* error);

// Removes whatever set is at setFolder.
void RemoveModuleSet(const std::filesystem::path& setFolder);

// The folder is this user's and closed to others; the manifest is signed by
// `key`; every listed file is a regular file of this user, not writable by
// others, of the listed size and hash; no unlisted library is in the folder.
bool VerifyModuleSet(const std::filesystem::path& setFolder, const PublicKey& key,
                     std::string* error);

// How libraries get opened; tests put their own in place.
class LibraryLoader {
public:
    virtual ~LibraryLoader() = default;
    virtual std::unique_ptr<platform::DynamicLibrary> Open(const std::filesystem::path& path,
                                                           std::string* error) = 0;
};

// platform::DynamicLibrary::Open.
class SystemLibraryLoader : public LibraryLoader {
public:
    std::unique_ptr<platform::DynamicLibrary> Open(const std::filesystem::path& path,
                                                   std::string* error) override;
};

// Verifies the set (VerifyModuleSet), then opens the named libraries from
// it in order. Nothing is opened unless the whole set verified and each
// name is listed in the manifest; empty on any failure.
std::vector<std::unique_ptr<platform::DynamicLibrary>> LoadFromModuleSet(
    const std::filesystem::path& setFolder, const PublicKey& key,
    const std::vector<std::string>& libraries, LibraryLoader& loader, std::string* error);

}  // namespace browser
