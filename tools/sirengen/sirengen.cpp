// Writes the alarm siren, "sound/SIREN1.WAV", into the runnable folder. The
// bytes come from the same code the audio module plays when the file is
// missing, so every build writes the same file.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "audio/siren.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sirengen <output file>\n");
        return 2;
    }
    const std::filesystem::path target = argv[1];
    std::error_code error;
    std::filesystem::create_directories(target.parent_path(), error);
    const auto bytes = audio::MakeSirenWave();
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "sirengen: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
