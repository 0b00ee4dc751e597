// The audio agent with a journal audio module, the real codec libraries and
// stand-ins for the pacer, the display agent and the store: live sound of
// every codec a camera sends is decoded to the PCM ffmpeg decodes from the
// same packets, frames are recorded whether or not they play, and captured
// blocks become channel 0's sound.
#include "audio_agent.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "codec_agent.h"
#include "foundation/registry.h"
#include "frame_ring_set.h"
#include "hub/audio_records.h"
#include "hub/messages.h"
#include "record_path.h"
#include "routing.h"
#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The pacer's run state with the recording bit set.
class RecordingPacer : public RegisteredObject {
public:
    // Registration lasts exactly as long as the object, so messages routed to the pacer reach it
    // from construction to destruction.
    RecordingPacer() { RegisterAs(OID_PACER_AGENT); }
    ~RecordingPacer() override { Unregister(); }
    MsgArg OnMessage(std::int32_t code, MsgArg, MsgArg) override {
        // The run state 2 has only bit 1 set; other messages get 0.
        return code == OBJ_MSG_GET_RUN_STATE ? 2 : 0;
    }
};

// The display agent's part: the display is enabled and each channel has a
// codec instance of its own.
class DisplayStandIn : public RegisteredObject {
public:
    // The codec instances are made before the registration, so a routed message cannot find a
    // channel still holding the initial 0. The codec agent must be initialised by then; it is used
    // only here and not kept.
    explicit DisplayStandIn(CodecAgent& codecs) {
        for (auto& d : decoders)
            d = static_cast<std::int32_t>(codecs.OnMessage(OBJ_MSG_CREATE_CODEC, 0, 0));
        RegisterAs(OID_DISPLAY_AGENT);
    }
    ~DisplayStandIn() override { Unregister(); }
    MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg) override {
        if (code == OBJ_MSG_IS_DISPLAY_ENABLED) return 1;
        // The range is checked before p1 becomes an index; a channel outside 0 to 3 gets 0.
        if (code == OBJ_MSG_GET_CHANNEL_CODEC && p1 >= 0 && p1 < 4)
            return decoders[static_cast<std::size_t>(p1)];
        return 0;
    }
    std::array<std::int32_t, 4> decoders{};
};

// Counts the audio blocks written per channel.
class CountingStore : public RegisteredObject {
public:
    CountingStore() { RegisterAs(OID_STORE_AGENT); }
    ~CountingStore() override { Unregister(); }
    MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg) override {
        // Only the number of blocks per channel is kept. Their content is ignored, and a channel
        // outside 0 to 3 is not counted.
        if (code == OBJ_MSG_WRITE_AUDIO && p1 >= 0 && p1 < 4)
            ++writes[static_cast<std::size_t>(p1)];
        return 0;
    }
    std::array<int, 4> writes{};
};

// The clock and the date stand still and reports are dropped, so nothing the rings take from these
// hooks changes from one run to the next.
FrameRingHooks TestHooks() {
    FrameRingHooks hooks;
    hooks.markAlive = [](int) {};
    hooks.sourceCount = [] { return 1; };
    hooks.nowMs = [] { return std::int64_t{0}; };
    hooks.localTime = [] { return StoreTime{2026, 1, 2, 3, 4, 5, 6}; };
    hooks.report = [](const char*) {};
    return hooks;
}

