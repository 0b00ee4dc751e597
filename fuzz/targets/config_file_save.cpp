// A value set into a settings file and saved reads back as it was set, and
// adds no line or section to the file: whatever the value holds (line ends,
// brackets, "=", its length) and whatever the file held.
// Input: the file, after its length (16 bits, little-endian); the rest is the value.

#include <cstddef>
#include <cstdint>
#include <string>

#include "../fuzz_files.h"
#include "foundation/config_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::InputCursor input{data, size};
    const std::uint8_t* content = nullptr;
    const std::size_t contentSize = input.Take(input.TakeLength(), &content);
    const std::string value(reinterpret_cast<const char*>(input.data), input.size);
    const std::string path = fuzzing::WriteFile("Config.txt", content, contentSize);

    ConfigFile edited;
    edited.OpenFile(path.c_str(), true, false);
    if (!edited.SetString("Fuzz", "Value", value.c_str())) __builtin_trap();
    const std::string expected = edited.GetString("Fuzz", "Value", "(none)");
    const std::size_t sections = edited.Sections().size();
    const std::size_t lines = edited.Lines().size();
    if (!edited.Save(true)) return 0;

    ConfigFile reread;
    reread.OpenFile(path.c_str(), true, false);
    if (reread.GetString("Fuzz", "Value", "(none)") != expected) __builtin_trap();
    if (reread.Sections().size() != sections || reread.Lines().size() > lines) __builtin_trap();
    return 0;
}
