#pragma once
// The recorder the viewer opens: "host[:port]", as a web page named it.

#include <optional>
#include <string>
#include <string_view>

namespace browser {

struct ServerAddress {
    std::string host;  // a host name or a dotted address
    int port = 80;
};

// An empty text is "127.0.0.1"; without ":port" the port is 80. Nothing for
// a host that is not a plain name or address, a port outside 1..65535, or
// anything after them.
std::optional<ServerAddress> ParseServerAddress(std::string_view text);

// "http://host:port/WV_bin.zip"
std::string ArchiveUrl(const ServerAddress& address);

// The name of the recorder's own folder of modules: "host_port".
std::string ModuleSetName(const ServerAddress& address);

}  // namespace browser
