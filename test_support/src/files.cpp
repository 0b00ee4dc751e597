/*
 * Reads and writes whole files for tests; a file that cannot be opened reads as an empty string or
 * an empty list.
 */
#include "test_support/files.h"

#include <fstream>
#include <iterator>

namespace testsupport {

std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> ReadLines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    // The line ends are dropped, and a last line without one still counts: "a\nb" and "a\nb\n"
    // both give two lines.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    WriteBytes(path, std::string(bytes.begin(), bytes.end()));
}

}  // namespace testsupport
