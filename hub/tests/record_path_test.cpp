#include "record_path.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codec_agent.h"
#include "hub/interface_values.h"
#include "hub/messages.h"
#include "hub/settings_record.h"
#include "probe_result.h"

namespace {

// Stands in for an agent: answers through `answer`.
struct FakeAgent : RegisteredObject {
    FakeAgent(std::int32_t category, std::function<MsgArg(std::int32_t, MsgArg, MsgArg)> answer)
        : m_answer(std::move(answer)) {
        RegisterAs(category);
    }
    ~FakeAgent() override { Unregister(); }
    MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) override {
        return m_answer(code, p1, p2);
    }

private:
    std::function<MsgArg(std::int32_t, MsgArg, MsgArg)> m_answer;
};

struct Written {
    std::int32_t channel;
    FrameHeader header;
    std::vector<std::uint8_t> data;
};

struct Rig {
    std::int64_t now = 10'000;
    std::uint32_t runState = 3;  // live and recording
    SettingsRecord settings{};
    std::deque<MsgArg> sectionAnswers;  // what 3168 answers, 0 when empty
    int diskChecks = 0;
    MsgArg writeResult = 0;
    std::vector<Written> frames;
    std::vector<AudioIndexRecord> blocks;
    std::vector<std::vector<std::uint8_t>> blockData;
    std::vector<std::string> logged;

    FakeAgent pacer{OID_PACER_AGENT, [this](std::int32_t code, MsgArg, MsgArg) -> MsgArg {
                        return code == OBJ_MSG_GET_RUN_STATE ? runState : 0;
                    }};
    FakeAgent settingsAgent{
        OID_SETTING_AGENT, [this](std::int32_t code, MsgArg, MsgArg) -> MsgArg {
            return code == OBJ_MSG_GET_SETTINGS ? reinterpret_cast<MsgArg>(&settings) : 0;
        }};
    FakeAgent log{OID_EVENTLOG_AGENT, [this](std::int32_t code, MsgArg, MsgArg p2) -> MsgArg {
                      if (code == OBJ_MSG_LOG_EVENT_TEXT)
                          logged.emplace_back(reinterpret_cast<const char*>(p2));
                      return 0;
                  }};
    FakeAgent store{
        OID_STORE_AGENT, [this](std::int32_t code, MsgArg p1, MsgArg p2) -> MsgArg {
            switch (code) {
                case OBJ_MSG_NEED_NEW_SECTION: {
                    if (sectionAnswers.empty()) return 0;
                    const MsgArg answer = sectionAnswers.front();
                    sectionAnswers.pop_front();
                    return answer;
                }
                case OBJ_MSG_CHECK_DISKS_FULL:
                    ++diskChecks;
                    return 0;
                case OBJ_MSG_WRITE_FRAME: {
                    const auto* frame = reinterpret_cast<const VideoFrame*>(p2);
                    frames.push_back({static_cast<std::int32_t>(p1),
                                      frame->header,
                                      {frame->data, frame->data + frame->header.dataLength}});
                    return writeResult;
                }
                case OBJ_MSG_WRITE_AUDIO: {
                    const auto* block = reinterpret_cast<const AudioBlock*>(p2);
                    blocks.push_back(block->record);
                    blockData.emplace_back(block->data, block->data + block->record.payloadLength);
                    return 0;
                }
                default:
                    return 0;
            }
        }};
    CodecAgent codecs{DIST_DIR};
    std::unique_ptr<RecordPath> path;

    Rig() {
        settings.Record.CodecType = 4;  // MJPEG
        settings.Record.FrameRate = 30;
        settings.Record.Quality = 80;
        codecs.Init();
        path = std::make_unique<RecordPath>(RecordPathHooks{
            [this] { return now; }, [] { return StoreTime{2026, 12, 16, 9, 0, 0, 0}; }});
        path->SetCodecTable(&codecs.Codecs());
        path->ResetRecordTimers();
    }
};

// A compressed camera frame as fetched, and a decoded picture beside it.
struct CameraFrame {
    FetchedFrame fetched{};
    std::vector<std::uint8_t> payload;
    std::vector<std::uint8_t> pixels;
    VideoFrame decoded{};

