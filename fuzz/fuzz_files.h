#pragma once
// Files for the fuzz targets whose parsers read from a path: one private
// folder per process, removed at exit, and the input written into it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

namespace fuzzing {

inline const std::filesystem::path& Folder() {
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "movara-fuzz-XXXXXX");
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        static struct Remover {
            std::filesystem::path path;
            ~Remover() {
                std::error_code ignored;
                std::filesystem::remove_all(path, ignored);
            }
        } remover{pattern};
        return std::filesystem::path(pattern);
    }();
    return folder;
}

// Writes the bytes as the file's whole content and returns its path.
inline std::string WriteFile(const std::string& name, const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path path = Folder() / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (!out) std::abort();
    return path.string();
}

// Takes `count` bytes off the front of the input (fewer at its end).
struct InputCursor {
    const std::uint8_t* data;
    std::size_t size;

    std::size_t TakeLength() {
        if (size < 2) {
            size = 0;
            return 0;
        }
        const std::size_t n = data[0] | (std::size_t(data[1]) << 8);
        data += 2;
        size -= 2;
        return n;
    }
    std::size_t Take(std::size_t count, const std::uint8_t** part) {
        if (count > size) count = size;
        *part = data;
        data += count;
        size -= count;
        return count;
    }
    // The next part: its length (16 bits, little-endian), then its bytes.
    std::span<const std::uint8_t> TakePart() {
        const std::uint8_t* part = nullptr;
        const std::size_t count = Take(TakeLength(), &part);
        return {part, count};
    }
    std::span<const std::uint8_t> Rest() const { return {data, size}; }
};

}  // namespace fuzzing
