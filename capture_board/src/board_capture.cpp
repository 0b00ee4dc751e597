/*
 * Drives a capture board through functions looked up in an SDK library and passes its pictures and
 * sound on to a sink. Load has to succeed before Open, which initialises the SDK, registers the
 * callbacks and fills a table of handles indexed by board channel. The channel methods go through
 * that table, so they do nothing or report fallback values for a channel that did not open.
 * Callbacks arrive with SDK channel numbers and pass a process-wide gate that leads to the current
 * capture object. StopAll closes the channels, then the gate, then the SDK, and the destructor
 * runs it too.
 */
#include "board_capture.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>

#include "foundation/boundary.h"
#include "platform/thread_annotations.h"

namespace board {
namespace {

// The first entry is also the size in kOpening, so index 0 serves as both the default and the
// starting size.
constexpr FrameSize kSizes[] = {{352, 240}, {640, 480}, {720, 480}};
// The order matters: a position here is the code SetStandard takes and the value CurrentStandard
// reports, while the SDK counts the same standards from 1.
constexpr const char* kStandardNames[] = {"NTSC", "PAL"};
constexpr std::int32_t kNtsc = 1, kPal = 2;

// The parameters every channel is opened with, in this order.
constexpr std::pair<std::int32_t, std::int32_t> kOpening[] = {
    {0x2001, 1024},       {0x1002, 0},         {0x2002, 30},     {4, 3},
    {kTwStandard, kNtsc}, {kTwWidth, 352},     {kTwHeight, 240}, {kTwBrightness, 113},
    {kTwContrast, 56},    {kTwSaturation, 59}, {kTwHue, 128}};
constexpr std::int32_t kAudioBufferBytes = 4096, kAudioBlockBytes = 1280;

// What the SDK's callbacks reach: it lives as long as the library, so a
// callback that comes late finds no capture object rather than a freed one.
// While a callback is inside, the capture object is not ended.
struct CallbackGate {
    platform::Mutex lock;
    std::condition_variable done;
    std::int32_t inFlight GUARDED_BY(lock) = 0;
    BoardCapture* owner GUARDED_BY(lock) = nullptr;

