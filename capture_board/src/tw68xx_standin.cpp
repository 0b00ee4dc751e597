// The stand-in for the board vendor's SDK "TW68XX": the functions the board
// module and the board tuning library take from it, over the V4L2 capture
// nodes of Linux's tw68 and tw686x drivers (grouped into devices by bus
// info, one node per input). Built a second time as a simulated board for
// tests (TW68XX_SIMULATED): channels without hardware whose pictures carry
// their channel and a counter, pumped a given number at a time, a journal of
// every call, injected failures and a model of the board's I2C bus.
//
// GPIO, I2C and PCI configuration reads are not reachable through the Linux
// drivers: outside the simulated board those functions fail.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/export.h"
#include "tw68xx_sdk.h"

#ifndef TW68XX_SIMULATED
#include <alsa/asoundlib.h>
#include <linux/videodev2.h>

#include "capture_board/board_nodes.h"
#endif

namespace {

constexpr TwHandle kDeviceHandleBase = 0x100;
constexpr TwHandle kSubDeviceHandleBase = 0x200;
constexpr TwHandle kChannelHandleBase = 0x1000;
constexpr std::int32_t kInputsPerDevice = 4;

struct Channel {
    std::int32_t device = 0;
    std::int32_t input = 0;
    std::string name;
    std::map<std::int32_t, std::int32_t> paras;
    std::int32_t audioBuffer = 0, audioBlock = 0;
    bool open = false;
    // Capture threads and what they wait on.
    std::mutex lock;
    std::condition_variable wake;
    bool videoOn = false, audioOn = false;
    std::int64_t pendingFrames = 0, pendingBlocks = 0;  // -1: without end
    std::uint32_t frameCounter = 0, blockCounter = 0;
    std::thread video, audio;
#ifndef TW68XX_SIMULATED
    std::function<std::unique_ptr<platform::VideoDevice>()> openNode;
    std::string soundDevice;  // ALSA capture device, empty: no sound
    std::unique_ptr<platform::VideoDevice> node;
#endif
};

struct Sdk {
    std::mutex lock;
    bool initialised = false;
    std::int32_t devices = 0;
    // SDK channel i is input i / 4 of device i mod 4 (empty where there is none).
    std::vector<std::unique_ptr<Channel>> channels;
    std::vector<std::string> busInfo;  // per device
    TwVideoStreamCallback videoCallback = nullptr;
    void* videoContext = nullptr;
    TwAudioStreamCallback audioCallback = nullptr;
    void* audioContext = nullptr;
#ifdef TW68XX_SIMULATED
    std::uint32_t chipId = 0x68040000u;
    // The board's pins and its I2C bus: the port expander (at address byte
    // 0x40, 0x42, or none), the watchdog at 0x56, and transfers still to refuse.
    std::uint32_t pins = 0;
    std::int32_t expander = 0x40;
    std::int32_t refusals = 0;
    std::map<std::int32_t, std::map<std::int32_t, std::int32_t>>
        i2c;                   // address -> register -> byte
    std::int32_t pointer = 0;  // the register a read of the 0x42 expander starts at
    // The last video callback ever registered, kept past TwUninitSDK.
    TwVideoStreamCallback lastVideoCallback = nullptr;
    void* lastVideoContext = nullptr;
    std::int32_t simulatedDevices = 1;
    std::int32_t simulatedInputs = kInputsPerDevice;
    std::vector<std::string> journal;
    std::map<std::string, std::int32_t> failures;  // function -> calls still to fail
#endif
};

Sdk& State() {
    static Sdk sdk;
    return sdk;
}

constexpr std::int32_t kMaxDevices = 4;

void Place(Sdk& sdk, std::unique_ptr<Channel> c) {
    const std::size_t index = static_cast<std::size_t>(c->input * kMaxDevices + c->device);
    if (sdk.channels.size() <= index) sdk.channels.resize((index / kMaxDevices + 1) * kMaxDevices);
    sdk.channels[index] = std::move(c);
}

// Records a call and answers whether an injected failure takes it.
bool Fails(const char* function, TwHandle handle = 0, std::int64_t id = 0, std::int64_t value = 0) {
#ifdef TW68XX_SIMULATED
    Sdk& sdk = State();
    std::lock_guard lock(sdk.lock);
    sdk.journal.push_back(std::string(function) + " " + std::to_string(handle) + " " +
                          std::to_string(id) + " " + std::to_string(value));
    auto it = sdk.failures.find(function);
    if (it == sdk.failures.end() || it->second == 0) return false;
    if (it->second > 0) --it->second;
    return true;
#else
    (void)function, (void)handle, (void)id, (void)value;
    return false;
#endif
}

Channel* ChannelOf(TwHandle handle) {
    Sdk& sdk = State();
    const TwHandle index = handle - kChannelHandleBase;
    if (index < 0 || index >= static_cast<TwHandle>(sdk.channels.size())) return nullptr;
    return sdk.channels[static_cast<std::size_t>(index)].get();  // null for an empty place
}

std::int32_t Para(Channel& c, std::int32_t para, std::int32_t fallback) {
    auto it = c.paras.find(para);
    return it == c.paras.end() ? fallback : it->second;
}

#ifdef TW68XX_SIMULATED

void FindChannels(Sdk& sdk) {
    sdk.devices = std::min(sdk.simulatedDevices, kMaxDevices);
    for (std::int32_t d = 0; d < sdk.devices; ++d) {
        sdk.busInfo.push_back("PCI:0000:0" + std::to_string(d + 1) + ":00.0");
        for (std::int32_t i = 0; i < sdk.simulatedInputs; ++i) {
            auto c = std::make_unique<Channel>();
            c->device = d;
            c->input = i;
            Place(sdk, std::move(c));
        }
    }
}

// Waits until a picture is due; false once capture stops.
bool NextPicture(Channel& c, std::vector<std::uint8_t>* picture, std::int32_t* w, std::int32_t* h) {
    std::unique_lock lock(c.lock);
    c.wake.wait(lock, [&] { return !c.videoOn || c.pendingFrames != 0; });
    if (!c.videoOn) return false;
    if (c.pendingFrames > 0) --c.pendingFrames;
    *w = std::clamp(Para(c, kTwWidth, 352), 2, 4096);
    *h = std::clamp(Para(c, kTwHeight, 240), 1, 4096);
    const std::uint32_t number = c.frameCounter++;
    lock.unlock();
    picture->assign(static_cast<std::size_t>(*w) * *h * 2, 0x80);
    std::memcpy(picture->data(), &number, 4);
    return true;
}

#else

struct Control {
    std::int32_t para;
    std::uint32_t id;
    std::int32_t rawMax;
};

const Control* ControlOf(std::int32_t para) {
    static constexpr Control kControls[] = {{kTwBrightness, V4L2_CID_BRIGHTNESS, 255},
                                            {kTwContrast, V4L2_CID_CONTRAST, 127},
                                            {kTwSaturation, V4L2_CID_SATURATION, 127},
                                            {kTwHue, V4L2_CID_HUE, 255}};
    for (const Control& control : kControls)
        if (control.para == para) return &control;
    return nullptr;
}

void FindChannels(Sdk& sdk) {
    // Nodes in a stable order (bus info, then node), so the devices and their
    // inputs keep their numbers across starts.
    for (const BoardNode& node : BoardNodes()) {
        if (!IsBoardNode(node.identity)) continue;
        auto at = std::find(sdk.busInfo.begin(), sdk.busInfo.end(), node.identity.busInfo);
        std::int32_t device = static_cast<std::int32_t>(at - sdk.busInfo.begin());
        if (at == sdk.busInfo.end()) {
            if (device >= kMaxDevices) continue;
            sdk.busInfo.push_back(node.identity.busInfo);
        }
        std::int32_t input = 0;
        for (const auto& c : sdk.channels)
            if (c && c->device == device) ++input;
        auto c = std::make_unique<Channel>();
        c->device = device;
        c->input = input;
        c->name = node.identity.name;
        c->openNode = node.open;
        if (node.soundDevice) c->soundDevice = node.soundDevice(input);
        Place(sdk, std::move(c));
    }
    sdk.devices = static_cast<std::int32_t>(sdk.busInfo.size());
}

bool NextPicture(Channel& c, std::vector<std::uint8_t>* picture, std::int32_t* w, std::int32_t* h) {
    while (true) {
        {
            std::lock_guard lock(c.lock);
            if (!c.videoOn) return false;
        }
        bool got = false;
        const auto result = c.node->WaitFrame(200, [&](const platform::VideoSample& sample) {
            const auto format = c.node->CurrentFormat();
            if (!format || format->fourcc != V4L2_PIX_FMT_YUYV) return;
            const std::size_t line = std::size_t{format->width} * 2;
            if (sample.bytesUsed < std::size_t{format->bytesPerLine} * (format->height - 1) + line)
                return;
            picture->resize(line * format->height);
            for (std::uint32_t row = 0; row < format->height; ++row)
                std::memcpy(picture->data() + row * line,
                            sample.data + std::size_t{row} * format->bytesPerLine, line);
            *w = static_cast<std::int32_t>(format->width);
            *h = static_cast<std::int32_t>(format->height);
            got = true;
        });
        if (result == platform::WaitResult::Failed) return false;
        if (got) return true;
    }
}

#endif

void VideoLoop(Channel* c, std::int32_t sdkChannel) {
    std::vector<std::uint8_t> picture;
    std::int32_t w = 0, h = 0;
    while (NextPicture(*c, &picture, &w, &h)) {
#ifdef TW68XX_SIMULATED
        std::memcpy(picture.data() + 4, &sdkChannel, 4);
#endif
        Sdk& sdk = State();
        TwVideoStreamCallback callback;
        void* context;
        {
            std::lock_guard lock(sdk.lock);
            callback = sdk.videoCallback;
            context = sdk.videoContext;
        }
        if (callback != nullptr) callback(context, sdkChannel, picture.data(), w, h);
    }
}

void DeliverSound(std::int32_t sdkChannel, const std::uint8_t* data, std::int32_t length) {
    Sdk& sdk = State();
    TwAudioStreamCallback callback;
    void* context;
    {
        std::lock_guard guard(sdk.lock);
        callback = sdk.audioCallback;
        context = sdk.audioContext;
    }
    if (callback != nullptr) callback(context, sdkChannel, data, length);
}

#ifdef TW68XX_SIMULATED

// Sound blocks of the channel's block size: silence with a counter, pumped.
void AudioLoop(Channel* c, std::int32_t sdkChannel) {
    std::vector<std::uint8_t> block;
    while (true) {
        std::unique_lock lock(c->lock);
        c->wake.wait(lock, [&] { return !c->audioOn || c->pendingBlocks != 0; });
        if (!c->audioOn) return;
        if (c->pendingBlocks > 0) --c->pendingBlocks;
        block.assign(static_cast<std::size_t>(std::max(c->audioBlock, 4)), 0x80);
        const std::uint32_t number = c->blockCounter++;
        lock.unlock();
        std::memcpy(block.data(), &number, 4);
        DeliverSound(sdkChannel, block.data(), static_cast<std::int32_t>(block.size()));
    }
}

#else

bool AudioOn(Channel& c) {
    std::lock_guard lock(c.lock);
    return c.audioOn;
}

// The input's sound from its ALSA capture device: 8 kHz mono, handed on as
// 8-bit unsigned blocks of the channel's block size. A node without one
// delivers no sound.
void AudioLoop(Channel* c, std::int32_t sdkChannel) {
    snd_pcm_t* pcm = nullptr;
    constexpr unsigned kRate = 8000;
    constexpr unsigned kLatencyUs = 500000;
    const bool open = !c->soundDevice.empty() &&
                      snd_pcm_open(&pcm, c->soundDevice.c_str(), SND_PCM_STREAM_CAPTURE, 0) == 0 &&
                      snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                                         1, kRate, 1, kLatencyUs) == 0;
    if (!open) {
        if (pcm != nullptr) snd_pcm_close(pcm);
        std::unique_lock lock(c->lock);
        c->wake.wait(lock, [&] { return !c->audioOn; });
        return;
    }
    const auto frames = static_cast<snd_pcm_uframes_t>(std::max(c->audioBlock, 1));
    std::vector<std::int16_t> samples(frames);
    std::vector<std::uint8_t> block(frames);
    while (AudioOn(*c)) {
        snd_pcm_sframes_t got = snd_pcm_readi(pcm, samples.data(), frames);
        if (got < 0) {
            if (snd_pcm_recover(pcm, static_cast<int>(got), 1) < 0) break;
            continue;
        }
        for (snd_pcm_sframes_t i = 0; i < got; ++i)
            block[static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>((samples[static_cast<std::size_t>(i)] >> 8) + 128);
        if (got > 0) DeliverSound(sdkChannel, block.data(), static_cast<std::int32_t>(got));
    }
    snd_pcm_close(pcm);
    std::unique_lock lock(c->lock);
    c->wake.wait(lock, [&] { return !c->audioOn; });
}

#endif

std::int32_t IndexOf(const Channel* c) {
    Sdk& sdk = State();
    for (std::size_t i = 0; i < sdk.channels.size(); ++i)
        if (sdk.channels[i].get() == c) return static_cast<std::int32_t>(i);
    return -1;
}

void StopVideo(Channel& c) {
    {
        std::lock_guard lock(c.lock);
        c.videoOn = false;
    }
    c.wake.notify_all();
    if (c.video.joinable()) c.video.join();
#ifndef TW68XX_SIMULATED
    if (c.node) c.node->StopStreaming();
#endif
}

// Starts the channel's stream at its size and its capture thread.
bool StartVideo(Channel& c) {
#ifndef TW68XX_SIMULATED
    std::int32_t w, h;
    {
        std::lock_guard lock(c.lock);
        w = Para(c, kTwWidth, 352);
        h = Para(c, kTwHeight, 240);
    }
    platform::VideoStep step{};
    if (w <= 0 || h <= 0 ||
        !c.node->SetFormat(V4L2_PIX_FMT_YUYV, static_cast<std::uint32_t>(w),
                           static_cast<std::uint32_t>(h), &step) ||
        !c.node->StartStreaming(4, &step))
        return false;
#endif
    {
        std::lock_guard lock(c.lock);
        c.videoOn = true;
    }
    c.video = std::thread(VideoLoop, &c, IndexOf(&c));
    return true;
}

void StopAudio(Channel& c) {
    {
        std::lock_guard lock(c.lock);
        c.audioOn = false;
    }
    c.wake.notify_all();
    if (c.audio.joinable()) c.audio.join();
}

}  // namespace

