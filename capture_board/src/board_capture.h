#pragma once
// The capture board over its vendor SDK: the SDK loaded by absolute path from
// the module's folder, the board opened with fixed video and audio
// parameters, channels started and stopped, their picture controls, size and
// standard, and their camera information. Board channel b of SDK channel i is
// (i mod 4) x 4 + i / 4.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <type_traits>

#include "hub/capture_records.h"
#include "hub/settings_record.h"
#include "platform/dynlib.h"
#include "tw68xx_sdk.h"

namespace board {

inline constexpr std::int32_t kBoardChannels = 16;
inline constexpr const char* kSdkLibraryName = "TW68XX.so";

// Results of Open.
enum OpenResult : std::int32_t {
    kOpened = 1,
    kInitFailed = -1,
    kNoBoard = -2,
    kNoDevice = -3,
    kNoChannel = -4,
};

// Board channel of an SDK channel, and back.
std::int32_t BoardChannelOf(std::int32_t sdkChannel);

class BoardCapture {
public:
    // Receives the SDK's pictures and sound, on the SDK's threads.
    class Sink {
    public:
        virtual ~Sink() = default;
        virtual void OnPicture(std::int32_t boardChannel, const std::uint8_t* picture,
                               std::int32_t width, std::int32_t height) = 0;
        virtual void OnSound(std::int32_t boardChannel, const std::uint8_t* data,
                             std::int32_t length) = 0;
    };

    explicit BoardCapture(Sink* sink);
    ~BoardCapture();  // StopAll
    BoardCapture(const BoardCapture&) = delete;
    BoardCapture& operator=(const BoardCapture&) = delete;

    // False when the library is missing or lacks a function.
    bool Load(const std::filesystem::path& library);
    std::int32_t Open();
    std::int32_t DeviceCount() const { return m_deviceCount; }

    bool StartChannel(std::int32_t channel, bool withAudio);
    void StopChannel(std::int32_t channel);
    // Stops and closes every channel, waits until no stream callback runs any
    // more (none starts after it), and ends the SDK.
    void StopAll();

    std::int32_t GetPercent(std::int32_t channel, std::int32_t para);
    void SetPercent(std::int32_t channel, std::int32_t para, std::int32_t percent);
    void SetFrameSize(std::int32_t channel, std::int32_t width, std::int32_t height);
    void SetStandard(std::int32_t channel, std::int32_t code);
    CameraInfoRecord* GetCameraInfoEx(std::int32_t channel);
    CameraInfoRecord* GetCameraInfo(std::int32_t channel);
    ProcAmpDefaults* Defaults(std::int32_t channel);

private:
    struct Functions {
#define TW68XX_MEMBER(name, type) std::type_identity_t<type> name = nullptr;
        TW68XX_CAPTURE_FUNCTIONS(TW68XX_MEMBER)
#undef TW68XX_MEMBER
    };
    static void VideoStream(void* context, std::int32_t sdkChannel, const std::uint8_t* picture,
                            std::int32_t width, std::int32_t height);
    static void AudioStream(void* context, std::int32_t sdkChannel, const std::uint8_t* data,
                            std::int32_t length);
    TwHandle Handle(std::int32_t channel) const;
    std::int32_t Read(std::int32_t channel, std::int32_t para, std::int32_t fallback);

    Sink* m_sink;
    std::unique_ptr<platform::DynamicLibrary> m_library;
    Functions m_fn;
    bool m_open = false;
    std::int32_t m_channelCount = 0;
    std::int32_t m_deviceCount = 0;
    std::array<std::int32_t, kBoardChannels> m_sdkIndex;
    std::array<TwHandle, kBoardChannels> m_handle{};
    std::array<bool, kBoardChannels> m_audioStarted{};
    std::array<ProcAmpDefaults, kBoardChannels> m_defaults;
    CameraInfoRecord m_scratch{};
    std::array<CameraInfoRecord, kBoardChannels> m_kept{};
};

}  // namespace board
