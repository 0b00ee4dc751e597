/*
 * Joins the capture board's module to the hub in both directions. Hub messages go out through a
 * table given to the base class, except the device test, which needs a series of module calls.
 * Pictures and sound come in through two static callbacks, which put a frame header before the
 * payload and push the result into the hub. The callbacks have no object to work on, so their
 * buffers are globals.
 */
#include "card_device_agent.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "agents.h"
#include "frame_ring_set.h"
#include "hub/capture_records.h"
#include "hub/messages.h"
#include "platform/thread_annotations.h"
#include "routing.h"

namespace {

// The constructor hands these rows to ModuleAgent, which gets every code that OnHubMessage does
// not take itself. OBJ_MSG_DETECT_DEVICES has no row because one hub message becomes several
// module calls there.
const Translation kCardDeviceTable[] = {
    {OBJ_MSG_START_ALL, GB_MSG_START_MAPPED_CHANNELS, false},
    {OBJ_MSG_STOP_ALL, GB_MSG_STOP_ALL_CHANNELS, false},
    {OBJ_MSG_GET_FRAME_BUFFER, GB_MSG_GET_VIDEO_BUFFER, true},
    {OBJ_MSG_START_DEVICE_POLL, GB_MSG_START_CHANNEL_POLL, true},
    {OBJ_MSG_STOP_DEVICE, GB_MSG_STOP_CHANNEL, false},
    {OBJ_MSG_SET_FRAME_SIZE, GB_MSG_SET_FRAME_SIZE, false},
    {OBJ_MSG_SET_BRIGHTNESS, GB_MSG_SET_BRIGHTNESS, false},
    {OBJ_MSG_SET_CONTRAST, GB_MSG_SET_CONTRAST, false},
    {OBJ_MSG_SET_SATURATION, GB_MSG_SET_SATURATION, false},
    {OBJ_MSG_SET_HUE, GB_MSG_SET_HUE, false},
    {OBJ_MSG_GET_DEVICE_COUNT, GB_MSG_GET_DEVICE_COUNT, true},
    {OBJ_MSG_SET_CHANNEL_MAP, GB_MSG_SET_CHANNEL_MAP, false},
    {OBJ_MSG_GET_DEVICE_NAME, GB_MSG_GET_DEVICE_NAME, true},
    {OBJ_MSG_IS_DEVICE_RUNNING, GB_MSG_IS_CHANNEL_RUNNING, true},
    {OBJ_MSG_GET_MAPPED_CHANNEL, GB_MSG_GET_MAPPED_CHANNEL, true},
    {OBJ_MSG_GET_CAMERA_INFO, GB_MSG_GET_CAMERA_INFO, true},
    {OBJ_MSG_GET_PROC_AMP_DEFAULTS, GB_MSG_GET_PROC_AMP_DEFAULTS, true},
    {OBJ_MSG_SET_VIDEO_STANDARD, GB_MSG_SET_VIDEO_STANDARD, false},
    {OBJ_MSG_ENABLE_AUDIO, GB_MSG_ENABLE_AUDIO, false},
};

// Per channel and kind: the board calls each from a thread of its own, and a
// buffer that grows is replaced, so none is shared between threads.
struct StagingBuffer {
    platform::Mutex lock;
    // A frame header followed by the payload. The vector grows but does not shrink, so its size
    // tells how much room there is, not how long the frame is.
    std::vector<std::uint8_t> bytes GUARDED_BY(lock);
};
std::array<StagingBuffer, CardDeviceAgent::kChannels> g_video;
std::array<StagingBuffer, CardDeviceAgent::kChannels> g_audio;

}  // namespace

CardDeviceAgent::CardDeviceAgent()
    : ModuleAgent(ModuleInfoOf(OID_CARDDEVICE_AGENT), kCardDeviceTable) {}

CardDeviceAgent::~CardDeviceAgent() = default;

void CardDeviceAgent::Init() {
    InitModule(GB_MSG_INIT, reinterpret_cast<MsgArg>(&VideoCallback),
               reinterpret_cast<MsgArg>(&AudioCallback));
}

MsgArg CardDeviceAgent::OnHubMessage(std::int32_t code, MsgArg p1, MsgArg p2) {
    if (code != OBJ_MSG_DETECT_DEVICES) return ModuleAgent::OnHubMessage(code, p1, p2);
    // Each channel's camera information is read afresh; the module keeps it.
    const MsgArg count = std::clamp<MsgArg>(CallModule(GB_MSG_GET_DEVICE_COUNT), 0, 16);
    // A count of -1 makes no call, and one of 20 stops after 16.
    for (MsgArg i = 0; i < count; ++i) CallModule(GB_MSG_GET_CAMERAINFO_EX, i);
    return 0;
}

void CardDeviceAgent::VideoCallback(std::int32_t channel, const std::uint8_t* pixels,
                                    std::int32_t width, std::int32_t height) {
    if (channel < 0 || channel >= kChannels || pixels == nullptr || width <= 0 || height <= 0)
        return;
    // Two bytes a pixel: 720 by 576 gives 829440. Both factors are widened before the
    // multiplication.
    const std::size_t bytes =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 2;
    const std::size_t total = sizeof(MediaFrameHeader) + bytes;
    StagingBuffer& staging = g_video[static_cast<std::size_t>(channel)];
    // Held until the push has returned, so that another callback for this channel cannot resize or
    // overwrite the bytes while they are being read.
    platform::MutexLock lock(staging.lock);
    if (staging.bytes.size() < total) staging.bytes.resize(total + 500);
    const MediaFrameHeader header{kRawVideo, -1, width, height, -2, -2, -2, -2, -1, 0, 0, {}};
    std::memcpy(staging.bytes.data(), &header, sizeof header);
    std::memcpy(staging.bytes.data() + sizeof header, pixels, bytes);
    HubPushVideoFrame(channel, reinterpret_cast<const MediaFrameHeader*>(staging.bytes.data()),
                      total);
}

void CardDeviceAgent::AudioCallback(std::int32_t channel, const std::uint8_t* samples,
                                    std::int32_t length) {
    if (channel < 0 || channel >= kChannels || samples == nullptr || length <= 0) return;
    const std::size_t total = sizeof(MediaFrameHeader) + static_cast<std::size_t>(length);
    StagingBuffer& staging = g_audio[static_cast<std::size_t>(channel)];
    platform::MutexLock lock(staging.lock);
    // At least 5000 bytes from the start, so that short blocks of differing lengths do not
    // reallocate time after time.
    if (staging.bytes.size() < total) staging.bytes.resize(std::max<std::size_t>(total, 5000));
    const MediaFrameHeader header{kRawAudio, 0, -2, -2, 8, -2, -2, length, 0, 0, 0, {}};
    std::memcpy(staging.bytes.data(), &header, sizeof header);
    std::memcpy(staging.bytes.data() + sizeof header, samples, static_cast<std::size_t>(length));
    HubPushAudioFrame(channel, reinterpret_cast<const MediaFrameHeader*>(staging.bytes.data()),
                      total);
}
