#pragma once
// The parts of the SDK stand-in both of its boards share: the channels, the
// SDK's state and the capture threads (tw68xx_standin.cpp), and what each
// board supplies for them. The real board (standin_v4l2.cpp) captures from
// V4L2 nodes; the simulated board (standin_simulated.cpp) paints numbered
// pictures without hardware. A build links exactly one of the two.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread_annotations.h"
#include "tw68xx_sdk.h"

namespace standin {

constexpr TwHandle kBoardHandle = 0x50;
constexpr TwHandle kDeviceHandleBase = 0x100;
constexpr TwHandle kSubDeviceHandleBase = 0x200;
constexpr TwHandle kGpioHandleBase = 0x300;
constexpr TwHandle kI2cHandleBase = 0x400;
constexpr TwHandle kChannelHandleBase = 0x1000;
constexpr std::int32_t kInputsPerDevice = 4;
constexpr std::int32_t kMaxDevices = 4;

// What a channel captures from, as its board knows it (the real board's
// capture node; nothing on the simulated board).
struct Source;

struct Channel {
    Channel();
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Set when the SDK finds its channels.
    std::int32_t device = 0;
    std::int32_t input = 0;
    std::string name;
    // The SDK's calls and the channel's capture threads meet under lock.
    platform::Mutex lock;
    std::map<std::int32_t, std::int32_t> paras GUARDED_BY(lock);
    std::int32_t audioBuffer GUARDED_BY(lock) = 0;
    std::int32_t audioBlock GUARDED_BY(lock) = 0;
    // The SDK's calls only, as are the threads and the source's node.
    bool open = false;
    // Capture threads and what they wait on.
    std::condition_variable wake;
    bool videoOn GUARDED_BY(lock) = false;
    bool audioOn GUARDED_BY(lock) = false;
    // -1: without end.
    std::int64_t pendingFrames GUARDED_BY(lock) = 0;
    std::int64_t pendingBlocks GUARDED_BY(lock) = 0;
    std::uint32_t frameCounter GUARDED_BY(lock) = 0;
    std::uint32_t blockCounter GUARDED_BY(lock) = 0;
    // The simulated board: a picture or sound block taken from the pumped
    // ones that its callback has not yet returned from.
    bool pictureOut GUARDED_BY(lock) = false;
    bool blockOut GUARDED_BY(lock) = false;
    std::thread video, audio;
    std::unique_ptr<Source> source;
};

// The SDK's calls come from its caller's thread; the capture threads read
// the callbacks, under lock.
struct Sdk {
    platform::Mutex lock;
    bool initialised = false;
    std::int32_t devices = 0;
    // SDK channel i is input i / 4 of device i mod 4 (empty where there is none).
    std::vector<std::unique_ptr<Channel>> channels;
    std::vector<std::string> busInfo;  // per device
    TwVideoStreamCallback videoCallback GUARDED_BY(lock) = nullptr;
    void* videoContext GUARDED_BY(lock) = nullptr;
    TwAudioStreamCallback audioCallback GUARDED_BY(lock) = nullptr;
    void* audioContext GUARDED_BY(lock) = nullptr;
};

// ---- shared (tw68xx_standin.cpp)

Sdk& State();
// Puts a channel at the SDK channel number of its device and input.
void Place(Sdk& sdk, std::unique_ptr<Channel> c);
// The channel's parameter as last set, or fallback.
std::int32_t Para(Channel& c, std::int32_t para, std::int32_t fallback) REQUIRES(c.lock);
// Hands sound to the registered audio callback.
void DeliverSound(std::int32_t sdkChannel, const std::uint8_t* data, std::int32_t length);
void StopVideo(Channel& c);
// Starts the channel's stream and its capture thread.
bool StartVideo(Channel& c);

// ---- each board's own

// Records a call and answers whether an injected failure takes it.
bool Fails(const char* function, TwHandle handle = 0, std::int64_t id = 0, std::int64_t value = 0);
// Fills sdk's channels, bus infos and device count at TwInitSDK.
void FindChannels(Sdk& sdk);
// The next picture of the channel as YUY2; false once capture stops.
bool NextPicture(Channel& c, std::int32_t sdkChannel, std::vector<std::uint8_t>* picture,
                 std::int32_t* w, std::int32_t* h);
// The channel's sound until its capture stops.
void AudioLoop(Channel* c, std::int32_t sdkChannel);
// The channel's source opened (at TwChannelOpen) and closed again.
bool OpenSource(Channel& c);
void CloseSource(Channel& c);
// The source's stream at the channel's size, before its capture thread
// starts; and stopped after that thread ended.
bool StartStream(Channel& c);
void StopStream(Channel& c);
// A parameter the source takes itself, before the channel notes it; false
// when the source refuses it.
bool ApplyPara(Channel& c, std::int32_t para, std::int32_t value);
// The channel's width or height changed while it captures.
void SizeChanged(Channel& c);
// A parameter as the source has it now; nothing when the source does not
// keep it (the channel's noted value answers then), false when it fails.
std::optional<bool> ReadPara(Channel& c, std::int32_t para, std::int32_t* value);
// A video callback was registered (under the SDK's lock).
void VideoCallbackRegistered(TwVideoStreamCallback callback, void* context) REQUIRES(State().lock);
// The capture chip's id in the device details.
std::uint32_t ChipId();

}  // namespace standin
