#pragma once
// A block of shared memory between two programs of the same user, known to
// both by a name such as "MappingFile".
//
// The system-wide name of the block is not the known name: the creator makes
// "/<name>-<user id>-<32 random hex digits>" (exclusively, mode 0600) and
// writes it into "<name>.shm" in the user's run-time folder, which only this
// user can enter. The opener reads the real name from there and takes the
// block only when it belongs to this user and has mode 0600. So another local
// user can neither take the name first nor slip a block of their own in. The
// creator removes the block and its name file when it closes.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace platform {

class SharedMemoryBlock {
public:
    SharedMemoryBlock() = default;
    ~SharedMemoryBlock() { Close(); }
    SharedMemoryBlock(const SharedMemoryBlock&) = delete;
    SharedMemoryBlock& operator=(const SharedMemoryBlock&) = delete;

    // The file in folder that holds the system-wide name of the block name.
    static std::filesystem::path NameFile(const std::filesystem::path& folder,
                                          const std::string& name);

    // Creates a zero-filled block of sizeBytes and publishes its name in
    // folder (by default the user's run-time folder), replacing what an
    // earlier creator left there. False when it cannot be made.
    bool Create(const std::string& name, std::size_t sizeBytes);
    bool Create(const std::filesystem::path& folder, const std::string& name,
                std::size_t sizeBytes);
    // Opens the block that another program created and published; false when
    // there is none, or it is not this user's, or it is smaller than sizeBytes.
    bool Open(const std::string& name, std::size_t sizeBytes);
    bool Open(const std::filesystem::path& folder, const std::string& name, std::size_t sizeBytes);

    // Copies within the block; false (nothing copied) for a range outside it.
    bool Write(const void* source, std::size_t offset, std::size_t length);
    bool Read(void* target, std::size_t offset, std::size_t length) const;
    std::uint32_t ReadWord(std::size_t offset) const;
    bool WriteWord(std::size_t offset, std::uint32_t value);

    void Close();
    bool IsOpen() const { return m_memory != nullptr; }
    std::size_t Size() const { return m_size; }
    void* Data() const { return m_memory; }
    // The system-wide name ("/MappingFile-1000-..."), empty when not open.
    const std::string& SystemName() const { return m_name; }

private:
    bool Map(int fd, std::size_t sizeBytes);

    void* m_memory = nullptr;
    std::size_t m_size = 0;
    std::string m_name;
    std::filesystem::path m_nameFile;  // the creator's, removed at Close
    bool m_created = false;
};

}  // namespace platform
