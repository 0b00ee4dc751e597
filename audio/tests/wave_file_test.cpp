/*
 * Checks reading, writing and playing of wave files. Small helpers build files byte by byte, so
 * the reader is tested on well-formed and broken input without relying on the writer. The writer's
 * output is in turn compared with hand-built bytes, read back by the reader and opened by Python's
 * wave module as an outside judge. The player tests at the end feed such files through a fake
 * device that records the periods it is given.
 */
#include "wave_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "audio/siren.h"
#include "fake_devices.h"
#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"
#include "test_support/wait.h"
#include "wav_file_player.h"

namespace audio {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the lowest bytes of the value, least significant first: Put(out, 0x1234, 2) adds 34 12.
void Put(Bytes& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Builds a tag, a size and a body. The size leaves out the eight header bytes and the pad byte: a
// body of 3 bytes is stored with size 3 but takes 12 bytes in all. The tag must have four
// characters.
Bytes Chunk(const char* tag, const Bytes& body, bool pad = true) {
    Bytes out(tag, tag + 4);
    Put(out, static_cast<std::uint32_t>(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
    if (pad && body.size() % 2 == 1) out.push_back(0);
    return out;
}

// The 16-byte fmt body of plain PCM, with the byte rate and block size derived from the rest: 2
// channels, 8000 Hz and 16 bits give 32000 bytes a second and blocks of 4.
Bytes PcmFormatBody(int channels, int rate, int bits) {
    Bytes b;
    Put(b, 1, 2);
    Put(b, static_cast<std::uint32_t>(channels), 2);
    Put(b, static_cast<std::uint32_t>(rate), 4);
    Put(b, static_cast<std::uint32_t>(rate * channels * bits / 8), 4);
    Put(b, static_cast<std::uint32_t>(channels * bits / 8), 2);
    Put(b, static_cast<std::uint32_t>(bits), 2);
    return b;
}

// The outer chunk's size counts the "WAVE" tag and every inner chunk with its header and padding.
Bytes Riff(const std::vector<Bytes>& chunks) {
    Bytes body = {'W', 'A', 'V', 'E'};
    for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
    return Chunk("RIFF", body);
}

// Extends the PCM body to 40 bytes: 16, then 2 for the extra size, then 22 extra bytes. The extra
// size is a parameter so that a test can state a smaller one while the bytes themselves stay the
// same.
Bytes ExtensibleBody(std::uint16_t subFormat, std::uint16_t extraSize = 22) {
    Bytes b = PcmFormatBody(2, 8000, 16);
    // Replaces the format tag with 0xFFFE, low byte first, which marks the extensible form.
    b[0] = 0xFE;
    b[1] = 0xFF;
    Put(b, extraSize, 2);
    Put(b, 16, 2);  // valid bits
    Put(b, 3, 4);   // channel mask
    // The real format is given by these two bytes: 1 is PCM and 3 is float. With the 14 bytes
    // after them they make up a 16-byte field.
    Put(b, subFormat, 2);
    const Bytes tail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

TEST(WaveFileTest, ReadsTheFormatAndDataOfWellFormedFiles) {
    const Bytes samples = {1, 2, 3, 4, 5, 6};
    const Bytes odd = {7, 8, 9};
    struct Case {
        const char* name;
        Bytes file;
        int channels;
        bool pcm;
        Bytes data;
    };
    const Case cases[] = {
        {"plain", Riff({Chunk("fmt ", PcmFormatBody(1, 8000, 16)), Chunk("data", samples)}), 1,
         true, samples},
        {"LIST before fmt and an odd chunk between",
         Riff({Chunk("LIST", Bytes{'I', 'N', 'F', 'O', 'x'}),
               Chunk("fmt ", PcmFormatBody(2, 8000, 16)), Chunk("junk", odd),
               Chunk("data", samples)}),
         2, true, samples},
        {"odd data size", Riff({Chunk("fmt ", PcmFormatBody(1, 8000, 8)), Chunk("data", odd)}), 1,
         true, odd},
        {"extensible PCM", Riff({Chunk("fmt ", ExtensibleBody(1)), Chunk("data", samples)}), 2,
         true, samples},
        {"extensible float", Riff({Chunk("fmt ", ExtensibleBody(3)), Chunk("data", samples)}), 2,
         false, samples},
    };
    for (const Case& c : cases) {
        WaveFile file;
        ASSERT_TRUE(file.OpenBytes(c.file)) << c.name;
        EXPECT_EQ(file.Format().channels, c.channels) << c.name;
        EXPECT_EQ(file.Format().IsPcm(), c.pcm) << c.name;
        // The buffer is larger than the data of any case, so the count returned must come from the
        // data chunk's size. For the odd case that is 3, without the pad byte.
        Bytes read(16);
        const int n = file.Read(read.data(), 16);
        read.resize(static_cast<std::size_t>(n));
        EXPECT_EQ(read, c.data) << c.name;
        // At the end of the data a read gives 0, not an error.
        EXPECT_EQ(file.Read(read.data(), 16), 0) << c.name;
    }
}

TEST(WaveFileTest, RefusesFilesWhoseSizesDoNotFit) {
    const Bytes samples(100, 1);
    Bytes truncated = Riff({Chunk("fmt ", PcmFormatBody(1, 8000, 16)), Chunk("data", samples)});
    // Cuts off the last 10 bytes while the size fields still claim the full length.
    truncated.resize(truncated.size() - 10);
    Bytes dataPastRiff = Riff({Chunk("fmt ", PcmFormatBody(1, 8000, 16)), Chunk("data", samples)});
    // Offset 40 follows from 12 bytes of RIFF header, 24 of fmt chunk and the 4-byte data tag. The
    // low byte goes from 100 to 255, past the end of the outer chunk.
    dataPastRiff[40] = 0xFF;  // the data chunk's size
    Bytes nonPcm = PcmFormatBody(1, 8000, 16);
    // A tag other than PCM makes the fmt chunk's extra size count. It claims 40 bytes where just 2
    // follow.
    nonPcm[0] = 2;
    Put(nonPcm, 40, 2);  // extra size larger than what follows
    nonPcm.push_back(0);
    nonPcm.push_back(0);
    struct Case {
        const char* name;
        Bytes file;
    };
    const Case cases[] = {
        {"truncated data", truncated},
        {"data chunk past RIFF", dataPastRiff},
        {"extra size larger than its chunk", Riff({Chunk("fmt ", nonPcm), Chunk("data", samples)})},
        {"short fmt", Riff({Chunk("fmt ", Bytes(14, 0)), Chunk("data", samples)})},
        {"extensible without its fields",
         Riff({Chunk("fmt ", ExtensibleBody(1, 4)), Chunk("data", samples)})},
        {"no data", Riff({Chunk("fmt ", PcmFormatBody(1, 8000, 16))})},
        {"no fmt", Riff({Chunk("data", samples)})},
        {"not WAVE", Chunk("RIFF", Bytes{'A', 'V', 'I', ' '})},
        {"empty", Bytes{}},
    };
    for (const Case& c : cases) {
        WaveFile file;
        EXPECT_FALSE(file.OpenBytes(c.file)) << c.name;
        // A refused file must leave the object closed, not half open.
        EXPECT_FALSE(file.IsOpen()) << c.name;
    }
}

// The input comes from an independent writer, so a mistake shared by this code's own reader and
// writer would not go unnoticed. The data is the 256 byte values three times over, 768 bytes or
// 192 stereo frames.
TEST(WaveFileTest, ReadsAFileWrittenByPythonsWaveModule) {
    testsupport::TempFolder folder;
    const auto path = folder.Path() / "tone.wav";
    const std::string script =
        "import wave,sys\n"
        "w=wave.open(sys.argv[1],'wb');w.setnchannels(2);w.setsampwidth(2);w.setframerate(11025)\n"
        "w.writeframes(bytes(range(256))*3);w.close()\n";
    int exitCode = -1;
    testsupport::RunProgram({"/usr/bin/python3", "-c", script, path.string()}, 30, &exitCode);
    ASSERT_EQ(exitCode, 0);
    WaveFile file;
    ASSERT_TRUE(file.Open(path));
    EXPECT_EQ(file.Format().sampleRate, 11025u);
    EXPECT_EQ(file.Format().bitsPerSample, 16);
    EXPECT_EQ(file.DataBytes(), 768u);
    Bytes first(4);
    file.Read(first.data(), 4);
    EXPECT_EQ(first, (Bytes{0, 1, 2, 3}));
}

TEST(WaveFileTest, AMissingSirenFileOpensTheBuiltInSiren) {
    testsupport::TempFolder folder;
    WaveFile file;
    ASSERT_TRUE(file.Open(folder.Path() / "sound" / "SIREN1.WAV"));
    // The built-in wave has a 44-byte header, so its data is that much shorter than the whole.
    EXPECT_EQ(file.DataBytes() + 44u, MakeSirenWave().size());
    // The fallback applies to the siren's file name; another missing file fails to open.
    EXPECT_FALSE(file.Open(folder.Path() / "OTHER.WAV"));
}

// A format whose derived fields follow from the others, as a PCM file has them.
WaveFormat MakeFormat(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                      std::uint16_t bits, Bytes extra = {}) {
    WaveFormat format;
    format.formatTag = tag;
    format.channels = channels;
    format.sampleRate = rate;
    // Formats with less than a byte per sample would come to 0 here: one channel of 4 bits is 4 /
    // 8 = 0, raised to 1.
    format.blockAlign = static_cast<std::uint16_t>(std::max(1, channels * bits / 8));
    // Multiplies before dividing, so 8000 Hz with 4 bits gives 4000 and not 0.
    format.bytesPerSecond = rate * channels * bits / 8;
    format.bitsPerSample = bits;
    format.extra = std::move(extra);
    return format;
}

TEST(WaveWriterTest, WritesTheHeaderFactChunkAndFixedSizes) {
    testsupport::TempFolder folder;
    const auto path = folder.Path() / "small.wav";
    const WaveFormat format = MakeFormat(kWaveFormatPcm, 1, 8000, 8);
    WaveWriter writer;
    ASSERT_TRUE(writer.Create(path, format));
    const Bytes samples = {0x80, 0x90, 0x70};
    // Two writes must join without a gap, and their total of 3 bytes is odd, so the close has to
    // add a pad byte.
    ASSERT_TRUE(writer.Write(samples.data(), 2));
    ASSERT_TRUE(writer.Write(samples.data() + 2, 1));
    EXPECT_EQ(writer.DataBytes(), 3u);
    ASSERT_TRUE(writer.Close());
    EXPECT_FALSE(writer.IsOpen());

    // The expected file is laid out by hand: 56 header bytes, 3 samples and 1 pad byte make 60,
    // and the RIFF size is 8 less.
    Bytes expected = {'R', 'I', 'F', 'F'};
    Put(expected, 52, 4);  // WAVE + fmt (8 + 16) + fact (8 + 4) + data (8 + 3 + pad)
    for (const char c : std::string("WAVEfmt ")) expected.push_back(static_cast<std::uint8_t>(c));
    Put(expected, 16, 4);
    const Bytes body = PcmFormatBody(1, 8000, 8);
    expected.insert(expected.end(), body.begin(), body.end());
    for (const char c : std::string("fact")) expected.push_back(static_cast<std::uint8_t>(c));
    Put(expected, 4, 4);
    Put(expected, 0, 4);  // the sample count the close writes
    for (const char c : std::string("data")) expected.push_back(static_cast<std::uint8_t>(c));
    // The data size stays 3; the pad byte counts in the RIFF size alone.
    Put(expected, 3, 4);
    expected.insert(expected.end(), samples.begin(), samples.end());
    expected.push_back(0);  // pad byte of the odd data chunk
    const std::string written = testsupport::ReadBytes(path);
    EXPECT_EQ(Bytes(written.begin(), written.end()), expected);
}

TEST(WaveWriterTest, WrittenFilesReadBackWithTheirFormatAndSamples) {
    // A PCM format has no extra bytes: these are not written.
    const WaveFormat pcm = MakeFormat(kWaveFormatPcm, 2, 11025, 16, {9, 9});
    // An odd count of extra bytes: the fmt chunk gets a pad byte.
    const WaveFormat g726 = MakeFormat(0x0045, 1, 8000, 4, {0x12, 0x34, 0x56});
    struct Case {
        const char* name;
        WaveFormat format;
        std::size_t dataBytes;
        std::size_t pieces;
    };
    const Case cases[] = {
        {"16-bit stereo PCM in pieces", pcm, 40000, 7},
        {"non-PCM with extra bytes", g726, 1001, 2},
        {"no samples", pcm, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempFolder folder;
        const auto path = folder.Path() / "round.wav";
        Bytes samples(c.dataBytes);
        // Multiples of 13 repeat every 256 bytes, so the block number is added to make
        // neighbouring blocks differ. A piece written in the wrong place would then show.
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<std::uint8_t>(i * 13 + i / 256);
        {
            WaveWriter writer;
            ASSERT_TRUE(writer.Create(path, c.format));
            // Rounds up so that the pieces cover the data: 40000 / 7 + 1 = 5715 gives six full
            // pieces and one of 5710, and 1001 / 2 + 1 = 501 gives 501 and 500. With no samples
            // the loop does not run, and the file is just headers.
            const std::size_t piece = samples.size() / c.pieces + 1;
            for (std::size_t at = 0; at < samples.size(); at += piece)
                ASSERT_TRUE(
                    writer.Write(samples.data() + at, std::min(piece, samples.size() - at)));
            // The destructor closes the file.
        }
        WaveFile file;
        ASSERT_TRUE(file.Open(path));
        EXPECT_EQ(file.Format().formatTag, c.format.formatTag);
        EXPECT_EQ(file.Format().channels, c.format.channels);
        EXPECT_EQ(file.Format().sampleRate, c.format.sampleRate);
        EXPECT_EQ(file.Format().bytesPerSecond, c.format.bytesPerSecond);
        EXPECT_EQ(file.Format().blockAlign, c.format.blockAlign);
        EXPECT_EQ(file.Format().bitsPerSample, c.format.bitsPerSample);
        // For PCM the two extra bytes given to the writer must be gone; for the other format all
        // three come back, without the pad byte.
        EXPECT_EQ(file.Format().extra, c.format.IsPcm() ? Bytes{} : c.format.extra);
        ASSERT_EQ(file.DataBytes(), samples.size());
        // Ten bytes of spare room show that reading stops at the end of the data and does not run
        // into the padding.
        Bytes read(samples.size() + 10);
        EXPECT_EQ(file.Read(read.data(), static_cast<int>(read.size())),
                  static_cast<int>(samples.size()));
        read.resize(samples.size());
        EXPECT_EQ(read, samples);
    }
}

TEST(WaveWriterTest, PythonsWaveModuleReadsAWrittenFile) {
    testsupport::TempFolder folder;
    const auto path = folder.Path() / "tone.wav";
    const WaveFormat format = MakeFormat(kWaveFormatPcm, 2, 22050, 16);
    // 300 frames of two 16-bit channels, 1200 bytes in all. The values wrap at 256, just as the
    // Python check computes them.
    Bytes samples(4 * 300);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(i);
    WaveWriter writer;
    ASSERT_TRUE(writer.Create(path, format));
    ASSERT_TRUE(writer.Write(samples.data(), samples.size()));
    ASSERT_TRUE(writer.Close());
    const std::string check =
        "import wave,sys\nw=wave.open(sys.argv[1])\n"
        "assert (w.getnchannels(),w.getsampwidth(),w.getframerate(),w.getnframes())=="
        "(2,2,22050,300)\n"
        "assert w.readframes(300)==bytes(i%256 for i in range(1200))\n";
    int exitCode = -1;
    testsupport::RunProgram({"/usr/bin/python3", "-c", check, path.string()}, 30, &exitCode);
    EXPECT_EQ(exitCode, 0);
}

TEST(WaveWriterTest, FilesThatCannotBeWrittenReportFailure) {
    testsupport::TempFolder folder;
    const WaveFormat format = MakeFormat(kWaveFormatPcm, 1, 8000, 16);
    WaveWriter writer;
    // The writer does not create missing folders.
    EXPECT_FALSE(writer.Create(folder.Path() / "missing" / "a.wav", format));
    EXPECT_FALSE(writer.IsOpen());
    // A full disk: the header does not go in.
    EXPECT_FALSE(writer.Create("/dev/full", format));
    EXPECT_FALSE(writer.IsOpen());
    const Bytes samples(16, 1);
    // A writer that is not open answers writes and closes with false.
    EXPECT_FALSE(writer.Write(samples.data(), samples.size()));
    EXPECT_FALSE(writer.Close());
}

// A file size limit lets a write go in only in part: that write, every
// later one and the close fail, and the sizes describe what reached the file.
TEST(WaveWriterTest, AShortWriteIsAFailure) {
    testsupport::TempFolder folder;
    const auto path = folder.Path() / "limited.wav";
    constexpr rlim_t kLimit = 100;  // the 56-byte header and 44 bytes of samples
    // The size limit is set in a child process, because it would otherwise hold for the rest of
    // the test run.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Going over the limit raises SIGXFSZ, which ends a process by default. Ignored, it lets
        // the write return an error that the writer can report.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{kLimit, kLimit};
        // Each failing step has its own exit code, so the parent's message tells which one it was.
        // _exit leaves without running the test program's exit handlers a second time.
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
        const WaveFormat format = MakeFormat(kWaveFormatPcm, 1, 8000, 16);
        WaveWriter writer;
        if (!writer.Create(path, format)) _exit(11);
        const Bytes samples(200, 7);
        // The 200 bytes meet room for 44, so part of them is written and the call must still
        // report failure.
        if (writer.Write(samples.data(), samples.size())) _exit(12);
        // Even a write this small must fail once the writer has come up short.
        if (writer.Write(samples.data(), 2)) _exit(13);
        if (writer.Close()) _exit(14);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Tells a normal exit from a death by signal, for which the exit code would mean nothing.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    WaveFile file;
    ASSERT_TRUE(file.Open(path));
    // The limit of 100 less the 56 header bytes leaves 44, so the stored size was corrected to
    // what fitted.
    EXPECT_EQ(file.DataBytes(), kLimit - 56);
}

TEST(WavFilePlayerTest, PrimesTheRingAtOpenAndStopsOnceDrained) {
    testsupport::TempFolder folder;
    const auto path = folder.Path() / "short.wav";
    // 12 chunks of 8000 bytes: the ring of 10 takes all but two at open.
    Bytes samples(12 * 8000, 0);
    // Each chunk is filled with its own number from 1 to 12, which makes the order of the periods
    // visible.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::uint8_t>(i / 8000 + 1);
    testsupport::WriteBytes(
        path, Riff({Chunk("fmt ", PcmFormatBody(1, 22050, 16)), Chunk("data", samples)}));

    auto sink = std::make_shared<testing::FakeSink>();
    testing::FakeDevices devices(sink);
    WavFilePlayer wav(devices);
    EXPECT_TRUE(wav.Stopped());
    wav.Open(path);
    EXPECT_EQ(wav.Player().QueuedChunks(), 10);
    EXPECT_EQ(sink->lastFormat.sampleRate, 22050);
    wav.Play();
    // The sink has allowed nothing yet, so playback cannot have got to its end.
    EXPECT_FALSE(wav.Stopped());
    sink->AllowAll();
    ASSERT_TRUE(testsupport::WaitFor([&] { return wav.Stopped(); }, std::chrono::seconds(10)));
    const auto periods = sink->Periods();
    // Periods of silence may follow the sound, so 12 is a lower bound.
    ASSERT_GE(periods.size(), 12u);
    for (std::size_t i = 0; i < 12; ++i)
        EXPECT_EQ(periods[i], Bytes(8000, static_cast<std::uint8_t>(i + 1))) << i;
    EXPECT_EQ(wav.Player().QueuedChunks(), 0);
    wav.StopAndClose();
}

TEST(WavFilePlayerTest, ALaterFilePlaysInTheFirstFilesFormat) {
    testsupport::TempFolder folder;
    const Bytes samples(8000, 3);
    testsupport::WriteBytes(
        folder.Path() / "a.wav",
        Riff({Chunk("fmt ", PcmFormatBody(1, 22050, 16)), Chunk("data", samples)}));
    testsupport::WriteBytes(
        folder.Path() / "b.wav",
        Riff({Chunk("fmt ", PcmFormatBody(2, 8000, 16)), Chunk("data", samples)}));
    auto sink = std::make_shared<testing::FakeSink>();
    testing::FakeDevices devices(sink);
    WavFilePlayer wav(devices);
    wav.Open(folder.Path() / "a.wav");
    EXPECT_EQ(sink->lastFormat.sampleRate, 22050);
    // Overwrites the recorded format with a marker. Opening an output would replace it, so finding
    // 1234 again later proves that none was opened.
    sink->lastFormat = {7, 1234, 8};
    wav.StopAndClose();
    wav.Open(folder.Path() / "b.wav");
    // The device was not opened again.
    EXPECT_EQ(sink->lastFormat.sampleRate, 1234);
    // The second file's 8000 bytes fill exactly one chunk of the ring, even though its own format
    // is stereo at 8000 Hz.
    EXPECT_EQ(wav.Player().QueuedChunks(), 1);
}

}  // namespace
}  // namespace audio
