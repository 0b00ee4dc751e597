/*
 * Prepares the place where the finder and the simulated cameras meet, in one of two ways chosen at
 * construction. With namespaces, the constructor makes a pair joined by a veth link, and later
 * command lines are prefixed so that they run on the right side. With loopback it just picks a
 * port offset, which the responder's arguments and the finder's environment must share. A step
 * that fails leaves its reason in m_unavailable, so callers look there before they start cameras.
 */
#include "network_scene.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>

namespace discovery_test {
namespace {

// Tries fixed paths, so the result does not depend on PATH; empty when none of them is executable.
std::string IpProgram() {
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (access(path, X_OK) == 0) return path;
    return {};
}

}  // namespace

NetworkScene::NetworkScene(Network network) : m_network(network) {
    if (network == Network::Loopback) {
        std::random_device random;
        // An offset from 20000 to 39999, drawn anew for each scene, makes it unlikely that two
        // runs at once share ports.
        m_portOffset = 20000 + static_cast<int>(random() % 20000);
        return;
    }
    if (IpProgram().empty()) {
        m_unavailable = "no ip program (iproute2) to make network namespaces";
        return;
    }
    // The process id keeps parallel runs apart and the names short: Linux allows 15 characters for
    // an interface name, and a seven-digit id gives 12 with "mvd" and "f0".
    const std::string id = "mvd" + std::to_string(getpid());
    m_finderSide = id + "f";
    m_cameraSide = id + "c";
    const std::string ip = IpProgram();
    if (!Run({ip, "netns", "add", m_finderSide})) {
        // Nothing was made under this name, so the destructor must not try to delete it.
        m_finderSide.clear();
        m_unavailable = "network namespaces cannot be made here (ip netns add failed)";
        return;
    }
    // The chain stops at the first command that fails; the destructor removes what was made until
    // then, as a veth end goes with its namespace.
    const bool made =
        Run({ip, "netns", "add", m_cameraSide}) &&
        Run({ip, "link", "add", id + "f0", "netns", m_finderSide, "type", "veth", "peer", "name",
             id + "c0", "netns", m_cameraSide}) &&
        Run({ip, "-n", m_finderSide, "addr", "add", "10.77.0.1/24", "dev", id + "f0"}) &&
        Run({ip, "-n", m_cameraSide, "addr", "add", "10.77.0.2/24", "dev", id + "c0"}) &&
        Run({ip, "-n", m_finderSide, "link", "set", id + "f0", "up"}) &&
        Run({ip, "-n", m_cameraSide, "link", "set", id + "c0", "up"}) &&
        Run({ip, "-n", m_finderSide, "link", "set", "lo", "up"}) &&
        Run({ip, "-n", m_cameraSide, "link", "set", "lo", "up"}) &&
        // The limited broadcast leaves by the default route.
        Run({ip, "-n", m_finderSide, "route", "add", "default", "dev", id + "f0"});
    if (!made)
        m_unavailable = "the veth pair between two namespaces cannot be made here";
    else if (!Run({ip, "netns", "exec", m_finderSide, "/bin/true"}))
        m_unavailable = "programs cannot be run in a network namespace here (ip netns exec failed)";
}

NetworkScene::~NetworkScene() {
    m_cameras.reset();
    const std::string ip = IpProgram();
    if (!m_cameraSide.empty()) Run({ip, "netns", "del", m_cameraSide});
    if (!m_finderSide.empty()) Run({ip, "netns", "del", m_finderSide});
}

bool NetworkScene::Run(const std::vector<std::string>& command) {
    // Stays -1, and so counts as a failure, if RunProgram stores no exit code.
    int code = -1;
    testsupport::RunProgram(command, 20, &code);
    return code == 0;
}

bool NetworkScene::StartCameras(const std::string& scene) {
    std::vector<std::string> command;
    if (m_network == Network::Namespaces)
        command = {IpProgram(),      "netns",  "exec",    m_cameraSide, "/usr/bin/python3",
                   RESPONDER_SCRIPT, "--bind", "0.0.0.0", "--scene",    scene};
    else
        command = {
            "/usr/bin/python3",           RESPONDER_SCRIPT, "--bind", "127.0.0.2", "--port-offset",
            std::to_string(m_portOffset), "--scene",        scene};
    m_cameras = std::make_unique<testsupport::PeerProcess>(command);
    return m_cameras->Running();
}

std::vector<std::string> NetworkScene::FinderCommand(const std::string& program) const {
    if (m_network == Network::Namespaces)
        return {IpProgram(), "netns", "exec", m_finderSide, program};
    return {program};
}

void NetworkScene::PrepareFinderEnvironment() const {
    if (m_network == Network::Loopback) {
        setenv("MOVARA_DISCOVERY_TARGET", "127.0.0.2", 1);
        setenv("MOVARA_DISCOVERY_PORT_OFFSET", std::to_string(m_portOffset).c_str(), 1);
    } else {
        // Values left by an earlier loopback scene in this process would otherwise be inherited by
        // the finder.
        unsetenv("MOVARA_DISCOVERY_TARGET");
        unsetenv("MOVARA_DISCOVERY_PORT_OFFSET");
    }
}

}  // namespace discovery_test
