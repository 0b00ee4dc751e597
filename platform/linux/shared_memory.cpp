/*
 * Shares a block of memory between programs of one user, found through a small file that holds its
 * random name. The creator makes, sizes and maps the block before it publishes the name; an opener
 * reads the name and checks owner, mode and size before mapping. Bulk data goes through Write and
 * Read, while WriteWord and ReadWord signal between the two sides. Close unmaps the block and, in
 * the creator alone, also removes its name and the name file.
 */
#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/atomic_file.h"
#include "platform/runtime_folder.h"

namespace platform {
namespace {

constexpr std::size_t kRandomBytes = 16;
constexpr std::size_t kMaxNameBytes = 255;

bool RandomHex(std::string* out) {
    unsigned char bytes[kRandomBytes];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        // May deliver fewer bytes than asked for or be interrupted by a signal, hence the loop.
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    out->clear();
    for (unsigned char byte : bytes) {
        // High half first: byte 0xa7 becomes "a7", so 16 bytes give 32 digits.
        out->push_back(kDigits[byte >> 4]);
        out->push_back(kDigits[byte & 15]);
    }
    return true;
}

// The published name, read from a regular file of this user (not a link).
std::string ReadNameFile(const std::filesystem::path& file) {
    // O_NONBLOCK keeps the open from hanging on a FIFO, which fstat then rejects.
    const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    struct stat info {};
    char text[kMaxNameBytes + 1] = {};
    ssize_t got = -1;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid())
        got = read(fd, text, kMaxNameBytes);
    close(fd);
    // Covers a failed check (still -1), an empty file and a lone slash.
    if (got <= 1 || text[0] != '/') return {};
    std::string name(text, static_cast<std::size_t>(got));
    // Only the leading slash is allowed: "/a-1000-0f" passes, "/a/b" does not. A line break is not
    // stripped, so the file must hold the bare name.
    if (name.find('/', 1) != std::string::npos || name.find('\0') != std::string::npos) return {};
    return name;
}

}  // namespace

std::filesystem::path SharedMemoryBlock::NameFile(const std::filesystem::path& folder,
                                                  const std::string& name) {
    return folder / (name + ".shm");
}

// Takes over fd and closes it whether or not mapping works, so callers must not close it again.
// The mapping outlives the descriptor.
bool SharedMemoryBlock::Map(int fd, std::size_t sizeBytes) {
    void* memory = mmap(nullptr, sizeBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (memory == MAP_FAILED) return false;
    m_memory = memory;
    m_size = sizeBytes;
    return true;
}

bool SharedMemoryBlock::Create(const std::string& name, std::size_t sizeBytes) {
    return Create(UserRuntimeFolder(FallbackNotice::Quiet), name, sizeBytes);
}

bool SharedMemoryBlock::Create(const std::filesystem::path& folder, const std::string& name,
                               std::size_t sizeBytes) {
    Close();
    // A slash would move the name file out of the folder and is not allowed inside a shared memory
    // name.
    if (folder.empty() || name.empty() || name.find('/') != std::string::npos) return false;
    std::string fullName;
    int fd = -1;
    // A name someone else already holds is simply not ours: take another.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        std::string suffix;
        if (!RandomHex(&suffix)) return false;
        // Name "view" of user 1000 becomes "/view-1000-" and 32 hex digits.
        fullName = "/" + name + "-" + std::to_string(geteuid()) + "-" + suffix;
        fd = shm_open(fullName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    const std::filesystem::path nameFile = NameFile(folder, name);
    // fchmod undoes what the umask took away, as Open insists on exactly 0600. The size is set
    // before mapping because touching pages beyond the object's end raises SIGBUS.
    if (fchmod(fd, 0600) != 0 || ftruncate(fd, static_cast<off_t>(sizeBytes)) != 0 ||
        !Map(fd, sizeBytes)) {
        // m_created is not set yet, so Close would not remove the name.
        shm_unlink(fullName.c_str());
        return false;
    }
    // Set before publishing, so that Close removes the block if publishing fails. m_nameFile
    // follows only on success, which keeps Close away from another creator's file.
    m_name = fullName;
    m_created = true;
    if (!ReplaceFileAtomically(nameFile, fullName, 0600)) {
        Close();
        return false;
    }
    m_nameFile = nameFile;
    return true;
}

bool SharedMemoryBlock::Open(const std::string& name, std::size_t sizeBytes) {
    return Open(UserRuntimeFolder(FallbackNotice::Quiet), name, sizeBytes);
}

bool SharedMemoryBlock::Open(const std::filesystem::path& folder, const std::string& name,
                             std::size_t sizeBytes) {
    Close();
    if (folder.empty()) return false;
    const std::string fullName = ReadNameFile(NameFile(folder, name));
    if (fullName.empty()) return false;
    const int fd = shm_open(fullName.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0);
    if (fd < 0) return false;
    struct stat info {};
    // A larger block is accepted, but only sizeBytes of it are mapped and reachable.
    if (fstat(fd, &info) != 0 || info.st_uid != geteuid() || (info.st_mode & 0777) != 0600 ||
        static_cast<std::size_t>(info.st_size) < sizeBytes) {
        ::close(fd);
        return false;
    }
    if (!Map(fd, sizeBytes)) return false;
    // m_created stays false: closing an opened block leaves its name to the creator.
    m_name = fullName;
    return true;
}

bool SharedMemoryBlock::Write(const void* source, std::size_t offset, std::size_t length) {
    // Written as a subtraction because offset + length could overflow. With size 64 and offset 60,
    // a length of 8 exceeds the remaining 4 and is refused.
    if (m_memory == nullptr || offset > m_size || length > m_size - offset) return false;
    std::memcpy(static_cast<std::uint8_t*>(m_memory) + offset, source, length);
    return true;
}

bool SharedMemoryBlock::Read(void* target, std::size_t offset, std::size_t length) const {
    if (m_memory == nullptr || offset > m_size || length > m_size - offset) return false;
    std::memcpy(target, static_cast<const std::uint8_t*>(m_memory) + offset, length);
    return true;
}

std::uint32_t SharedMemoryBlock::ReadWord(std::size_t offset) const {
    // An atomic_ref needs an aligned word. The 0 for a bad offset looks the same as a stored 0.
    if (m_memory == nullptr || offset % 4 != 0 || offset + 4 > m_size) return 0;
    // The other program writes this word while we poll it.
    return std::atomic_ref<std::uint32_t>(
               *reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(m_memory) + offset))
        .load(std::memory_order_acquire);
}

bool SharedMemoryBlock::WriteWord(std::size_t offset, std::uint32_t value) {
    if (m_memory == nullptr || offset % 4 != 0 || offset + 4 > m_size) return false;
    // Release pairs with the acquire in ReadWord: a reader that sees this value also sees what was
    // written to the block before it.
    std::atomic_ref<std::uint32_t>(
        *reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(m_memory) + offset))
        .store(value, std::memory_order_release);
    return true;
}

// May be called repeatedly, also on a block that was never opened, since the members are reset at
// the end.
void SharedMemoryBlock::Close() {
    if (m_memory != nullptr) munmap(m_memory, m_size);
    if (m_created) {
        // Removes only the name; programs that have the block mapped keep it.
        shm_unlink(m_name.c_str());
        // The name file goes only while it still names this block: a newer
        // creator may have published its own since.
        if (!m_nameFile.empty() && ReadNameFile(m_nameFile) == m_name) unlink(m_nameFile.c_str());
    }
    m_memory = nullptr;
    m_size = 0;
    m_created = false;
    m_name.clear();
    m_nameFile.clear();
}

}  // namespace platform
