#pragma once
// Where the finder's tests let cameras answer: either a pair of network
// namespaces joined by a veth pair, the finder in one and the cameras in the
// other, so that the finder's broadcasts go out as they do on a real network
// (this needs the right to make namespaces); or another address of this
// machine's loopback, the finder's probes sent there with shifted ports.
// Never the machine's real networks.

#include <memory>
#include <string>
#include <vector>

#include "test_support/child_process.h"

namespace discovery_test {

enum class Network { Namespaces, Loopback };

class NetworkScene {
public:
    explicit NetworkScene(Network network);
    ~NetworkScene();
    NetworkScene(const NetworkScene&) = delete;
    NetworkScene& operator=(const NetworkScene&) = delete;

    // Empty when the scene is ready; else why it cannot be made here.
    const std::string& Unavailable() const { return m_unavailable; }

    // Starts the camera responder with a scene of its script; false when it
    // did not come up.
    bool StartCameras(const std::string& scene);
    // The command line that runs a program on the finder's side, and the
    // environment it needs there (set in this process before it starts).
    std::vector<std::string> FinderCommand(const std::string& program) const;
    void PrepareFinderEnvironment() const;

private:
    bool Run(const std::vector<std::string>& command);

    Network m_network;
    std::string m_unavailable;
    std::string m_finderSide, m_cameraSide;  // namespace names
    int m_portOffset = 0;
    std::unique_ptr<testsupport::PeerProcess> m_cameras;
};

}  // namespace discovery_test