    CameraFrame(int gopPosition, std::uint8_t fill, int kind = kCompressedVideo, int codec = 3) {
        payload.assign(300 + fill, fill);
        fetched.sequence = fill;
        fetched.header.kind = kind;
        fetched.header.codec = codec;
        fetched.header.width = -2;
        fetched.header.height = -2;
        fetched.header.gopPosition = gopPosition;
        fetched.fetchTime = StoreTime{2026, 12, 16, 9, 0, 1, fill};
        pixels.assign(64 * 48 * 2, 0x80);
        for (std::size_t i = 0; i < pixels.size(); i += 2)
            pixels[i] = static_cast<std::uint8_t>(i % 251);
        decoded.header.width = 64;
        decoded.header.height = 48;
        decoded.data = pixels.data();
        if (kind == kRawVideo) {
            fetched.header.width = 64;
            fetched.header.height = 48;
            fetched.payload = pixels.data();
            fetched.payloadLength = static_cast<std::int32_t>(pixels.size());
        } else {
            fetched.payload = payload.data();
            fetched.payloadLength = static_cast<std::int32_t>(payload.size());
        }
    }
};

}  // namespace

TEST(RecordPath, PassThroughStartsOnAKeyFrameAndStoresFramesAsTheyCame) {
    Rig rig;
    rig.settings.Record.Type = 0;
    int fill = 1;
    // The size of the channel's last picture stands in for the size the
    // stream does not tell.
    rig.path->NotePictureSize(2, 64, 48);
    for (int gop : {3, 4, 0, 1, 2, 0}) {
        CameraFrame frame(gop, static_cast<std::uint8_t>(fill++));
        bool wants = true;
        rig.path->OnFrame(2, frame.fetched, nullptr, &wants);
        EXPECT_FALSE(wants);  // stored as it came: no picture needed
    }
    ASSERT_EQ(rig.frames.size(), 4u);  // joined in the middle of a group
    const Written& first = rig.frames[0];
    EXPECT_EQ(first.channel, 2);
    EXPECT_EQ(first.header.keyFrame, 1);
    EXPECT_EQ(first.header.codec, 3);
    EXPECT_EQ(first.header.sequence, 3u);
    EXPECT_EQ(first.header.time.millisecond, 3);
    EXPECT_EQ(first.header.width, 64);  // the decoder's size, the stream knows none
    EXPECT_EQ(first.data, std::vector<std::uint8_t>(303, 3));
    EXPECT_EQ(rig.frames[1].header.keyFrame, 0);
    EXPECT_EQ(rig.frames[1].header.gopIndex, 1);
    EXPECT_EQ(rig.frames[3].header.keyFrame, 1);

    // With the recording bit off nothing reaches the store.
    rig.runState = 1;
    CameraFrame key(0, 9);
    rig.path->OnFrame(2, key.fetched, &key.decoded);
    EXPECT_EQ(rig.frames.size(), 4u);
}

// Before the channel's first picture is decoded, the size the stream agent
// measured on the camera's first key frame stands in: no frame reaches the
// store without its size.
TEST(RecordPath, FramesBeforeTheFirstPictureTakeTheMeasuredSize) {
    Rig rig;
    rig.settings.Record.Type = 0;
    SourceRecord source{};
    source.Type = SOURCE_IP_CAMERA;
    source.StreamChannel = 2009;
    source.Width = source.Height = -1;  // not yet taken from the stream agent
    FakeAgent sources{
        OID_ISMANAGER_AGENT, [&](std::int32_t code, MsgArg p1, MsgArg) -> MsgArg {
            return code == OBJ_MSG_GET_SOURCE && p1 == 1 ? reinterpret_cast<MsgArg>(&source) : 0;
        }};
    FakeAgent stream{OID_STREAM_AGENT, [](std::int32_t code, MsgArg p1, MsgArg p2) -> MsgArg {
                         if (code != OBJ_MSG_GET_CAMERA_DETAIL || p1 != 2009 || p2 == 0) return 0;
                         auto* measured = reinterpret_cast<ProbeResult*>(p2);
                         *measured = ProbeResult{};
                         measured->Width = 320;
                         measured->Height = 240;
                         measured->Found = 1;
                         return p2;
                     }};
    CameraFrame key(0, 1);
    rig.path->OnFrame(1, key.fetched, nullptr);
    rig.path->NotePictureSize(1, 64, 48);  // the first decoded picture
    CameraFrame next(1, 2);
    rig.path->OnFrame(1, next.fetched, nullptr);
    ASSERT_EQ(rig.frames.size(), 2u);
    EXPECT_EQ(rig.frames[0].header.width, 320);
    EXPECT_EQ(rig.frames[0].header.height, 240);
    EXPECT_EQ(rig.frames[1].header.width, 64);  // the decoder's size from then on
    EXPECT_EQ(rig.frames[1].header.height, 48);
}

