#pragma once
// Small helpers of the string-table tests: the shared temporary folder and
// file helpers, and running a program with both of its outputs captured.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"

namespace lexicon_test {

namespace fs = std::filesystem;

using testsupport::TempFolder;

inline std::string ReadFile(const fs::path& path) {
    return testsupport::ReadBytes(path);
}

inline void WriteFile(const fs::path& path, const std::string& bytes) {
    testsupport::WriteBytes(path, bytes);
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct RunResult {
    int exitCode = -1;  // -1 when the program did not end normally
    std::string out, err;
};

// Runs the program (absolute path) with the arguments; both of its outputs
// are captured.
inline RunResult RunProgram(const fs::path& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    RunResult result;
    result.out = testsupport::RunProgram(argv, 120, &result.exitCode, &result.err);
    return result;
}

}  // namespace lexicon_test
