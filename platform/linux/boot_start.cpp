/*
 * Enables a user unit for start-up by placing a symlink to it in the unit folder's
 * default.target.wants, and notes the link's path in the settings file. The note is what ties Add
 * and Remove together: Remove deletes only a link that was noted, so one that was there before Add
 * stays.
 */
#include "platform/boot_start.h"

#include <cstdlib>
#include <system_error>

#include "platform/user_settings.h"

namespace platform {

std::filesystem::path OneShotStart::DefaultUnitFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative value is ignored and HOME is tried next. With HOME=/home/a the result is
    // /home/a/.config/systemd/user; an empty path means that no folder was found, and Add refuses
    // it.
    if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / "systemd" / "user";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return {};
    return std::filesystem::path(home) / ".config" / "systemd" / "user";
}

OneShotStart::OneShotStart(std::filesystem::path unitFolder, std::filesystem::path settingsFile)
    : m_unitFolder(std::move(unitFolder)), m_settingsFile(std::move(settingsFile)) {}

std::filesystem::path OneShotStart::WantsLink() const {
    return m_unitFolder / "default.target.wants" / kRecorderUnit;
}

bool OneShotStart::Add(std::string* error) {
    auto fail = [error](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (m_unitFolder.empty()) return fail("no folder for user units (HOME is not set)");
    std::error_code ec;
    const std::filesystem::path unit = m_unitFolder / kRecorderUnit;
    if (!std::filesystem::is_regular_file(unit, ec)) return fail(unit.string() + " is missing");
    // symlink_status does not follow the link, so a dangling one also counts as present.
    const std::filesystem::path link = WantsLink();
    // Enabled already (by the operator): it stays as it is.
    if (std::filesystem::symlink_status(link, ec).type() != std::filesystem::file_type::not_found)
        return true;
    std::filesystem::create_directories(link.parent_path(), ec);
    std::filesystem::create_symlink(unit, link, ec);
    if (ec) return fail(link.string() + ": " + ec.message());
    // Without the note Remove could not find the link, so the link is taken back when the note
    // fails.
    if (!UserSettings(m_settingsFile).Write(kOneShotStartKey, link.string())) {
        std::filesystem::remove(link, ec);
        return fail(m_settingsFile.string() + " could not be written");
    }
    return true;
}

void OneShotStart::Remove() {
    UserSettings settings(m_settingsFile);
    const std::string noted = settings.Read(kOneShotStartKey).value_or("");
    if (noted.empty()) return;
    std::error_code ec;
    const std::filesystem::path link(noted);
    // The noted path comes from a file, so it must carry the unit's name and be a symlink before
    // it is deleted.
    if (link.filename() == kRecorderUnit && std::filesystem::is_symlink(link, ec))
        std::filesystem::remove(link, ec);
    settings.Write(kOneShotStartKey, "");
}

}  // namespace platform
