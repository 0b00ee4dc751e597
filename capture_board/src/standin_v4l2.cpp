// The SDK stand-in's real board: each SDK channel is a V4L2 capture node of
// Linux's tw68 or tw686x driver (grouped into devices by bus info, one node
// per input), its sound the input's ALSA capture device. GPIO, I2C and PCI
// configuration reads are not reachable through the drivers: those calls
// fail. Nothing is journalled and no failure is injected.
#include <alsa/asoundlib.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "capture_board/board_nodes.h"
#include "foundation/export.h"
#include "tw68xx_standin.h"

namespace standin {

// Turns V4L2 nodes into SDK channels and feeds their pictures and sound to the capture threads.
// FindChannels only records how each node is opened. OpenSource opens it, StartStream sets its
// format and starts it, and the video thread then pulls pictures through NextPicture. Sound runs
// apart from this in AudioLoop, on a thread and device of its own. The videoOn and audioOn flags,
// guarded by the channel's lock, tell the threads to end. The node itself is used without that
// lock, so it must be open before a start and outlive the video thread.
struct Source {
    std::function<std::unique_ptr<platform::VideoDevice>()> openNode;
    std::string soundDevice;  // ALSA capture device, empty: no sound
    std::unique_ptr<platform::VideoDevice> node;
};

Channel::Channel() = default;
Channel::~Channel() = default;

namespace {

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

bool AudioOn(Channel& c) {
    platform::MutexLock lock(c.lock);
    return c.audioOn;
}

}  // namespace

// The shared entry points call this first and give up on true, so the constant false lets them go
// on to their own checks.
bool Fails(const char*, TwHandle, std::int64_t, std::int64_t) {
    return false;
}

// A device's number is the position of its bus info in sdk.busInfo, an input's number the count of
// channels already placed on that device. Nodes on buses A, A, B become device 0 input 0, device 0
// input 1 and device 1 input 0.
void FindChannels(Sdk& sdk) {
    // Nodes in a stable order (bus info, then node), so the devices and their
    // inputs keep their numbers across starts.
    for (const BoardNode& node : BoardNodes()) {
        if (!IsBoardNode(node.identity)) continue;
        auto at = std::find(sdk.busInfo.begin(), sdk.busInfo.end(), node.identity.busInfo);
        // For an unknown bus this distance equals the list's size, which is the number the new
        // device gets from the push_back below.
        std::int32_t device = static_cast<std::int32_t>(at - sdk.busInfo.begin());
        if (at == sdk.busInfo.end()) {
            // Place computes input * kMaxDevices + device, so a larger device number would land on
            // a place of the next input.
            if (device >= kMaxDevices) continue;
            sdk.busInfo.push_back(node.identity.busInfo);
        }
        std::int32_t input = 0;
        // Counted before the new channel is placed, so inputs start at 0; empty places in the
        // table are null and skipped.
        for (const auto& c : sdk.channels)
            if (c && c->device == device) ++input;
        auto c = std::make_unique<Channel>();
        c->device = device;
        c->input = input;
        c->name = node.identity.name;
        c->source = std::make_unique<Source>();
        c->source->openNode = node.open;
        if (node.soundDevice) c->source->soundDevice = node.soundDevice(input);
        Place(sdk, std::move(c));
    }
    sdk.devices = static_cast<std::int32_t>(sdk.busInfo.size());
}

// Blocks until a picture is copied out. False ends the video thread: either videoOn was cleared or
// the wait failed.
bool NextPicture(Channel& c, std::int32_t, std::vector<std::uint8_t>* picture, std::int32_t* w,
                 std::int32_t* h) {
    platform::VideoDevice& node = *c.source->node;
    while (true) {
        {
            platform::MutexLock lock(c.lock);
            // Each wait that ends without a picture comes back here, which is how a stop is
            // noticed.
            if (!c.videoOn) return false;
        }
        bool got = false;
        const auto result = node.WaitFrame(200, [&](const platform::VideoSample& sample) {
            const auto format = node.CurrentFormat();
            if (!format || format->fourcc != V4L2_PIX_FMT_YUYV) return;
            const std::size_t line = std::size_t{format->width} * 2;
            // The last row needs no padding behind it: 720 x 480 with 1472 bytes per line needs
            // 1472 * 479 + 1440 = 706528 bytes. A shorter frame is dropped, as the copy would read
            // past its end.
            if (sample.bytesUsed < std::size_t{format->bytesPerLine} * (format->height - 1) + line)
                return;
            // Rows are copied one by one to leave out the driver's line padding, since callbacks
            // expect exactly width x height x 2 bytes.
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

// The input's sound from its ALSA capture device: 8 kHz mono, handed on as
// 8-bit unsigned blocks of the channel's block size. A node without one
// delivers no sound.
void AudioLoop(Channel* c, std::int32_t sdkChannel) {
    snd_pcm_t* pcm = nullptr;
    constexpr unsigned kRate = 8000;
    constexpr unsigned kLatencyUs = 500000;
    const std::string& device = c->source->soundDevice;
    // The steps stop at the first failure. Mode 0 opens for blocking reads, and the second 1 in
    // the parameters lets ALSA resample if the hardware has no 8 kHz.
    const bool open = !device.empty() &&
                      snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_CAPTURE, 0) == 0 &&
                      snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                                         1, kRate, 1, kLatencyUs) == 0;
    if (!open) {
        // Covers a device that opened but refused the parameters.
        if (pcm != nullptr) snd_pcm_close(pcm);
        // The thread parks here until StopAudio clears the flag and notifies. Testing the flag
        // under the lock catches a stop that came before the wait.
        platform::MutexLock lock(c->lock);
        while (c->audioOn) lock.Wait(c->wake);
        return;
    }
    std::int32_t blockBytes = 0;
    {
        platform::MutexLock lock(c->lock);
        // Read once, so a new block size takes effect at the next start of the sound.
        blockBytes = c->audioBlock;
    }
    // One mono frame becomes one byte, so a block of 320 bytes takes 320 frames, or 40 ms. Zero or
    // negative sizes become 1.
    const auto frames = static_cast<snd_pcm_uframes_t>(std::max(blockBytes, 1));
    std::vector<std::int16_t> samples(frames);
    std::vector<std::uint8_t> block(frames);
    while (AudioOn(*c)) {
        snd_pcm_sframes_t got = snd_pcm_readi(pcm, samples.data(), frames);
        if (got < 0) {
            // ALSA's recovery handles overruns, suspends and interrupted reads, after which
            // reading resumes; other errors end the loop.
            if (snd_pcm_recover(pcm, static_cast<int>(got), 1) < 0) break;
            continue;
        }
        // The high byte is kept and shifted to unsigned: -32768 gives 0, silence gives 128 and
        // 32767 gives 255.
        for (snd_pcm_sframes_t i = 0; i < got; ++i)
            block[static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>((samples[static_cast<std::size_t>(i)] >> 8) + 128);
        // A short read goes out with its real length, so stale bytes behind it are not delivered.
        if (got > 0) DeliverSound(sdkChannel, block.data(), static_cast<std::int32_t>(got));
    }
    snd_pcm_close(pcm);
    platform::MutexLock lock(c->lock);
    while (c->audioOn) lock.Wait(c->wake);
}

// A node that is already open is kept, so opening a channel twice does not open a second one.
bool OpenSource(Channel& c) {
    Source& source = *c.source;
    if (!source.node) source.node = source.openNode();
    return source.node != nullptr;
}

// The video thread must be joined first, because NextPicture holds a reference to the node.
void CloseSource(Channel& c) {
    c.source->node.reset();
}

bool StartStream(Channel& c) {
    std::int32_t w, h;
    {
        platform::MutexLock lock(c.lock);
        w = Para(c, kTwWidth, 352);
        h = Para(c, kTwHeight, 240);
    }
    platform::VideoStep step{};
    platform::VideoDevice& node = *c.source->node;
    // Sizes are checked before the casts, which would turn -1 into 4294967295. The format comes
    // before streaming because it determines the size of the driver's buffers.
    return w > 0 && h > 0 &&
           node.SetFormat(V4L2_PIX_FMT_YUYV, static_cast<std::uint32_t>(w),
                          static_cast<std::uint32_t>(h), &step) &&
           node.StartStreaming(4, &step);
}

void StopStream(Channel& c) {
    // The node is null for a channel that was never opened, which TwUninitSDK stops as well.
    if (c.source->node) c.source->node->StopStreaming();
}

// Raw values onto the controls' own ranges, the standard onto the node's.
bool ApplyPara(Channel& c, std::int32_t para, std::int32_t value) {
    platform::VideoDevice& node = *c.source->node;
    if (const Control* control = ControlOf(para)) {
        const auto range = node.QueryControl(control->id);
        // A control the node lacks, or one with no range, fails the call.
        if (!range || range->maximum <= range->minimum) return false;
        const std::int64_t span = std::int64_t{range->maximum} - range->minimum;
        const std::int64_t raw = std::clamp(value, 0, control->rawMax);
        // Adding half of rawMax rounds to nearest. Contrast 64 on a control of 0 to 255 gives (255
        // * 64 + 63) / 127 = 129, which ReadPara turns back into 64.
        const auto v = static_cast<std::int32_t>(
            range->minimum + (span * raw + control->rawMax / 2) / control->rawMax);
        if (!node.SetControl(control->id, v)) return false;
    }
    // Width, height and other parameters succeed untouched here; the caller stores them and
    // StartStream reads the size later.
    return para != kTwStandard || node.SetStandard(value == 2 ? V4L2_STD_PAL : V4L2_STD_NTSC);
}

// A running node takes a new size only through a restart of its stream.
void SizeChanged(Channel& c) {
    // StopVideo takes the channel's lock and joins the thread, so the caller must not hold that
    // lock. StartVideo then picks up the stored size.
    StopVideo(c);
    StartVideo(c);
}

// The controls and the standard as the node has them now.
std::optional<bool> ReadPara(Channel& c, std::int32_t para, std::int32_t* value) {
    // The channel may be closed here, so the node can be null. An empty answer sends the caller to
    // the stored value, while false fails the call.
    platform::VideoDevice* node = c.source->node.get();
    if (const Control* control = ControlOf(para)) {
        const auto range = node != nullptr ? node->QueryControl(control->id) : std::nullopt;
        const auto v = node != nullptr ? node->GetControl(control->id) : std::nullopt;
        // Besides missing answers, this keeps the span below from being zero as a divisor.
        if (!range || !v || range->maximum <= range->minimum) return false;
        const std::int64_t span = std::int64_t{range->maximum} - range->minimum;
        *value = static_cast<std::int32_t>(
            ((std::int64_t{*v} - range->minimum) * control->rawMax + span / 2) / span);
        return true;
    }
    // With no node the standard falls through to the stored value, whereas the controls above
    // fail.
    if (para == kTwStandard && node != nullptr) {
        const auto standard = node->CurrentStandard();
        if (!standard) return false;
        *value = (*standard & V4L2_STD_PAL) != 0 ? 2 : 1;
        return true;
    }
    return std::nullopt;
}

void VideoCallbackRegistered(TwVideoStreamCallback, void*) {}

std::uint32_t ChipId() {
    return 0x68040000u;
}

}  // namespace standin

// PCI configuration space, GPIO pins and the I2C bus are not reachable
// through the capture drivers.
extern "C" {

// Answering 0 reports failure, and the caller's buffer is left unwritten.
MOVARA_EXPORT std::int32_t TwGetDevicePciConfigSpaceEx(TwHandle, std::int32_t, std::uint8_t*,
                                                       std::int32_t) {
    return 0;
}
MOVARA_EXPORT TwHandle TwGPIOOpen(TwHandle) {
    return 0;
}
MOVARA_EXPORT std::int32_t TwGPIOEnableOutput(TwHandle, std::int32_t, std::int32_t, std::int32_t) {
    return 0;
}
MOVARA_EXPORT std::int32_t TwGPIOSetBits(TwHandle, std::int32_t, std::int32_t, std::int32_t) {
    return 0;
}
MOVARA_EXPORT std::int32_t TwGPIOGetBits(TwHandle, std::int32_t, std::int32_t, std::uint32_t*) {
    return 0;
}
MOVARA_EXPORT TwHandle TwI2COpen(TwHandle) {
    return 0;
}
MOVARA_EXPORT std::int32_t TwI2CSetSpeed(TwHandle, std::int32_t) {
    return 0;
}
MOVARA_EXPORT std::int32_t TwI2CWrite(TwHandle, const std::uint8_t*, std::int32_t) {
    return 0;
}
MOVARA_EXPORT std::int32_t TwI2CWriteNoStop(TwHandle, const std::uint8_t*, std::int32_t) {
    return 0;
}
MOVARA_EXPORT std::int32_t TwI2CRead(TwHandle, std::int32_t, std::uint8_t*, std::int32_t) {
    return 0;
}

}  // extern "C"
