/*
 * Runs the capture device module for the hub: it starts it with a frame callback and pixel
 * converters, tests its devices, and starts it afresh when the module reports a change. The test
 * keeps a copy of each device's camera information and first picture, which later messages hand
 * out. The agent also remembers the channel map and whether the devices were started, because a
 * restarted module has to be given both again. Frames take a separate path: a static callback
 * checks each one, wraps it in a media header and pushes it into the hub under one lock.
 */
#include "device_agent.h"

#include <chrono>
#include <cstring>
#include <string>

#include "agents.h"
#include "frame_ring_set.h"
#include "hub/messages.h"
#include "platform/event_loop.h"
#include "platform/thread_annotations.h"
#include "routing.h"

namespace {

// How long the device test waits for the module to be ready.
constexpr std::chrono::milliseconds kReadyTimeout{10000};

// Given to ModuleAgent by the constructor. Setting the channel map and starting or stopping all
// devices are absent on purpose: OnHubMessage must record them for a restart before it calls the
// module.
const Translation kDeviceTable[] = {
    {OBJ_MSG_SET_DEFAULT_CHANNEL_MAP, CV_MSG_SET_DEFAULT_CHANNEL_MAP, false},
    {OBJ_MSG_GET_FRAME_BUFFER, CV_MSG_GET_VIDEO_BUFFER, true},
    {OBJ_MSG_START_DEVICE_POLL, CV_MSG_START_DEVICE_POLL, true},
    {OBJ_MSG_IS_DEVICE_STOPPED, CV_MSG_IS_DEVICE_STOPPED, true},
    {OBJ_MSG_GET_PROC_AMP, CV_MSG_GET_PROC_AMP, true},
    {OBJ_MSG_GET_DEVICE_COUNT, CV_MSG_GET_TOTAL_OF_DEVICES, true},
    {OBJ_MSG_GET_DEVICE_NAME, CV_MSG_GET_DEVICE_NAME, true},
    {OBJ_MSG_IS_DEVICE_RUNNING, CV_MSG_IS_DEVICE_RUNNING, true},
    {OBJ_MSG_GET_MAPPED_CHANNEL, CV_MSG_GET_MAPPED_CHANNEL, true},
    {OBJ_MSG_GET_CAMERA_INFO, CV_MSG_GET_CAMERA_INFO, true},
    {OBJ_MSG_GET_PROC_AMP_DEFAULTS, CV_MSG_GET_PROC_AMP_DEFAULTS, true},
    {OBJ_MSG_STOP_DEVICE, CV_MSG_STOP_DEVICE, false},
    {OBJ_MSG_SET_FRAME_SIZE, CV_MSG_SET_FRAME_SIZE, false},
    {OBJ_MSG_SET_BRIGHTNESS, CV_MSG_SET_BRIGHTNESS, false},
    {OBJ_MSG_SET_CONTRAST, CV_MSG_SET_CONTRAST, false},
    {OBJ_MSG_SET_SATURATION, CV_MSG_SET_SATURATION, false},
    {OBJ_MSG_SET_HUE, CV_MSG_SET_HUE, false},
    {OBJ_MSG_MARK_DEVICE_LOST, CV_MSG_MARK_DEVICE_LOST, false},
    {OBJ_MSG_SET_VIDEO_STANDARD, CV_MSG_SET_VIDEO_STANDARD, false},
    {OBJ_MSG_GET_DEVICE_PATH, CV_MSG_GET_DEVICE_PATH, false},
};

// The frame callback's staging buffer: one frame at a time, all devices.
platform::Mutex g_frameLock;
// Grows but does not shrink, so its size can exceed the current frame; the length to push is
// worked out for each frame.
std::vector<std::uint8_t> g_frame GUARDED_BY(g_frameLock);

// Callers pass temporary strings, so the pointer is good only until CallHost returns.
void Progress(const std::string& text) {
    CallHost(HUB_MSG_SET_PROGRESS_TEXT, reinterpret_cast<MsgArg>(text.c_str()), 1);
}

// Both indexes start at -1 because 0 would already name the first size.
CameraInfoRecord BlankInfo() {
    CameraInfoRecord info{};
    info.CurrentSizeIndex = -1;
    info.SelectedSizeIndex = -1;
    return info;
}

}  // namespace

DeviceAgent::DeviceAgent() : ModuleAgent(ModuleInfoOf(OID_DEVICE_AGENT), kDeviceTable) {
    m_info.fill(BlankInfo());
    // A channel of -1 marks a device that feeds none; RestartCapture skips such entries.
    for (std::int32_t d = 0; d < kDevices; ++d) m_map.Channel[d] = m_map.SizeIndex[d] = -1;
}

