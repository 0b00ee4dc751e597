#pragma once
// Helpers shared by the codec tests: a private temporary folder, running the
// media framework's command-line programs, synthetic pictures and PSNR.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support/temp_folder.h"

namespace codec_test {

using testsupport::TempFolder;

// Runs a program by absolute path with arguments (no shell); its standard
// output is returned in 'output' when given. Result: exit status, or -1.
int Run(const std::vector<std::string>& argv, std::string* output = nullptr);

constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";
constexpr const char* kFfprobe = "/usr/bin/ffprobe";

// Runs ffmpeg quietly with the given arguments; true on success.
bool Ffmpeg(const std::vector<std::string>& args);
// ffprobe's value of one entry, e.g. ("stream=codec_name", "v:0").
std::string Probe(const std::filesystem::path& file, const std::string& entries,
                  const std::string& streams, bool countFrames = false);

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& data);

// A moving test picture (gradients and a moving box), YUYV 4:2:2.
std::vector<std::uint8_t> MakeYuyvPicture(int width, int height, int frame);
// The same picture as planar YUV 4:2:2 (full range layout, Y then U then V).
std::vector<std::uint8_t> MakeYuv422pPicture(int width, int height, int frame);

// PSNR in dB of two equally long byte pictures (100 when identical).
double Psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);
double Psnr(const std::uint8_t* a, const std::uint8_t* b, std::size_t size);

// A sine tone of 16-bit samples.
std::vector<std::int16_t> MakeTone(int sampleCount, int sampleRate, double hz, double amplitude);
// Signal-to-noise ratio in dB of a decoded signal against its source.
double Snr(const std::int16_t* source, const std::int16_t* decoded, std::size_t count);

}  // namespace codec_test
