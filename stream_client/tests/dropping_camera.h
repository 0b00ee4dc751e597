#pragma once
// The camera of tests/dropping_camera.py: 25 key frames a second, each
// carrying the time the camera sent it. The test drops its connections, or
// takes it off the network and brings it back.
#include <csignal>
#include <filesystem>
#include <string>

#include "test_support/child_process.h"

class DroppingCamera : public testsupport::PeerProcess {
public:
    // away: "refuse" (nothing listens while away), "hangup" (connections
    // are taken and closed at once), "flap" (closed right after PLAY) or
    // "busy" (PLAY is answered 503).
    explicit DroppingCamera(int port = 0, const std::string& away = "refuse")
        : PeerProcess({"/usr/bin/python3", Script(), std::to_string(port), away, "90"}) {}
    std::string Url() const { return "rtsp://127.0.0.1:" + std::to_string(Port()) + "/live"; }
    // Closes every connection; a new one is taken at once.
    void DropConnections() const { Signal(SIGUSR1); }
    // Closes every connection and takes the camera away, or brings it back.
    void ToggleAway() const { Signal(SIGUSR2); }

private:
    // Beside the RTSP stub, which every program with the stream client's
    // test cameras knows.
    static std::string Script() {
        return (std::filesystem::path(RTSP_STUB_SCRIPT).parent_path() / "dropping_camera.py")
            .string();
    }
};
