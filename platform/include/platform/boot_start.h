#pragma once
// The recorder's automatic start by the user's service manager (systemd
// --user). The installation writes the unit kRecorderUnit into the user's
// unit folder; it starts the watchdog, which starts the recorder. Enabled by
// the operator, it runs at every start of the user's service manager (at
// boot with lingering, else at log-in). A scheduled restart enables it for
// the one start that follows: it links the unit into "default.target.wants"
// when it is not enabled already, and notes that link in the user settings
// (key kOneShotStartKey), so that the next start of the recorder takes away
// that link and no other.

#include <filesystem>
#include <string>

namespace platform {

constexpr const char* kRecorderUnit = "Movara.service";
constexpr const char* kOneShotStartKey = "Run/Reboot";

class OneShotStart {
public:
    // "$XDG_CONFIG_HOME/systemd/user", or the same below "$HOME/.config";
    // empty when neither is known.
    static std::filesystem::path DefaultUnitFolder();

    // `settingsFile` is a UserSettings file.
    OneShotStart(std::filesystem::path unitFolder, std::filesystem::path settingsFile);

    // Enables the unit for the next start unless it is enabled already.
    // False, with the reason, when no unit is installed or the link cannot
    // be made.
    bool Add(std::string* error);
    // Takes away the link that Add made, if one was made.
    void Remove();

private:
    std::filesystem::path WantsLink() const;

    std::filesystem::path m_unitFolder;
    std::filesystem::path m_settingsFile;
};

}  // namespace platform
