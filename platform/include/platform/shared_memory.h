#pragma once
// A named block of shared memory between two programs of the same user. The
// name is made per user (it carries the user id) and the block is private to
// that user (mode 0600). The creator removes the name when it closes.

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class SharedMemoryBlock {
public:
    SharedMemoryBlock() = default;
    ~SharedMemoryBlock() { Close(); }
    SharedMemoryBlock(const SharedMemoryBlock&) = delete;
    SharedMemoryBlock& operator=(const SharedMemoryBlock&) = delete;

    // The system-wide name of a block: "/<name>-<user id>".
    static std::string NameFor(const std::string& name);

    // Creates a zero-filled block of sizeBytes under the name, replacing one
    // that a crashed creator left behind. False when it cannot be made.
    bool Create(const std::string& name, std::size_t sizeBytes);
    // Opens a block that another program created; false when there is none.
    bool Open(const std::string& name, std::size_t sizeBytes);

    // Copies within the block; false (nothing copied) for a range outside it.
    bool Write(const void* source, std::size_t offset, std::size_t length);
    bool Read(void* target, std::size_t offset, std::size_t length) const;
    std::uint32_t ReadWord(std::size_t offset) const;
    bool WriteWord(std::size_t offset, std::uint32_t value);

    void Close();
    bool IsOpen() const { return m_memory != nullptr; }
    std::size_t Size() const { return m_size; }
    void* Data() const { return m_memory; }

private:
    bool Map(int fd, std::size_t sizeBytes);

    void* m_memory = nullptr;
    std::size_t m_size = 0;
    std::string m_name;
    bool m_created = false;
};

}  // namespace platform
