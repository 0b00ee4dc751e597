// RTSP (and HTTP) replies as a camera sends them: status line, headers, the
// Session and Transport of a SETUP, the challenge of a 401 and the
// Authorization line answering it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "rtsp_text.h"

using namespace streampull;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    ClassifyStatus(ReplyStatusCode(reply));
    ReplyCseq(reply);
    HeaderValue(reply, "Content-Length");
    HeaderValue(reply, "Content-Base");

    std::string sessionId;
    int timeoutSeconds = 0;
    ParseSession(reply, &sessionId, &timeoutSeconds);
    TransportInfo transport;
    ParseTransport(reply, &transport);

    const AuthChallenge challenge = ParseChallenge(reply);
    int nonceCount = 0;
    for (int request = 0; request < 2; ++request)
        AuthorizationLine(challenge, "admin", "secret", "DESCRIBE", "rtsp://camera/stream",
                          &nonceCount);
    return 0;
}
