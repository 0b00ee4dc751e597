// The SDK stand-in's simulated board, for tests: channels without hardware
// whose pictures carry their channel and a counter and whose sound blocks
// are silence with a counter, pumped a given number at a time; a journal of
// every call; injected failures; the board's 21 GPIO pins and a model of its
// I2C bus (a port expander and the watchdog).
#include <algorithm>
#include <cstring>

#include "foundation/export.h"
#include "tw68xx_standin.h"

namespace standin {

struct Source {};

Channel::Channel() = default;
Channel::~Channel() = default;

namespace {

// What only the simulated board has, under the SDK's lock.
struct Model {
    // The chip and the board's shape: set by a test while the SDK is not
    // initialised, read by the SDK's calls on the test's thread.
    std::uint32_t chipId = 0x68040000u;
    std::int32_t simulatedDevices = 1;
    std::int32_t simulatedInputs = kInputsPerDevice;
    // The board's pins and its I2C bus: the port expander (at address byte
    // 0x40, 0x42, or none), the watchdog at 0x56, and transfers still to refuse.
    std::uint32_t pins GUARDED_BY(State().lock) = 0;
    std::int32_t expander GUARDED_BY(State().lock) = 0x40;
    std::int32_t refusals GUARDED_BY(State().lock) = 0;
    // Address -> register -> byte.
    std::map<std::int32_t, std::map<std::int32_t, std::int32_t>> i2c GUARDED_BY(State().lock);
    // The register a read of the 0x42 expander starts at.
    std::int32_t pointer GUARDED_BY(State().lock) = 0;
    // The last video callback ever registered, kept past TwUninitSDK.
    TwVideoStreamCallback lastVideoCallback GUARDED_BY(State().lock) = nullptr;
    void* lastVideoContext GUARDED_BY(State().lock) = nullptr;
    std::vector<std::string> journal GUARDED_BY(State().lock);
    // Function -> calls still to fail.
    std::map<std::string, std::int32_t> failures GUARDED_BY(State().lock);
};

Model& Board() {
    static Model model;
    return model;
}

// The channel of an SDK channel number, or null.
Channel* SdkChannel(std::int32_t sdkChannel) {
    Sdk& sdk = State();
    if (sdkChannel < 0 || sdkChannel >= static_cast<std::int32_t>(sdk.channels.size()))
        return nullptr;
    return sdk.channels[static_cast<std::size_t>(sdkChannel)].get();
}

// A transfer on the model's bus: the address must answer and no refusal be due.
bool Transfer(Model& model, TwHandle i2c, std::int32_t address) REQUIRES(State().lock) {
    if (i2c < kI2cHandleBase) return false;
    if (model.refusals > 0) {
        --model.refusals;
        return false;
    }
    const std::int32_t device = address & 0xFE;
    return device == 0x56 || (model.expander != 0 && device == model.expander);
}

// A GPIO or I2C handle on one of the board's devices.
TwHandle OpenOnDevice(const char* call, TwHandle device, TwHandle handleBase) {
    const TwHandle d = device - kDeviceHandleBase;
    if (Fails(call, device)) return 0;
    if (d < 0 || d >= State().devices) return 0;
    return handleBase + d;
}

// A write: the address byte, then the bytes. The journal's id is the address
// byte and its value the bytes after it, the first one highest.
std::int32_t I2cWrite(const char* function, TwHandle i2c, const std::uint8_t* bytes,
                      std::int32_t length) {
    std::int64_t packed = 0;
    for (std::int32_t i = 1; bytes != nullptr && i < length && i < 4; ++i)
        packed = packed << 8 | bytes[i];
    if (Fails(function, i2c, bytes != nullptr && length > 0 ? bytes[0] : -1, packed)) return 0;
    if (bytes == nullptr || length < 1) return 0;
    Model& model = Board();
    platform::MutexLock lock(State().lock);
    if (!Transfer(model, i2c, bytes[0])) return 0;
    const std::int32_t address = bytes[0];
    if (address == 0x40) {
        // The simple expander: the bytes are its two ports.
        for (std::int32_t i = 1; i < length; ++i) model.i2c[address][i - 1] = bytes[i];
    } else if (length >= 2) {
        // Register devices: a register, then its bytes; without them it only
        // sets where the next read starts.
        model.pointer = bytes[1];
        for (std::int32_t i = 2; i < length; ++i) model.i2c[address][bytes[1] + i - 2] = bytes[i];
    }
    return 1;
}

}  // namespace

bool Fails(const char* function, TwHandle handle, std::int64_t id, std::int64_t value) {
    Model& model = Board();
    platform::MutexLock lock(State().lock);
    model.journal.push_back(std::string(function) + " " + std::to_string(handle) + " " +
                            std::to_string(id) + " " + std::to_string(value));
    auto it = model.failures.find(function);
    if (it == model.failures.end() || it->second == 0) return false;
    if (it->second > 0) --it->second;
    return true;
}

void FindChannels(Sdk& sdk) {
    const Model& model = Board();
    sdk.devices = std::min(model.simulatedDevices, kMaxDevices);
    for (std::int32_t d = 0; d < sdk.devices; ++d) {
        sdk.busInfo.push_back("PCI:0000:0" + std::to_string(d + 1) + ":00.0");
        for (std::int32_t i = 0; i < model.simulatedInputs; ++i) {
            auto c = std::make_unique<Channel>();
            c->device = d;
            c->input = i;
            Place(sdk, std::move(c));
        }
    }
}

// Waits until a picture is due; its first four bytes are the channel's
// picture counter, the next four its SDK channel. The capture thread asks
// for the next picture once the callback has returned from the last one.
bool NextPicture(Channel& c, std::int32_t sdkChannel, std::vector<std::uint8_t>* picture,
                 std::int32_t* w, std::int32_t* h) {
    platform::MutexLock lock(c.lock);
    c.pictureOut = false;
    while (c.videoOn && c.pendingFrames == 0) lock.Wait(c.wake);
    if (!c.videoOn) return false;
    if (c.pendingFrames > 0) --c.pendingFrames;
    c.pictureOut = true;
    *w = std::clamp(Para(c, kTwWidth, 352), 2, 4096);
    *h = std::clamp(Para(c, kTwHeight, 240), 1, 4096);
    const std::uint32_t number = c.frameCounter++;
    lock.Unlock();
    picture->assign(static_cast<std::size_t>(*w) * *h * 2, 0x80);
    std::memcpy(picture->data(), &number, 4);
    std::memcpy(picture->data() + 4, &sdkChannel, 4);
    return true;
}

// Sound blocks of the channel's block size: silence with a counter, pumped.
void AudioLoop(Channel* c, std::int32_t sdkChannel) {
    std::vector<std::uint8_t> block;
    while (true) {
        platform::MutexLock lock(c->lock);
        while (c->audioOn && c->pendingBlocks == 0) lock.Wait(c->wake);
        if (!c->audioOn) return;
        if (c->pendingBlocks > 0) --c->pendingBlocks;
        c->blockOut = true;
        block.assign(static_cast<std::size_t>(std::max(c->audioBlock, 4)), 0x80);
        const std::uint32_t number = c->blockCounter++;
        lock.Unlock();
        std::memcpy(block.data(), &number, 4);
        DeliverSound(sdkChannel, block.data(), static_cast<std::int32_t>(block.size()));
        lock.Lock();
        c->blockOut = false;
    }
}

bool OpenSource(Channel&) {
    return true;
}

void CloseSource(Channel&) {}

bool StartStream(Channel&) {
    return true;
}

void StopStream(Channel&) {}

bool ApplyPara(Channel&, std::int32_t, std::int32_t) {
    return true;
}

// Each picture is painted at the size current then.
void SizeChanged(Channel&) {}

std::optional<bool> ReadPara(Channel&, std::int32_t, std::int32_t*) {
    return std::nullopt;
}

void VideoCallbackRegistered(TwVideoStreamCallback callback, void* context) {
    if (callback == nullptr) return;
    Model& model = Board();
    model.lastVideoCallback = callback;
    model.lastVideoContext = context;
}

std::uint32_t ChipId() {
    return Board().chipId;
}

}  // namespace standin

