#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

SharedMemory::~SharedMemory() {
    Close();
}

std::string SharedMemory::UserName(std::string_view name) {
    return "/" + std::string(name) + "." + std::to_string(getuid());
}

bool SharedMemory::Create(std::string_view name, std::size_t sizeBytes) {
    Close();
    const std::string objectName = UserName(name);
    int fd = shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        // Only this user can have made an object of this name.
        shm_unlink(objectName.c_str());
        fd = shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    if (fd < 0) return false;
    void* data = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(sizeBytes)) == 0)
        data = mmap(nullptr, sizeBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (data == MAP_FAILED) {
        shm_unlink(objectName.c_str());
        return false;
    }
    m_data = data;
    m_sizeBytes = sizeBytes;
    m_name = objectName;
    return true;
}

void SharedMemory::Close() {
    if (m_data == nullptr) return;
    munmap(m_data, m_sizeBytes);
    shm_unlink(m_name.c_str());
    m_data = nullptr;
    m_sizeBytes = 0;
    m_name.clear();
}

}  // namespace platform
