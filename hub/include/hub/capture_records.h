#pragma once
// Records that the capture modules (DirectShow devices and the capture
// board) and the hub exchange.

#include <cstddef>
#include <cstdint>

// Which hub channel each device feeds; device i is the module's i-th usable device.
struct ChannelMapRecord {
    std::int32_t Channel[4];      // hub channel of device i, -1 = not mapped
    std::int32_t Count;           // devices mapped
    std::int32_t StartResult[4];  // result of the last start of device i
    std::int32_t Failed[4];       // 1 when that start failed
    std::int32_t SizeIndex[4];    // frame size to apply at start, -1 = keep
};
static_assert(sizeof(ChannelMapRecord) == 68);
static_assert(offsetof(ChannelMapRecord, Count) == 16 &&
              offsetof(ChannelMapRecord, StartResult) == 20 &&
              offsetof(ChannelMapRecord, Failed) == 36 &&
              offsetof(ChannelMapRecord, SizeIndex) == 52);

// A device's current picture controls (percent) and the size of its sink buffers.
struct ProcAmpState {
    std::int32_t Brightness;
    std::int32_t Contrast;
    std::int32_t Saturation;
    std::int32_t Hue;
    std::int32_t Width;  // of the last connected picture
    std::int32_t Height;
};
static_assert(sizeof(ProcAmpState) == 24);
static_assert(offsetof(ProcAmpState, Hue) == 12 && offsetof(ProcAmpState, Width) == 16 &&
              offsetof(ProcAmpState, Height) == 20);

// A device's default picture controls (percent) and its default analogue standard.
struct ProcAmpDefaults {
    std::int32_t Brightness;
    std::int32_t Contrast;
    std::int32_t Saturation;
    std::int32_t Hue;
    std::int32_t DefaultStandard;  // index of "NTSC_M" in the device's standard names
};
static_assert(sizeof(ProcAmpDefaults) == 20);
static_assert(offsetof(ProcAmpDefaults, Hue) == 12 &&
              offsetof(ProcAmpDefaults, DefaultStandard) == 16);

// One YUY2 picture handed to the hub: a 4-byte header, then width x height x 2
// bytes (Y0 U Y1 V per two pixels, top row first). The module owns it; the hub
// reads it during the frame callback only.
struct CaptureFrameBuffer {
    std::uint16_t width;
    std::uint16_t height;
    std::uint8_t picture[1];  // width x height x 2 bytes follow the header
};
static_assert(offsetof(CaptureFrameBuffer, height) == 2 &&
              offsetof(CaptureFrameBuffer, picture) == 4);
inline constexpr std::int32_t kCaptureFrameHeaderBytes = 4;

// The hub's frame callback: size counts the header and the picture bytes; kind
// 1 for YUY2 as the device gave it, 2 for a picture the module converted.
using DeviceFrameCallback = void (*)(std::int32_t channel, CaptureFrameBuffer* frame,
                                     std::int32_t size, std::int32_t kind);

// The capture board's callbacks to the hub, on the board SDK's threads: a
// width x height x 2 YUY2 picture, and a block of sound, lent for the call.
using BoardVideoCallback = void (*)(std::int32_t channel, const std::uint8_t* pixels,
                                    std::int32_t width, std::int32_t height);
using BoardAudioCallback = void (*)(std::int32_t channel, const std::uint8_t* samples,
                                    std::int32_t length);
