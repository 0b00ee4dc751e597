#pragma once
// Restarting and switching off the PC, through the system's login manager
// (systemd-logind on the system bus). The login manager stops every
// program in order (SIGTERM first), so the recorder's own ordered exit runs
// before the PC goes down; nothing is forced.
//
// The request is not interactive: when the login manager's policy does not
// allow it for the recorder's user, it is refused, and the refusal is
// answered as an error text. Code that uses it takes a PowerControl&, so
// tests hand in one that never touches the PC.

#include <memory>
#include <string>

namespace platform {

class PowerControl {
public:
    virtual ~PowerControl() = default;
    // True when the request was accepted; otherwise `error` says why.
    virtual bool Reboot(std::string* error = nullptr) = 0;
    virtual bool PowerOff(std::string* error = nullptr) = 0;
};

// The login manager on the system bus (DBUS_SYSTEM_BUS_ADDRESS, when set,
// names another bus).
std::unique_ptr<PowerControl> CreateLoginManagerPower();

}  // namespace platform