// Two digits make one byte: "0aff" gives 10 and 255. An odd last digit is dropped by the division,
// and a pair that does not start as a hex number makes std::stoi throw.
Bytes Unhex(const std::string& text) {
    Bytes out(text.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>(std::stoi(text.substr(2 * i, 2), nullptr, 16));
    return out;
}

// The exit code starts at -1, so a program that never sets it counts as failed. The check is an
// EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value; after a
// failure the output is still read, and the caller has to check what it got.
Bytes RunFfmpeg(const std::vector<std::string>& argv, const std::filesystem::path& output) {
    int exitCode = -1;
    testsupport::RunProgram(argv, 60, &exitCode);
    EXPECT_EQ(exitCode, 0) << argv[0] << " " << argv.back();
    const std::string bytes = testsupport::ReadBytes(output);
    return Bytes(bytes.begin(), bytes.end());
}

// Each test gets a freshly bound agent wired to its neighbours through the registry. The pacer and
// the store are plain members and so are registered before SetUp runs. The pointers are released
// in reverse order of declaration, the rings before the display and the codecs last.
class AudioAgentTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_journal = m_folder.Path() / "journal.txt";
        setenv("MOVARA_TEST_JOURNAL", m_journal.c_str(), 1);
        m_codecs = std::make_unique<CodecAgent>(DIST_DIR);
        m_codecs->Init();
        m_display = std::make_unique<DisplayStandIn>(*m_codecs);
        m_rings = std::make_unique<FrameRingSet>(TestHooks());
        InstallFrameRingSet(m_rings.get());
        m_recording = std::make_unique<RecordPath>();
        m_agent =
            std::make_unique<AudioAgent>(AudioAgentParts{m_rings.get(), m_recording.get(), 2});
        std::string error;
        ASSERT_TRUE(m_agent->Bind(TEST_VOICE, &error)) << error;
        m_agent->Init();
    }
    // The agent exits and is destroyed while the rings and the recording path it points to still
    // exist. The installed ring set is cleared afterwards, so no pointer to it remains when the
    // members are destroyed. gtest runs this even when the binding in SetUp failed.
    void TearDown() override {
        m_agent->Exit();
        m_agent.reset();
        InstallFrameRingSet(nullptr);
        unsetenv("MOVARA_TEST_JOURNAL");
    }

    // The file is read again on each call, so the result includes whatever the module has written
    // up to now.
    std::vector<std::string> Journal() {
        std::vector<std::string> lines;
        std::istringstream in(testsupport::ReadBytes(m_journal));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The control lines of the journal, without the sound bytes.
    std::vector<std::string> Controls() {
        std::vector<std::string> lines;
        // The prefix is 9 characters long, so the search from position 9 finds the space after the
        // length: "SN 20005 1280 0a0b" becomes "SN 20005 1280". Other lines are kept whole.
        for (const auto& line : Journal())
            lines.push_back(line.rfind("SN 20005 ", 0) == 0 ? line.substr(0, line.find(' ', 9))
                                                            : line);
        return lines;
    }
    // Every byte queued for playing, in order.
    Bytes Played() {
        Bytes out;
        for (const auto& line : Journal()) {
            if (line.rfind("SN 20005 ", 0) != 0) continue;
            // The sound is the last field of the line, in hex; chunks are joined without regard to
            // where one ended.
            const Bytes chunk = Unhex(line.substr(line.rfind(' ') + 1));
            out.insert(out.end(), chunk.begin(), chunk.end());
        }
        return out;
    }
    // SetUp already leaves the lines of binding and Init behind, so a test that compares the whole
    // journal empties it first.
    void ClearJournal() { testsupport::WriteBytes(m_journal, std::string()); }

    // The ring takes the header and the payload as one block with its total size. The block is
    // gone when this returns, so the tests depend on the ring having copied it. A failed ASSERT
    // leaves only this helper, not the test that called it.
    void Push(int channel, const MediaFrameHeader& header, const Bytes& payload) {
        Bytes frame(sizeof header + payload.size());
        std::memcpy(frame.data(), &header, sizeof header);
        std::memcpy(frame.data() + sizeof header, payload.data(), payload.size());
        ASSERT_TRUE(m_rings->PushAudioFrame(
            channel, reinterpret_cast<const MediaFrameHeader*>(frame.data()), frame.size()));
    }
    void PushCompressed(int channel, std::int32_t codec, std::int32_t rate, std::int32_t kbits,
                        const Bytes& payload) {
        MediaFrameHeader header{};
        header.kind = kCompressedAudio;
        header.codec = codec;
        header.sampleRate = rate;
        // For compressed sound this field carries the bit rate in kbit/s; PushRaw puts the bits
        // per sample in the same field.
        header.audioBits = kbits;
        Push(channel, header, payload);
    }
    // The sample rate stays 0 here, yet the chunk size test expects playback of such frames to be
    // set up at 8000 Hz.
    void PushRaw(int channel, const Bytes& payload) {
        MediaFrameHeader header{};
        header.kind = kRawAudio;
        header.audioBits = 16;
        header.rawLength = static_cast<std::int32_t>(payload.size());
        Push(channel, header, payload);
    }
    // What the hub's audio thread does for a channel.
    void AudioStep(int channel) {
        Route(OID_AUDIO_AGENT, OBJ_MSG_PLAY_LIVE_AUDIO, channel);
        // The ring is looked at after the play message, which may have taken the last frame;
        // recording is asked for only when something is left.
        if (!m_rings->IsAudioRingEmpty(channel))
            Route(OID_AUDIO_AGENT, OBJ_MSG_RECORD_CHANNEL_AUDIO, channel);
    }

    testsupport::TempFolder m_folder{"audio-agent-"};
    std::filesystem::path m_journal;
    RecordingPacer m_pacer;
    CountingStore m_store;
    std::unique_ptr<CodecAgent> m_codecs;
    std::unique_ptr<DisplayStandIn> m_display;
    std::unique_ptr<FrameRingSet> m_rings;
    std::unique_ptr<RecordPath> m_recording;
    std::unique_ptr<AudioAgent> m_agent;
};

