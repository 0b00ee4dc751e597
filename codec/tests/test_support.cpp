/*
 * Runs the ffmpeg and ffprobe programs, reads and writes whole files, makes test pictures and
 * tones, and measures how far two signals differ. Both program helpers go through Run, which hands
 * over the exit code and, on request, the output. The picture makers share one pixel function, so
 * the packed and the planar layout show the same scene for the same frame number. The generated
 * data has no random part, so it repeats from run to run.
 */
#include "test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "test_support/child_process.h"

extern char** environ;

namespace codec_test {

// The exit code starts at -1, so a value that RunProgram does not set cannot look like success. A
// null output pointer means the text is not wanted.
int Run(const std::vector<std::string>& argv, std::string* output) {
    int exitCode = -1;
    std::string text = testsupport::RunProgram(argv, 600, &exitCode);
    if (output) *output = std::move(text);
    return exitCode;
}

// "-nostdin" keeps ffmpeg from reading the test's own input, and "-y" lets it replace an existing
// file without asking. Only exit code 0 counts as success.
bool Ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kFfmpeg,     "-nostdin", "-hide_banner",
                                     "-loglevel", "error",    "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(argv) == 0;
}

std::string Probe(const std::filesystem::path& file, const std::string& entries,
                  const std::string& streams, bool countFrames) {
    std::vector<std::string> argv = {kFfprobe, "-v", "error"};
    if (!streams.empty()) argv.insert(argv.end(), {"-select_streams", streams});
    if (countFrames) argv.push_back("-count_frames");
    // The output format drops section wrappers and keys, leaving bare values, one per line, to
    // compare directly.
    argv.insert(argv.end(), {"-show_entries", entries, "-of", "default=noprint_wrappers=1:nokey=1",
                             file.string()});
    std::string out;
    // Gives back a marker text, so the caller's comparison fails and shows the reason.
    if (Run(argv, &out) != 0) return "<ffprobe failed>";
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// A file that cannot be opened reads as an empty vector.
std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
}

namespace {

struct Yuv {
    std::uint8_t y, u, v;
};

// A gradient with a bright 32 x 32 box that moves 7 pixels right and 3 down per frame, so encoders
// have motion to work on.
Yuv PixelAt(int x, int y, int width, int height, int frame) {
    // The remainder keeps the box inside the picture: at width 64, frame 5 gives 35 % 32 = 3. A
    // side of 40 or less gives % 1, which holds the box at 0.
    const int boxX = (frame * 7) % (width > 40 ? width - 32 : 1);
    const int boxY = (frame * 3) % (height > 40 ? height - 32 : 1);
    const bool inBox = x >= boxX && x < boxX + 32 && y >= boxY && y < boxY + 32;
    if (inBox) return {235, 90, 200};
    return {static_cast<std::uint8_t>(16 + (x * 200) / width),
            static_cast<std::uint8_t>(64 + (y * 128) / height),
            static_cast<std::uint8_t>(192 - (x * 128) / width)};
}

}  // namespace

// The width must be even, because pixels are written in pairs of four bytes. The pair takes its U
// and V from the left pixel.
std::vector<std::uint8_t> MakeYuyvPicture(int width, int height, int frame) {
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(width) * height * 2);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; x += 2) {
            const Yuv a = PixelAt(x, y, width, height, frame);
            const Yuv b = PixelAt(x + 1, y, width, height, frame);
            std::uint8_t* p = &picture[(static_cast<std::size_t>(y) * width + x) * 2];
            p[0] = a.y;
            p[1] = a.u;
            p[2] = b.y;
            p[3] = a.v;
        }
    }
    return picture;
}

std::vector<std::uint8_t> MakeYuv422pPicture(int width, int height, int frame) {
    const std::size_t luma = static_cast<std::size_t>(width) * height;
    std::vector<std::uint8_t> picture(luma * 2);
    std::uint8_t* u = &picture[luma];
    // Each chroma plane is half the luma size, so V begins at one and a half times the luma.
    std::uint8_t* v = &picture[luma + luma / 2];
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Yuv p = PixelAt(x, y, width, height, frame);
            picture[static_cast<std::size_t>(y) * width + x] = p.y;
            if (x % 2 == 0) {
                // Only even columns supply chroma, packed into rows of width / 2, so this layout
                // needs an even width too.
                u[static_cast<std::size_t>(y) * (width / 2) + x / 2] = p.u;
                v[static_cast<std::size_t>(y) * (width / 2) + x / 2] = p.v;
            }
        }
    }
    return picture;
}

double Psnr(const std::uint8_t* a, const std::uint8_t* b, std::size_t size) {
    double sum = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        sum += d * d;
    }
    // Equal data would divide by zero below, so it gets the fixed value 100. For comparison, being
    // off by 1 in each byte gives about 48.1 dB.
    if (sum == 0) return 100.0;
    return 10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(size)));
}

double Psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    // Different sizes or empty data give 0, which fails a minimum check and avoids reading past
    // the shorter vector.
    if (a.size() != b.size() || a.empty()) return 0.0;
    return Psnr(a.data(), b.data(), a.size());
}

// The amplitude must stay within 16 bits. At 500 Hz and 8000 samples a second one period is 16
// samples, with the peak at sample 4.
std::vector<std::int16_t> MakeTone(int sampleCount, int sampleRate, double hz, double amplitude) {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(sampleCount));
    for (int i = 0; i < sampleCount; ++i) {
        samples[static_cast<std::size_t>(i)] =
            static_cast<std::int16_t>(amplitude * std::sin(2.0 * M_PI * hz * i / sampleRate));
    }
    return samples;
}

// Ratio of signal to error energy in dB; both sums run over the same count, so no average is
// needed. A silent source with any error gives minus infinity.
double Snr(const std::int16_t* source, const std::int16_t* decoded, std::size_t count) {
    double signal = 0;
    double noise = 0;
    for (std::size_t i = 0; i < count; ++i) {
        signal += static_cast<double>(source[i]) * source[i];
        const double d = static_cast<double>(source[i]) - decoded[i];
        noise += d * d;
    }
    if (noise == 0) return 100.0;
    return 10.0 * std::log10(signal / noise);
}

}  // namespace codec_test