extern "C" {

MOVARA_EXPORT std::int32_t TwInitSDK() {
    if (Fails("TwInitSDK")) return 0;
    Sdk& sdk = State();
    if (sdk.initialised) return 1;
    FindChannels(sdk);
    sdk.initialised = true;
    return 1;
}

MOVARA_EXPORT std::int32_t TwUninitSDK() {
    Fails("TwUninitSDK");
    Sdk& sdk = State();
    for (auto& c : sdk.channels) {
        if (!c) continue;
        StopVideo(*c);
        StopAudio(*c);
    }
    sdk.channels.clear();
    sdk.busInfo.clear();
    sdk.devices = 0;
    sdk.initialised = false;
    std::lock_guard lock(sdk.lock);
    sdk.videoCallback = nullptr;
    sdk.audioCallback = nullptr;
    return 1;
}

MOVARA_EXPORT std::int32_t TwGetBoardCount() {
    if (Fails("TwGetBoardCount")) return 0;
    return State().devices > 0 ? 1 : 0;
}

MOVARA_EXPORT std::int32_t TwGetDeviceCount() {
    if (Fails("TwGetDeviceCount")) return 0;
    return State().devices;
}

constexpr TwHandle kBoardHandle = 0x50;
constexpr TwHandle kGpioHandleBase = 0x300;
constexpr TwHandle kI2cHandleBase = 0x400;

MOVARA_EXPORT TwHandle TwGetBoardHandle(std::int32_t board) {
    if (Fails("TwGetBoardHandle", 0, board) || board != 0 || State().devices == 0) return 0;
    return kBoardHandle;
}

MOVARA_EXPORT std::int32_t TwGetBoardDetail(TwHandle board, TwBoardDetail* detail) {
    if (Fails("TwGetBoardDetail", board) || board != kBoardHandle || detail == nullptr) return 0;
    detail->devices = State().devices;
    detail->index = 0;
    return 1;
}

// PCI configuration space, GPIO pins and the I2C bus are not reachable through
// the capture drivers: outside the simulated board these calls fail.
MOVARA_EXPORT std::int32_t TwGetDevicePciConfigSpaceEx(TwHandle board, std::int32_t offset,
                                                       std::uint8_t* bytes, std::int32_t length) {
    if (Fails("TwGetDevicePciConfigSpaceEx", board, offset, length)) return 0;
#ifdef TW68XX_SIMULATED
    if (board != kBoardHandle || bytes == nullptr || offset < 0 || length < 0 ||
        offset + length > 256)
        return 0;
    const std::uint8_t id[4] = {0x97, 0x17, 0x04, 0x68};  // vendor and device of the chip
    for (std::int32_t i = 0; i < length; ++i) bytes[i] = offset + i < 4 ? id[offset + i] : 0;
    return 1;
#else
    (void)bytes;
    return 0;
#endif
}

namespace {

// A GPIO or I2C handle on one of the board's devices: only the simulated
// board has them.
TwHandle OpenOnDevice(const char* call, TwHandle device, TwHandle handleBase) {
    const TwHandle d = device - kDeviceHandleBase;
    if (Fails(call, device)) return 0;
#ifdef TW68XX_SIMULATED
    if (d < 0 || d >= State().devices) return 0;
    return handleBase + d;
#else
    (void)d;
    (void)handleBase;
    return 0;
#endif
}

}  // namespace

MOVARA_EXPORT TwHandle TwGPIOOpen(TwHandle device) {
    return OpenOnDevice("TwGPIOOpen", device, kGpioHandleBase);
}

MOVARA_EXPORT std::int32_t TwGPIOClose(TwHandle gpio) {
    return Fails("TwGPIOClose", gpio) ? 0 : 1;
}

MOVARA_EXPORT std::int32_t TwGPIOEnableOutput(TwHandle gpio, std::int32_t pin,
                                              [[maybe_unused]] std::int32_t count,
                                              std::int32_t on) {
    if (Fails("TwGPIOEnableOutput", gpio, pin, on)) return 0;
#ifdef TW68XX_SIMULATED
    return gpio >= kGpioHandleBase && pin >= 0 && count == 1 && pin < 21 ? 1 : 0;
#else
    return 0;
#endif
}

MOVARA_EXPORT std::int32_t TwGPIOSetBits(TwHandle gpio, std::int32_t pin,
                                         [[maybe_unused]] std::int32_t count, std::int32_t on) {
    if (Fails("TwGPIOSetBits", gpio, pin, on)) return 0;
#ifdef TW68XX_SIMULATED
    if (gpio < kGpioHandleBase || pin < 0 || count != 1 || pin >= 21) return 0;
    Sdk& sdk = State();
    std::lock_guard lock(sdk.lock);
    if (on)
        sdk.pins |= 1u << pin;
    else
        sdk.pins &= ~(1u << pin);
    return 1;
#else
    return 0;
#endif
}

MOVARA_EXPORT std::int32_t TwGPIOGetBits(TwHandle gpio, std::int32_t firstPin, std::int32_t lastPin,
                                         [[maybe_unused]] std::uint32_t* state) {
    if (Fails("TwGPIOGetBits", gpio, firstPin, lastPin)) return 0;
#ifdef TW68XX_SIMULATED
    if (gpio < kGpioHandleBase || state == nullptr || firstPin != 0 || lastPin != 20) return 0;
    Sdk& sdk = State();
    std::lock_guard lock(sdk.lock);
    *state = sdk.pins & 0x1FFFFFu;
    return 1;
#else
    return 0;
#endif
}

MOVARA_EXPORT TwHandle TwI2COpen(TwHandle device) {
    return OpenOnDevice("TwI2COpen", device, kI2cHandleBase);
}

MOVARA_EXPORT std::int32_t TwI2CClose(TwHandle i2c) {
    return Fails("TwI2CClose", i2c) ? 0 : 1;
}

MOVARA_EXPORT std::int32_t TwI2CSetSpeed(TwHandle i2c, std::int32_t hertz) {
    if (Fails("TwI2CSetSpeed", i2c, 0, hertz)) return 0;
#ifdef TW68XX_SIMULATED
    return i2c >= kI2cHandleBase ? 1 : 0;
#else
    return 0;
#endif
}

#ifdef TW68XX_SIMULATED
namespace {
// A transfer on the model's bus: the address must answer and no refusal be due.
bool Transfer(Sdk& sdk, TwHandle i2c, std::int32_t address) {
    if (i2c < kI2cHandleBase) return false;
    if (sdk.refusals > 0) {
        --sdk.refusals;
        return false;
    }
    const std::int32_t device = address & 0xFE;
    return device == 0x56 || (sdk.expander != 0 && device == sdk.expander);
}
}  // namespace
#endif

// A write: the address byte, then the bytes. The journal's id is the address
// byte and its value the bytes after it, the first one highest.
std::int32_t I2cWrite(const char* function, TwHandle i2c, const std::uint8_t* bytes,
                      std::int32_t length, bool stop) {
    std::int64_t packed = 0;
    for (std::int32_t i = 1; bytes != nullptr && i < length && i < 4; ++i)
        packed = packed << 8 | bytes[i];
    if (Fails(function, i2c, bytes != nullptr && length > 0 ? bytes[0] : -1, packed)) return 0;
#ifdef TW68XX_SIMULATED
    if (bytes == nullptr || length < 1) return 0;
    Sdk& sdk = State();
    std::lock_guard lock(sdk.lock);
    if (!Transfer(sdk, i2c, bytes[0])) return 0;
    const std::int32_t address = bytes[0];
    if (address == 0x40) {
        // The simple expander: the bytes are its two ports.
        for (std::int32_t i = 1; i < length; ++i) sdk.i2c[address][i - 1] = bytes[i];
    } else if (length >= 2) {
        // Register devices: a register, then its bytes; without them it only
        // sets where the next read starts.
        sdk.pointer = bytes[1];
        for (std::int32_t i = 2; i < length; ++i) sdk.i2c[address][bytes[1] + i - 2] = bytes[i];
    }
    (void)stop;
    return 1;
#else
    (void)stop;
    return 0;
#endif
}

MOVARA_EXPORT std::int32_t TwI2CWrite(TwHandle i2c, const std::uint8_t* bytes,
                                      std::int32_t length) {
    return I2cWrite("TwI2CWrite", i2c, bytes, length, true);
}

MOVARA_EXPORT std::int32_t TwI2CWriteNoStop(TwHandle i2c, const std::uint8_t* bytes,
                                            std::int32_t length) {
    return I2cWrite("TwI2CWriteNoStop", i2c, bytes, length, false);
}

MOVARA_EXPORT std::int32_t TwI2CRead(TwHandle i2c, std::int32_t address,
                                     [[maybe_unused]] std::uint8_t* bytes, std::int32_t length) {
    if (Fails("TwI2CRead", i2c, address, length)) return 0;
#ifdef TW68XX_SIMULATED
    if (bytes == nullptr || length < 0) return 0;
    Sdk& sdk = State();
    std::lock_guard lock(sdk.lock);
    if (!Transfer(sdk, i2c, address)) return 0;
    const std::int32_t device = address & 0xFE;
    auto& registers = sdk.i2c[device];
    const std::int32_t start = device == 0x40 ? 0 : sdk.pointer;
    for (std::int32_t i = 0; i < length; ++i) {
        auto it = registers.find(start + i);
        bytes[i] = static_cast<std::uint8_t>(it == registers.end() ? 0 : it->second);
    }
    return 1;
#else
    return 0;
#endif
}

MOVARA_EXPORT TwHandle TwGetDeviceHandle(std::int32_t device) {
    if (Fails("TwGetDeviceHandle", 0, device) || device < 0 || device >= State().devices) return 0;
    return kDeviceHandleBase + device;
}

MOVARA_EXPORT std::int32_t TwGetDeviceDetail(TwHandle device, TwDeviceDetail* detail) {
    const TwHandle d = device - kDeviceHandleBase;
    if (Fails("TwGetDeviceDetail", device) || detail == nullptr || d < 0 || d >= State().devices)
        return 0;
    *detail = TwDeviceDetail{};
#ifdef TW68XX_SIMULATED
    detail->chipId = State().chipId;
#else
    detail->chipId = 0x68040000u;
#endif
    for (const auto& c : State().channels)
        if (c && c->device == d) ++detail->inputs;
    std::snprintf(detail->busInfo, sizeof detail->busInfo, "%s",
                  State().busInfo[static_cast<std::size_t>(d)].c_str());
    return 1;
}

// A sub-device is a device's video decoder: one per device here.
MOVARA_EXPORT std::int32_t TwGetSubDeviceCount() {
    if (Fails("TwGetSubDeviceCount")) return 0;
    return State().devices;
}

MOVARA_EXPORT TwHandle TwGetSubDeviceHandle(std::int32_t subDevice) {
    if (Fails("TwGetSubDeviceHandle", 0, subDevice) || subDevice < 0 ||
        subDevice >= State().devices)
        return 0;
    return kSubDeviceHandleBase + subDevice;
}

MOVARA_EXPORT std::int32_t TwGetSubDeviceDetail(TwHandle subDevice, TwDeviceDetail* detail) {
    return TwGetDeviceDetail(subDevice - kSubDeviceHandleBase + kDeviceHandleBase, detail);
}

MOVARA_EXPORT std::int32_t TwEnableVideoInput(TwHandle subDevice, std::int32_t input,
                                              std::int32_t enable) {
    return Fails("TwEnableVideoInput", subDevice, input, enable) ? 0 : 1;
}

MOVARA_EXPORT std::int32_t TwEnableVideoField2(TwHandle subDevice, std::int32_t enable) {
    return Fails("TwEnableVideoField2", subDevice, 0, enable) ? 0 : 1;
}

MOVARA_EXPORT std::int32_t TwGetChannelCount() {
    if (Fails("TwGetChannelCount")) return 0;
    return static_cast<std::int32_t>(State().channels.size());
}

MOVARA_EXPORT TwHandle TwChannelOpen(std::int32_t sdkChannel) {
    Sdk& sdk = State();
    if (Fails("TwChannelOpen", 0, sdkChannel) || sdkChannel < 0 ||
        sdkChannel >= static_cast<std::int32_t>(sdk.channels.size()) ||
        !sdk.channels[static_cast<std::size_t>(sdkChannel)])
        return 0;
    Channel& c = *sdk.channels[static_cast<std::size_t>(sdkChannel)];
#ifndef TW68XX_SIMULATED
    if (!c.node) c.node = c.openNode();
    if (!c.node) return 0;
#endif
    c.open = true;
    return kChannelHandleBase + sdkChannel;
}

MOVARA_EXPORT std::int32_t TwChannelClose(TwHandle channel) {
    Channel* c = ChannelOf(channel);
    if (Fails("TwChannelClose", channel) || c == nullptr) return 0;
    StopVideo(*c);
    StopAudio(*c);
    c->open = false;
#ifndef TW68XX_SIMULATED
    c->node.reset();
#endif
    return 1;
}

MOVARA_EXPORT std::int32_t TwRegisterVideoStreamCallback(TwVideoStreamCallback callback,
                                                         void* context) {
    if (Fails("TwRegisterVideoStreamCallback")) return 0;
    Sdk& sdk = State();
    std::lock_guard lock(sdk.lock);
    sdk.videoCallback = callback;
    sdk.videoContext = context;
#ifdef TW68XX_SIMULATED
    if (callback != nullptr) {
        sdk.lastVideoCallback = callback;
        sdk.lastVideoContext = context;
    }
#endif
    return 1;
}

MOVARA_EXPORT std::int32_t TwRegisterAudioStreamCallback(TwAudioStreamCallback callback,
                                                         void* context) {
    if (Fails("TwRegisterAudioStreamCallback")) return 0;
    Sdk& sdk = State();
    std::lock_guard lock(sdk.lock);
    sdk.audioCallback = callback;
    sdk.audioContext = context;
    return 1;
}

MOVARA_EXPORT std::int32_t TwSetVideoPara(TwHandle channel, std::int32_t para, std::int32_t value) {
    Channel* c = ChannelOf(channel);
    if (Fails("TwSetVideoPara", channel, para, value) || c == nullptr || !c->open) return 0;
#ifndef TW68XX_SIMULATED
    // Raw values onto the controls' own ranges, the standard onto the node's.
    if (const Control* control = ControlOf(para)) {
        const auto range = c->node->QueryControl(control->id);
        if (!range || range->maximum <= range->minimum) return 0;
        const std::int64_t span = std::int64_t{range->maximum} - range->minimum;
        const std::int64_t raw = std::clamp(value, 0, control->rawMax);
        const auto v = static_cast<std::int32_t>(
            range->minimum + (span * raw + control->rawMax / 2) / control->rawMax);
        if (!c->node->SetControl(control->id, v)) return 0;
    }
    if (para == kTwStandard && !c->node->SetStandard(value == 2 ? V4L2_STD_PAL : V4L2_STD_NTSC))
        return 0;
#endif
    bool restart = false;
    {
        std::lock_guard lock(c->lock);
        c->paras[para] = value;
        restart = (para == kTwWidth || para == kTwHeight) && c->videoOn;
    }
#ifndef TW68XX_SIMULATED
    // A running node takes a new size only through a restart of its stream.
    if (restart) {
        StopVideo(*c);
        StartVideo(*c);
    }
#else
    (void)restart;  // the simulated board paints each picture at the current size
#endif
    return 1;
}

MOVARA_EXPORT std::int32_t TwGetVideoPara(TwHandle channel, std::int32_t para,
                                          std::int32_t* value) {
    Channel* c = ChannelOf(channel);
    if (Fails("TwGetVideoPara", channel, para) || c == nullptr || value == nullptr) return 0;
#ifndef TW68XX_SIMULATED
    // The controls and the standard as the node has them now.
    if (const Control* control = ControlOf(para)) {
        const auto range = c->node ? c->node->QueryControl(control->id) : std::nullopt;
        const auto v = c->node ? c->node->GetControl(control->id) : std::nullopt;
        if (!range || !v || range->maximum <= range->minimum) return 0;
        const std::int64_t span = std::int64_t{range->maximum} - range->minimum;
        *value = static_cast<std::int32_t>(
            ((std::int64_t{*v} - range->minimum) * control->rawMax + span / 2) / span);
        return 1;
    }
    if (para == kTwStandard && c->node) {
        const auto standard = c->node->CurrentStandard();
        if (!standard) return 0;
        *value = (*standard & V4L2_STD_PAL) != 0 ? 2 : 1;
        return 1;
    }
#endif
    std::lock_guard lock(c->lock);
    auto it = c->paras.find(para);
    if (it == c->paras.end()) return 0;
    *value = it->second;
    return 1;
}

MOVARA_EXPORT std::int32_t TwGetChannelDetail(TwHandle channel, TwChannelDetail* detail) {
    Channel* c = ChannelOf(channel);
    if (Fails("TwGetChannelDetail", channel) || c == nullptr || detail == nullptr) return 0;
    *detail = TwChannelDetail{};
    detail->device = c->device;
    detail->input = c->input;
    std::snprintf(detail->name, sizeof detail->name, "%s", c->name.c_str());
    return 1;
}

MOVARA_EXPORT std::int32_t TwSetAudioPara(TwHandle channel, std::int32_t bufferBytes,
                                          std::int32_t blockBytes) {
    Channel* c = ChannelOf(channel);
    if (Fails("TwSetAudioPara", channel, bufferBytes, blockBytes) || c == nullptr) return 0;
    c->audioBuffer = bufferBytes;
    c->audioBlock = blockBytes;
    return 1;
}

MOVARA_EXPORT std::int32_t TwStartVideoCapture(TwHandle channel) {
    Channel* c = ChannelOf(channel);
    if (Fails("TwStartVideoCapture", channel) || c == nullptr || !c->open) return 0;
    if (c->video.joinable()) return 1;
    return StartVideo(*c) ? 1 : 0;
}

MOVARA_EXPORT std::int32_t TwStartAudioCapture(TwHandle channel) {
    Channel* c = ChannelOf(channel);
    if (Fails("TwStartAudioCapture", channel) || c == nullptr || !c->open) return 0;
    if (c->audio.joinable()) return 1;
    {
        std::lock_guard lock(c->lock);
        c->audioOn = true;
    }
    c->audio = std::thread(AudioLoop, c, IndexOf(c));
    return 1;
}

MOVARA_EXPORT std::int32_t TwStopVideoCapture(TwHandle channel) {
    Channel* c = ChannelOf(channel);
    if (Fails("TwStopVideoCapture", channel) || c == nullptr) return 0;
    StopVideo(*c);
    return 1;
}

MOVARA_EXPORT std::int32_t TwStopVideoField2(TwHandle channel) {
    return Fails("TwStopVideoField2", channel) || ChannelOf(channel) == nullptr ? 0 : 1;
}

MOVARA_EXPORT std::int32_t TwStopAudioCapture(TwHandle channel) {
    Channel* c = ChannelOf(channel);
    if (Fails("TwStopAudioCapture", channel) || c == nullptr) return 0;
    StopAudio(*c);
    return 1;
}

#ifdef TW68XX_SIMULATED

// The simulated board's controls for tests.

// The board's shape, taken at the next TwInitSDK.
MOVARA_EXPORT void TwSimSetBoard(std::int32_t devices, std::int32_t inputsPerDevice) {
    Sdk& sdk = State();
    sdk.simulatedDevices = devices;
    sdk.simulatedInputs = inputsPerDevice;
}

// Lets a started channel deliver `frames` pictures and `blocks` sound blocks
// more (-1: without end, 0: stop delivering).
MOVARA_EXPORT void TwSimPump(std::int32_t sdkChannel, std::int32_t frames, std::int32_t blocks) {
    Sdk& sdk = State();
    if (sdkChannel < 0 || sdkChannel >= static_cast<std::int32_t>(sdk.channels.size()) ||
        !sdk.channels[static_cast<std::size_t>(sdkChannel)])
        return;
    Channel& c = *sdk.channels[static_cast<std::size_t>(sdkChannel)];
    {
        std::lock_guard lock(c.lock);
        c.pendingFrames = frames < 0 ? -1 : (c.pendingFrames < 0 ? 0 : c.pendingFrames) + frames;
        c.pendingBlocks = blocks < 0 ? -1 : (c.pendingBlocks < 0 ? 0 : c.pendingBlocks) + blocks;
    }
    c.wake.notify_all();
}

// True once a channel has delivered everything pumped into it.
MOVARA_EXPORT std::int32_t TwSimDrained(std::int32_t sdkChannel) {
    Sdk& sdk = State();
    if (sdkChannel < 0 || sdkChannel >= static_cast<std::int32_t>(sdk.channels.size()) ||
        !sdk.channels[static_cast<std::size_t>(sdkChannel)])
        return 1;
    Channel& c = *sdk.channels[static_cast<std::size_t>(sdkChannel)];
    std::lock_guard lock(c.lock);
    return c.pendingFrames == 0 && c.pendingBlocks == 0;
}

// The next `times` calls of `function` fail (-1: every call, 0: none).
MOVARA_EXPORT void TwSimFail(const char* function, std::int32_t times) {
    Sdk& sdk = State();
    std::lock_guard lock(sdk.lock);
    sdk.failures[function] = times;
}

// A picture of SDK channel 0 through the last video callback ever registered,
// on the caller's thread: an SDK that calls back after it was ended.
MOVARA_EXPORT void TwSimLateCallback() {
    Sdk& sdk = State();
    TwVideoStreamCallback callback;
    void* context;
    {
        std::lock_guard lock(sdk.lock);
        callback = sdk.lastVideoCallback;
        context = sdk.lastVideoContext;
    }
    std::vector<std::uint8_t> picture(352 * 240 * 2, 0x80);
    if (callback != nullptr) callback(context, 0, picture.data(), 352, 240);
}

// The capture chip's id in the device details (0x68040000, 0x68100000).
MOVARA_EXPORT void TwSimSetChip(std::uint32_t chipId) {
    State().chipId = chipId;
}

// The I2C model: the expander's address byte (0x40, 0x42, 0: none) and how
// many transfers from now on are refused.
MOVARA_EXPORT void TwSimSetI2C(std::int32_t expander, std::int32_t refusals) {
    Sdk& sdk = State();
    std::lock_guard lock(sdk.lock);
    sdk.expander = expander;
    sdk.refusals = refusals;
}

// A byte a device on the model's bus holds (-1: never written); for the
// simple expander at 0x40 the register is its port.
MOVARA_EXPORT std::int32_t TwSimI2CByte(std::int32_t address, std::int32_t reg) {
    Sdk& sdk = State();
    std::lock_guard lock(sdk.lock);
    auto device = sdk.i2c.find(address);
    if (device == sdk.i2c.end()) return -1;
    auto it = device->second.find(reg);
    return it == device->second.end() ? -1 : it->second;
}

// The board's 21 GPIO pins: read, and set as inputs would drive them.
MOVARA_EXPORT std::uint32_t TwSimPins() {
    Sdk& sdk = State();
    std::lock_guard lock(sdk.lock);
    return sdk.pins;
}
MOVARA_EXPORT void TwSimSetPins(std::uint32_t pins) {
    Sdk& sdk = State();
    std::lock_guard lock(sdk.lock);
    sdk.pins = pins & 0x1FFFFFu;
}

// Sets a byte on the model's bus, as the device's inputs would.
MOVARA_EXPORT void TwSimSetI2CByte(std::int32_t address, std::int32_t reg, std::int32_t value) {
    Sdk& sdk = State();
    std::lock_guard lock(sdk.lock);
    sdk.i2c[address][reg] = value;
}

// The journal's lines ("function handle id value"), joined by newlines, and
// emptied; the text stays valid until the next call.
MOVARA_EXPORT const char* TwSimTakeJournal() {
    static std::string text;
    Sdk& sdk = State();
    std::lock_guard lock(sdk.lock);
    text.clear();
    for (const std::string& line : sdk.journal) text += line + "\n";
    sdk.journal.clear();
    return text.c_str();
}

#endif

}  // extern "C"
