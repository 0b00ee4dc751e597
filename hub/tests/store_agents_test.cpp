// The store and playback agents inside the hub: both translation tables
// against journaling test modules, and a recording made through the hub into
// the real store module and read back frame by frame by the store's messages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "foundation/containers.h"
#include "hub/frame_records.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "platform/dynlib.h"
#include "test_support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// The host answers every request (trace lines, progress box) with 1 and
// keeps the store's trace lines.
std::vector<std::string> g_storeLines;

// Keeps a copy of each trace text that starts with the store's prefix and lets the others go, so a
// test can count the store's lines alone.
MsgArg Host(std::int32_t message, MsgArg p1, MsgArg) {
    if (message == HUB_MSG_TRACE_TEXT && p1 != 0) {
        const std::string text = reinterpret_cast<const char*>(p1);
        if (text.rfind("store: ", 0) == 0) g_storeLines.push_back(text);
    }
    return 1;
}

// HubRelay.so and the chosen modules in a folder of their own, started in
// recorder mode through both initialisation stages.
class HubWithStore : public ::testing::Test {
protected:
    // The library is copied so that the hub runs from the test's own folder, with the modules
    // placed beside it. Both variables are set before Start loads anything, and the second keeps
    // lookups of the user's configuration folder inside the test folder.
    void SetUp() override {
        m_folder = m_temp.Path();
        fs::copy_file(HUB_LIBRARY, m_folder / "HubRelay.so");
        setenv("MOVARA_TEST_JOURNAL", (m_folder / "journal.txt").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_folder / "config").c_str(), 1);
    }
    void TearDown() override {
        // A dispatcher that is still set means the hub is running. Stop clears it, so the exit
        // message is not sent twice.
        if (m_dispatch != nullptr) m_dispatch(HUB_MSG_EXIT, 0, 0);
        m_hub.reset();
    }
    void Start(const std::vector<fs::path>& modules) {
        // The modules must lie beside the library before initialisation, which is when the hub
        // brings them up.
        for (const fs::path& module : modules) fs::copy_file(module, m_folder / module.filename());
        m_hub = platform::DynamicLibrary::Open(m_folder / "HubRelay.so");
        ASSERT_TRUE(m_hub);
        auto outlet = m_hub->Function<MsgOutletFn>("MsgOutlet");
        ASSERT_NE(outlet, nullptr);
        m_second.callback = Host;
        // The two records run in opposite directions: the hub fills the first with its dispatcher
        // and takes the host's callback from the second, so the callback has to be set before this
        // call.
        outlet(&m_first, &m_second);
        m_dispatch = m_first.dispatcher;
        ASSERT_NE(m_dispatch, nullptr);
        // The two stages must come in this order; the 2 selects the recorder mode.
        m_dispatch(HUB_MSG_INIT, 0, 2);
        m_dispatch(HUB_MSG_INIT_REST, 0, 0);
    }
    void Stop() {
        m_dispatch(HUB_MSG_EXIT, 0, 0);
        // The library stays loaded until TearDown, so only the pointer is dropped here.
        m_dispatch = nullptr;
    }
    // Wraps a message for one agent in a record on the stack. This works because the dispatcher
    // answers before it returns; the record is gone afterwards.
    MsgArg Route(std::int32_t category, std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0) {
        RouteRecord record{category, message, p1, p2};
        return m_dispatch(HUB_MSG_ROUTE, reinterpret_cast<MsgArg>(&record), 0);
    }
    template <typename T>
    MsgArg Store(std::int32_t message, std::int32_t p1, const T* p2) {
        // Carries the address of any record type as a number; the receiver must know from the
        // message what it points to.
        return Route(OID_STORE_AGENT, message, p1, reinterpret_cast<MsgArg>(p2));
    }
    std::vector<std::string> Journal() const {
        std::vector<std::string> lines;
        // If the file does not exist, the stream fails at once and the result is an empty list.
        std::ifstream in(m_folder / "journal.txt");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::string LastLine() const {
        const auto lines = Journal();
        return lines.empty() ? std::string() : lines.back();
    }

    // Declared before m_hub, so the folder outlives the library that was loaded from it.
    testsupport::TempFolder m_temp{"storehub-"};
    fs::path m_folder;
    std::unique_ptr<platform::DynamicLibrary> m_hub;
    OutletRecord m_first{};
    OutletCallbackRecord m_second{};
    MsgFn m_dispatch = nullptr;
};

