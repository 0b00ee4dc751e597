#pragma once
// A named shared memory of this user (POSIX shm): the name carries the
// user's id, the object is created exclusively with mode 0600 and removed
// when its creator closes it.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

class SharedMemory {
public:
    SharedMemory() = default;
    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // The object's name for name: "/name.<uid>".
    static std::string UserName(std::string_view name);

    // Creates and maps sizeBytes of shared memory. A leftover object of the
    // same name (its creator ended without removing it) is replaced.
    bool Create(std::string_view name, std::size_t sizeBytes);
    void* Data() const { return m_data; }
    std::size_t SizeBytes() const { return m_sizeBytes; }
    // Unmaps and removes the object.
    void Close();

private:
    void* m_data = nullptr;
    std::size_t m_sizeBytes = 0;
    std::string m_name;
};

}  // namespace platform