DeviceAgent::~DeviceAgent() = default;

// Null selects this class's own FrameCallback. OBJ_MSG_INIT_CAPTURE takes the same path with a
// callback of the sender's choice.
void DeviceAgent::Init() {
    InitCapture(nullptr);
}

// Fetches the codec table on each call but opens the converters once, until Exit clears the flag.
// Without a table or an OpenConverter entry it opens nothing and leaves the flag clear, so a later
// call can try again.
void DeviceAgent::OpenConverters() {
    m_codecs =
        reinterpret_cast<const CodecTable*>(Route(OID_CODEC_AGENT, OBJ_MSG_GET_VIDEO_CODEC_TABLE));
    if (m_codecs == nullptr || m_codecs->OpenConverter == nullptr || m_convertersOpen) return;
    for (std::int32_t i = 0; i < kDevices; ++i)
        m_codecs->OpenConverter(i, LibPixelFormat::Yuv420p, LibPixelFormat::Yuyv422,
                                kConverterWidth, kConverterHeight);
    m_convertersOpen = true;
}

void DeviceAgent::InitCapture(DeviceFrameCallback callback) {
    if (!InitModule(CV_MSG_INIT,
                    reinterpret_cast<MsgArg>(callback != nullptr ? callback : &FrameCallback)))
        return;
    OpenConverters();
    // Sent after OpenConverters, which fetches the table and opens one converter per device
    // number.
    CallModule(CV_MSG_SET_CONVERTER, reinterpret_cast<MsgArg>(m_codecs));
}

void DeviceAgent::Exit() {
    if (m_convertersOpen && m_codecs != nullptr && m_codecs->CloseConverter != nullptr)
        for (std::int32_t i = 0; i < kDevices; ++i) m_codecs->CloseConverter(i);
    // Cleared even when there was no close function to call, so that a later InitCapture opens the
    // converters again.
    m_convertersOpen = false;
    ModuleAgent::Exit();
}

// Captures from all devices, waits until the module is ready, and then copies what each device
// reports before releasing them. False means that the test did not run; finding no device at all
// still gives true.
bool DeviceAgent::TestDS() {
    TraceToHost("DeviceAgent::TestDS()");
    TraceToHost("CV_MSG_CAPTURE_ALL_VIDEO");
    CallModule(CV_MSG_CAPTURE_ALL_VIDEO);
    // Events go on being handled during the wait, so the module can be let go meanwhile. IsBound
    // is therefore asked first, and losing the module ends the wait.
    if (!platform::PumpUntil([this] { return !IsBound() || CallModule(CV_MSG_IS_READY) != 0; },
                             kReadyTimeout)) {
        // A wait already runs on this thread: no device was tested.
        CallModule(CV_MSG_RELEASE_ALL_VIDEO);
        TraceToHost("DeviceAgent::TestDS() - not run, another wait is in progress");
        return false;
    }
    TraceToHost("CV_MSG_GET_TOTAL_OF_DEVICES");
    std::int32_t count = static_cast<std::int32_t>(CallModule(CV_MSG_GET_TOTAL_OF_DEVICES));
    // The count bounds the indexes into the per-device copies: -1 becomes 0, and anything above
    // kDevices is cut to it.
    if (count < 0) count = 0;
    if (count > kDevices) count = kDevices;
    for (std::int32_t d = 0; d < count; ++d) {
        TraceToHost("CV_MSG_GET_CAMERAINFO_EX");
        const auto* info =
            reinterpret_cast<const CameraInfoRecord*>(CallModule(CV_MSG_GET_CAMERAINFO_EX, d));
        Progress("Check Device:" + std::to_string(d + 1) + "..");
        TraceToHost("CV_MSG_GET_VIDEO_BUFFER");
        CameraInfoRecord& copy = m_info[static_cast<std::size_t>(d)];
        if (info != nullptr) {
            copy = *info;
            // A test starts the selection again from the module's current size, whereas
            // OBJ_MSG_REFRESH_CAMERA_INFO keeps the selection already made.
            copy.SelectedSizeIndex = info->CurrentSizeIndex;
            copy.DefaultSizeIndex = info->DefaultSizeIndex;
        }
        // The first picture, by its own header; 0 is no picture.
        std::int32_t width = 0, height = 0;
        const auto* frame =
            reinterpret_cast<const CaptureFrameBuffer*>(CallModule(CV_MSG_GET_VIDEO_BUFFER, d));
        std::vector<std::uint8_t>& first = m_firstFrame[static_cast<std::size_t>(d)];
        if (frame != nullptr) {
            width = frame->width;
            height = frame->height;
            // The header plus two bytes a pixel: a 640 by 480 picture adds 614400 bytes. The block
            // is copied because the devices are released at the end of the test, while
            // OBJ_MSG_GET_DEVICE_FRAME hands it out later.
            const std::size_t bytes =
                kCaptureFrameHeaderBytes +
                static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 2;
            first.assign(reinterpret_cast<const std::uint8_t*>(frame),
                         reinterpret_cast<const std::uint8_t*>(frame) + bytes);
        }
        TraceToHost("OID_SETTING_AGENT - OBJ_MSG_UPDATE_CAM_INFO1");
        // Passes the agent's own record, so the settings side gets the blank or earlier one when
        // the module returned null.
        Route(OID_SETTING_AGENT, OBJ_MSG_UPDATE_CAM_INFO1, d, reinterpret_cast<MsgArg>(&copy));
        // The second of the device's two progress steps. With one device found, these two and six
        // empty ones below make eight.
        Progress("device:" + std::to_string(d + 1) + " size:" + std::to_string(width) + " x " +
                 std::to_string(height));
    }
    TraceToHost("CV_MSG_RELEASE_ALL_VIDEO");
    CallModule(CV_MSG_RELEASE_ALL_VIDEO);
    // Each device takes two of the eight progress steps.
    for (std::int32_t i = 0; i < 2 * (kDevices - count); ++i) Progress("");
    return true;
}