TEST_F(AudioAgentTest, BindingAndInitSetUpPlaybackAndMuteTheMicrophone) {
    const auto lines = Controls();
    const std::vector<std::string> expected = {"SN 20001 0 0", "SN 20008 1 8000 16",
                                               "SN 20009 1280 10", "SN 20003 0 0", "SN 20024 1 0"};
    // This guards the range below, which would run past the end of a shorter journal. Lines after
    // the fifth are not compared.
    ASSERT_GE(lines.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5), expected);
}

TEST_F(AudioAgentTest, LiveSoundOfEveryCameraCodecPlaysAsFfmpegDecodesIt) {
    struct Case {
        const char* name;
        std::int32_t codec;
        std::vector<std::string> encode;  // ffmpeg output options
        std::vector<std::string> decode;  // ffmpeg input options for the reference
        // The packet size follows from the codec: at 8000 Hz, 20 ms is 160 samples, which is 160
        // bytes of G.711 or 80 bytes of G.726 at 4 bits a sample. An MP2 frame of 1152 samples
        // lasts 72 ms at 16000 Hz, which at 32 kbit/s is 288 bytes.
        std::size_t packetBytes;
        std::int32_t rate;
        std::int32_t kbits;
        // The largest difference allowed between two 16-bit samples. The first three codecs must
        // match exactly; MP2 may be off by 2, since decoders can round differently.
        int tolerance;
    };
    const Case cases[] = {
        {"mu-law",
         CODEC_PCMU,
         {"-ar", "8000", "-f", "mulaw"},
         {"-f", "mulaw", "-ar", "8000"},
         160,
         8000,
         64,
         0},
        {"A-law",
         CODEC_PCMA,
         {"-ar", "8000", "-f", "alaw"},
         {"-f", "alaw", "-ar", "8000"},
         160,
         8000,
         64,
         0},
        {"G.726",
         CODEC_G726,
         {"-ar", "8000", "-c:a", "g726", "-b:a", "32k", "-f", "g726"},
         {"-f", "g726", "-code_size", "4", "-sample_rate", "8000"},
         80,
         8000,
         32,
         0},
        {"MP2",
         CODEC_MPA,
         {"-ar", "16000", "-c:a", "mp2", "-b:a", "32k", "-f", "mp2"},
         {"-f", "mp3"},
         288,
         16000,
         32,
         2},
    };
    // All cases share channel 2 and its one codec instance, so each case after the first also
    // tests a change of codec on a running channel.
    Route(OID_AUDIO_AGENT, OBJ_MSG_SELECT_AUDIO_CHANNEL, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto coded = m_folder.Path() / "coded";
        const auto reference = m_folder.Path() / "reference.raw";
        std::vector<std::string> encode = {"/usr/bin/ffmpeg",
                                           "-v",
                                           "error",
                                           "-y",
                                           "-f",
                                           "lavfi",
                                           "-i",
                                           "sine=frequency=440:duration=0.5",
                                           "-ac",
                                           "1"};
        encode.insert(encode.end(), c.encode.begin(), c.encode.end());
        encode.push_back(coded.string());
        const Bytes stream = RunFfmpeg(encode, coded);
        // The loop below cuts the stream in fixed steps, so a remainder would make its last packet
        // read past the end. Half a second of mu-law is 4000 bytes, or 25 packets of 160.
        ASSERT_EQ(stream.size() % c.packetBytes, 0u);
        std::vector<std::string> decode = {"/usr/bin/ffmpeg", "-v", "error", "-y"};
        // ffmpeg applies options to the file that follows them, so the input format has to come
        // before -i. The headerless streams could not be read correctly without it.
        decode.insert(decode.end(), c.decode.begin(), c.decode.end());
        for (const char* a : {"-i", coded.c_str(), "-f", "s16le", "-ac", "1", reference.c_str()})
            decode.emplace_back(a);
        const Bytes expected = RunFfmpeg(decode, reference);
        // With an empty reference the comparison below would have nothing to compare and could
        // pass without testing the decoder.
        ASSERT_FALSE(expected.empty());

        ClearJournal();
        for (std::size_t at = 0; at < stream.size(); at += c.packetBytes) {
            PushCompressed(2, c.codec, c.rate, c.kbits,
                           Bytes(stream.begin() + static_cast<long>(at),
                                 stream.begin() + static_cast<long>(at + c.packetBytes)));
            // Taking a step after each packet keeps a backlog from building up; that case has a
            // test of its own.
            AudioStep(2);
        }
        EXPECT_TRUE(m_rings->IsAudioRingEmpty(2));
        // The 2304 bytes allowed for below are one MP2 frame: 1152 samples of 2 bytes. They are
        // added to the played size because subtracting them from a shorter expected size would
        // wrap around.
        const Bytes played = Played();
        // A decoder may hold back its last frame until the stream ends.
        ASSERT_GE(played.size() + 2304, expected.size());
        // Besides ruling out extra sound, this keeps the index into expected within range in the
        // loop below.
        ASSERT_LE(played.size(), expected.size());
        int worst = 0;
        for (std::size_t i = 0; i + 1 < played.size(); i += 2) {
            std::int16_t a = 0, b = 0;
            std::memcpy(&a, &played[i], 2);
            std::memcpy(&b, &expected[i], 2);
            // The samples are promoted to int before the subtraction, so even 32767 minus -32768
            // does not overflow.
            worst = std::max(worst, std::abs(a - b));
        }
        EXPECT_LE(worst, c.tolerance);
    }
}

