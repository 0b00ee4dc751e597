#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace platform {

std::string SharedMemoryBlock::NameFor(const std::string& name) {
    return "/" + name + "-" + std::to_string(geteuid());
}

bool SharedMemoryBlock::Map(int fd, std::size_t sizeBytes) {
    void* memory = mmap(nullptr, sizeBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (memory == MAP_FAILED) return false;
    m_memory = memory;
    m_size = sizeBytes;
    return true;
}

bool SharedMemoryBlock::Create(const std::string& name, std::size_t sizeBytes) {
    Close();
    const std::string fullName = NameFor(name);
    int fd = shm_open(fullName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        // Left behind by a creator that died: it is ours to replace.
        shm_unlink(fullName.c_str());
        fd = shm_open(fullName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    if (fd < 0) return false;
    if (ftruncate(fd, static_cast<off_t>(sizeBytes)) != 0 || !Map(fd, sizeBytes)) {
        shm_unlink(fullName.c_str());
        return false;
    }
    m_name = fullName;
    m_created = true;
    return true;
}

bool SharedMemoryBlock::Open(const std::string& name, std::size_t sizeBytes) {
    Close();
    const int fd = shm_open(NameFor(name).c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return false;
    struct stat info {};
    if (fstat(fd, &info) != 0 || static_cast<std::size_t>(info.st_size) < sizeBytes) {
        ::close(fd);
        return false;
    }
    return Map(fd, sizeBytes);
}

bool SharedMemoryBlock::Write(const void* source, std::size_t offset, std::size_t length) {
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
    if (m_memory == nullptr || offset % 4 != 0 || offset + 4 > m_size) return 0;
    // The other program writes this word while we poll it.
    return std::atomic_ref<std::uint32_t>(
               *reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(m_memory) + offset))
        .load(std::memory_order_acquire);
}

bool SharedMemoryBlock::WriteWord(std::size_t offset, std::uint32_t value) {
    if (m_memory == nullptr || offset % 4 != 0 || offset + 4 > m_size) return false;
    std::atomic_ref<std::uint32_t>(
        *reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(m_memory) + offset))
        .store(value, std::memory_order_release);
    return true;
}

void SharedMemoryBlock::Close() {
    if (m_memory != nullptr) munmap(m_memory, m_size);
    if (m_created) shm_unlink(m_name.c_str());
    m_memory = nullptr;
    m_size = 0;
    m_created = false;
    m_name.clear();
}

}  // namespace platform
