#pragma once
// The settings of the recorder, as one plain record.
//
// The hub's settings agent owns the one SettingsRecord; the settings panels
// and the other modules read and change it in place through pointers to it
// and to its sections. Every library therefore compiles this one declaration:
// fields are fixed-width, there are no pointers, and the sizes and offsets
// are checked below so that a change of layout breaks the build, not a
// module bound at run time.
//
// CameraInfoRecord and FrameSize are shared with the capture modules and
// CameraInfoRecord also travels to remote viewers, so their layout is fixed
// byte for byte (little-endian, 32-bit signed integers unless noted).
//
// bool fields are one byte holding 0 or 1.

#include <cstddef>
#include <cstdint>

#include "hub/channels.h"

struct FrameSize {
    std::int32_t width;
    std::int32_t height;
};

// What a capture device offers and what is chosen for it.
struct CameraInfoRecord {
    static constexpr std::int32_t kMaxSizes = 10;
    static constexpr std::int32_t kMaxStandards = 4;
    static constexpr std::int32_t kStandardNameBytes = 20;

    char Name[80];
    std::int32_t Brightness;  // percent 0-100
    std::int32_t Contrast;
    std::int32_t Saturation;
    std::int32_t Hue;
    FrameSize Sizes[kMaxSizes];
    std::int32_t CurrentSizeIndex;   // running or last set size; the settings' "Sel"
    std::int32_t DefaultSizeIndex;   // chosen when the record was filled
    std::int32_t SelectedSizeIndex;  // kept by the hub, never written by capture modules
    std::int32_t SizeCount;          // valid entries of Sizes
    std::uint8_t HasAnalogDecoder;   // 1 when the device has an analogue video decoder
    std::uint8_t pad[3];
    std::int32_t StandardCount;    // valid entries of StandardNames
    std::int32_t CurrentStandard;  // running standard, -1 when none matches
    char StandardNames[kMaxStandards][kStandardNameBytes];
};

struct SystemSettings {
    bool OSD_Enable;
    std::int32_t OSD_FontIndex;  // 0-2
    std::int32_t OSD_Color;      // 0x00BBGGRR
    std::int32_t Language;       // 0 English, 1 Traditional Chinese, 2 Simplified Chinese
    std::int32_t Volume;         // percent
    std::int32_t Port;           // network server port
    bool FirstTime;
    std::int32_t DisplayFormat;  // 0 YUV_R16, 1 RGB16, 2 RGB32, 3 YUV_R32
    bool EnableScanLine;
};

struct RecordSettings {
    std::int32_t CodecType;  // record codec: media codec id 2, 3, 4 or 5
    bool DeNoise;
    std::int32_t FrameRate;  // frames per second recorded: 30, 15, 7, 3 or 1
    std::int32_t Quality;    // 0-100
    std::int32_t Type;       // RecordType
    char AutoBackupPath[256];
    char ManualBackupPath[256];
};

struct MotionSettings {
    static constexpr std::int32_t kBlockCount = 150;

    bool RegionMode;
    std::int32_t Sensitivity;
    std::uint8_t Block[kBlockCount];  // the motion mask, one value per block
};

// One video source of a channel; the input-source manager keeps copies of the
// same layout.
struct SourceRecord {
    std::int32_t Type;  // 0 none, 1 capture device, 2 IP camera, 3 capture-board input
    char Name[80];
    std::int32_t Index;       // device index for types 1 and 3; below 0 for none
    std::int32_t Brightness;  // percent
    std::int32_t Contrast;
    std::int32_t Saturation;
    std::int32_t Hue;
    std::int32_t Sel;    // selected frame-size index
    std::int32_t SelVS;  // selected analogue video standard index
    char Url[256];
    char UserName[80];
    char PW[80];
    std::int32_t Width;   // Width, Height and Codec come from the IP camera probe;
    std::int32_t Height;  // Width and Height are -1 after a load
    std::int32_t Codec;
    std::int32_t Status;         // connection status
    std::int32_t StreamChannel;  // the stream client's channel id while the source runs
    std::int32_t Protocol;       // 0 RTP over UDP, 1 RTP over the RTSP connection, 2 RTSP in HTTP
    std::int32_t HttpPort;
    bool Audio_Enable;
    std::int32_t Audio_CompressedMode;
};

struct FilterFlags {
    bool Mirror;
    bool Invert;
    bool DeNoise;
};

struct FtpSettings {
    char Server[256];
    std::int32_t Port;
    char Account[64];
    char PassWord[64];
};

// 903 bytes without tail padding: the mail body follows right after it.
// Every integer still lies at a multiple of 4 inside SettingsRecord (checked
// below), but take no pointer or reference to Port: read and assign it.
struct __attribute__((packed)) EmailSettings {
    char Server[256];
    std::int32_t Port;
    char Account[64];
    char PassWord[64];
    bool Verify;
    bool Html;
    std::uint8_t Reserved;
    char Sender[128];
    char Reciever[128];
    char Duplicate[128];
    char Subject[128];
};