    // Returns null once the gate is closed, and then nothing was counted: Leave may follow only a
    // non-null result. The lock is released before the caller goes on, so several callbacks can be
    // inside at once.
    BoardCapture* Enter() {
        platform::MutexLock guard(lock);
        if (owner != nullptr) ++inFlight;
        return owner;
    }
    void Leave() {
        platform::MutexLock guard(lock);
        if (--inFlight == 0) done.notify_all();
    }
    // No callback enters from here on; those inside finish first.
    void Close() {
        platform::MutexLock guard(lock);
        // Clearing the owner first means the count can only fall while waiting. A callback must
        // not end up here itself, since it would wait for its own Leave.
        owner = nullptr;
        while (inFlight != 0) guard.Wait(done);
    }
};

CallbackGate& Gate() {
    static CallbackGate gate;
    return gate;
}

// The top of the SDK's raw scale for a picture setting, used to convert to and from percent.
std::int32_t RawMaximum(std::int32_t para) {
    return para == kTwContrast || para == kTwSaturation ? 127 : 255;
}

bool IsBoardChannel(std::int32_t channel) {
    return channel >= 0 && channel < kBoardChannels;
}

}  // namespace

// Swaps the row and column of a 4 by 4 grid: SDK channel 1 becomes board channel 4, and 6 becomes
// 2 * 4 + 1 = 9. Within 0 to 15 the mapping is its own inverse; 16 would give 4 and collide with
// SDK channel 1.
std::int32_t BoardChannelOf(std::int32_t sdkChannel) {
    return (sdkChannel % 4) * 4 + sdkChannel / 4;
}

BoardCapture::BoardCapture(Sink* sink) : m_sink(sink) {
    // -1 marks a board channel without an open SDK channel, which is what Handle checks.
    m_sdkIndex.fill(-1);
    // The first four are the opening values in percent, rounded down: brightness 113 * 100 / 255 =
    // 44, contrast 56 * 100 / 127 = 44, saturation 46, hue 50.
    m_defaults.fill(ProcAmpDefaults{44, 44, 46, 50, 0});
    platform::MutexLock guard(Gate().lock);
    // The newest object takes the gate over, so callbacks reach it and no longer an earlier one.
    Gate().owner = this;
}

BoardCapture::~BoardCapture() {
    StopAll();
}

// All or nothing: if one function is missing the whole table is emptied, and Open then reports
// kInitFailed instead of calling through a null pointer.
bool BoardCapture::Load(const std::filesystem::path& library) {
    m_library = platform::DynamicLibrary::Open(library);
    if (!m_library) return false;
    bool all = true;
#define TW68XX_TAKE(name, type)                   \
    m_fn.name = m_library->Function<type>(#name); \
    all = all && m_fn.name != nullptr;
    TW68XX_CAPTURE_FUNCTIONS(TW68XX_TAKE)
#undef TW68XX_TAKE
    if (!all) m_fn = Functions{};
    return all;
}

std::int32_t BoardCapture::Open() {
    if (m_fn.TwInitSDK == nullptr || !m_fn.TwInitSDK()) return kInitFailed;
    // Set before the remaining checks, so that StopAll shuts the SDK down even when Open returns
    // early with no board, device or channel.
    m_open = true;
    if (m_fn.TwGetBoardCount() < 1) return kNoBoard;
    m_deviceCount = m_fn.TwGetDeviceCount();
    if (m_deviceCount < 1) return kNoDevice;
    const std::int32_t subDevices = m_fn.TwGetSubDeviceCount();
    for (std::int32_t k = 0; k < subDevices; ++k) {
        const TwHandle sub = m_fn.TwGetSubDeviceHandle(k);
        m_fn.TwEnableVideoField2(sub, 0);
        for (std::int32_t input = 0; input < 4; ++input) m_fn.TwEnableVideoInput(sub, input, 1);
    }
    // The context is the gate and not this object, so the SDK never holds a pointer that dies with
    // the capture object.
    m_fn.TwRegisterVideoStreamCallback(&VideoStream, &Gate());
    m_fn.TwRegisterAudioStreamCallback(&AudioStream, &Gate());
    m_channelCount = m_fn.TwGetChannelCount();
    std::fprintf(stderr, "fTwGetChannelCount(nChannel=%d)\n", m_channelCount);
    if (m_channelCount <= 0) return kNoChannel;
    // Only SDK channels whose board channel fits the tables are opened.
    for (std::int32_t i = 0; i < std::min(m_channelCount, kBoardChannels); ++i) {
        const TwHandle handle = m_fn.TwChannelOpen(i);
        const std::int32_t b = BoardChannelOf(i);
        // A channel that fails to open is only marked absent; the others are still opened and the
        // result stays kOpened.
        m_sdkIndex[static_cast<std::size_t>(b)] = handle != 0 ? i : -1;
        m_handle[static_cast<std::size_t>(b)] = handle;
        if (handle == 0) continue;
        for (const auto& [para, value] : kOpening) m_fn.TwSetVideoPara(handle, para, value);
        m_fn.TwSetAudioPara(handle, kAudioBufferBytes, kAudioBlockBytes);
    }
    return kOpened;
}

// Gives 0 for a channel that is out of range or not open, which callers take as nothing to do.
TwHandle BoardCapture::Handle(std::int32_t channel) const {
    if (!IsBoardChannel(channel) || m_sdkIndex[static_cast<std::size_t>(channel)] < 0) return 0;
    return m_handle[static_cast<std::size_t>(channel)];
}

// True means the channel is open; what the SDK's start calls return is not looked at.
bool BoardCapture::StartChannel(std::int32_t channel, bool withAudio) {
    const TwHandle handle = Handle(channel);
    if (handle == 0) return false;
    if (withAudio) {
        m_fn.TwStartAudioCapture(handle);
        // Remembered so that StopChannel stops sound only where it was started.
        m_audioStarted[static_cast<std::size_t>(channel)] = true;
    }
    m_fn.TwStartVideoCapture(handle);
    return true;
}

void BoardCapture::StopChannel(std::int32_t channel) {
    const TwHandle handle = Handle(channel);
    if (handle == 0) return;
    m_fn.TwStopVideoCapture(handle);
    if (m_audioStarted[static_cast<std::size_t>(channel)]) {
        m_fn.TwStopAudioCapture(handle);
        m_audioStarted[static_cast<std::size_t>(channel)] = false;
    }
}

// Can be called again: handles are cleared and m_open is reset, so a second run makes no SDK
// calls.
void BoardCapture::StopAll() {
    if (m_open) {
        for (std::int32_t b = 0; b < kBoardChannels; ++b) {
            const TwHandle handle = Handle(b);
            if (handle == 0) continue;
            m_fn.TwStopVideoField2(handle);
            m_fn.TwStopVideoCapture(handle);
            m_fn.TwStopAudioCapture(handle);
            m_fn.TwChannelClose(handle);
            m_sdkIndex[static_cast<std::size_t>(b)] = -1;
            m_handle[static_cast<std::size_t>(b)] = 0;
        }
    }
    // No callback enters from here on; those inside finish first. Only the
    // capture object that holds the gate closes it.
    bool holder;
    {
        // The lock is held only for the comparison, because Close takes it itself.
        platform::MutexLock guard(Gate().lock);
        holder = Gate().owner == this;
    }
    if (holder) Gate().Close();
    // Comes after the gate is closed, so no callback is still using the sink when the SDK goes
    // down.
    if (m_open) m_fn.TwUninitSDK();
    m_open = false;
    // The library itself stays mapped until the process ends.
}

void BoardCapture::VideoStream(void* context, std::int32_t sdkChannel, const std::uint8_t* picture,
                               std::int32_t width, std::int32_t height) {
    auto* gate = static_cast<CallbackGate*>(context);
    BoardCapture* self = gate != nullptr && sdkChannel >= 0 ? gate->Enter() : nullptr;
    if (self == nullptr) return;
    foundation::Guarded({"GB_BoardCap", 0, "VideoStream"}, 0, [&] {
        self->m_sink->OnPicture(BoardChannelOf(sdkChannel), picture, width, height);
        return MsgArg{0};
    });
    // Has to follow every successful Enter, or Close would wait forever.
    gate->Leave();
}

void BoardCapture::AudioStream(void* context, std::int32_t sdkChannel, const std::uint8_t* data,
                               std::int32_t length) {
    auto* gate = static_cast<CallbackGate*>(context);
    BoardCapture* self = gate != nullptr && sdkChannel >= 0 ? gate->Enter() : nullptr;
    if (self == nullptr) return;
    foundation::Guarded({"GB_BoardCap", 0, "AudioStream"}, 0, [&] {
        self->m_sink->OnSound(BoardChannelOf(sdkChannel), data, length);
        return MsgArg{0};
    });
    gate->Leave();
}

// The fallback covers both a channel that is not open and a read the SDK refuses.
std::int32_t BoardCapture::Read(std::int32_t channel, std::int32_t para, std::int32_t fallback) {
    const TwHandle handle = Handle(channel);
    std::int32_t value = 0;
    if (handle == 0 || !m_fn.TwGetVideoPara(handle, para, &value)) return fallback;
    return value;
}

std::int32_t BoardCapture::GetPercent(std::int32_t channel, std::int32_t para) {
    return Read(channel, para, 0) * 100 / RawMaximum(para);
}

// Scales to the raw range, dropping the remainder, and clamps: 50 percent contrast is 50 * 127 /
// 100 = 63, and 120 percent brightness gives 306, which becomes 255. The 64-bit product keeps
// large percentages from overflowing.
void BoardCapture::SetPercent(std::int32_t channel, std::int32_t para, std::int32_t percent) {
    const TwHandle handle = Handle(channel);
    if (handle == 0) return;
    const std::int32_t m = RawMaximum(para);
    const std::int64_t raw = std::int64_t{percent} * m / 100;
    m_fn.TwSetVideoPara(handle, para,
                        static_cast<std::int32_t>(std::clamp<std::int64_t>(raw, 0, m)));
}

void BoardCapture::SetFrameSize(std::int32_t channel, std::int32_t width, std::int32_t height) {
    const TwHandle handle = Handle(channel);
    if (handle == 0) return;
    // Writes nothing when the size already matches.
    if (Read(channel, kTwWidth, 352) == width && Read(channel, kTwHeight, 240) == height) return;
    m_fn.TwSetVideoPara(handle, kTwWidth, width);
    m_fn.TwSetVideoPara(handle, kTwHeight, height);
}

// Takes 0 for NTSC and 1 for PAL; other codes are ignored.
void BoardCapture::SetStandard(std::int32_t channel, std::int32_t code) {
    const TwHandle handle = Handle(channel);
    if (handle == 0 || (code != 0 && code != 1)) return;
    const std::int32_t wanted = code == 1 ? kPal : kNtsc;
    if (Read(channel, kTwStandard, kPal) != wanted)
        m_fn.TwSetVideoPara(handle, kTwStandard, wanted);
}

// Reads the settings from the board into one record shared by all channels, so the next call
// overwrites what the returned pointer shows. A channel in range but not open still gets a record,
// with 0 percent values, 352 by 240 and PAL.
CameraInfoRecord* BoardCapture::GetCameraInfoEx(std::int32_t channel) {
    if (!IsBoardChannel(channel)) return nullptr;
    m_scratch.Brightness = GetPercent(channel, kTwBrightness);
    m_scratch.Contrast = GetPercent(channel, kTwContrast);
    m_scratch.Saturation = GetPercent(channel, kTwSaturation);
    m_scratch.Hue = GetPercent(channel, kTwHue);
    const FrameSize current{Read(channel, kTwWidth, 352), Read(channel, kTwHeight, 240)};
    std::memset(m_scratch.Sizes, 0, sizeof m_scratch.Sizes);
    m_scratch.SizeCount = static_cast<std::int32_t>(std::size(kSizes));
    // Stays 0 when the current size is not in the list, so index 0 can also mean an unlisted size.
    m_scratch.CurrentSizeIndex = 0;
    for (std::size_t i = 0; i < std::size(kSizes); ++i) {
        m_scratch.Sizes[i] = kSizes[i];
        if (kSizes[i].width == current.width && kSizes[i].height == current.height)
            m_scratch.CurrentSizeIndex = static_cast<std::int32_t>(i);
    }
    m_scratch.DefaultSizeIndex = 0;
    m_scratch.HasAnalogDecoder = 1;
    m_scratch.StandardCount = static_cast<std::int32_t>(std::size(kStandardNames));
    std::memset(m_scratch.StandardNames, 0, sizeof m_scratch.StandardNames);
    for (std::size_t i = 0; i < std::size(kStandardNames); ++i)
        std::snprintf(m_scratch.StandardNames[i], sizeof m_scratch.StandardNames[i], "%s",
                      kStandardNames[i]);
    // A standard the list does not hold is none of its entries.
    const std::int32_t standard = Read(channel, kTwStandard, kPal);
    m_scratch.CurrentStandard = standard == kNtsc ? 0 : standard == kPal ? 1 : -1;
    // This copy per channel is what GetCameraInfo returns.
    m_kept[static_cast<std::size_t>(channel)] = m_scratch;
    return &m_scratch;
}

// Returns the record from the last GetCameraInfoEx call for the channel without asking the board,
// so later changes to the settings do not show in it.
CameraInfoRecord* BoardCapture::GetCameraInfo(std::int32_t channel) {
    return IsBoardChannel(channel) ? &m_kept[static_cast<std::size_t>(channel)] : nullptr;
}

ProcAmpDefaults* BoardCapture::Defaults(std::int32_t channel) {
    return IsBoardChannel(channel) ? &m_defaults[static_cast<std::size_t>(channel)] : nullptr;
}

}  // namespace board
