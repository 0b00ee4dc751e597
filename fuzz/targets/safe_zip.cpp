// The browser viewer's unpacking of a module archive it downloaded: the
// archive is opened and checked, one entry read whole, and everything
// extracted into a fresh folder, which is removed again. Whatever the
// archive holds, nothing appears beside that folder, the entries' names are
// plain and nothing extracted is a link.

#include "safe_zip.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "../fuzz_files.h"

using namespace browser;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path archivePath = fuzzing::WriteFile("archive.zip", data, size);
    const fs::path target = fuzzing::Folder() / "target";
    // Small caps: the fuzzer's archives are small, and a large declared size
    // must be refused from the headers, not found by reading.
    ZipLimits limits;
    limits.maxEntries = 64;
    limits.maxEntryBytes = 1 << 20;
    limits.maxTotalBytes = 4 << 20;
    std::string error;
    const auto archive = SafeZip::Open(archivePath, limits, &error);
    if (!archive) return 0;
    for (const SafeZip::Entry& entry : archive->Entries()) {
        if (!IsPlainRelativePath(entry.name, entry.directory) || entry.sizeBytes > (1 << 20))
            __builtin_trap();
    }
    for (const SafeZip::Entry& entry : archive->Entries()) {
        if (entry.directory) continue;
        archive->Read(entry.name, 4096, &error);
        break;
    }

    fs::create_directory(target);
    const int folder = open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) __builtin_trap();
    archive->ExtractTo(folder, {}, &error);
    close(folder);
    for (const fs::directory_entry& entry : fs::directory_iterator(fuzzing::Folder())) {
        const std::string name = entry.path().filename().string();
        if (name != "archive.zip" && name != "target") __builtin_trap();
    }
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(target))
        if (entry.is_symlink() || !(entry.is_regular_file() || entry.is_directory()))
            __builtin_trap();
    fs::remove_all(target);
    return 0;
}