TEST_F(AudioAgentTest, G711OpensAtEightKilohertzWhateverTheFrameSays) {
    Route(OID_AUDIO_AGENT, OBJ_MSG_SELECT_AUDIO_CHANNEL, 0);
    // The header claims 44100 Hz and 256 kbit/s, both wrong for G.711, to show that they are not
    // passed on to the decoder.
    PushCompressed(0, CODEC_PCMU, 44100, 256, Bytes(160, 0x55));
    AudioStep(0);
    std::int32_t channels = 0, rate = 0, bits = 0;
    m_codecs->Codecs().GetWaveFormat(m_display->decoders[0], &channels, &rate, &bits);
    EXPECT_EQ(rate, 8000);
    // Each of the 160 coded bytes becomes one 16-bit sample, so 320 bytes are played.
    EXPECT_EQ(Played().size(), 320u);
}

TEST_F(AudioAgentTest, UnselectedChannelsAreDrainedAndRecordedButNotPlayed) {
    // Selecting -1 leaves no channel selected, so channel 1 must still be drained and stored
    // without being heard.
    Route(OID_AUDIO_AGENT, OBJ_MSG_SELECT_AUDIO_CHANNEL, -1);
    ClearJournal();
    for (int i = 0; i < 3; ++i) PushCompressed(1, CODEC_PCMU, 8000, 64, Bytes(160, 0x10));
    for (int i = 0; i < 3; ++i) AudioStep(1);
    EXPECT_TRUE(m_rings->IsAudioRingEmpty(1));
    EXPECT_EQ(m_store.writes[1], 3);
    EXPECT_TRUE(Played().empty());
}

TEST_F(AudioAgentTest, ABacklogLosesNoFrameAndTheMarkReadsOnce) {
    Route(OID_AUDIO_AGENT, OBJ_MSG_SELECT_AUDIO_CHANNEL, 3);
    EXPECT_EQ(Route(OID_AUDIO_AGENT, OBJ_MSG_TAKE_AUDIO_MARK, 3), 0);
    ClearJournal();
    // Four frames queue up before the audio thread comes round.
    for (std::uint8_t v = 1; v <= 4; ++v) PushRaw(3, Bytes(1280, v));
    // Two rounds have to clear four frames, so a round must be able to take more than one.
    AudioStep(3);
    AudioStep(3);
    EXPECT_TRUE(m_rings->IsAudioRingEmpty(3));
    Bytes expected;
    // Each frame is filled with its own value, so a lost, repeated or swapped frame shows up in
    // the comparison.
    for (std::uint8_t v = 1; v <= 4; ++v) expected.insert(expected.end(), 1280, v);
    EXPECT_EQ(Played(), expected);
    // The first read answers 1 and clears the mark, so the second gets 0. Channel 9 does not exist
    // and also answers 0.
    EXPECT_EQ(Route(OID_AUDIO_AGENT, OBJ_MSG_TAKE_AUDIO_MARK, 3), 1);
    EXPECT_EQ(Route(OID_AUDIO_AGENT, OBJ_MSG_TAKE_AUDIO_MARK, 3), 0);
    EXPECT_EQ(Route(OID_AUDIO_AGENT, OBJ_MSG_TAKE_AUDIO_MARK, 9), 0);
}