struct SettingsRecord {
    static constexpr std::int32_t kReservedBytes = 6660;
    static constexpr std::int32_t kMailBodyBytes = 2049;  // 2048 characters and the terminator

    SystemSettings System;  // copied whole by the set-system message
    RecordSettings Record;
    std::uint8_t Reserved[kReservedBytes];  // neither loaded nor saved
    CameraInfoRecord Cameras[kChannelCount];
    MotionSettings Motion[kChannelCount];
    SourceRecord Sources[kChannelCount];
    FilterFlags Filters[kChannelCount];
    FtpSettings Ftp;
    EmailSettings Email;
    char MailBody[kMailBodyBytes];
    char PicturePath[256];  // folder of alarm pictures
};

// The e-mail settings with a message body right after them, laid out as in
// SettingsRecord: what a test mail hands the alarm module, which reads the
// body after the settings.
struct __attribute__((packed)) EmailWithBody {
    EmailSettings Email;
    char MailBody[SettingsRecord::kMailBodyBytes];
};

static_assert(sizeof(bool) == 1);

static_assert(sizeof(FrameSize) == 8);
static_assert(sizeof(CameraInfoRecord) == 284);
static_assert(offsetof(CameraInfoRecord, Brightness) == 80);
static_assert(offsetof(CameraInfoRecord, Sizes) == 96);
static_assert(offsetof(CameraInfoRecord, CurrentSizeIndex) == 176);
static_assert(offsetof(CameraInfoRecord, DefaultSizeIndex) == 180);
static_assert(offsetof(CameraInfoRecord, SelectedSizeIndex) == 184);
static_assert(offsetof(CameraInfoRecord, SizeCount) == 188);
static_assert(offsetof(CameraInfoRecord, HasAnalogDecoder) == 192);
static_assert(offsetof(CameraInfoRecord, StandardCount) == 196);
static_assert(offsetof(CameraInfoRecord, CurrentStandard) == 200);
static_assert(offsetof(CameraInfoRecord, StandardNames) == 204);

static_assert(sizeof(SystemSettings) == 36);
static_assert(offsetof(SystemSettings, Port) == 20 && offsetof(SystemSettings, FirstTime) == 24);
static_assert(sizeof(RecordSettings) == 532);
static_assert(offsetof(RecordSettings, AutoBackupPath) == 20);
static_assert(sizeof(MotionSettings) == 160 && offsetof(MotionSettings, Block) == 8);

static_assert(sizeof(SourceRecord) == 564);
static_assert(offsetof(SourceRecord, Name) == 4 && offsetof(SourceRecord, Index) == 84);
static_assert(offsetof(SourceRecord, Url) == 112 && offsetof(SourceRecord, UserName) == 368);
static_assert(offsetof(SourceRecord, PW) == 448 && offsetof(SourceRecord, Width) == 528);
static_assert(offsetof(SourceRecord, Protocol) == 548 && offsetof(SourceRecord, HttpPort) == 552);
static_assert(offsetof(SourceRecord, Audio_Enable) == 556);
static_assert(offsetof(SourceRecord, Audio_CompressedMode) == 560);

static_assert(sizeof(FilterFlags) == 3);
static_assert(sizeof(FtpSettings) == 388);
static_assert(sizeof(EmailSettings) == 903);
static_assert(offsetof(EmailSettings, Port) == 256 && offsetof(EmailSettings, Verify) == 388);
static_assert(offsetof(EmailSettings, Sender) == 391 && offsetof(EmailSettings, Subject) == 775);

static_assert(sizeof(SettingsRecord) == 14868);
static_assert(alignof(SettingsRecord) == 4);
static_assert(offsetof(SettingsRecord, Record) == 36);
static_assert(offsetof(SettingsRecord, Reserved) == 568);
static_assert(offsetof(SettingsRecord, Cameras) == 7228);
static_assert(offsetof(SettingsRecord, Motion) == 8364);
static_assert(offsetof(SettingsRecord, Sources) == 9004);
static_assert(offsetof(SettingsRecord, Filters) == 11260);
static_assert(offsetof(SettingsRecord, Ftp) == 11272);
static_assert(offsetof(SettingsRecord, Email) == 11660);
static_assert((offsetof(SettingsRecord, Email) + offsetof(EmailSettings, Port)) % 4 == 0);
static_assert(offsetof(SettingsRecord, MailBody) == 12563);
static_assert(sizeof(EmailWithBody) == 2952);
static_assert(offsetof(SettingsRecord, MailBody) - offsetof(SettingsRecord, Email) ==
              offsetof(EmailWithBody, MailBody));
static_assert(offsetof(SettingsRecord, PicturePath) == 14612);
