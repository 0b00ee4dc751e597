#include <gtest/gtest.h>

#include <random>

#include "detection.h"
#include "test_support/temp_folder.h"

namespace discovery {
namespace {

// Detection runs once per load, and once more after each Reset, and ends by
// its deadline. Nobody answers on the loopback address it asks.
TEST(DiscoveryLibrary, DetectsOncePerReset) {
    testsupport::TempFolder folder("detect-");
    ProbeNetwork network;
    network.address = *ParseAddress("127.0.0.3");
    network.portOffset = 20000 + static_cast<int>(std::random_device()() % 20000);
    DiscoveryLibrary library({folder.Path(), network, std::chrono::seconds(1)});
    const auto status = folder / "IPStatus.ini";

    // Without the Axis library beside it, Init finds no item function.
    EXPECT_EQ(library.Init(), nullptr);
    // The Acti step waits for answers until the deadline; the steps after it
    // do not start (the Vivotek step would say so on standard output).
    testing::internal::CaptureStdout();
    EXPECT_EQ(library.Detect(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("Start to discover"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(status));
    EXPECT_EQ(library.Items()->GetCount(), 0);
    EXPECT_EQ(library.Details()->GetCount(), 0);

    std::filesystem::remove(status);
    EXPECT_EQ(library.Detect(), 0);
    EXPECT_FALSE(std::filesystem::exists(status));

    library.Reset();
    EXPECT_EQ(library.Detect(), 0);
    EXPECT_TRUE(std::filesystem::exists(status));
}

}  // namespace
}  // namespace discovery