// The store begins a new section with each channel's frames from its last
// key frame: the frames that come while the switch is due go on to it.
TEST(RecordPath, ANewSectionChecksTheDisksAndLosesNoFrame) {
    Rig rig;
    CameraFrame key(0, 1), next(1, 2), later(2, 3), again(0, 4);
    rig.path->OnFrame(0, key.fetched, &key.decoded);
    rig.sectionAnswers = {1, 2};  // the store wants a new section now
    rig.path->OnFrame(0, next.fetched, &next.decoded);
    EXPECT_EQ(rig.diskChecks, 1);
    rig.path->OnFrame(0, later.fetched, &later.decoded);
    rig.path->OnFrame(0, again.fetched, &again.decoded);
    EXPECT_EQ(rig.diskChecks, 1);
    ASSERT_EQ(rig.frames.size(), 4u);
    for (std::size_t i = 0; i < rig.frames.size(); ++i) {
        EXPECT_EQ(rig.frames[i].header.sequence, i + 1);
        EXPECT_EQ(rig.frames[i].header.keyFrame, i == 0 || i == 3 ? 1 : 0);
    }
}

TEST(RecordPath, ReencodingForThrottledRatesFiltersAndMotion) {
    struct Case {
        const char* name;
        std::int32_t frameRate;
        bool mirror;
        std::int32_t type;
        bool motion;
        std::size_t expected;  // frames written of 10 arriving every 40 ms
    };
    const Case cases[] = {
        // The throttle clock starts with the recording: writes at 160 and 320 ms.
        {"7 fps records at most one frame per 133 ms", 7, false, 0, false, 2},
        {"a mirrored channel is re-encoded at full rate", 30, true, 0, false, 10},
        {"motion recording without motion writes nothing", 30, false, 1, false, 0},
        // Motion mode begins with the first frame; motion counts from the next.
        {"motion recording with motion writes every frame", 30, false, 1, true, 9},
    };
    // The picture comes with the frame, or later from the channel's decoder.
    for (const bool later : {false, true})
        for (const Case& c : cases) {
            Rig rig;
            rig.settings.Record.FrameRate = c.frameRate;
            rig.settings.Record.Type = c.type;
            rig.settings.Filters[1].Mirror = c.mirror;
            rig.path->RefreshSettings();  // as the settings side publishes a change
            EXPECT_EQ(rig.path->EncodesPictures(1), c.frameRate < 30 || c.mirror || c.type == 1)
                << c.name;
            for (int i = 0; i < 10; ++i) {
                rig.now += 40;
                CameraFrame frame(i % 5, static_cast<std::uint8_t>(i + 1));
                if (c.motion) rig.path->UpdateMotion(1, true);
                if (!later) {
                    rig.path->OnFrame(1, frame.fetched, &frame.decoded);
                    continue;
                }
                bool wants = false;
                EXPECT_EQ(rig.path->OnFrame(1, frame.fetched, nullptr, &wants), 0);
                if (!wants) continue;
                VideoFrame picture = frame.decoded;
                picture.header.time = frame.fetched.fetchTime;
                rig.path->EncodePicture(1, picture);
            }
            ASSERT_EQ(rig.frames.size(), c.expected) << c.name << (later ? ", picture later" : "");
            for (const Written& written : rig.frames) {
                // Encoded with the record codec (MJPEG): every frame a key frame, a JPEG picture.
                EXPECT_EQ(written.header.codec, 4) << c.name;
                EXPECT_EQ(written.header.keyFrame, 1) << c.name;
                ASSERT_GE(written.data.size(), 2u) << c.name;
                EXPECT_EQ(written.data[0], 0xFF) << c.name;
                EXPECT_EQ(written.data[1], 0xD8) << c.name;
            }
        }
}

TEST(RecordPath, RawPicturesAreEncodedAtMostEvery40Ms) {
    Rig rig;
    for (int i = 0; i < 6; ++i) {
        rig.now += 20;
        CameraFrame frame(-1, static_cast<std::uint8_t>(i + 1), kRawVideo, -1);
        rig.path->OnFrame(3, frame.fetched, nullptr);
    }
    EXPECT_EQ(rig.frames.size(), 3u);
    // A raw picture shorter than its size says is not encoded.
    CameraFrame shortFrame(-1, 7, kRawVideo, -1);
    shortFrame.fetched.payloadLength = 100;
    rig.now += 100;
    rig.path->OnFrame(3, shortFrame.fetched, nullptr);
    EXPECT_EQ(rig.frames.size(), 3u);
}

