#include "hub/settings_store.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>

#include "foundation/config_file.h"
#include "hub/fixed_text.h"
#include "hub/interface_values.h"
#include "platform/atomic_file.h"
#include "platform/secret_box.h"
#include "platform/user_settings.h"

namespace fs = std::filesystem;

namespace {

// What a text field of the record holds: its bytes up to the terminator, and
// never past the field, even when a module left it unterminated.
template <std::size_t N>
void Terminate(char (&field)[N]) {
    field[N - 1] = '\0';
}

// A number as the C library reads it ("" and text read as 0), kept inside int32.
std::int32_t ToInt(const std::string& text) {
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<std::int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

// An index into a table of count entries, or -1 ("none") when it lies outside.
std::int32_t IndexOrNone(std::int32_t value, std::int32_t count) {
    return value >= -1 && value < count ? value : -1;
}

std::string ChannelSection(const char* prefix, std::int32_t channel) {
    return prefix + std::to_string(channel);
}

// Block: the values split at each ","; when the pieces run out, the rest of
// the blocks repeat the last piece; an empty text gives all zeros.
void ParseBlocks(const std::string& text, std::uint8_t (&blocks)[MotionSettings::kBlockCount]) {
    std::memset(blocks, 0, sizeof blocks);
    if (text.empty()) return;
    std::size_t start = 0;
    std::int32_t filled = 0;
    std::uint8_t last = 0;
    while (filled < MotionSettings::kBlockCount) {
        const std::size_t comma = text.find(',', start);
        last = static_cast<std::uint8_t>(ToInt(text.substr(start, comma - start)));
        blocks[filled++] = last;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    while (filled < MotionSettings::kBlockCount) blocks[filled++] = last;
}

std::string JoinBlocks(const std::uint8_t (&blocks)[MotionSettings::kBlockCount]) {
    std::string text;
    for (std::int32_t i = 0; i < MotionSettings::kBlockCount; ++i) {
        if (i > 0) text += ',';
        text += std::to_string(blocks[i]);
    }
    return text;
}

// Reads values into the record; a missing key reads as the empty text, so as
// the number 0.
class ConfigReader {
public:
    ConfigReader(ConfigFile& file, platform::SecretBox& box,
                 std::vector<SettingsStore::StoredPassword>& stored)
        : m_file(file), m_box(box), m_stored(stored) {}

    void Int(const std::string& section, const char* key, std::int32_t& value) {
        value = ToInt(Get(section, key));
    }
    void Bool(const std::string& section, const char* key, bool& value) {
        value = ToInt(Get(section, key)) != 0;
    }
    template <std::size_t N>
    void Text(const std::string& section, const char* key, char (&field)[N]) {
        CopyText(field, Get(section, key));
    }
    void Blocks(const std::string& section, const char* key,
                std::uint8_t (&blocks)[MotionSettings::kBlockCount]) {
        ParseBlocks(Get(section, key), blocks);
    }
    // A protected value is opened; any other value is taken as it stands.
    // What the file held is remembered with the owner of the password.
    template <std::size_t N>
    void Password(const std::string& section, const char* key, char (&field)[N],
                  const std::string& owner) {
        const std::string value = Get(section, key);
        if (value.empty()) {
            CopyText(field, value);
            return;
        }
        SettingsStore::StoredPassword stored{section + "/" + key, owner, value, true};
        if (!platform::SecretBox::IsProtected(value)) {
            CopyText(field, value);
        } else {
            std::string plain;
            stored.opened = m_box.Unprotect(value, &plain);
            CopyText(field, plain);
        }
        m_stored.push_back(std::move(stored));
    }

private:
    std::string Get(const std::string& section, const char* key) {
        return m_file.GetString(section.c_str(), key, "");
    }

    ConfigFile& m_file;
    platform::SecretBox& m_box;
    std::vector<SettingsStore::StoredPassword>& m_stored;
};

// Writes values of the record as "key = value" lines: numbers in decimal,
// bools as 0 or 1, texts as they stand, passwords protected.
class ConfigWriter {
public:
    // mayProtect: false when protecting would have to make a new key while
    // values protected with the old one are kept.
    ConfigWriter(ConfigFile& file, platform::SecretBox& box,
                 const std::vector<SettingsStore::StoredPassword>& stored, bool mayProtect)
        : m_file(file), m_box(box), m_stored(stored), m_mayProtect(mayProtect) {}

    void Int(const std::string& section, const char* key, const std::int32_t& value) {
        Set(section, key, std::to_string(value));
    }
    void Bool(const std::string& section, const char* key, const bool& value) {
        Set(section, key, value ? "1" : "0");
    }
    template <std::size_t N>
    void Text(const std::string& section, const char* key, const char (&field)[N]) {
        Set(section, key, FieldText(field));
    }
    void Blocks(const std::string& section, const char* key,
                const std::uint8_t (&blocks)[MotionSettings::kBlockCount]) {
        Set(section, key, JoinBlocks(blocks));
    }
    // A password is written protected. A protected value of the loaded file
    // that could not be opened (it loaded empty) is written back as it stood
    // while its owner is the same and no new password was set, so that it
    // opens again once the right key is back. A password that cannot be
    // protected is never written in the clear: the file keeps its old
    // protected value for it, or the key is left empty.
    template <std::size_t N>
    void Password(const std::string& section, const char* key, const char (&field)[N],
                  const std::string& owner) {
        const std::string_view plain = FieldText(field);
        const SettingsStore::StoredPassword* old = Loaded(section + "/" + key, owner);
        if (plain.empty()) {
            Set(section, key, old != nullptr && !old->opened ? old->text : "");
            return;
        }
        std::string stored;
        if (m_mayProtect && m_box.Protect(plain, &stored)) {
            Set(section, key, stored);
            return;
        }
        m_ok = false;
        const bool keepOld = old != nullptr && platform::SecretBox::IsProtected(old->text);
        Set(section, key, keepOld ? old->text : "");
    }

    bool Ok() const { return m_ok; }

private:
    void Set(const std::string& section, const char* key, std::string_view value) {
        m_ok = m_file.SetString(section.c_str(), key, std::string(value).c_str()) && m_ok;
    }
    // What the loaded file held for the key, when the password still has that owner.
    const SettingsStore::StoredPassword* Loaded(const std::string& name,
                                                const std::string& owner) const {
        for (const SettingsStore::StoredPassword& stored : m_stored)
            if (stored.name == name) return stored.owner == owner ? &stored : nullptr;
        return nullptr;
    }

    ConfigFile& m_file;
    platform::SecretBox& m_box;
    const std::vector<SettingsStore::StoredPassword>& m_stored;
    bool m_mayProtect;
    bool m_ok = true;
};

// Who a password belongs to: the texts that name its server and account.
template <std::size_t A, std::size_t B>
std::string Owner(const char (&where)[A], const char (&who)[B]) {
    return std::string(FieldText(where)) + '\n' + std::string(FieldText(who));
}

// Every section and key of "Config.txt" after [Base], in the order written,
// with the field each one holds. Reading and writing both go through this
// one list, so the two can never disagree. Sources are visited up to
// sourceCount.
template <class Access>
void VisitConfig(Access& io, SettingsRecord& r, std::int32_t sourceCount) {
    const std::string system = "System";
    io.Bool(system, "OSD_Enable", r.System.OSD_Enable);
    io.Int(system, "OSD_FontIndex", r.System.OSD_FontIndex);
    io.Int(system, "OSD_Color", r.System.OSD_Color);
    io.Int(system, "Language", r.System.Language);
    io.Int(system, "Volume", r.System.Volume);
    io.Int(system, "Port", r.System.Port);
    io.Bool(system, "FirstTime", r.System.FirstTime);
    io.Int(system, "DisplayFormat", r.System.DisplayFormat);
    io.Bool(system, "EnableScanLine", r.System.EnableScanLine);

    const std::string record = "Record";
    io.Int(record, "CodecType", r.Record.CodecType);
    io.Int(record, "Quality", r.Record.Quality);
    io.Bool(record, "DeNoise", r.Record.DeNoise);
    io.Int(record, "FrameRate", r.Record.FrameRate);
    io.Int(record, "Type", r.Record.Type);
    io.Text(record, "AutoBackupPath", r.Record.AutoBackupPath);
    io.Text(record, "ManualBackupPath", r.Record.ManualBackupPath);

    for (std::int32_t i = 0; i < kChannelCount; ++i) {
        const std::string section = ChannelSection("Cam", i);
        CameraInfoRecord& cam = r.Cameras[i];
        io.Text(section, "CamName", cam.Name);
        io.Int(section, "Brightness", cam.Brightness);
        io.Int(section, "Contrast", cam.Contrast);
        io.Int(section, "Saturation", cam.Saturation);
        io.Int(section, "Hue", cam.Hue);
        io.Int(section, "Sel", cam.CurrentSizeIndex);
    }

    for (std::int32_t i = 0; i < kChannelCount; ++i) {
        const std::string section = ChannelSection("Motion", i);
        io.Bool(section, "RegionMode", r.Motion[i].RegionMode);
        io.Int(section, "Sensitivity", r.Motion[i].Sensitivity);
        io.Blocks(section, "Block", r.Motion[i].Block);
    }

    for (std::int32_t i = 0; i < kChannelCount; ++i) {
        const std::string section = ChannelSection("Filter", i);
        io.Bool(section, "Mirror", r.Filters[i].Mirror);
        io.Bool(section, "Invert", r.Filters[i].Invert);
        io.Bool(section, "DeNoise", r.Filters[i].DeNoise);
    }

    for (std::int32_t i = 0; i < sourceCount; ++i) {
        const std::string section = ChannelSection("VSource1-", i);
        SourceRecord& source = r.Sources[i];
        io.Int(section, "Type", source.Type);
        io.Text(section, "Name", source.Name);
        io.Int(section, "Index", source.Index);
        io.Int(section, "Brightness", source.Brightness);
        io.Int(section, "Contrast", source.Contrast);
        io.Int(section, "Saturation", source.Saturation);
        io.Int(section, "Hue", source.Hue);
        io.Int(section, "Sel", source.Sel);
        io.Int(section, "SelVS", source.SelVS);
        io.Text(section, "Url", source.Url);
        io.Text(section, "UserName", source.UserName);
        io.Password(section, "PW", source.PW, Owner(source.Url, source.UserName));
        io.Int(section, "Protocol", source.Protocol);
        io.Int(section, "HttpPort", source.HttpPort);
        io.Bool(section, "Audio_Enable", source.Audio_Enable);
        io.Int(section, "Audio_CompressedMode", source.Audio_CompressedMode);
    }

    const std::string ftp = "FTP";
    io.Text(ftp, "Server", r.Ftp.Server);
    io.Int(ftp, "Port", r.Ftp.Port);
    io.Text(ftp, "Account", r.Ftp.Account);
    io.Password(ftp, "PassWord", r.Ftp.PassWord, Owner(r.Ftp.Server, r.Ftp.Account));

    const std::string email = "EMail";
    // The mail settings are packed: their port goes through a local.
    std::int32_t emailPort = r.Email.Port;
    io.Text(email, "Server", r.Email.Server);
    io.Int(email, "Port", emailPort);
    r.Email.Port = emailPort;
    io.Text(email, "Account", r.Email.Account);
    io.Password(email, "PassWord", r.Email.PassWord, Owner(r.Email.Server, r.Email.Account));
    io.Bool(email, "Verify", r.Email.Verify);
    io.Bool(email, "Html", r.Email.Html);
    io.Text(email, "Sender", r.Email.Sender);
    io.Text(email, "Reciever", r.Email.Reciever);
    io.Text(email, "Duplicate", r.Email.Duplicate);
    io.Text(email, "Subject", r.Email.Subject);
    io.Text(email, "PicturePath", r.PicturePath);
}

// The values a load puts in place of missing, empty or unusable ones.
void ApplyLoadDefaults(SettingsRecord& r, std::int32_t sourceCount,
                       const std::filesystem::path& folder) {
    SystemSettings& s = r.System;
    if (s.Language < 0) s.Language = 0;
    if (s.Volume < 0) s.Volume = 0;
    if (s.Port <= 0) s.Port = 8080;
    // Both pick an entry of a fixed table: a value outside takes the first.
    if (s.OSD_FontIndex < 0 || s.OSD_FontIndex > 2) s.OSD_FontIndex = 0;
    if (s.DisplayFormat < 0 || s.DisplayFormat > 3) s.DisplayFormat = 0;

    if (r.Record.FrameRate <= 0) r.Record.FrameRate = 30;
    if (r.Record.Quality <= 0) r.Record.Quality = 80;

    for (CameraInfoRecord& cam : r.Cameras)
        cam.CurrentSizeIndex = IndexOrNone(cam.CurrentSizeIndex, CameraInfoRecord::kMaxSizes);

    for (std::int32_t i = 0; i < kChannelCount; ++i) {
        SourceRecord& source = r.Sources[i];
        source.Width = -1;
        source.Height = -1;
        if (i >= sourceCount) continue;
        if (source.HttpPort == 0) source.HttpPort = 80;
        // Index picks the device's slot in the four-entry channel maps.
        if (source.Index >= kChannelCount) source.Index = -1;
        source.Sel = IndexOrNone(source.Sel, CameraInfoRecord::kMaxSizes);
        source.SelVS = IndexOrNone(source.SelVS, CameraInfoRecord::kMaxStandards);
    }

    if (r.PicturePath[0] == '\0') CopyText(r.PicturePath, (folder / "alarm/").string());
}

constexpr std::int32_t kMailBodyChars = SettingsRecord::kMailBodyBytes - 1;

// Source slots up to and including the last one in use (Type above 0).
std::int32_t SlotsInUse(const SettingsRecord& r) {
    std::int32_t count = 0;
    for (std::int32_t i = 0; i < kChannelCount; ++i)
        if (r.Sources[i].Type > SOURCE_NONE) count = i + 1;
    return count;
}

}  // namespace

std::vector<std::string> SettingsStore::UnreadablePasswords() const {
    std::vector<std::string> names;
    for (const StoredPassword& stored : m_storedPasswords)
        if (!stored.opened) names.push_back(stored.name);
    return names;
}

SettingsStore::SettingsStore(std::filesystem::path folder, std::filesystem::path userSettingsFile)
    : m_folder(std::move(folder)), m_userSettingsFile(std::move(userSettingsFile)), m_record{} {}

CameraInfoRecord* SettingsStore::Camera(std::int32_t channel) {
    return channel >= 0 && channel < kChannelCount ? &m_record.Cameras[channel] : nullptr;
}

MotionSettings* SettingsStore::Motion(std::int32_t channel) {
    return channel >= 0 && channel < kChannelCount ? &m_record.Motion[channel] : nullptr;
}

SourceRecord* SettingsStore::Source(std::int32_t channel) {
    return channel >= 0 && channel < kChannelCount ? &m_record.Sources[channel] : nullptr;
}

// ------------------------------------------------------------------ loading

bool SettingsStore::LoadConfig() {
    ConfigFile file;
    const bool found = file.OpenOwnFile(ConfigPath().c_str());
    m_configRefusal = file.Refusal();
    platform::SecretBox box(KeyPath());
    m_storedPasswords.clear();
    ConfigReader in(file, box, m_storedPasswords);

    std::int32_t sourceCount = 0;
    in.Int("Base", "VSource", sourceCount);
    sourceCount = std::clamp(sourceCount, 0, kChannelCount);

    // A file cut short keeps what stands before the cut. Every source it
    // counts has its section, and every source section starts with its Type:
    // one that is not there was lost with the end of the file. It reads as
    // no source, and the file is not written over until the operator saves.
    std::string damage = file.Damage();
    std::string lost;
    std::int32_t lostCount = 0;
    for (std::int32_t i = 0; found && i < sourceCount; ++i) {
        const std::string section = ChannelSection("VSource1-", i);
        if (file.HasKey(section.c_str(), "Type")) continue;
        lost += (lostCount++ == 0 ? "[" : ", [") + section + "]";
    }
    if (lostCount > 0)
        damage += std::string(damage.empty() ? "" : "; ") + "it counts " +
                  std::to_string(sourceCount) + " video sources but " + lost +
                  (lostCount == 1 ? " is" : " are") + " missing or cut short and left out";
    m_configPartlyRead = !damage.empty();
    if (m_configPartlyRead) m_configRefusal = damage;

    // What the file does not hold starts empty: sizes, unused sources.
    SettingsRecord& r = m_record;
    r.System = {};
    r.Record = {};
    for (std::int32_t i = 0; i < kChannelCount; ++i) {
        r.Cameras[i] = {};
        r.Motion[i] = {};
        r.Sources[i] = {};
        r.Filters[i] = {};
    }
    r.Ftp = {};
    r.Email = {};
    std::memset(r.PicturePath, 0, sizeof r.PicturePath);

    VisitConfig(in, r, sourceCount);
    // A source whose section is not whole is left out whole.
    for (std::int32_t i = 0; found && i < sourceCount; ++i)
        if (!file.HasKey(ChannelSection("VSource1-", i).c_str(), "Type")) r.Sources[i] = {};
    ApplyLoadDefaults(r, sourceCount, m_folder);
    return found;
}

bool SettingsStore::LoadMailBody() {
    std::memset(m_record.MailBody, 0, sizeof m_record.MailBody);
    const platform::FileRead read = platform::ReadSmallFile(MailPath());
    m_mailRefusal = read.reason;
    m_mailPartlyRead = false;
    if (!read.Read()) return false;
    // The body is text, as every settings file: a NUL byte says the file is
    // damaged, and it is not read (nor written over) at all.
    if (const std::size_t at = read.bytes.find('\0'); at != std::string::npos) {
        m_mailRefusal = "it is damaged: a NUL byte at offset " + std::to_string(at);
        return false;
    }
    read.bytes.copy(m_record.MailBody, kMailBodyChars);
    if (read.bytes.size() > static_cast<std::size_t>(kMailBodyChars)) {
        m_mailPartlyRead = true;
        m_mailRefusal = "it holds " + std::to_string(read.bytes.size()) +
                        " bytes, more than a mail body of " + std::to_string(kMailBodyChars) +
                        "; the bytes after those are left out";
    }
    return true;
}

std::vector<SourceRecord*> SettingsStore::SourcesToRegister() {
    std::vector<SourceRecord*> sources;
    for (std::int32_t i = 0; i < SlotsInUse(m_record); ++i) sources.push_back(&m_record.Sources[i]);
    return sources;
}

// ------------------------------------------------------------------- saving

bool SettingsStore::SaveConfig(SaveCause cause) {
    if (!m_configRefusal.empty() && cause == SaveCause::kExit) return true;
    SettingsRecord& r = m_record;

    // Sources are written up to the last one in use, empty slots included,
    // so that no used source is lost or moves to another channel.
    const std::int32_t sourceCount = SlotsInUse(r);
    for (SourceRecord& source : r.Sources)
        if (source.Type < SOURCE_NONE) source.Type = SOURCE_NONE;

    // The file is written whole from the record, in its fixed order; what the
    // old file held beyond that (comments, unknown keys, sections of sources
    // no longer in use) is not kept.
    ConfigFile file;
    file.OpenFile(ConfigPath().c_str(), false, false);  // remembers the path
    file.Close();                                       // and starts empty
    platform::SecretBox box(KeyPath());
    // A new key is made only when no value protected with another one is kept:
    // a key put back later must open every value it protected.
    std::error_code error;
    const bool keyExists = fs::symlink_status(KeyPath(), error).type() != fs::file_type::not_found;
    ConfigWriter out(file, box, m_storedPasswords, keyExists || UnreadablePasswords().empty());
    out.Int("Base", "VSource", sourceCount);
    VisitConfig(out, r, sourceCount);

    const bool saved = file.Save(false, !m_configRefusal.empty());
    file.Close();
    if (saved) {
        m_configRefusal.clear();
        m_configPartlyRead = false;
    }
    return saved && out.Ok();
}

bool SettingsStore::SaveMailBody(SaveCause cause) {
    if (!m_mailRefusal.empty() && cause == SaveCause::kExit) return true;
    const std::string_view body(m_record.MailBody, strnlen(m_record.MailBody, kMailBodyChars));
    const bool saved =
        platform::ReplaceFileAtomically(MailPath(), body, 0600, !m_mailRefusal.empty());
    if (saved) {
        m_mailRefusal.clear();
        m_mailPartlyRead = false;
    }
    return saved;
}

// ----------------------------------------------------------------- language

std::int32_t SettingsStore::LanguageCode(std::int32_t index) {
    switch (index) {
        case 0:
            return 1033;
        case 1:
            return 1028;
        case 2:
            return 2052;
        default:
            return 0;
    }
}

std::int32_t SettingsStore::LanguageIndex(std::int32_t code) {
    for (std::int32_t index = 0; index < 3; ++index)
        if (LanguageCode(index) == code) return index;
    return -1;
}

bool SettingsStore::ReadLanguageValue() {
    const std::optional<std::int32_t> code =
        platform::UserSettings(m_userSettingsFile).ReadInt(kLanguageValueName);
    if (!code) return false;
    const std::int32_t index = LanguageIndex(*code);
    if (index < 0) return false;
    m_record.System.Language = index;
    return true;
}

std::int32_t SettingsStore::ApplyLanguage(std::int32_t index) {
    const std::int32_t code = LanguageCode(index);
    platform::UserSettings(m_userSettingsFile).WriteInt(kLanguageValueName, code);
    return code;
}

// ---------------------------------------------------------------- changes

bool SettingsStore::StoreDeviceSizes(std::int32_t channel, const CameraInfoRecord& device) {
    CameraInfoRecord* cam = Camera(channel);
    if (cam == nullptr) return false;
    const std::int32_t count = std::clamp(device.SizeCount, 0, CameraInfoRecord::kMaxSizes);
    cam->SelectedSizeIndex = device.SelectedSizeIndex;
    cam->SizeCount = count;
    if (cam->CurrentSizeIndex >= count) cam->CurrentSizeIndex = count - 1;
    cam->DefaultSizeIndex = device.CurrentSizeIndex;
    std::copy(device.Sizes, device.Sizes + count, cam->Sizes);
    return true;
}

void SettingsStore::RefreshSources(const std::array<const SourceRecord*, kChannelCount>& sources) {
    for (std::int32_t i = 0; i < kChannelCount; ++i) {
        SourceRecord& source = m_record.Sources[i];
        if (sources[i] == nullptr) {
            source.Type = SOURCE_NONE;
            continue;
        }
        source = *sources[i];
        Terminate(source.Name);
        Terminate(source.Url);
        Terminate(source.UserName);
        Terminate(source.PW);
        m_record.Cameras[i].CurrentSizeIndex = source.Sel;
    }
}

bool SettingsStore::RefreshPictureValues(std::int32_t channel, const SourceRecord& running) {
    SourceRecord* source = Source(channel);
    if (source == nullptr) return false;
    source->Brightness = running.Brightness;
    source->Contrast = running.Contrast;
    source->Saturation = running.Saturation;
    source->Hue = running.Hue;
    source->SelVS = running.SelVS;
    source->Audio_Enable = running.Audio_Enable;
    source->Audio_CompressedMode = running.Audio_CompressedMode;
    return true;
}

void SettingsStore::SetSystemSettings(const SystemSettings& system) {
    m_record.System = system;
}

bool SettingsStore::TakeFirstTime() {
    if (!m_record.System.FirstTime) return false;
    m_record.System.FirstTime = false;
    return true;
}
