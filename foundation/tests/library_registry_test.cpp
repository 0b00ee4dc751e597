// Each shared library has its own registry: the same id registered in two
// libraries and in the program reaches a different object from each.
#include <gtest/gtest.h>

#include "foundation/registry.h"
#include "platform/dynlib.h"

namespace {
struct Local : RegisteredObject {
    MsgArg OnMessage(std::int32_t, MsgArg, MsgArg) override { return 3; }
};
using ProbeFn = MsgArg (*)(std::int32_t, MsgArg, MsgArg);
}  // namespace

TEST(LibraryRegistry, SameIdInEachLibraryStaysApart) {
    Local local;
    local.RegisterAs(5);

    std::string error;
    auto a = platform::DynamicLibrary::Open(PROBE_DIR "/registry_probe_a.so", &error);
    ASSERT_TRUE(a) << error;
    auto b = platform::DynamicLibrary::Open(PROBE_DIR "/registry_probe_b.so", &error);
    ASSERT_TRUE(b) << error;
    auto probeA = a->Function<ProbeFn>("RegistryProbe");
    auto probeB = b->Function<ProbeFn>("RegistryProbe");
    ASSERT_NE(probeA, nullptr);
    ASSERT_NE(probeB, nullptr);

    EXPECT_EQ(probeA(0, 0, 0), 1);
    EXPECT_EQ(probeB(0, 0, 0), 2);
    EXPECT_EQ(SendToObject(5, 0, 0, 0), 3);

    // The libraries' own foundation symbols are not visible from outside.
    EXPECT_EQ(a->Symbol("SendToObject"), nullptr);
    EXPECT_EQ(a->Symbol("_Z12SendToObjectiill"), nullptr);
}
