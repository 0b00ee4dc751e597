#pragma once
// The test camera: GStreamer's RTSP server on 127.0.0.1 serving the test
// mounts (H.264 with PCMU sound and the payload variants), started and ended
// by the test.
#include <string>

#include "test_support/child_process.h"

namespace testsupport {

class TestCamera : public PeerProcess {
public:
    // `auth` is "none", "basic" or "digest"; port 0 picks a free port. The
    // camera ends by itself after `lifetimeSeconds`, so that one a crashed
    // test leaves behind does not run on; the default outlasts a whole-recorder
    // test on a busy machine.
    explicit TestCamera(const std::string& auth = "none", int port = 0, int lifetimeSeconds = 300);
    std::string Url(const std::string& mount) const;
};

}  // namespace testsupport
