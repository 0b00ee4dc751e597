#pragma once
// WN_Warden.so bound as the hub binds it, from a folder of its own, with a
// route-back that records what the module asks of the hub.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hub/messages.h"
#include "hub/outlet.h"
#include "platform/dynlib.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"

namespace alarms {

inline std::vector<RouteRecord> g_routes;

inline MsgArg RouteBack(std::int32_t message, MsgArg p1, MsgArg) {
    if (message == WN_MSG_ROUTE_REQUEST && p1 != 0)
        g_routes.push_back(*reinterpret_cast<const RouteRecord*>(p1));
    return 0;
}

template <typename T>
MsgArg Arg(T* p) {
    return reinterpret_cast<MsgArg>(p);
}

class BoundWarden : public ::testing::Test {
protected:
    void SetUp() override {
        g_routes.clear();
        std::filesystem::copy_file(WARDEN_LIBRARY, folder / "WN_Warden.so");
        std::string error;
        library = platform::DynamicLibrary::Open(folder / "WN_Warden.so", &error);
        ASSERT_TRUE(library) << error;
        second.callback = RouteBack;
        library->Function<MsgOutletFn>("MsgOutlet")(&first, &second);
        ASSERT_NE(first.dispatcher, nullptr);
    }
    void TearDown() override {
        Call(WN_MSG_EXIT);
        library.reset();
    }
    MsgArg Call(std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0) {
        return first.dispatcher(message, p1, p2);
    }
    // The count at the head of "alarm.txt", -1 when there is none.
    std::int32_t CountInFile() {
        const std::string bytes = testsupport::ReadBytes(folder / "alarm.txt");
        std::int32_t count = -1;
        if (bytes.size() >= 4) std::memcpy(&count, bytes.data(), 4);
        EXPECT_EQ(bytes.size(), 4 + 680 * static_cast<std::size_t>(count < 0 ? 0 : count));
        return count;
    }

    testsupport::TempFolder folder{"warden-"};
    std::unique_ptr<platform::DynamicLibrary> library;
    OutletRecord first{};
    OutletCallbackRecord second{};
};

}  // namespace alarms