TEST_F(AudioAgentTest, AChangeOfChunkSizeRestartsPlaybackOnce) {
    Route(OID_AUDIO_AGENT, OBJ_MSG_SELECT_AUDIO_CHANNEL, 0);
    ClearJournal();
    // The first block has the 1280 bytes set up by Init and plays without a restart. The first one
    // of 640 causes the four set-up lines before it plays; the second of that size plays directly.
    PushRaw(0, Bytes(1280, 1));
    PushRaw(0, Bytes(640, 2));
    PushRaw(0, Bytes(640, 3));
    for (int i = 0; i < 3; ++i) Route(OID_AUDIO_AGENT, OBJ_MSG_PLAY_LIVE_AUDIO, 0);
    const std::vector<std::string> expected = {
        "SN 20005 1280", "SN 20004 0 0", "SN 20008 1 8000 16", "SN 20009 640 10",
        "SN 20003 0 0",  "SN 20005 640", "SN 20005 640"};
    EXPECT_EQ(Controls(), expected);
}

TEST_F(AudioAgentTest, APlayPcmWithoutSoundOrInASizeThePlayerCannotTakeNeitherPlaysNorRestarts) {
    ClearJournal();
    // The buffer really holds 640 bytes, so the records fail only by their stated length (0 and
    // -5) or their sample size (32, 4 and 64 bits).
    const Bytes pcm(640, 7);
    const PcmBlockRecord records[] = {
        {pcm.data(), 0, 16},  {pcm.data(), -5, 16},  {pcm.data(), 640, 32},
        {pcm.data(), 640, 4}, {pcm.data(), 640, 64},
    };
    for (const PcmBlockRecord& record : records)
        Route(OID_AUDIO_AGENT, OBJ_MSG_PLAY_PCM, reinterpret_cast<MsgArg>(&record));
    // The whole journal is compared, so a restart without any sound would fail the test as well.
    EXPECT_TRUE(Journal().empty());
}

TEST_F(AudioAgentTest, ACapturedBlockBecomesRawSoundOfChannelZero) {
    // RTLD_NOLOAD gives a handle only if the module is already loaded, so the block is captured in
    // the very instance the agent has bound and not in a second copy.
    void* module = dlopen(TEST_VOICE, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    auto capture = reinterpret_cast<MsgArg (*)(const std::uint8_t*, std::int32_t)>(
        dlsym(module, "TestCapture"));
    ASSERT_NE(capture, nullptr);
    Bytes block(1600);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i);
    capture(block.data(), 1600);
    // This gives back only the reference taken by the dlopen above; the agent's own binding keeps
    // the module loaded.
    dlclose(module);
    const FetchedFrame* frame = m_rings->FetchAudioFrame(0);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->header.kind, kRawAudio);
    EXPECT_EQ(frame->header.codec, 0);
    EXPECT_EQ(frame->header.rawLength, 1600);
    EXPECT_EQ(frame->header.audioBits, 16);
    // The length is asserted first because the next line reads 1600 bytes from the payload
    // pointer.
    ASSERT_EQ(frame->payloadLength, 1600);
    EXPECT_EQ(Bytes(frame->payload, frame->payload + 1600), block);
}

