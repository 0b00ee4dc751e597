// What cameras answer to the finder's own searches: a datagram read as an
// Acti and as an AMTK answer. A camera item made of an answer holds a real
// address and terminated, printable texts.

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "searchers.h"

using namespace discovery;

namespace {

void CheckText(const char* field, std::size_t size) {
    const std::size_t length = strnlen(field, size);
    if (length == size) __builtin_trap();
    for (std::size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(field[i]) < 0x20 || field[i] == 0x7F) __builtin_trap();
}

void CheckItem(const CamItem& item) {
    CheckText(item.vendor, sizeof item.vendor);
    CheckText(item.ip, sizeof item.ip);
    CheckText(item.model, sizeof item.model);
    if (!ParseAddress(item.ip)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The sender of the datagram, as the socket reports it.
    const in_addr_t sender = htonl(0x0A000063);  // 10.0.0.99
    if (auto item = ActiSearcher::ParseReply(data, size, sender)) CheckItem(*item);
    if (auto device = AmtkSearcher::ParseReply(data, size)) CheckItem(device->item);
    return 0;
}