using namespace standin;

extern "C" {

MOVARA_EXPORT std::int32_t TwGetDevicePciConfigSpaceEx(TwHandle board, std::int32_t offset,
                                                       std::uint8_t* bytes, std::int32_t length) {
    if (Fails("TwGetDevicePciConfigSpaceEx", board, offset, length)) return 0;
    if (board != kBoardHandle || bytes == nullptr || offset < 0 || length < 0 ||
        offset + length > 256)
        return 0;
    const std::uint8_t id[4] = {0x97, 0x17, 0x04, 0x68};  // vendor and device of the chip
    for (std::int32_t i = 0; i < length; ++i) bytes[i] = offset + i < 4 ? id[offset + i] : 0;
    return 1;
}

MOVARA_EXPORT TwHandle TwGPIOOpen(TwHandle device) {
    return OpenOnDevice("TwGPIOOpen", device, kGpioHandleBase);
}

MOVARA_EXPORT std::int32_t TwGPIOEnableOutput(TwHandle gpio, std::int32_t pin, std::int32_t count,
                                              std::int32_t on) {
    if (Fails("TwGPIOEnableOutput", gpio, pin, on)) return 0;
    return gpio >= kGpioHandleBase && pin >= 0 && count == 1 && pin < 21 ? 1 : 0;
}

MOVARA_EXPORT std::int32_t TwGPIOSetBits(TwHandle gpio, std::int32_t pin, std::int32_t count,
                                         std::int32_t on) {
    if (Fails("TwGPIOSetBits", gpio, pin, on)) return 0;
    if (gpio < kGpioHandleBase || pin < 0 || count != 1 || pin >= 21) return 0;
    Model& model = Board();
    platform::MutexLock lock(State().lock);
    if (on)
        model.pins |= 1u << pin;
    else
        model.pins &= ~(1u << pin);
    return 1;
}

MOVARA_EXPORT std::int32_t TwGPIOGetBits(TwHandle gpio, std::int32_t firstPin, std::int32_t lastPin,
                                         std::uint32_t* state) {
    if (Fails("TwGPIOGetBits", gpio, firstPin, lastPin)) return 0;
    if (gpio < kGpioHandleBase || state == nullptr || firstPin != 0 || lastPin != 20) return 0;
    Model& model = Board();
    platform::MutexLock lock(State().lock);
    *state = model.pins & 0x1FFFFFu;
    return 1;
}

MOVARA_EXPORT TwHandle TwI2COpen(TwHandle device) {
    return OpenOnDevice("TwI2COpen", device, kI2cHandleBase);
}

MOVARA_EXPORT std::int32_t TwI2CSetSpeed(TwHandle i2c, std::int32_t hertz) {
    if (Fails("TwI2CSetSpeed", i2c, 0, hertz)) return 0;
    return i2c >= kI2cHandleBase ? 1 : 0;
}

MOVARA_EXPORT std::int32_t TwI2CWrite(TwHandle i2c, const std::uint8_t* bytes,
                                      std::int32_t length) {
    return I2cWrite("TwI2CWrite", i2c, bytes, length);
}

MOVARA_EXPORT std::int32_t TwI2CWriteNoStop(TwHandle i2c, const std::uint8_t* bytes,
                                            std::int32_t length) {
    return I2cWrite("TwI2CWriteNoStop", i2c, bytes, length);
}

MOVARA_EXPORT std::int32_t TwI2CRead(TwHandle i2c, std::int32_t address, std::uint8_t* bytes,
                                     std::int32_t length) {
    if (Fails("TwI2CRead", i2c, address, length)) return 0;
    if (bytes == nullptr || length < 0) return 0;
    Model& model = Board();
    platform::MutexLock lock(State().lock);
    if (!Transfer(model, i2c, address)) return 0;
    const std::int32_t device = address & 0xFE;
    auto& registers = model.i2c[device];
    const std::int32_t start = device == 0x40 ? 0 : model.pointer;
    for (std::int32_t i = 0; i < length; ++i) {
        auto it = registers.find(start + i);
        bytes[i] = static_cast<std::uint8_t>(it == registers.end() ? 0 : it->second);
    }
    return 1;
}

// The simulated board's controls for tests.

// The board's shape, taken at the next TwInitSDK.
MOVARA_EXPORT void TwSimSetBoard(std::int32_t devices, std::int32_t inputsPerDevice) {
    Model& model = Board();
    model.simulatedDevices = devices;
    model.simulatedInputs = inputsPerDevice;
}

// Lets a started channel deliver `frames` pictures and `blocks` sound blocks
// more (-1: without end, 0: stop delivering).
MOVARA_EXPORT void TwSimPump(std::int32_t sdkChannel, std::int32_t frames, std::int32_t blocks) {
    Channel* channel = SdkChannel(sdkChannel);
    if (channel == nullptr) return;
    Channel& c = *channel;
    {
        platform::MutexLock lock(c.lock);
        c.pendingFrames = frames < 0 ? -1 : (c.pendingFrames < 0 ? 0 : c.pendingFrames) + frames;
        c.pendingBlocks = blocks < 0 ? -1 : (c.pendingBlocks < 0 ? 0 : c.pendingBlocks) + blocks;
    }
    c.wake.notify_all();
}

// True once a channel has delivered everything pumped into it: the last
// callback has returned.
MOVARA_EXPORT std::int32_t TwSimDrained(std::int32_t sdkChannel) {
    Channel* channel = SdkChannel(sdkChannel);
    if (channel == nullptr) return 1;
    Channel& c = *channel;
    platform::MutexLock lock(c.lock);
    return c.pendingFrames == 0 && c.pendingBlocks == 0 && !c.pictureOut && !c.blockOut;
}

// The next `times` calls of `function` fail (-1: every call, 0: none).
MOVARA_EXPORT void TwSimFail(const char* function, std::int32_t times) {
    Model& model = Board();
    platform::MutexLock lock(State().lock);
    model.failures[function] = times;
}

// A picture of SDK channel 0 through the last video callback ever registered,
// on the caller's thread: an SDK that calls back after it was ended.
MOVARA_EXPORT void TwSimLateCallback() {
    Model& model = Board();
    TwVideoStreamCallback callback;
    void* context;
    {
        platform::MutexLock lock(State().lock);
        callback = model.lastVideoCallback;
        context = model.lastVideoContext;
    }
    std::vector<std::uint8_t> picture(352 * 240 * 2, 0x80);
    if (callback != nullptr) callback(context, 0, picture.data(), 352, 240);
}

// The capture chip's id in the device details (0x68040000, 0x68100000).
MOVARA_EXPORT void TwSimSetChip(std::uint32_t chipId) {
    Board().chipId = chipId;
}

// The I2C model: the expander's address byte (0x40, 0x42, 0: none) and how
// many transfers from now on are refused.
MOVARA_EXPORT void TwSimSetI2C(std::int32_t expander, std::int32_t refusals) {
    Model& model = Board();
    platform::MutexLock lock(State().lock);
    model.expander = expander;
    model.refusals = refusals;
}

// A byte a device on the model's bus holds (-1: never written); for the
// simple expander at 0x40 the register is its port.
MOVARA_EXPORT std::int32_t TwSimI2CByte(std::int32_t address, std::int32_t reg) {
    Model& model = Board();
    platform::MutexLock lock(State().lock);
    auto device = model.i2c.find(address);
    if (device == model.i2c.end()) return -1;
    auto it = device->second.find(reg);
    return it == device->second.end() ? -1 : it->second;
}

// The board's 21 GPIO pins: read, and set as inputs would drive them.
MOVARA_EXPORT std::uint32_t TwSimPins() {
    Model& model = Board();
    platform::MutexLock lock(State().lock);
    return model.pins;
}
MOVARA_EXPORT void TwSimSetPins(std::uint32_t pins) {
    Model& model = Board();
    platform::MutexLock lock(State().lock);
    model.pins = pins & 0x1FFFFFu;
}

// Sets a byte on the model's bus, as the device's inputs would.
MOVARA_EXPORT void TwSimSetI2CByte(std::int32_t address, std::int32_t reg, std::int32_t value) {
    Model& model = Board();
    platform::MutexLock lock(State().lock);
    model.i2c[address][reg] = value;
}

// The journal's lines ("function handle id value"), joined by newlines, and
// emptied; the text stays valid until the next call.
MOVARA_EXPORT const char* TwSimTakeJournal() {
    static std::string text;
    Model& model = Board();
    platform::MutexLock lock(State().lock);
    text.clear();
    for (const std::string& line : model.journal) text += line + "\n";
    model.journal.clear();
    return text.c_str();
}

}  // extern "C"
