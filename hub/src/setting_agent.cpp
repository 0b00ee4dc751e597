/*
 * Loads the settings at start-up, answers requests for them and passes changes on to the agents
 * they concern. Init fills the store from the two files, reports what could not be read, registers
 * the camera sources and then applies the language. After that OnMessage serves the hub, mostly by
 * returning pointers into the store's one record, so whoever holds such a pointer sees and makes
 * changes directly. Messages that concern the panel's window are sent on to the panel module.
 */
#include "setting_agent.h"

#include <cstdio>
#include <string>
#include <vector>

#include "agents.h"
#include "hub/event_records.h"
#include "hub/messages.h"
#include "platform/message_box.h"
#include "routing.h"

namespace {

template <typename T>
MsgArg Pointer(T* value) {
    return reinterpret_cast<MsgArg>(value);
}

// The input-source manager's copy of a channel's source, or null.
const SourceRecord* RunningSource(std::int32_t channel) {
    // Route answers 0 when no agent holds the category, which becomes a null pointer here; callers
    // must expect null.
    return reinterpret_cast<const SourceRecord*>(
        Route(OID_ISMANAGER_AGENT, OBJ_MSG_GET_SOURCE, channel));
}

}  // namespace

SettingAgent::SettingAgent(const std::filesystem::path& folder,
                           const std::filesystem::path& userSettings)
    : ModuleAgent(ModuleInfoOf(OID_SETTING_AGENT)), m_store(folder, userSettings) {}

void SettingAgent::OnBound() {
    InitModule(KS_MSG_INIT);
}

// Passwords that could not be opened are kept in the file as they stand; the
// operator is told once, on standard error and in the trace.
void SettingAgent::ReportUnreadablePasswords() {
    const std::vector<std::string> names = m_store.UnreadablePasswords();
    if (names.empty()) return;
    std::string list;
    // The separator goes in front of every name but the first, so names A, B and C give "A, B, C".
    for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
    const std::string line =
        "Config.txt: the saved passwords of " + list + " cannot be opened with " +
        m_store.KeyPath().string() +
        " (missing, damaged or another installation's key). They are kept as they stand; "
        "put this installation's " +
        SettingsStore::kKeyFileName + " back beside Config.txt to use them again.";
    // Written to standard error even when a host is attached, since TraceToHost alone prints
    // nothing while there is none.
    std::fprintf(stderr, "%s\n", line.c_str());
    TraceToHost(line.c_str());
}

// A file that is there but could not be read is left as it is; the operator
// is told which and why.
void SettingAgent::ReportRefusedFile(const std::filesystem::path& path, const std::string& reason,
                                     bool partlyRead) {
    // Init calls this after each load whether or not there was a refusal, handing on the store's
    // reason as it stands. The callback sends a line to the trace and the event log; the text
    // belongs to the caller, so its pointer is good only during the two calls.
    platform::ReportRefusedFile(
        path, reason,
        [](const std::string& line) {
            TraceToHost(line.c_str());
            Route(OID_EVENTLOG_AGENT, OBJ_MSG_LOG_EVENT_TEXT, EVT_START_UP_ERROR,
                  Pointer(line.c_str()));
        },
        partlyRead);
}

void SettingAgent::Init() {
    // The configuration comes first because the later steps draw on it: the unreadable passwords
    // and the sources to register are taken from the store it fills.
    m_store.LoadConfig();
    ReportRefusedFile(m_store.ConfigPath(), m_store.ConfigRefusal(), m_store.ConfigPartlyRead());
    ReportUnreadablePasswords();
    m_store.LoadMailBody();
    ReportRefusedFile(m_store.MailPath(), m_store.MailRefusal(), m_store.MailPartlyRead());
    for (SourceRecord* source : m_store.SourcesToRegister())
        Route(OID_ISMANAGER_AGENT, OBJ_MSG_ADD_SOURCE, Pointer(source));
    // Has to precede ApplyLanguage, which is given the index the record holds at that moment.
    m_store.ReadLanguageValue();
    ApplyLanguage(m_store.Record().System.Language);
}

void SettingAgent::Save(SettingsStore::SaveCause cause) {
    // A failed Config.txt brings up a message box but does not stop the mail body from being
    // saved.
    if (!m_store.SaveConfig(cause))
        platform::ShowMessageBox("Error", "Config.txt could not be saved.");
    m_store.SaveMailBody(cause);
}

void SettingAgent::ApplyLanguage(std::int32_t index) {
    // The store turns the index into the language code that the string table takes. The table is
    // switched before the panel retranslates; the other way round, a panel that fetches its words
    // from the table would get the old language.
    const std::int32_t code = m_store.ApplyLanguage(index);
    Route(OID_STRINGTABLE_AGENT, OBJ_MSG_SET_LANGUAGE, code);
    CallModule(KS_MSG_RETRANSLATE);
}

void SettingAgent::ApplyProcAmp(std::int32_t channel) {
    const SourceRecord* source = m_store.Source(channel);
    if (source == nullptr) return;
    // The device is addressed by the source's own Index, not by the channel that was asked for, as
    // the two need not be equal.
    Route(OID_DEVICE_AGENT, OBJ_MSG_SET_BRIGHTNESS, source->Index, source->Brightness);
    Route(OID_DEVICE_AGENT, OBJ_MSG_SET_CONTRAST, source->Index, source->Contrast);
    Route(OID_DEVICE_AGENT, OBJ_MSG_SET_SATURATION, source->Index, source->Saturation);
    Route(OID_DEVICE_AGENT, OBJ_MSG_SET_HUE, source->Index, source->Hue);
}

