#pragma once
#include <cstddef>
#include <cstdint>

// What the camera finder found, as the stream agent hands it out: count
// records of a fixed size back to back (camera items of 120 bytes, camera
// details of 1552 bytes).
struct FinderResults {
    std::int32_t count;
    std::int32_t recordBytes;
    const std::uint8_t* records;
};

// The finder's records, byte for byte as they lie in the two shared memories
// the hub creates. Texts are NUL-terminated within their fields.
#pragma pack(push, 1)

// One camera found on the network.
struct CamItem {
    char vendor[40];  // "Axis", "Acti", "Vivotek" or "AMTK"
    char ip[32];      // dotted IPv4 address
    char model[40];
};

// How to reach one camera's streams, read from its vendor's detail file.
struct CamDetail {
    std::uint32_t mode;  // 0 per-codec URLs, 1 live URLs
    std::uint8_t rtsp;   // 1: an RTSP camera
    char httpPullUrl[128];
    char h264Url[128];   // mode 0
    char mpeg4Url[128];  // mode 0
    char mjpegUrl[128];  // mode 0
    std::uint8_t hasHttpPull;
    std::uint8_t offersH264;
    std::uint8_t offersMpeg4;
    std::uint8_t offersMjpeg;
    std::uint8_t unused1[6];
    char liveUrl[4][128];  // mode 1
    std::uint8_t unused2[513];
};

#pragma pack(pop)

static_assert(sizeof(CamItem) == 112);
static_assert(offsetof(CamItem, vendor) == 0);
static_assert(offsetof(CamItem, ip) == 40);
static_assert(offsetof(CamItem, model) == 72);

static_assert(sizeof(CamDetail) == 1552);
static_assert(offsetof(CamDetail, mode) == 0);
static_assert(offsetof(CamDetail, rtsp) == 4);
static_assert(offsetof(CamDetail, httpPullUrl) == 5);
static_assert(offsetof(CamDetail, h264Url) == 133);
static_assert(offsetof(CamDetail, mpeg4Url) == 261);
static_assert(offsetof(CamDetail, mjpegUrl) == 389);
static_assert(offsetof(CamDetail, hasHttpPull) == 517);
static_assert(offsetof(CamDetail, offersH264) == 518);
static_assert(offsetof(CamDetail, offersMpeg4) == 519);
static_assert(offsetof(CamDetail, offersMjpeg) == 520);
static_assert(offsetof(CamDetail, unused1) == 521);
static_assert(offsetof(CamDetail, liveUrl) == 527);
static_assert(offsetof(CamDetail, unused2) == 1039);

// The two shared memories between the hub and the finder (little-endian).
// "D_DetectIPCam": state word, item count, then per item a CamItem and 8
// zero bytes. "D_IPCamDetailSM": detail count, then the CamDetail records in
// item order. The hub writes state 0 before it starts the finder; the finder
// writes 1 when it starts searching and 2 once both memories hold its results.
namespace finder_memory {
constexpr const char* kItemsName = "D_DetectIPCam";
constexpr const char* kDetailsName = "D_IPCamDetailSM";
constexpr std::size_t kBytes = 40960;
constexpr std::size_t kStateOffset = 0;
constexpr std::size_t kItemCountOffset = 4;
constexpr std::size_t kItemsOffset = 8;
constexpr std::size_t kItemSlotBytes = sizeof(CamItem) + 8;
constexpr std::size_t kDetailCountOffset = 0;
constexpr std::size_t kDetailsOffset = 4;
constexpr std::size_t kMaxItems = (kBytes - kItemsOffset) / kItemSlotBytes;
constexpr std::size_t kMaxDetails = (kBytes - kDetailsOffset) / sizeof(CamDetail);
constexpr std::uint32_t kStateIdle = 0;
constexpr std::uint32_t kStateSearching = 1;
constexpr std::uint32_t kStateReady = 2;
static_assert(kItemSlotBytes == 120);
static_assert(kMaxItems == 341 && kMaxDetails == 26);
}  // namespace finder_memory
