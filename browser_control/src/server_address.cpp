/*
 * Splits the "host[:port]" text at its first colon, checks both halves, and builds the archive's
 * URL and the folder name from the result. PlainHost admits only letters, digits, dots and
 * hyphens, so a parsed host cannot bring a slash or a colon into either of them.
 */
#include "server_address.h"

#include <charconv>

namespace browser {
namespace {

constexpr std::size_t kMaxHostBytes = 253;

bool PlainHost(std::string_view host) {
    if (host.empty() || host.size() > kMaxHostBytes || host.front() == '.' || host.front() == '-')
        return false;
    for (const char c : host) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '.' && c != '-') return false;
    }
    return true;
}

}  // namespace

std::optional<ServerAddress> ParseServerAddress(std::string_view text) {
    ServerAddress address;
    if (text.empty()) {
        address.host = "127.0.0.1";
        return address;
    }
    const std::size_t colon = text.find(':');
    const std::string_view host = text.substr(0, colon);
    if (!PlainHost(host)) return std::nullopt;
    address.host = std::string(host);
    if (colon == std::string_view::npos) return address;
    const std::string_view port = text.substr(colon + 1);
    int value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The whole text has to be consumed: "80x" stops at the x and "80:1" at the second colon, so
    // both are refused. A number too big for an int sets ec.
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value < 1 ||
        value > 65535)
        return std::nullopt;
    address.port = value;
    return address;
}

std::string ArchiveUrl(const ServerAddress& address) {
    return "http://" + address.host + ":" + std::to_string(address.port) + "/WV_bin.zip";
}

std::string ModuleSetName(const ServerAddress& address) {
    return address.host + "_" + std::to_string(address.port);
}

}  // namespace browser
