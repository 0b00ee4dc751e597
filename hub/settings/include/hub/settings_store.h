#pragma once
// The one SettingsRecord of the recorder and its files.
//
// "Config.txt" holds the record's settings as sections of "key = value"
// lines; "mail.txt" holds the alarm mail body as its bytes. Both live in one
// folder (the program's folder), beside "Config.key", the key that protects
// the passwords in "Config.txt". The language of the user interface is also
// kept per user as the value "Language/ID" (1033, 1028 or 2052) of the user
// settings file.
//
// The store only keeps the data and the files. Telling other parts of the
// hub about a change (the input-source manager, the string tables) is left to
// its caller: the methods return what has to be passed on.
//
// Not thread-safe: the caller serialises access, as for the record itself.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "hub/settings_record.h"

class SettingsStore {
public:
    static constexpr const char* kConfigFileName = "Config.txt";
    static constexpr const char* kMailFileName = "mail.txt";
    static constexpr const char* kKeyFileName = "Config.key";
    static constexpr const char* kLanguageValueName = "Language/ID";

    // folder: where "Config.txt", "mail.txt" and "Config.key" are read and
    // written. userSettingsFile: the per-user file that holds the language
    // value (platform::UserSettings::DefaultFile() in the program).
    SettingsStore(std::filesystem::path folder, std::filesystem::path userSettingsFile);
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // The record; it lives as long as the store, so pointers into it stay valid.
    SettingsRecord& Record() { return m_record; }
    const SettingsRecord& Record() const { return m_record; }
    // A channel's parts; null for a channel outside 0..3.
    CameraInfoRecord* Camera(std::int32_t channel);
    MotionSettings* Motion(std::int32_t channel);
    SourceRecord* Source(std::int32_t channel);

    const std::filesystem::path& Folder() const { return m_folder; }
    std::filesystem::path ConfigPath() const { return m_folder / kConfigFileName; }
    std::filesystem::path MailPath() const { return m_folder / kMailFileName; }
    std::filesystem::path KeyPath() const { return m_folder / kKeyFileName; }

    // --- Files

    // Reads "Config.txt" into the record (all but the mail body and the
    // reserved area), applying the defaults of a missing or empty value.
    // False when the file is missing or refused: the record then holds the
    // defaults. A file that is there but cannot be read at all (a link, a
    // FIFO, a folder, larger than 16 MiB, NUL bytes) is refused:
    // ConfigRefusal() says why. A file that is damaged (its last line cut off
    // in the middle, or a video source it counts missing or cut short) is
    // read but for what is damaged: ConfigPartlyRead() is true and
    // ConfigRefusal() says what was left out. Either way the file is left as
    // it is until the operator saves (see SaveConfig). A last line without a
    // line end that is whole is read as any other.
    bool LoadConfig();
    const std::string& ConfigRefusal() const { return m_configRefusal; }
    bool ConfigPartlyRead() const { return m_configPartlyRead; }
    // What the file held for one password key at the last LoadConfig.
    struct StoredPassword {
        std::string name;   // "VSource1-0/PW", "FTP/PassWord", "EMail/PassWord"
        std::string owner;  // the server and account texts it belonged to
        std::string text;   // the value as it stood in the file
        bool opened;        // false: protected, but it could not be opened
    };
    // Password keys whose protected value could not be opened at the last
    // LoadConfig (the key file is missing or damaged, the value is damaged, or
    // it was protected with another installation's key). They load empty and
    // are kept as they stand in the file (see SaveConfig).
    std::vector<std::string> UnreadablePasswords() const;
    // Reads up to 2047 bytes of "mail.txt" as the mail body. False when the
    // file is missing or refused (as for "Config.txt", and for a NUL byte in
    // it): the body is then empty. A longer file gives its first 2047 bytes
    // and is taken as read in part (MailPartlyRead()). As for "Config.txt",
    // MailRefusal() says why, and the file is left as it is until the
    // operator saves.
    bool LoadMailBody();
    const std::string& MailRefusal() const { return m_mailRefusal; }
    bool MailPartlyRead() const { return m_mailPartlyRead; }

    // Who asks for a save. A file refused or read in part at load is never
    // written over at exit; the operator's own save replaces it and keeps the old one beside
    // it as "<name>.bad".
    enum class SaveCause { kOperator, kExit };

    // Writes every setting to "Config.txt", replacing the file atomically
    // (a new file is made 0600). Passwords are written protected. Sources are
    // written up to the last one in use, so every used source keeps its
    // channel; unused slots are written with Type 0, and the Type of every
    // unused slot becomes 0 in the record.
    //
    // A password is never lost to a missing or damaged key: an unreadable
    // protected value is written back as it stood (while its password is
    // still empty and its server and account are the same), and no new key
    // file is made while such a value is kept. False when the file could not
    // be written or a password could not be protected; such a password keeps
    // the file's old protected value, or is written empty, never in the clear.
    // At exit, a file refused at load is left as it is (true, nothing written).
    bool SaveConfig(SaveCause cause = SaveCause::kOperator);
    // Replaces "mail.txt" atomically with the mail body's bytes; a refused
    // file as for SaveConfig.
    bool SaveMailBody(SaveCause cause = SaveCause::kOperator);

    // The sources that the input-source manager gets a copy of after loading,
    // in channel order: every source up to the last one in use (Type above 0).
    // An empty slot before a used one is included (Type 0), so that a
    // source's position in the manager's list stays its channel.
    std::vector<SourceRecord*> SourcesToRegister();

    // --- Language

    // Language index -> code: 0 -> 1033, 1 -> 1028, 2 -> 2052, else 0.
    static std::int32_t LanguageCode(std::int32_t index);
    // Code -> language index; -1 for any other code.
    static std::int32_t LanguageIndex(std::int32_t code);
    // Takes the per-user language value over System.Language when it holds a
    // known code; a missing or unknown value keeps Language. True when taken.
    bool ReadLanguageValue();
    // Writes the code of the language index as the per-user language value (a
    // failed write is not reported) and returns the code, for the string
    // tables. System.Language is not changed here.
    std::int32_t ApplyLanguage(std::int32_t index);

    // --- Changes from other parts of the hub

    // A capture device's offered sizes for a channel: takes the selected index,
    // the size count (at most 10) and the sizes, makes the default size index
    // the device's current one, and pulls the channel's current size index
    // ("Sel") below the count. False for a channel outside 0..3.
    bool StoreDeviceSizes(std::int32_t channel, const CameraInfoRecord& device);
    // The input-source manager's sources, one per channel (null: none). Each
    // given source is copied over the channel's source and its Sel becomes the
    // camera record's current size index; a channel without one gets Type 0.
    void RefreshSources(const std::array<const SourceRecord*, kChannelCount>& sources);
    // Copies brightness, contrast, saturation, hue, SelVS, Audio_Enable and
    // Audio_CompressedMode of a running source into the channel's source.
    // False for a channel outside 0..3.
    bool RefreshPictureValues(std::int32_t channel, const SourceRecord& running);
    // Replaces the system section whole.
    void SetSystemSettings(const SystemSettings& system);
    // True once after the first run was flagged: FirstTime is cleared.
    bool TakeFirstTime();

private:
    std::filesystem::path m_folder;
    std::filesystem::path m_userSettingsFile;
    std::vector<StoredPassword> m_storedPasswords;
    std::string m_configRefusal;
    std::string m_mailRefusal;
    bool m_configPartlyRead = false;
    bool m_mailPartlyRead = false;
    SettingsRecord m_record;
};
