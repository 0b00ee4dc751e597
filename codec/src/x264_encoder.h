#pragma once
// H.264 encoding with the installed x264 library, bound at run time so that a
// machine without it still runs, with H.264 encoding unavailable.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/dynlib.h"

struct x264_param_t;
struct x264_picture_t;
struct x264_t;
struct x264_nal_t;

namespace vidforge {

// The x264 functions the encoder calls, resolved by name from the library
// whose interface build matches the one this code was compiled for.
class X264Binding {
public:
    // Looks for the library in the given folders (absolute paths only).
    static std::unique_ptr<X264Binding> Load(const std::vector<std::filesystem::path>& folders);
    // The system library folders: the folder the media framework was loaded
    // from, then the usual multiarch and plain library folders.
    static std::vector<std::filesystem::path> SystemFolders();

    using ParamDefaultFn = void (*)(x264_param_t*);
    using EncoderOpenFn = x264_t* (*)(x264_param_t*);
    using EncoderEncodeFn = int (*)(x264_t*, x264_nal_t**, int*, x264_picture_t*, x264_picture_t*);
    using EncoderCloseFn = void (*)(x264_t*);
    using PictureInitFn = void (*)(x264_picture_t*);

    ParamDefaultFn paramDefault = nullptr;
    EncoderOpenFn encoderOpen = nullptr;
    EncoderEncodeFn encoderEncode = nullptr;
    EncoderCloseFn encoderClose = nullptr;
    PictureInitFn pictureInit = nullptr;

private:
    std::unique_ptr<platform::DynamicLibrary> m_library;
};

// Encoder settings taken from the slot.
struct H264Settings {
    int width = 0;
    int height = 0;
    int gopFrames = 10;
    int quality = 80;
    int bitRate = 512000;
};

// Monotonic milliseconds; tests give their own clock.
using ClockMsFn = std::int64_t (*)();

// One slot's x264 encoder.
class H264Encoder {
public:
    // Pictures closer than this to the frame schedule are refused: the rate is
    // capped at 25 pictures per second per slot.
    static constexpr std::int64_t kMinIntervalMs = 40;
    // How early against the schedule a picture may arrive and still be taken,
    // so that a steady 25 fps source with arrival jitter loses no frame.
    static constexpr std::int64_t kEarlyToleranceMs = 10;

    explicit H264Encoder(const X264Binding* binding, ClockMsFn clock);
    ~H264Encoder();
    H264Encoder(const H264Encoder&) = delete;
    H264Encoder& operator=(const H264Encoder&) = delete;

    // 1 opened, -2 failed (no x264, or it refused the settings).
    int Open(const H264Settings& settings);
    // Encodes one I420 picture given by its planes. forceKey makes it an IDR
    // picture. Result: bytes written, or -1 (too soon after the previous
    // picture, encoder error, or more bytes than the output holds).
    // keyFlag: 1 I/IDR, 0 P, 2 B.
    int Encode(std::uint8_t* const planes[3], const int strides[3], bool forceKey,
               std::uint8_t* output, int outputSizeBytes, std::int32_t* keyFlag);
    void Close();
    bool IsOpen() const { return m_encoder != nullptr; }
    // The parameters the encoder was opened with (for tests).
    const x264_param_t* Params() const { return m_param.get(); }

private:
    const X264Binding* m_binding;
    ClockMsFn m_clock;
    std::unique_ptr<x264_param_t> m_param;
    x264_t* m_encoder = nullptr;
    bool m_haveSchedule = false;
    std::int64_t m_nextDueMs = 0;
};

}  // namespace vidforge