// One line of a translation table. The same hub number can stand in both tables with different
// targets: 3151 becomes 12016 for the store and 17004 for playback, so the category of the route
// decides.
struct Row {
    std::int32_t hubMessage;
    std::int32_t moduleMessage;
    // When false the agent answers 0 whatever the module said, as for 3007, where the module's 12
    // is dropped.
    bool result;  // the module's result is the agent's
};

// The store agent's vocabulary.
constexpr Row kStoreRows[] = {
    {3007, 12003, false}, {3008, 12004, false}, {3057, 12056, true},  {3145, 12005, true},
    {3146, 12014, false}, {3147, 12015, false}, {3148, 12022, true},  {3149, 12012, true},
    {3150, 12013, true},  {3151, 12016, true},  {3152, 12017, true},  {3153, 12018, true},
    {3154, 12019, true},  {3155, 12023, false}, {3156, 12020, true},  {3157, 12021, true},
    {3158, 12010, true},  {3159, 12008, true},  {3160, 12036, true},  {3161, 12045, false},
    {3162, 12046, false}, {3163, 12047, true},  {3164, 12039, false}, {3165, 12049, false},
    {3166, 12048, false}, {3167, 12031, false}, {3168, 12009, true},  {3169, 12011, true},
    {3170, 12035, true},  {3171, 12050, true},  {3172, 12038, true},  {3173, 12041, false},
    {3174, 12040, false}, {3175, 12042, true},  {3176, 12043, true},  {3177, 12044, true},
    {3178, 12025, true},  {3179, 12026, true},  {3180, 12027, true},  {3181, 12028, true},
    {3182, 12029, true},  {3183, 12030, true},  {3184, 12033, true},  {3185, 12034, true},
    {3187, 12051, true},  {3188, 12052, true},  {3189, 12054, false}, {3190, 12032, true},
    {3191, 12055, true},
};

// The playback agent's vocabulary.
constexpr Row kPlaybackRows[] = {
    {3004, 17010, false}, {3056, 17022, false}, {3066, 17020, true},  {3151, 17004, false},
    {3152, 17005, false}, {3153, 17006, false}, {3154, 17007, false}, {3186, 17016, false},
    {3214, 17008, false}, {3215, 17009, false}, {3216, 17011, true},  {3217, 17012, false},
    {3218, 17015, false}, {3219, 17018, false}, {3220, 17017, false}, {3221, 17019, true},
    {3222, 17021, false}, {3223, 17013, false}, {3224, 17014, false},
};

TEST_F(HubWithStore, StoreAndPlaybackAgentsTranslateTheirTables) {
    Start({fs::path(MODULE_DIR) / "SV_TestStore.so", fs::path(MODULE_DIR) / "RW_TestPlayback.so"});
    const auto started = Journal();
    // Searched for anywhere in the journal, because the order in which the two modules start is
    // not part of the check.
    EXPECT_NE(std::find(started.begin(), started.end(), "SV 12001 0 0"), started.end());
    EXPECT_NE(std::find(started.begin(), started.end(), "RW 17001 0 0"), started.end());

    struct Agent {
        std::int32_t category;
        const char* name;
        MsgArg answer;
        std::span<const Row> rows;
    };
    for (const Agent& agent : {Agent{OID_STORE_AGENT, "SV", 12, kStoreRows},
                               Agent{OID_PLAYBACK_AGENT, "RW", 17, kPlaybackRows}}) {
        // Rises with each row, so a line left by the row before cannot pass for the present one:
        // the first row sends 100 and -100, the next 101 and -101.
        MsgArg p1 = 100;
        for (const Row& row : agent.rows) {
            SCOPED_TRACE(std::to_string(agent.category) + " " + std::to_string(row.hubMessage));
            const MsgArg p2 = -p1;
            EXPECT_EQ(Route(agent.category, row.hubMessage, p1, p2), row.result ? agent.answer : 0);
            EXPECT_EQ(LastLine(), std::string(agent.name) + " " +
                                      std::to_string(row.moduleMessage) + " " + std::to_string(p1) +
                                      " " + std::to_string(p2));
            ++p1;
        }
    }
    // Anything else reaches neither module: stop-all does not stop recording.
    const std::size_t lines = Journal().size();
    EXPECT_EQ(Route(OID_STORE_AGENT, OBJ_MSG_STOP_ALL, 1, 2), 0);
    // Writing a frame is the store's message, which the playback agent must not pass on.
    EXPECT_EQ(Route(OID_PLAYBACK_AGENT, OBJ_MSG_WRITE_FRAME, 1, 2), 0);
    EXPECT_EQ(Journal().size(), lines);

    // The closing lines are written during exit, so the journal is read again only after this.
    Stop();
    const auto ended = Journal();
    EXPECT_NE(std::find(ended.begin(), ended.end(), "SV 12002 0 0"), ended.end());
    EXPECT_NE(std::find(ended.begin(), ended.end(), "RW 17002 0 0"), ended.end());
}

