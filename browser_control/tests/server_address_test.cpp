// The recorder a page names: "host[:port]".
#include "server_address.h"

#include <gtest/gtest.h>

namespace {

// A missing port means 80, but a colon with nothing after it is refused and not read as the
// default. The port rows lie on both sides of the range, with 65535 accepted and 0 and 65536
// refused.
TEST(ServerAddress, HostAndPortAsThePageGivesThem) {
    const struct {
        const char* text;
        const char* host;  // null: refused
        int port;
    } cases[] = {
        {"", "127.0.0.1", 80},
        {"recorder", "recorder", 80},
        {"recorder:8080", "recorder", 8080},
        {"192.168.1.20", "192.168.1.20", 80},
        {"192.168.1.20:81", "192.168.1.20", 81},
        {"dvr-2.example.net:65535", "dvr-2.example.net", 65535},
        {"recorder:", nullptr, 0},
        {"recorder:0", nullptr, 0},
        {"recorder:65536", nullptr, 0},
        {"recorder:80x", nullptr, 0},
        {"recorder:80:81", nullptr, 0},
        {"recorder/path", nullptr, 0},
        {"user@recorder", nullptr, 0},
        {":8080", nullptr, 0},
        {"..", nullptr, 0},
        {"-x", nullptr, 0},
        {"a b", nullptr, 0},
    };
    for (const auto& c : cases) {
        const auto address = browser::ParseServerAddress(c.text);
        // An ASSERT, because the lines below dereference the result and read c.host, which is null
        // for the refused rows.
        ASSERT_EQ(address.has_value(), c.host != nullptr) << c.text;
        if (!address) continue;
        EXPECT_EQ(address->host, c.host) << c.text;
        EXPECT_EQ(address->port, c.port) << c.text;
    }
    const auto address = browser::ParseServerAddress("recorder:8080");
    EXPECT_EQ(browser::ArchiveUrl(*address), "http://recorder:8080/WV_bin.zip");
    // The underscore takes the colon's place, so host and port together still name one folder.
    EXPECT_EQ(browser::ModuleSetName(*address), "recorder_8080");
}

}  // namespace
