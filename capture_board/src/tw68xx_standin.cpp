// The stand-in for the board vendor's SDK "TW68XX": the functions the board
// module and the board tuning library take from it. This part is the same
// for both boards (tw68xx_standin.h): the SDK's devices, channels and
// parameters, the capture threads and the callbacks. The real board adds the
// V4L2 capture nodes of Linux's tw68 and tw686x drivers (standin_v4l2.cpp);
// the simulated board for tests adds numbered pictures, a journal of every
// call, injected failures and a model of the board's pins and I2C bus
// (standin_simulated.cpp), which also answers the board-level calls.
#include "tw68xx_standin.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "foundation/export.h"

namespace standin {

// Serves one process-wide Sdk through exported C functions. TwInitSDK fills the channel table,
// TwChannelOpen opens a channel's source, and each start call spawns a thread that hands its data
// to the registered callback. A stop clears the flag, wakes the thread and joins it. Handles are a
// base plus an index, checked against the tables on use. The SDK's lock guards only the callbacks
// and a channel's lock its flags and parameters; the channel table has no lock, so TwInitSDK and
// TwUninitSDK must not overlap other calls.
Sdk& State() {
    static Sdk sdk;
    return sdk;
}

// Channels are ordered by input first, then device: input 2 of device 1 goes to 2 * kMaxDevices +
// 1. This index is the channel number callers and callbacks see.
void Place(Sdk& sdk, std::unique_ptr<Channel> c) {
    const std::size_t index = static_cast<std::size_t>(c->input * kMaxDevices + c->device);
    // Grows in whole rows of kMaxDevices, leaving null in places without a channel. With rows of
    // 4, index 9 gives (9 / 4 + 1) * 4 = 12 places.
    if (sdk.channels.size() <= index) sdk.channels.resize((index / kMaxDevices + 1) * kMaxDevices);
    sdk.channels[index] = std::move(c);
}

// The caller holds the channel's lock. The lookup does not insert, so an unset parameter stays
// unset.
std::int32_t Para(Channel& c, std::int32_t para, std::int32_t fallback) {
    auto it = c.paras.find(para);
    return it == c.paras.end() ? fallback : it->second;
}

namespace {

// A callback as registered and its context, read under the SDK's lock.
template <typename Callback>
std::pair<Callback, void*> Registered(Callback Sdk::*callback, void* Sdk::*context) {
    Sdk& sdk = State();
    // The lock covers only the copying of the pair, which keeps callback and context matched; the
    // callback itself runs without it.
    platform::MutexLock lock(sdk.lock);
    return {sdk.*callback, sdk.*context};
}

// A handle below the base gives a negative index and one beyond the table too large an index; both
// answer null.
Channel* ChannelOf(TwHandle handle) {
    Sdk& sdk = State();
    const TwHandle index = handle - kChannelHandleBase;
    if (index < 0 || index >= static_cast<TwHandle>(sdk.channels.size())) return nullptr;
    return sdk.channels[static_cast<std::size_t>(index)].get();  // null for an empty place
}

// Runs on the channel's video thread until NextPicture answers false. The one picture buffer is
// reused, so a callback must copy what it wants to keep.
void VideoLoop(Channel* c, std::int32_t sdkChannel) {
    std::vector<std::uint8_t> picture;
    std::int32_t w = 0, h = 0;
    while (NextPicture(*c, sdkChannel, &picture, &w, &h)) {
        // Looked up for each picture, so a new registration applies from the next one. With no
        // callback, pictures are still fetched and then dropped.
        const auto [callback, context] = Registered(&Sdk::videoCallback, &Sdk::videoContext);
        if (callback != nullptr) callback(context, sdkChannel, picture.data(), w, h);
    }
}

// Finds the channel number by address, giving the same number that TwChannelOpen takes, or -1 if
// the channel is not in the table.
std::int32_t IndexOf(const Channel* c) {
    Sdk& sdk = State();
    for (std::size_t i = 0; i < sdk.channels.size(); ++i)
        if (sdk.channels[i].get() == c) return static_cast<std::int32_t>(i);
    return -1;
}

// Does no harm when no sound is running. It must not be called from the audio callback, which runs
// on the thread being joined.
void StopAudio(Channel& c) {
    {
        platform::MutexLock lock(c.lock);
        c.audioOn = false;
    }
    // Wakes an AudioLoop that is parked without a sound device; one that is reading sees the flag
    // after its current read.
    c.wake.notify_all();
    if (c.audio.joinable()) c.audio.join();
}

}  // namespace

// Called on the audio thread; the data is lent to the callback for the call only.
void DeliverSound(std::int32_t sdkChannel, const std::uint8_t* data, std::int32_t length) {
    const auto [callback, context] = Registered(&Sdk::audioCallback, &Sdk::audioContext);
    if (callback != nullptr) callback(context, sdkChannel, data, length);
}

// The thread is joined before StopStream, so the stream does not stop under a NextPicture still
// using it. Neither the video callback nor a holder of the channel's lock may call this.
void StopVideo(Channel& c) {
    {
        platform::MutexLock lock(c.lock);
        c.videoOn = false;
    }
    c.wake.notify_all();
    if (c.video.joinable()) c.video.join();
    StopStream(c);
}

// The previous thread must have been joined, since assigning to a joinable std::thread terminates
// the process.
bool StartVideo(Channel& c) {
    // The stream starts first because NextPicture needs it running; on failure no thread exists
    // and videoOn is unchanged.
    if (!StartStream(c)) return false;
    {
        platform::MutexLock lock(c.lock);
        // Set before the thread starts, or NextPicture could see false and end it at once.
        c.videoOn = true;
    }
    c.video = std::thread(VideoLoop, &c, IndexOf(&c));
    return true;
}

}  // namespace standin