void DeviceAgent::RequestRestart() {
    // Set before the tick is sent, so that a tick handled at once already finds the request.
    m_restart = true;
    Route(OID_PACER_AGENT, OBJ_MSG_TIMER_TICK);  // the restart runs on the tick
}

void DeviceAgent::RestartCapture() {
    // The device test below pumps events, so a tick can arrive in the middle of a restart. It
    // returns here before touching m_restart, which keeps the request for a later tick.
    if (m_restarting) return;
    m_restarting = true;
    // Cleared before the work starts, so that a change reported during the restart counts as a new
    // request.
    m_restart = false;
    // The module found a changed set of devices: it starts afresh and its
    // devices start again on the channels they fed. The other sources (IP
    // cameras, board inputs, sound) have nothing to do with it and run on.
    CallModule(CV_MSG_EXIT);
    if (!InitModule(CV_MSG_INIT, reinterpret_cast<MsgArg>(&FrameCallback))) {
        m_restarting = false;  // the module is let go: nothing is left to restart
        return;
    }
    // The new module instance needs the table handed over again. The converters belong to the
    // codec library and are still open, so they are not opened a second time.
    m_codecs =
        reinterpret_cast<const CodecTable*>(Route(OID_CODEC_AGENT, OBJ_MSG_GET_VIDEO_CODEC_TABLE));
    CallModule(CV_MSG_SET_CONVERTER, reinterpret_cast<MsgArg>(m_codecs));
    // A test that could not run is tried again on a later tick.
    if (!TestDS()) RequestRestart();
    // Devices that were stopped before the restart stay stopped.
    if (m_devicesStarted) {
        // The map goes first, since the start command works on mapped devices.
        CallModule(CV_MSG_SET_CHANNEL_MAP, reinterpret_cast<MsgArg>(&m_map));
        CallModule(CV_MSG_START_MAPPED_DEVICES);
        // The picture settings are applied again for the channels in use: a map of 2, -1, 0, -1
        // sends the message for channels 2 and 0.
        for (const std::int32_t channel : m_map.Channel)
            if (channel >= 0) Route(OID_SETTING_AGENT, OBJ_MSG_APPLY_PROC_AMP, channel);
        Route(OID_DISPLAY_AGENT, OBJ_MSG_UPDATE_CAMERA_TITLES);
    }
    m_restarting = false;
}

