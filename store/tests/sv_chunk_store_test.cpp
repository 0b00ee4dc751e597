// The store module's answers through its message table: a frame that was
// not staged is never answered as staged, before INIT, after EXIT or when
// the frame or its channel is missing, and a time in no section is -1.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/boundary.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "platform/dynlib.h"
#include "store_test_util.h"

namespace {

// The module keeps its files beside itself: a copy in a folder of its own,
// bound without a hub (the module asks nothing of it here).
struct BoundStore {
    void Bind() {
        std::filesystem::copy_file(SV_CHUNK_STORE, dir.path() / "SV_ChunkStore.so");
        library = platform::DynamicLibrary::Open(dir.path() / "SV_ChunkStore.so");
        ASSERT_TRUE(library);
        auto outlet = library->Function<MsgOutletFn>("MsgOutlet");
        ASSERT_NE(outlet, nullptr);
        ASSERT_EQ(outlet(&first, &second), &first);
        dispatch = first.dispatcher;
        ASSERT_NE(dispatch, nullptr);
    }

    storetest::TempDir dir;
    std::unique_ptr<platform::DynamicLibrary> library;
    OutletRecord first{};
    OutletCallbackRecord second{};
    MsgFn dispatch = nullptr;
};

TEST(ChunkStoreModule, FailuresAreNeverAnsweredAsSuccess) {
    BoundStore store;
    ASSERT_NO_FATAL_FAILURE(store.Bind());
    const MsgFn dispatch = store.dispatch;
    const storetest::TempDir& dir = store.dir;

    VideoFrame frame{};
    const std::vector<std::uint8_t> payload(100, 7);
    frame.header.dataLength = 100;
    frame.header.width = 352;
    frame.header.height = 288;
    frame.header.keyFrame = 1;
    frame.header.time = storetest::MakeTime(10, 0, 0);
    frame.data = payload.data();
    const StoreTime time = storetest::MakeTime(10, 0, 0);
    const auto at = [](const auto* p) { return reinterpret_cast<MsgArg>(p); };

    struct Row {
        const char* when;
        std::int32_t message;
        MsgArg p1, p2;
        MsgArg answer;
    };
    const Row beforeInit[] = {
        {"before INIT", SV_MSG_WRITE_FRAME, 0, at(&frame), -1},
        {"before INIT", SV_MSG_FIND_SECTION_AT, at(&time), 0, -1},
        {"before INIT", SV_MSG_GET_SECTION_COUNT, 0, 0, 0},
        {"before INIT", SV_MSG_IS_SLOT_FREE, 0, 0, 0},
    };
    const Row whileUp[] = {
        {"without a frame", SV_MSG_WRITE_FRAME, 0, 0, -1},
        {"on channel 4", SV_MSG_WRITE_FRAME, 4, at(&frame), -1},
        {"with an empty store", SV_MSG_FIND_SECTION_AT, at(&time), 0, -1},
        {"staged", SV_MSG_WRITE_FRAME, 1, at(&frame), 0},
        {"unknown number", 12999, 0, 0, 0},
    };
    const Row afterExit[] = {
        {"after EXIT", SV_MSG_WRITE_FRAME, 1, at(&frame), -1},
    };
    const auto check = [&](const Row& row) {
        EXPECT_EQ(dispatch(row.message, row.p1, row.p2), row.answer)
            << row.when << ": message " << row.message;
    };
    for (const Row& row : beforeInit) check(row);
    ASSERT_EQ(dispatch(SV_MSG_INIT, 0, 0), 0);
    for (const Row& row : whileUp) check(row);
    ASSERT_EQ(dispatch(SV_MSG_EXIT, 0, 0), 0);
    for (const Row& row : afterExit) check(row);
    // What was staged is in the store.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "RecSection" / "CBF_V.sct"));
}

// A store that cannot make the folder of its section lists cannot start: its
// INIT answers the failed start and it stays down.
TEST(ChunkStoreModule, InitFailsWithoutAFolderForTheSectionLists) {
    BoundStore store;
    ASSERT_NO_FATAL_FAILURE(store.Bind());
    // A file where the folder belongs.
    std::ofstream(store.dir.path() / "RecSection") << "not a folder";

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(store.dispatch(SV_MSG_INIT, 0, 0), foundation::kInitFailed);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("the store stays down"),
              std::string::npos);
    VideoFrame frame{};
    EXPECT_EQ(store.dispatch(SV_MSG_WRITE_FRAME, 0, reinterpret_cast<MsgArg>(&frame)), -1);
}

}  // namespace
