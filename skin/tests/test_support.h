#pragma once
// Small helpers shared by the toolkit's tests.

#include <array>
#include <cstdio>
#include <string>

#include "test_support/files.h"
#include "test_support/temp_folder.h"

namespace skintest {

// What a shell command prints; "failed: ..." when it exits with an error.
inline std::string RunCommand(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "failed: cannot start";
    std::array<char, 512> buffer;
    while (fgets(buffer.data(), buffer.size(), pipe) != nullptr) output += buffer.data();
    if (pclose(pipe) != 0) output = "failed: " + output;
    return output;
}

// A fresh folder below the system's temporary folder, removed at the end;
// its files are named by text, as the toolkit takes them.
class TempFolder : public testsupport::TempFolder {
public:
    TempFolder() : testsupport::TempFolder("skin-test-") {}
    std::string Path() const { return testsupport::TempFolder::Path().string(); }
    std::string File(const std::string& name) const { return (*this / name).string(); }
    std::string Write(const std::string& name, const std::string& text) const {
        testsupport::WriteBytes(File(name), text);
        return File(name);
    }
};

}  // namespace skintest
