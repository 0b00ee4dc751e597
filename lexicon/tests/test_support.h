#pragma once
// Small helpers of the string-table tests: the shared temporary folder and
// file helpers, and running a program with both of its outputs captured.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/files.h"
#include "test_support/temp_folder.h"

extern char** environ;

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

// Runs the program (absolute path) with the arguments; its standard output
// and error go to files in the folder and are read back.
inline RunResult RunProgram(const fs::path& program, const std::vector<std::string>& arguments,
                            const fs::path& folder) {
    const fs::path outPath = folder / "run-stdout.txt";
    const fs::path errPath = folder / "run-stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    RunResult result;
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed == 0) {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            result.exitCode = WEXITSTATUS(status);
    }
    result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    fs::remove(outPath);
    fs::remove(errPath);
    return result;
}

}  // namespace lexicon_test