TEST(RecordPath, FailedWritesAreReportedOncePerRun) {
    Rig rig;
    rig.writeResult = -1;
    for (std::uint8_t i = 1; i <= 3; ++i) {
        CameraFrame frame(0, i);
        rig.path->OnFrame(0, frame.fetched, &frame.decoded);
    }
    EXPECT_EQ(rig.logged, std::vector<std::string>{"Recording of channel 1 failed"});
    rig.writeResult = 0;
    CameraFrame ok(0, 4);
    rig.path->OnFrame(0, ok.fetched, &ok.decoded);
    rig.writeResult = -1;
    CameraFrame failing(0, 5);
    rig.path->OnFrame(0, failing.fetched, &failing.decoded);
    EXPECT_EQ(rig.logged.size(), 2u);
}

TEST(RecordPath, LiveSoundBecomesAudioBlocks) {
    Rig rig;
    // Camera sound as it came.
    std::vector<std::uint8_t> coded(160, 0x55);
    FetchedFrame compressed{};
    compressed.header.kind = kCompressedAudio;
    compressed.header.codec = 1003;
    compressed.header.sampleRate = 8000;
    compressed.header.audioBits = 64;
    compressed.payload = coded.data();
    compressed.payloadLength = 160;
    rig.path->RecordAudio(1, compressed);

    // Capture-card sound, 16-bit: coded as G.726 by the codec library.
    std::vector<std::int16_t> pcm(320);
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>((i % 40) * 500);
    FetchedFrame raw{};
    raw.header.kind = kRawAudio;
    raw.header.audioBits = 16;
    raw.payload = reinterpret_cast<const std::uint8_t*>(pcm.data());
    raw.payloadLength = static_cast<std::int32_t>(pcm.size() * 2);
    rig.path->RecordAudio(2, raw);

    // Board sound, 8-bit: widened and coded in whole blocks of 160 samples by
    // the channel's coder of the outside codec (the audio agent opens it).
    const SoundCodecTable& sounds = rig.codecs.Sounds();
    ASSERT_NE(sounds.OpenEncode1, nullptr);
    sounds.SetCodecInfo1(3, 100, 8000);
    sounds.OpenEncode1(3);
    std::vector<std::uint8_t> board(500, 0x90);
    FetchedFrame boardFrame{};
    boardFrame.header.kind = kRawAudio;
    boardFrame.header.audioBits = 8;
    boardFrame.payload = board.data();
    boardFrame.payloadLength = 500;
    rig.path->RecordAudio(3, boardFrame);

    // Camera sound that carries the time it was taken (fetched later) keeps it.
    FetchedFrame dated = compressed;
    SetCaptureTimeMs(dated.header, 1'797'000'000'000);
    dated.fetchTime = StoreTime{2026, 12, 16, 8, 59, 58, 700};
    rig.path->RecordAudio(1, dated);

    ASSERT_EQ(rig.blocks.size(), 4u);
    const AudioIndexRecord& a = rig.blocks[0];
    EXPECT_EQ(a.payloadLength, 160);
    EXPECT_EQ(a.codec, 1003);
    EXPECT_EQ(a.channel, 1);
    EXPECT_EQ(a.sampleRate, 8000);
    EXPECT_EQ(a.rate, 64);
    EXPECT_EQ(a.time.hour, 9);
    EXPECT_EQ(rig.blockData[0], coded);

    const AudioIndexRecord& b = rig.blocks[1];
    EXPECT_EQ(b.codec, 1002);
    EXPECT_EQ(b.payloadLength, 80);  // 320 samples at 2 bits each
    EXPECT_EQ(b.rate, 16);
    EXPECT_EQ(b.extra, 16);

    const AudioIndexRecord& c = rig.blocks[2];
    EXPECT_EQ(c.codec, 1007);
    EXPECT_EQ(c.payloadLength, 3 * 40);  // three whole blocks of 160 samples
    EXPECT_EQ(c.rate, 8);
    EXPECT_EQ(c.extra, 16);
    EXPECT_EQ(c.channel, 3);

    const StoreTime& d = rig.blocks[3].time;
    EXPECT_EQ(std::vector<int>({d.hour, d.minute, d.second, d.millisecond}),
              std::vector<int>({8, 59, 58, 700}));
}