void SettingAgent::RefreshSources() {
    // A channel without a running source keeps its null entry, so position i always stands for
    // channel i. The pointers are gathered first and handed to the store in one call.
    std::array<const SourceRecord*, kChannelCount> sources{};
    for (std::int32_t i = 0; i < kChannelCount; ++i)
        sources[static_cast<std::size_t>(i)] = RunningSource(i);
    m_store.RefreshSources(sources);
}

MsgArg SettingAgent::OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) {
    SettingsRecord& record = m_store.Record();
    // Worked out for every code, but meaningful only where p1 is a channel;
    // OBJ_MSG_SET_SYSTEM_SETTINGS, for one, carries a pointer in p1 and uses p1 itself.
    const auto channel = static_cast<std::int32_t>(p1);
    switch (code) {
        case OBJ_MSG_OPEN_MODULE:
            CallModule(KS_MSG_SHOW, p1, p2);
            return 0;
        case OBJ_MSG_SET_LANGUAGE:
            ApplyLanguage(static_cast<std::int32_t>(p1));
            return 0;
        case OBJ_MSG_REFRESH_CAMERA_INFO:
            // Without a running source the stored picture values stay as they are.
            if (const SourceRecord* running = RunningSource(channel))
                m_store.RefreshPictureValues(channel, *running);
            return 0;
        case OBJ_MSG_GET_SETTINGS:
        case OBJ_MSG_GET_OSD_SETTINGS:
            // Both codes give the whole record, not a copy; it is also what a later save works
            // from.
            return Pointer(&record);
        case OBJ_MSG_SAVE_SETTINGS:
            Save(SettingsStore::SaveCause::kOperator);
            return 0;
        case OBJ_MSG_SET_SYSTEM_SETTINGS:
            if (p1 != 0) m_store.SetSystemSettings(*reinterpret_cast<const SystemSettings*>(p1));
            return 0;
        case OBJ_MSG_UPDATE_CAM_INFO:
            Route(OID_DISPLAY_AGENT, OBJ_MSG_UPDATE_CAMERA_TITLES);
            return 0;
        case OBJ_MSG_UPDATE_CAM_INFO1:
            if (p2 != 0)
                m_store.StoreDeviceSizes(channel, *reinterpret_cast<const CameraInfoRecord*>(p2));
            return 0;
        case OBJ_MSG_GET_CAM_SETTINGS:
            return Pointer(m_store.Camera(channel));
        case OBJ_MSG_SET_REMOTE_CAMERA_INFO: {
            // Kept per channel; a null record asks for the one kept.
            if (channel < 0 || channel >= kChannelCount) return 0;
            const auto index = static_cast<std::size_t>(channel);
            CameraInfoRecord& kept = m_remoteCameras[index];
            // Answers 0 until a record has been stored for the channel, so a caller can tell "none
            // yet" from a record full of zeros.
            if (p2 == 0) return m_remoteKept[index] ? Pointer(&kept) : 0;
            kept = *reinterpret_cast<const CameraInfoRecord*>(p2);
            // The name comes from a recorder and may fill its field to the last byte; the
            // terminator keeps later readers inside the array.
            kept.Name[sizeof kept.Name - 1] = '\0';
            m_remoteKept[index] = true;
            return 1;
        }
        case OBJ_MSG_APPLY_PROC_AMP:
            ApplyProcAmp(channel);
            return 0;
        case OBJ_MSG_GET_RECORD_SETTINGS:
            return Pointer(&record.Record);
        case OBJ_MSG_GET_MOTION_SETTINGS:
            return Pointer(m_store.Motion(channel));
        case OBJ_MSG_GET_PORT_SETTING:
            return Pointer(&record.System.Port);
        case OBJ_MSG_GET_FTP_SETTINGS:
            return Pointer(&record.Ftp);
        case OBJ_MSG_GET_EMAIL_SETTINGS:
            return Pointer(&record.Email);
        case OBJ_MSG_GET_ALL_CAM_SETTINGS:
            // Points at the first element; a caller reaches the other cameras by stepping through
            // the array.
            return Pointer(&record.Cameras[0]);
        case OBJ_MSG_RETRANSLATE_SETTINGS:
            CallModule(KS_MSG_RETRANSLATE);
            return 0;
        case OBJ_MSG_GET_PICTURE_PATH:
            return Pointer(record.PicturePath);
        case OBJ_MSG_REFRESH_SOURCES:
            RefreshSources();
            return 0;
        case OBJ_MSG_HIDE_SENDING_NOTICE:
            CallModule(KS_MSG_TEST_DONE);
            return 0;
        case OBJ_MSG_RELOAD_BACKUP_FOLDER:
            CallModule(KS_MSG_UPDATE_BACKUP_PATH);
            return 0;
        case OBJ_MSG_FIRST_TIME_NOTICE:
            if (m_store.TakeFirstTime()) CallModule(KS_MSG_ADD_CAMERA);
            return 0;
        default:
            return 0;
    }
}
