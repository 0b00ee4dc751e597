// A settings file ("[section]" and "key = value" lines) read through
// ConfigFile, every key of it looked up again by name.

#include "foundation/config_file.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "../fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzzing::WriteFile("Config.txt", data, size);
    ConfigFile file;
    if (!file.OpenFile(path.c_str(), true, false)) return 0;
    const std::vector<std::string> lines = file.Lines();
    for (const ConfigFile::SectionEntry& section : file.Sections()) {
        for (std::int32_t n = section.firstLine + 1; n <= section.lastLine; ++n) {
            if (n < 0 || n >= static_cast<std::int32_t>(lines.size())) break;
            const std::string& line = lines[static_cast<std::size_t>(n)];
            const std::size_t equals = line.find('=');
            if (equals == std::string::npos) continue;
            std::string key;
            for (char c : line.substr(0, equals))
                if (c != ' ' && c != '\t') key += c;
            file.GetString(section.name.c_str(), key.c_str(), "");
        }
    }
    file.GetString("Base", "VSource", "0");
    // The settings files' own reading: a last line cut off is left out.
    ConfigFile own;
    if (!own.OpenOwnFile(path.c_str())) return 0;
    for (const ConfigFile::SectionEntry& section : own.Sections())
        own.HasKey(section.name.c_str(), "Type");
    return 0;
}
