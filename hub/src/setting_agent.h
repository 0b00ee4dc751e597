#pragma once
// The settings agent owns the one settings record of the system: it loads it
// from "Config.txt" and the alarm mail body from "mail.txt", hands the record
// and its sections out by pointer, keeps the camera sources in step with the
// input-source manager, applies the language, and saves both files at
// shutdown. It also binds the settings panel library, which edits the record
// in place through the pointers it gets from here.

#include <array>
#include <filesystem>
#include <string>

#include "hub/settings_store.h"
#include "module_agent.h"

class SettingAgent : public ModuleAgent {
public:
    // The files live in `folder`; the language value in the user's settings file.
    SettingAgent(const std::filesystem::path& folder, const std::filesystem::path& userSettings);

    void OnBound() override;  // the panel's window is created hidden
    // The first initialisation's "Setting" step.
    void Init() override;
    // Config.txt, then mail.txt: at shutdown (step 2) and whenever the
    // operator confirms a change (OBJ_MSG_SAVE_SETTINGS).
    void Save(SettingsStore::SaveCause cause);

    // The record serves the whole system, whether or not the panel library
    // could be bound; only the panel's own messages need the library.
    MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) override;

    SettingsStore& Store() { return m_store; }

private:
    void ReportUnreadablePasswords();
    void ReportRefusedFile(const std::filesystem::path& path, const std::string& reason,
                           bool partlyRead);
    void ApplyLanguage(std::int32_t index);
    void ApplyProcAmp(std::int32_t channel);
    void RefreshSources();

    SettingsStore m_store;
    // A viewer's channels: the camera records its recorder sent, for the titles.
    std::array<CameraInfoRecord, kChannelCount> m_remoteCameras{};
    std::array<bool, kChannelCount> m_remoteKept{};
};