using namespace standin;

extern "C" {

MOVARA_EXPORT std::int32_t TwInitSDK() {
    if (Fails("TwInitSDK")) return 0;
    Sdk& sdk = State();
    // A repeated call keeps the channels as they are. Searching again would count those already
    // placed and number the same nodes as further inputs.
    if (sdk.initialised) return 1;
    FindChannels(sdk);
    sdk.initialised = true;
    return 1;
}

MOVARA_EXPORT std::int32_t TwUninitSDK() {
    // The answer is ignored: the teardown runs in either case.
    Fails("TwUninitSDK");
    Sdk& sdk = State();
    // The threads hold plain pointers to their channels, so all must be joined before the table is
    // cleared.
    for (auto& c : sdk.channels) {
        if (!c) continue;
        StopVideo(*c);
        StopAudio(*c);
    }
    // Also destroys the sources of channels left open. Old channel handles are then outside the
    // table and answer null.
    sdk.channels.clear();
    sdk.busInfo.clear();
    sdk.devices = 0;
    sdk.initialised = false;
    // Taken only after the joins, because a thread on its way to a callback needs this lock to
    // finish.
    platform::MutexLock lock(sdk.lock);
    sdk.videoCallback = nullptr;
    sdk.audioCallback = nullptr;
    return 1;
}

MOVARA_EXPORT std::int32_t TwGetBoardCount() {
    if (Fails("TwGetBoardCount")) return 0;
    // All devices together count as a single board, which exists once there is a device.
    return State().devices > 0 ? 1 : 0;
}

MOVARA_EXPORT std::int32_t TwGetDeviceCount() {
    if (Fails("TwGetDeviceCount")) return 0;
    return State().devices;
}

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

// PCI configuration space, GPIO pins and the I2C bus: each board answers
// them itself, except the closing of a handle.
MOVARA_EXPORT std::int32_t TwGPIOClose(TwHandle gpio) {
    // No handle state is kept here, so closing succeeds for whatever value is passed.
    return Fails("TwGPIOClose", gpio) ? 0 : 1;
}

MOVARA_EXPORT std::int32_t TwI2CClose(TwHandle i2c) {
    return Fails("TwI2CClose", i2c) ? 0 : 1;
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
    detail->chipId = ChipId();
    // Counts up from the zeroed detail, skipping empty places.
    for (const auto& c : State().channels)
        if (c && c->device == d) ++detail->inputs;
    // A longer name is cut to 31 characters plus the terminator.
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
    // Moves the handle from one base to the other, so the range check is left to the device call.
    return TwGetDeviceDetail(subDevice - kSubDeviceHandleBase + kDeviceHandleBase, detail);
}

MOVARA_EXPORT std::int32_t TwEnableVideoInput(TwHandle subDevice, std::int32_t input,
                                              std::int32_t enable) {
    // Switches nothing: the input is neither checked nor changed.
    return Fails("TwEnableVideoInput", subDevice, input, enable) ? 0 : 1;
}

MOVARA_EXPORT std::int32_t TwEnableVideoField2(TwHandle subDevice, std::int32_t enable) {
    return Fails("TwEnableVideoField2", subDevice, 0, enable) ? 0 : 1;
}

MOVARA_EXPORT std::int32_t TwGetChannelCount() {
    if (Fails("TwGetChannelCount")) return 0;
    // Counts places, empty ones included, so a caller going through the numbers must expect
    // TwChannelOpen to answer 0 for some.
    return static_cast<std::int32_t>(State().channels.size());
}

MOVARA_EXPORT TwHandle TwChannelOpen(std::int32_t sdkChannel) {
    Sdk& sdk = State();
    if (Fails("TwChannelOpen", 0, sdkChannel) || sdkChannel < 0 ||
        sdkChannel >= static_cast<std::int32_t>(sdk.channels.size()) ||
        !sdk.channels[static_cast<std::size_t>(sdkChannel)])
        return 0;
    Channel& c = *sdk.channels[static_cast<std::size_t>(sdkChannel)];
    if (!OpenSource(c)) return 0;
    // Setting parameters and starting captures are refused until this is set.
    c.open = true;
    return kChannelHandleBase + sdkChannel;
}

MOVARA_EXPORT std::int32_t TwChannelClose(TwHandle channel) {
    Channel* c = ChannelOf(channel);
    if (Fails("TwChannelClose", channel) || c == nullptr) return 0;
    // Both threads end before CloseSource destroys what they read from. The stored parameters
    // stay, so a channel opened again starts with its last size.
    StopVideo(*c);
    StopAudio(*c);
    c->open = false;
    CloseSource(*c);
    return 1;
}

MOVARA_EXPORT std::int32_t TwRegisterVideoStreamCallback(TwVideoStreamCallback callback,
                                                         void* context) {
    if (Fails("TwRegisterVideoStreamCallback")) return 0;
    platform::MutexLock lock(State().lock);
    State().videoCallback = callback;
    State().videoContext = context;
    // Called with the SDK's lock held, so an implementation must not take that lock again.
    VideoCallbackRegistered(callback, context);
    return 1;
}

MOVARA_EXPORT std::int32_t TwRegisterAudioStreamCallback(TwAudioStreamCallback callback,
                                                         void* context) {
    if (Fails("TwRegisterAudioStreamCallback")) return 0;
    Sdk& sdk = State();
    platform::MutexLock lock(sdk.lock);
    sdk.audioCallback = callback;
    sdk.audioContext = context;
    return 1;
}

MOVARA_EXPORT std::int32_t TwSetVideoPara(TwHandle channel, std::int32_t para, std::int32_t value) {
    Channel* c = ChannelOf(channel);
    if (Fails("TwSetVideoPara", channel, para, value) || c == nullptr || !c->open) return 0;
    // Applied before it is stored, so a refused value leaves the old one in place.
    if (!ApplyPara(*c, para, value)) return 0;
    bool restart = false;
    {
        platform::MutexLock lock(c->lock);
        c->paras[para] = value;
        // Decided under the lock but carried out after it, because the restart takes the same
        // lock. Changing both width and height of a running channel restarts it twice.
        restart = (para == kTwWidth || para == kTwHeight) && c->videoOn;
    }
    if (restart) SizeChanged(*c);
    return 1;
}

MOVARA_EXPORT std::int32_t TwGetVideoPara(TwHandle channel, std::int32_t para,
                                          std::int32_t* value) {
    Channel* c = ChannelOf(channel);
    if (Fails("TwGetVideoPara", channel, para) || c == nullptr || value == nullptr) return 0;
    // The board's own answer comes first, success or failure; only an empty one leads to the
    // stored value.
    if (const auto answered = ReadPara(*c, para, value)) return *answered ? 1 : 0;
    platform::MutexLock lock(c->lock);
    auto it = c->paras.find(para);
    // A parameter that was never set fails here, even a size for which StartStream has a default.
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
    // The channel need not be open, so the sizes can be set ahead of the start.
    platform::MutexLock lock(c->lock);
    c->audioBuffer = bufferBytes;
    c->audioBlock = blockBytes;
    return 1;
}

MOVARA_EXPORT std::int32_t TwStartVideoCapture(TwHandle channel) {
    Channel* c = ChannelOf(channel);
    if (Fails("TwStartVideoCapture", channel) || c == nullptr || !c->open) return 0;
    // A started thread stays joinable until StopVideo joins it, so a second start succeeds without
    // another thread.
    if (c->video.joinable()) return 1;
    return StartVideo(*c) ? 1 : 0;
}

MOVARA_EXPORT std::int32_t TwStartAudioCapture(TwHandle channel) {
    Channel* c = ChannelOf(channel);
    if (Fails("TwStartAudioCapture", channel) || c == nullptr || !c->open) return 0;
    if (c->audio.joinable()) return 1;
    {
        platform::MutexLock lock(c->lock);
        // Must precede the thread, whose loop ends as soon as it finds the flag cleared.
        c->audioOn = true;
    }
    // The sound device is opened on the new thread, so success here does not mean that sound will
    // arrive.
    c->audio = std::thread(AudioLoop, c, IndexOf(c));
    return 1;
}

MOVARA_EXPORT std::int32_t TwStopVideoCapture(TwHandle channel) {
    Channel* c = ChannelOf(channel);
    if (Fails("TwStopVideoCapture", channel) || c == nullptr) return 0;
    // Stopping a channel that is not running also succeeds.
    StopVideo(*c);
    return 1;
}

MOVARA_EXPORT std::int32_t TwStopVideoField2(TwHandle channel) {
    // Only the handle is checked; the running capture is not touched.
    return Fails("TwStopVideoField2", channel) || ChannelOf(channel) == nullptr ? 0 : 1;
}

MOVARA_EXPORT std::int32_t TwStopAudioCapture(TwHandle channel) {
    Channel* c = ChannelOf(channel);
    if (Fails("TwStopAudioCapture", channel) || c == nullptr) return 0;
    StopAudio(*c);
    return 1;
}

}  // extern "C"
