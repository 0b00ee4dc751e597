/*
 * Feeds hand-made datagrams and device texts to the parsing functions of three searchers and
 * checks what comes back, with no network involved. A helper lays texts at byte offsets in a
 * zeroed buffer, and tables of cases then go through whole, shortened and malformed input.
 * Together they fix the fallback for an unusable field and the shortest input that is still read.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hub/fixed_text.h"
#include "searchers.h"

namespace discovery {
namespace {

std::vector<std::uint8_t> Datagram(std::size_t length,
                                   std::vector<std::pair<std::size_t, std::string>> texts) {
    std::vector<std::uint8_t> bytes(std::max<std::size_t>(length, 128), 0);
    for (const auto& [offset, text] : texts)
        std::copy(text.begin(), text.end(), bytes.begin() + static_cast<long>(offset));
    bytes.resize(length);
    return bytes;
}

TEST(ActiReply, EachDatagramIsReadOnItsOwn) {
    // Expected as the item's address whenever the text at byte 32 is not a complete address.
    const in_addr_t sender = inet_addr("192.168.7.9");
    // The expected ip and model count only where found is true. In the first case the eight-letter
    // model fills bytes 24 to 31 with no zero before the address, so the parser has to end it by
    // length.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> datagram;
        bool found;
        const char* ip;
        const char* model;
    } cases[] = {
        {"a reply", Datagram(268, {{24, "ACM-1231"}, {32, "10.0.0.21"}}), true, "10.0.0.21",
         "ACM-1231"},
        {"the probe's echo", Datagram(8, {{0, "80503736"}}), false, "", ""},
        {"the echo with more bytes", Datagram(268, {{0, "80503736"}, {32, "10.0.0.5"}}), false, "",
         ""},
        {"a shorter reply", Datagram(60, {{24, "ACM-77"}, {32, "10.0.0.22"}}), true, "10.0.0.22",
         "ACM-77"},
        {"an IP text that is no address", Datagram(268, {{24, "ACM-1"}, {32, "10.0.0.21\r\nX"}}),
         true, "192.168.7.9", "ACM-1"},
        {"an IP text cut by the datagram's end", Datagram(36, {{24, "ACM-2"}, {32, "10.0.0.21"}}),
         true, "192.168.7.9", "ACM-2"},
        {"control characters in the model", Datagram(268, {{24, "A\nB"}, {32, "10.0.0.2"}}), true,
         "10.0.0.2", "A?B"},
        {"too short for a model", Datagram(31, {{24, "ACM"}}), false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto item = ActiSearcher::ParseReply(c.datagram.data(), c.datagram.size(), sender);
        ASSERT_EQ(item.has_value(), c.found);
        if (!item) continue;
        EXPECT_EQ(FieldText(item->vendor), "Acti");
        EXPECT_EQ(FieldText(item->ip), c.ip);
        EXPECT_EQ(FieldText(item->model), c.model);
    }
}

TEST(AmtkReply, KeyAddressAndModelComeFromTheirBytes) {
    // Forty letters fill bytes 44 to 83, and the key then replaces 77 to 80. The model field,
    // bytes 44 to 75, is left without a terminating zero.
    std::vector<std::uint8_t> reply = Datagram(100, {{44, std::string(40, 'M')}});
    const std::uint8_t key[4] = {31, 0, 0, 10};  // 10.0.0.31, last byte first
    std::copy(key, key + 4, reply.begin() + 77);

    const auto device = AmtkSearcher::ParseReply(reply.data(), reply.size());
    ASSERT_TRUE(device);
    // The key reads the same four bytes with the first one highest, while the address text
    // reverses them.
    EXPECT_EQ(device->key, 0x1F00000Au);
    EXPECT_EQ(FieldText(device->item.vendor), "AMTK");
    EXPECT_EQ(FieldText(device->item.ip), "10.0.0.31");
    EXPECT_EQ(FieldText(device->item.model), std::string(32, 'M'));  // the 32-byte field

    // Bytes 44 to 80 must all have arrived.
    EXPECT_TRUE(AmtkSearcher::ParseReply(reply.data(), 81));
    // A length of 80 ends at byte 79, one short of the key's last byte.
    EXPECT_FALSE(AmtkSearcher::ParseReply(reply.data(), 80));
    EXPECT_FALSE(AmtkSearcher::ParseReply(reply.data(), 8));
}

TEST(VivotekDevice, ModelAndMacTexts) {
    // The model is what stands before the first hyphen, so a leading hyphen gives an empty one.
    const std::pair<const char*, const char*> models[] = {
        {"IP7137-EU", "IP7137"}, {"FD8134-VVV-2", "FD8134"}, {"IP8330", "IP8330"}, {"-X", ""}};
    for (const auto& [serverType, model] : models)
        EXPECT_EQ(VivotekSearcher::ModelOf(serverType), model) << serverType;

    // A null expectation means no result. Colons and hyphens are dropped and letters raised;
    // eleven digits or a trailing letter x are refused.
    const std::pair<const char*, const char*> macs[] = {{"0002d1112233", "0002D1112233"},
                                                        {"00:02:D1:11:22:33", "0002D1112233"},
                                                        {"00-02-d1-11-22-33", "0002D1112233"},
                                                        {"0002d111223", nullptr},
                                                        {"0002d1112233x", nullptr},
                                                        {"", nullptr}};
    for (const auto& [text, expected] : macs) {
        const auto mac = VivotekSearcher::ParseMac(text);
        if (expected == nullptr)
            EXPECT_FALSE(mac) << text;
        else
            EXPECT_EQ(mac.value_or("none"), expected) << text;
    }
}

}  // namespace
}  // namespace discovery