MsgArg DeviceAgent::OnHubMessage(std::int32_t code, MsgArg p1, MsgArg p2) {
    switch (code) {
        case OBJ_MSG_INIT_CAPTURE:
            InitCapture(reinterpret_cast<DeviceFrameCallback>(p1));
            return 0;
        case OBJ_MSG_TIMER_TICK:
            if (m_restart) RestartCapture();
            return 0;
        case OBJ_MSG_DETECT_DEVICES:
            TestDS();
            return 0;
        case OBJ_MSG_GET_DEVICE_INFO:
            if (p1 < 0 || p1 >= kDevices) return 0;
            // Points into the agent's own array, so a later test or refresh changes what the
            // caller sees.
            return reinterpret_cast<MsgArg>(&m_info[static_cast<std::size_t>(p1)]);
        case OBJ_MSG_GET_DEVICE_FRAME:
            if (p1 < 0 || p1 >= kDevices || m_firstFrame[static_cast<std::size_t>(p1)].empty())
                return 0;
            // Valid until the next device test, which may move the buffer when it stores a new
            // picture.
            return reinterpret_cast<MsgArg>(m_firstFrame[static_cast<std::size_t>(p1)].data());
        case OBJ_MSG_REFRESH_CAMERA_INFO: {
            if (p1 < 0 || p1 >= kDevices) return 0;
            const auto* info =
                reinterpret_cast<const CameraInfoRecord*>(CallModule(CV_MSG_GET_CAMERAINFO_EX, p1));
            if (info == nullptr) return 0;
            CameraInfoRecord& copy = m_info[static_cast<std::size_t>(p1)];
            // The whole record is about to be overwritten, so the user's selected size is set
            // aside and put back afterwards.
            const std::int32_t selected = copy.SelectedSizeIndex;
            copy = *info;
            copy.SelectedSizeIndex = selected;
            return 0;
        }
        case OBJ_MSG_REQUEST_CAPTURE_RESTART:
            RequestRestart();
            return 0;
        // The sources' map and whether they started the devices, kept for a restart.
        case OBJ_MSG_SET_CHANNEL_MAP:
            // The record is copied because the sender's pointer need not outlive the message. A
            // null leaves the remembered map as it was, though the module still receives the call.
            if (p1 != 0) m_map = *reinterpret_cast<const ChannelMapRecord*>(p1);
            CallModule(CV_MSG_SET_CHANNEL_MAP, p1);
            return 0;
        case OBJ_MSG_START_ALL:
            m_devicesStarted = true;
            CallModule(CV_MSG_START_MAPPED_DEVICES);
            return 0;
        case OBJ_MSG_STOP_ALL:
            m_devicesStarted = false;
            CallModule(CV_MSG_STOP_MAPPED_DEVICES);
            return 0;
        default:
            return ModuleAgent::OnHubMessage(code, p1, p2);
    }
}

MsgArg DeviceAgent::RouteBack(std::int32_t message, MsgArg p1, MsgArg) {
    const foundation::BoundaryCall call{"Hub", message, "DeviceRouteBack", HubLog};
    return foundation::Guarded(call, kHubCallFailed, [&]() -> MsgArg {
        if (message == HUB_MSG_TRACE_TEXT) return CallHost(HUB_MSG_TRACE_TEXT, p1, 0);
        // Asks the registered agent for a restart instead of sending CV_MSG_EXIT from here, inside
        // a call made by the module itself.
        if (message == CV_MSG_DEVICE_RECHECKED)
            return Route(OID_DEVICE_AGENT, OBJ_MSG_REQUEST_CAPTURE_RESTART);
        return 0;
    });
}

void DeviceAgent::FrameCallback(std::int32_t channel, CaptureFrameBuffer* frame, std::int32_t size,
                                std::int32_t kind) {
    (void)kind;  // converted pictures are YUY2 too
    if (frame == nullptr || size < kCaptureFrameHeaderBytes) return;
    // Widened to 64 bits before multiplying, so that large dimensions do not overflow. For 640 by
    // 480 the result is 614400, and size must be exactly that plus the header.
    const std::int64_t picture = std::int64_t{frame->width} * frame->height * 2;
    // Only a whole YUY2 picture: anything shorter would be read past its end downstream.
    if (picture == 0 || size - kCaptureFrameHeaderBytes != picture) return;
    // Held through the push, because all devices share this buffer and the next frame would
    // overwrite it.
    platform::MutexLock lock(g_frameLock);
    const std::size_t total = sizeof(MediaFrameHeader) + static_cast<std::size_t>(picture);
    // The 1000 spare bytes let a slightly larger frame fit without another reallocation.
    if (g_frame.size() < total) g_frame.resize(total + 1000);
    const MediaFrameHeader header{kRawVideo, -1, frame->width, frame->height, -2, -2, -2, -2, -1, 0,
                                  0,         {}};
    std::memcpy(g_frame.data(), &header, sizeof header);
    std::memcpy(g_frame.data() + sizeof header, frame->picture, static_cast<std::size_t>(picture));
    HubPushVideoFrame(channel, reinterpret_cast<const MediaFrameHeader*>(g_frame.data()), total);
}