// ------------------------------------------------------------ end to end

constexpr std::int32_t kChannels = 4;
// With a step of 40 ms the 60 frames run from 0 to 2360 ms. A key frame every 15 frames gives keys
// 0, 15, 30 and 45, at 0, 600, 1200 and 1800 ms; the seek checks further down depend on these
// numbers.
constexpr std::uint32_t kFrames = 60;
constexpr std::uint32_t kKeyEvery = 15;
constexpr std::uint32_t kStepMs = 40;

std::vector<std::uint8_t> Payload(std::int32_t channel, std::uint32_t seq) {
    // Lengths vary between 100 and 4999 bytes. Channel 0 has 100 bytes at frame 0 and 1077 at
    // frame 1, while frame 6 wraps round: 5862 % 4900 is 962, which gives 1062.
    std::vector<std::uint8_t> bytes(100 + (seq * 977 + channel * 331) % 4900);
    const std::uint32_t head[2] = {static_cast<std::uint32_t>(channel), seq};
    // Channel and sequence number lead the payload, so a frame read back can say which one it is.
    // The minimum length of 100 leaves room for these 8 bytes.
    std::memcpy(bytes.data(), head, sizeof head);
    for (std::size_t i = sizeof head; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(channel * 13 + seq * 5 + i);
    return bytes;
}

// An audio block of 320 bytes.
std::vector<std::uint8_t> Sound(std::uint32_t seq) {
    auto bytes = Payload(0, seq);
    // Cuts or pads the payload to the block size: frame 0 has 100 bytes and gains 220, frame 6 has
    // 1062 and loses the rest. The first 8 bytes survive either way.
    bytes.resize(320, static_cast<std::uint8_t>(seq));
    return bytes;
}

// Splits only into seconds and milliseconds, so 2360 becomes 2 s and 360 ms. There is no carry
// into minutes, so ms must stay below 60000.
StoreTime TimeOf(std::uint32_t ms) {
    return StoreTime{2009,
                     3,
                     5,
                     10,
                     0,
                     static_cast<std::uint16_t>(ms / 1000),
                     static_cast<std::uint16_t>(ms % 1000)};
}

// The sequence number of a frame read back, -1 when it is not what was recorded.
std::int64_t SequenceOf(const std::uint8_t* payload, std::uint32_t length, std::int32_t channel) {
    // Fewer than 8 bytes cannot hold the channel and the sequence number read next.
    if (payload == nullptr || length < 8) return -1;
    std::uint32_t head[2];
    std::memcpy(head, payload, sizeof head);
    if (head[0] != static_cast<std::uint32_t>(channel) || head[1] >= kFrames) return -1;
    // Builds the expected payload anew from the number found and compares length and content, so a
    // frame with a good head but a damaged body also gives -1.
    const auto expected = Payload(channel, head[1]);
    if (expected.size() != length || std::memcmp(expected.data(), payload, length) != 0) return -1;
    return head[1];
}

// The store's frame record as it crosses to other modules.
struct FrameView {
    std::int32_t channel;
    std::uint32_t payloadLength;
    std::uint8_t rest[48];
    const std::uint8_t* payload;
    std::uint8_t headerByte36;
    std::int32_t headerWord40;
    std::uint32_t positionMs;
};

// Pins the layout that both sides must share: 4 + 4 + 48 bytes put the pointer at 56, and with
// 8-byte pointers the byte falls at 64, the word at 68 and the position at 72. A 4-byte pointer
// would move the position and stop the build.
static_assert(offsetof(FrameView, payload) == 56 && offsetof(FrameView, positionMs) == 72);

// A zero answer becomes a null pointer, so callers test the number before they read through it.
const FrameView* AsFrame(MsgArg p) {
    return reinterpret_cast<const FrameView*>(p);
}

TEST_F(HubWithStore, RecordingThroughTheHubPlaysBackFrameByFrame) {
    Start({fs::path(DIST_DIR) / "SV_ChunkStore.so"});

    // Every frame is written once its channel's slot is free again.
    for (std::uint32_t seq = 0; seq < kFrames; ++seq) {
        for (std::int32_t ch = 0; ch < kChannels; ++ch) {
            const auto payload = Payload(ch, seq);
            VideoFrame frame{};
            // Frames whose position in the group is 0 are the key frames, so both header fields
            // follow from the same remainder.
            frame.header.keyFrame = seq % kKeyEvery == 0 ? 1 : 0;
            frame.header.gopIndex = static_cast<std::uint8_t>(seq % kKeyEvery);
            frame.header.dataLength = static_cast<std::uint32_t>(payload.size());
            frame.header.width = 352;
            frame.header.height = 288;
            frame.header.codec = 3;
            frame.header.time = TimeOf(seq * kStepMs);
            frame.data = payload.data();
            // Asks up to 5000 times with a pause of 1 ms, so a slot that stays busy delays the
            // test for seconds but does not hang it.
            for (int wait = 0;
                 wait < 5000 && Route(OID_STORE_AGENT, OBJ_MSG_IS_WRITE_SLOT_FREE, ch) != 1; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // The frame and its payload end with this round of the loop, so the store may not
            // depend on them after the call.
            ASSERT_EQ(Store(OBJ_MSG_WRITE_FRAME, ch, &frame), 0) << ch << " " << seq;
        }
        // Every sixth frame also brings a sound block, ten in all, from frame 0 to frame 54.
        if (seq % 6 == 0) {
            const auto sound = Sound(seq);
            AudioBlock block{};
            block.record.payloadLength = 320;
            block.record.time = TimeOf(seq * kStepMs);
            block.record.sampleRate = 8000;
            block.record.rate = 16;
            block.data = sound.data();
            EXPECT_EQ(Store(OBJ_MSG_WRITE_AUDIO, 0, &block), 0);
            // Audio has no slot query like the one for video, so a short pause gives the store
            // time to take the block.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Closing the module stops recording: everything staged is written.
    Route(OID_STORE_AGENT, OBJ_MSG_CLOSE_MODULE, 0);
    EXPECT_TRUE(fs::exists(m_folder / "RecSection" / "CBF_V.sct"));
    EXPECT_TRUE(fs::exists(m_folder / "Record" / "CBF_V0.mdt"));

    // Opened with 0 the store reads its own recording; the import further down passes a folder
    // instead.
    Route(OID_STORE_AGENT, OBJ_MSG_OPEN_STORE, 0);
    const MsgArg sections = Route(OID_STORE_AGENT, OBJ_MSG_GET_SECTION_COUNT);
    ASSERT_GE(sections, 1);
    std::vector<std::int64_t> seen[kChannels];
    for (MsgArg s = 0; s < sections; ++s) {
        Route(OID_STORE_AGENT, OBJ_MSG_SELECT_SECTION, s);
        for (std::int32_t ch = 0; ch < kChannels; ++ch) {
            // A zero answer ends the walk for this channel in this section.
            for (MsgArg f = Route(OID_STORE_AGENT, OBJ_MSG_FIRST_FRAME, ch); f != 0;
                 f = Route(OID_STORE_AGENT, OBJ_MSG_NEXT_FRAME, ch)) {
                EXPECT_EQ(AsFrame(f)->channel, ch);
                // Each frame is checked before the next is asked for, so the record need not stay
                // valid any longer than that.
                seen[ch].push_back(SequenceOf(AsFrame(f)->payload, AsFrame(f)->payloadLength, ch));
            }
        }
    }
    std::vector<std::int64_t> all(kFrames);
    for (std::uint32_t i = 0; i < kFrames; ++i) all[i] = i;
    // Comparing with 0 to 59 catches gaps, repeats and wrong order at once, and a damaged frame
    // shows up as -1.
    for (std::int32_t ch = 0; ch < kChannels; ++ch) EXPECT_EQ(seen[ch], all) << "channel " << ch;

    // Playback of the single section: duration, due-by-time fetches and audio.
    ASSERT_EQ(sections, 1);
    Route(OID_STORE_AGENT, OBJ_MSG_SELECT_SECTION, 0);
    // Measured from the first frame to the last: 59 steps of 40 ms are 2360.
    EXPECT_EQ(Route(OID_STORE_AGENT, OBJ_MSG_GET_SECTION_DURATION), (kFrames - 1) * kStepMs);
    EXPECT_EQ(Route(OID_STORE_AGENT, OBJ_MSG_TAKE_AUDIO_MARK, 0), 1);
    std::int32_t blocks = 0;
    std::int64_t lastSeq = -1;
    // The limit is the end of the section, and the last sound block lies at 54 * 40 = 2160 ms, so
    // time holds none of them back.
    for (MsgArg b = Route(OID_STORE_AGENT, OBJ_MSG_NEXT_AUDIO_FRAME_UNTIL, 0, 2360); b != 0;
         b = Route(OID_STORE_AGENT, OBJ_MSG_NEXT_AUDIO_FRAME_UNTIL, 0, 2360)) {
        const auto* block = reinterpret_cast<const AudioBlock*>(b);
        std::uint32_t head[2];
        std::memcpy(head, block->data, sizeof head);
        EXPECT_EQ(head[0], 0u);
        // Starts from -1 so that block 0 passes; after that the numbers must rise, though gaps are
        // allowed.
        EXPECT_GT(static_cast<std::int64_t>(head[1]), lastSeq);
        ASSERT_EQ(block->record.payloadLength, 320);
        EXPECT_EQ(std::memcmp(Sound(head[1]).data(), block->data, 320), 0);
        lastSeq = head[1];
        ++blocks;
    }
    // Not all ten blocks are demanded, only that some sound came back and that what came back was
    // right.
    EXPECT_GE(blocks, 1);

    // Search by time: the key frame of a second, and every channel moved there.
    auto* days = reinterpret_cast<IndexedList*>(Route(OID_STORE_AGENT, OBJ_MSG_BUILD_TIME_TREE, 1));
    ASSERT_NE(days, nullptr);
    EXPECT_EQ(days->GetCount(), 1);
    // At 1000 ms lies frame 25, which is no key frame, so the search has to move away from the
    // exact time.
    const StoreTime second = TimeOf(1000);
    MsgArg key = Store(OBJ_MSG_GET_KEY_FRAME_AT, 1, &second);
    ASSERT_NE(key, 0);
    // Frame 30 at 1200 ms is the key frame within that second; the one before it, frame 15 at 600
    // ms, belongs to the second before.
    EXPECT_EQ(SequenceOf(AsFrame(key)->payload, AsFrame(key)->payloadLength, 1), 30);
    // The answer is the time asked for in milliseconds from the start of the section, not the time
    // of the key frame.
    EXPECT_EQ(Store(OBJ_MSG_SEEK_ALL_TO_TIME, 1, &second), 1000);
    // After the seek the channel waits at frame 30: one millisecond before its time nothing is
    // due, and at 1200 it is handed out.
    EXPECT_EQ(Route(OID_STORE_AGENT, OBJ_MSG_NEXT_FRAME_UNTIL, 1, 1199), 0);
    const MsgArg due = Route(OID_STORE_AGENT, OBJ_MSG_NEXT_FRAME_UNTIL, 1, 1200);
    ASSERT_NE(due, 0);
    EXPECT_EQ(SequenceOf(AsFrame(due)->payload, AsFrame(due)->payloadLength, 1), 30);
    EXPECT_EQ(AsFrame(due)->positionMs, 1200u);

    // What the store reports reaches the host: a copied section list that
    // names more sections than it holds.
    const fs::path imported = m_folder / "import";
    fs::create_directories(imported);
    fs::copy_file(m_folder / "RecSection" / "CBF_V.sct", imported / "CBF_V.sct");
    {
        // Opened for reading and writing together, which keeps the content; writing alone would
        // empty the file. The block around it closes the stream, so the change is on disk before
        // the store opens the folder.
        std::fstream list(imported / "CBF_V.sct", std::ios::in | std::ios::out | std::ios::binary);
        const std::int32_t count = 5;
        // The number of sections stands at byte 4 of the list as 4 bytes; the rest of the file
        // stays as the recording left it.
        list.seekp(4);
        list.write(reinterpret_cast<const char*>(&count), sizeof count);
    }
    // Drops what the store reported earlier, so the count below covers this opening alone.
    g_storeLines.clear();
    Route(OID_STORE_AGENT, OBJ_MSG_OPEN_STORE, reinterpret_cast<MsgArg>(imported.c_str()));
    // The store goes by the sections it really finds, not by the 5 in the head of the list.
    EXPECT_EQ(Route(OID_STORE_AGENT, OBJ_MSG_GET_SECTION_COUNT), 1);
    ASSERT_EQ(g_storeLines.size(), 1u);
    EXPECT_NE(g_storeLines[0].find("names 5 sections but holds 1"), std::string::npos);

    Stop();
    // Looked for after the exit message, while the test folder still exists.
    EXPECT_TRUE(fs::exists(m_folder / "bookmark.txt"));
}

}  // namespace