TEST_F(AudioAgentTest, StoredBoardSoundIsCheckedBeforeItIsDecoded) {
    const SoundCodecTable* sounds = reinterpret_cast<const SoundCodecTable*>(
        Route(OID_CODEC_AGENT, OBJ_MSG_GET_AUDIO_CODEC_TABLE));
    ASSERT_NE(sounds, nullptr);
    ASSERT_NE(sounds->Encode1, nullptr);
    // Eight blocks of 160 samples, coded as the recording path codes them.
    Bytes coded;
    std::int16_t samples[160];
    for (int b = 0; b < 8; ++b) {
        // A ramp from -8000 to 7600 that repeats every 40 samples gives the encoder real sound
        // instead of silence.
        for (int i = 0; i < 160; ++i) samples[i] = static_cast<std::int16_t>((i % 40) * 400 - 8000);
        std::uint8_t out[320];
        const std::int32_t n = sounds->Encode1(2, samples, out, 160);
        ASSERT_GT(n, 0);
        // The coded size is whatever the encoder returned, so the total is taken from coded.size()
        // later and not assumed.
        coded.insert(coded.end(), out, out + n);
    }
    ClearJournal();
    AudioBlock bad{};
    // The stated length is one byte short of the coded data, and it is the only thing that differs
    // from the good block below, so it alone must cause the refusal.
    bad.record.payloadLength = static_cast<std::uint16_t>(coded.size() - 1);
    bad.record.extra = 16;
    bad.data = coded.data();
    Route(OID_AUDIO_AGENT, OBJ_MSG_PLAY_STORED_AUDIO, reinterpret_cast<MsgArg>(&bad), 1);
    EXPECT_TRUE(Played().empty());
    AudioBlock good = bad;
    good.record.payloadLength = static_cast<std::uint16_t>(coded.size());
    Route(OID_AUDIO_AGENT, OBJ_MSG_PLAY_STORED_AUDIO, reinterpret_cast<MsgArg>(&good), 1);
    // Eight blocks of 160 samples at 2 bytes each make 2560 bytes.
    EXPECT_EQ(Played().size(), 2560u);
}

TEST_F(AudioAgentTest, CaptureSetUpReachesTheModuleAndExitStopsItFirst) {
    ClearJournal();
    const AudioFormatRecord format{1600, 30, 2, 8000, 16};
    Route(OID_AUDIO_AGENT, OBJ_MSG_SET_CAPTURE_FORMAT, reinterpret_cast<MsgArg>(&format));
    Route(OID_AUDIO_AGENT, OBJ_MSG_SET_CAPTURE_BUFFERS, 1600, 30);
    Route(OID_AUDIO_AGENT, OBJ_MSG_START_AUDIO_CAPTURE, 0);
    Route(OID_AUDIO_AGENT, OBJ_MSG_SET_VOLUME, 40);
    EXPECT_EQ(Route(OID_AUDIO_AGENT, OBJ_MSG_IS_WAV_STOPPED), 1);
    // The five messages above account for the first five expected lines, and this call for the
    // last three: 20007, then 20004, then 20002. TearDown calls Exit again, so a second call has
    // to be harmless.
    m_agent->Exit();
    const std::vector<std::string> expected = {
        "SN 20011 2 8000 16", "SN 20012 1600 30", "SN 20006 0 0", "SN 20015 40 0",
        "SN 20021 0 0",       "SN 20007 0 0",     "SN 20004 0 0", "SN 20002 0 0"};
    EXPECT_EQ(Controls(), expected);
}

TEST_F(AudioAgentTest, StoredOutsideCodedBlocksPlayFourAtATime) {
    const auto* sounds = reinterpret_cast<const SoundCodecTable*>(
        Route(OID_CODEC_AGENT, OBJ_MSG_GET_AUDIO_CODEC_TABLE));
    ASSERT_NE(sounds, nullptr);
    std::int16_t samples[160];
    for (int i = 0; i < 160; ++i) samples[i] = static_cast<std::int16_t>((i % 20) * 800 - 8000);
    std::uint8_t coded[320];
    const std::int32_t n = sounds->Encode(samples, coded, 160);
    ASSERT_GT(n, 0);
    ClearJournal();
    for (int block = 0; block < 3; ++block)
        Route(OID_AUDIO_AGENT, OBJ_MSG_PLAY_AUDIO_BLOCK, reinterpret_cast<MsgArg>(coded), n);
    // Three blocks are only collected. The fourth completes 4 x 160 samples x 2 bytes = 1280
    // bytes, the chunk size playback already uses, so a single line without a restart is expected.
    EXPECT_TRUE(Played().empty());
    Route(OID_AUDIO_AGENT, OBJ_MSG_PLAY_AUDIO_BLOCK, reinterpret_cast<MsgArg>(coded), n);
    EXPECT_EQ(Controls(), std::vector<std::string>{"SN 20005 1280"});
    // A block longer than one coded block is refused.
    Bytes tooLong(static_cast<std::size_t>(n) + 1, 0);
    // Four are sent because that many accepted blocks would fill a chunk; with fewer, a block
    // taken by mistake would stay unheard and unnoticed.
    for (int block = 0; block < 4; ++block)
        Route(OID_AUDIO_AGENT, OBJ_MSG_PLAY_AUDIO_BLOCK, reinterpret_cast<MsgArg>(tooLong.data()),
              static_cast<MsgArg>(tooLong.size()));
    EXPECT_EQ(Played().size(), 1280u);
}

}  // namespace
