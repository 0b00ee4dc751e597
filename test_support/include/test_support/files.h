#pragma once
// Whole-file reads and writes for fixtures and checks.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

std::string ReadBytes(const std::filesystem::path& path);
std::vector<std::string> ReadLines(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::string& bytes);
void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

}  // namespace testsupport
