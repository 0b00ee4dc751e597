// CV_GraphCap: up to four V4L2 capture devices turned into YUY2 pictures for
// the hub. Messages run on the caller's thread; pictures leave on the sinks'
// worker threads through the hub's frame callback.
#include "graph_cap_module.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "foundation/export.h"
#include "foundation/message_table.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "platform/event_loop.h"
#include "platform/paths.h"

namespace capture {
namespace {

constexpr std::chrono::milliseconds kMonitorInterval{3000};

// Null while the module is down. Apart from Init, Exit and IsReady, the handlers that use it do so
// without a check, so they may run only while IsUp answers true.
std::unique_ptr<DSVideoCap> g_cap;
std::unique_ptr<platform::LoopTimer> g_monitor;
// Set by MsgOutlet and not owned here: the record must outlive its use, and its callback is read
// anew for each message.
OutletCallbackRecord* g_hub = nullptr;

// Without a bound hub the message is dropped silently, so tracing works the same before and after
// binding.
void SendUp(std::int32_t message, MsgArg p1, MsgArg p2) {
    if (g_hub != nullptr && g_hub->callback != nullptr) g_hub->callback(message, p1, p2);
}

// The hub gets a pointer into the caller's string, so a receiver that wants to keep the text has
// to copy it during the call.
void TraceLine(const std::string& line) {
    SendUp(HUB_MSG_TRACE_TEXT, reinterpret_cast<MsgArg>(line.c_str()), 0);
}

std::int32_t Device(MsgArg p) {
    return static_cast<std::int32_t>(p);
}

// The device check runs the probe program beside the module; without one,
// devices start unchecked.
std::unique_ptr<DeviceChecker> MakeChecker() {
    // The address of a function inside this module tells LibraryFolder which library to locate, so
    // the probe is looked up beside the module and not beside the host program.
    const auto folder = platform::LibraryFolder(reinterpret_cast<const void*>(&ModuleDispatch));
    const auto probe = folder / kProbeProgramName;
    if (folder.empty() || ::access(probe.c_str(), X_OK) != 0) {
        TraceLine("DeviceCheck - no probe program beside the module: devices start unchecked");
        return nullptr;
    }
    ProbeCheckOptions options;
    options.probe = probe;
    // The probe writes its results under the same name in its own folder. Both sides meet because
    // the probe program sits beside the module.
    options.statusFile = folder / kStatusFileName;
    options.trace = TraceLine;
    options.pump = platform::PumpUntil;
    return std::make_unique<ProbeChecker>(std::move(options));
}

void Log(const char* line) {
    std::fprintf(stderr, "[CV_] %s\n", line);
}

MsgArg Init(MsgArg callback, MsgArg) {
    // The timer goes first, because its tick dispatches into g_cap. A repeated Init therefore
    // tears down the old instance completely before it builds a new one, and a failed one leaves
    // the module down.
    g_monitor.reset();
    g_cap.reset();
    // Without the frame callback no picture could leave: the module stays down.
    if (callback == 0) {
        Log("INIT without a frame callback: the module stays down");
        return foundation::kInitFailed;
    }
    // Built in a local first: g_cap stays null while the constructor runs, so IsUp answers false
    // to any message that arrives in the meantime.
    auto cap = std::make_unique<DSVideoCap>(
        SystemDeviceLister(), TraceLine, [](std::int32_t message) { SendUp(message, 0, 0); },
        reinterpret_cast<DeviceFrameCallback>(callback), MakeChecker());
    g_cap = std::move(cap);
    // The tick takes the same way through the message table as a message from outside, instead of
    // calling g_cap directly. The timer is made last, when there is something to monitor.
    g_monitor = std::make_unique<platform::LoopTimer>(
        kMonitorInterval, [] { ModuleDispatch(CV_MSG_MONITOR_TICK, 0, 0); });
    return 0;
}

MsgArg Exit(MsgArg, MsgArg) {
    // The timer stops before the devices do, so no tick finds them half shut down. Without a
    // preceding Init this still answers 0.
    g_monitor.reset();
    if (g_cap) g_cap->StopMapped();
    g_cap.reset();
    return 0;
}

MsgArg StartMapped(MsgArg, MsgArg) {
    return g_cap->StartMapped();
}
MsgArg StopMapped(MsgArg, MsgArg) {
    g_cap->StopMapped();
    return 0;
}
MsgArg CaptureAll(MsgArg, MsgArg) {
    g_cap->CaptureAllVideo();
    return 0;
}
MsgArg ReleaseAll(MsgArg, MsgArg) {
    g_cap->ReleaseAllVideo();
    return 0;
}
MsgArg GetVideoBuffer(MsgArg device, MsgArg) {
    return reinterpret_cast<MsgArg>(g_cap->GetVideoBuffer(Device(device)));
}
MsgArg TotalDevices(MsgArg, MsgArg) {
    return g_cap->Count();
}
MsgArg SetDefaultMap(MsgArg, MsgArg) {
    g_cap->SetDefaultChannelMap();
    return 0;
}
MsgArg SetMap(MsgArg map, MsgArg) {
    // A zero argument leaves the current map as it is; otherwise it must be the address of a
    // readable ChannelMapRecord.
    if (map != 0) g_cap->SetChannelMap(*reinterpret_cast<const ChannelMapRecord*>(map));
    return 0;
}
MsgArg GetProcAmp(MsgArg device, MsgArg) {
    return reinterpret_cast<MsgArg>(g_cap->GetProcAmp(Device(device)));
}
MsgArg GetCameraInfoEx(MsgArg device, MsgArg) {
    return reinterpret_cast<MsgArg>(g_cap->GetCameraInfoEx(Device(device)));
}
// The property code is a template argument, so one body yields a plain two-argument handler per
// property. A hue message with device 2 and percent 50 ends up as SetProperty(IMGP_HUE, 2, 50).
template <std::int32_t Code>
MsgArg SetProperty(MsgArg device, MsgArg percent) {
    g_cap->SetProperty(Code, Device(device), static_cast<std::int32_t>(percent));
    return 0;
}
MsgArg SetFrameSize(MsgArg device, MsgArg size) {
    // The answer is 0 whether or not a size was given, so the caller cannot tell from it that
    // nothing was applied.
    if (size == 0) return 0;
    const FrameSize& s = *reinterpret_cast<const FrameSize*>(size);
    g_cap->ApplyFrameSize(Device(device), s.width, s.height);
    return 0;
}
MsgArg IsReady(MsgArg, MsgArg) {
    // Touches no module state, so it can answer before Init and after Exit.
    return 1;
}
MsgArg StartPoll(MsgArg device, MsgArg flag) {
    return g_cap->StartPoll(Device(device), flag != 0);
}
MsgArg StopDevice(MsgArg device, MsgArg) {
    g_cap->StopVideo(Device(device));
    return 0;
}
MsgArg DeviceName(MsgArg device, MsgArg) {
    return reinterpret_cast<MsgArg>(g_cap->DeviceName(Device(device)));
}
MsgArg MonitorTick(MsgArg, MsgArg) {
    g_cap->MonitorTick();
    return 0;
}
// The first argument is a channel here, not a device number as in StopDevice; MappedChannel gives
// the channel for a device.
MsgArg MarkLost(MsgArg channel, MsgArg value) {
    g_cap->MarkLost(static_cast<std::int32_t>(channel), static_cast<std::int32_t>(value));
    return 0;
}
MsgArg SetConverter(MsgArg table, MsgArg) {
    g_cap->SetConverter(reinterpret_cast<const CodecTable*>(table));
    return 0;
}
MsgArg IsStopped(MsgArg device, MsgArg) {
    return g_cap->IsStopped(Device(device)) ? 1 : 0;
}
MsgArg IsRunning(MsgArg device, MsgArg) {
    return g_cap->IsRunning(Device(device)) ? 1 : 0;
}
MsgArg MappedChannel(MsgArg device, MsgArg) {
    return g_cap->MappedChannel(Device(device));
}
MsgArg CameraInfo(MsgArg device, MsgArg) {
    return reinterpret_cast<MsgArg>(g_cap->KeptInfo(Device(device)));
}
MsgArg ProcAmpDefaultsOf(MsgArg device, MsgArg) {
    return reinterpret_cast<MsgArg>(g_cap->Defaults(Device(device)));
}
MsgArg SetStandard(MsgArg device, MsgArg index) {
    g_cap->SetStandard(Device(device), static_cast<std::int32_t>(index));
    return 0;
}
MsgArg DevicePath(MsgArg device, MsgArg buffer) {
    // The message carries no buffer size, so the caller must bring room for whatever DevicePath
    // writes.
    if (buffer != 0) g_cap->DevicePath(Device(device), reinterpret_cast<char*>(buffer));
    return 0;
}

bool IsUp() {
    return g_cap != nullptr;
}

// A new message needs a row here, with a handler taking both arguments even if it ignores them.
// Init's row repeats the failure value that Init itself returns when the callback is missing.
const foundation::MessageHandler kHandlers[] = {
    {CV_MSG_INIT, "Init", Init, foundation::kInitFailed},
    {CV_MSG_EXIT, "Exit", Exit},
    {CV_MSG_START_MAPPED_DEVICES, "StartMapped", StartMapped},
    {CV_MSG_STOP_MAPPED_DEVICES, "StopMapped", StopMapped},
    {CV_MSG_CAPTURE_ALL_VIDEO, "CaptureAllVideo", CaptureAll},
    {CV_MSG_RELEASE_ALL_VIDEO, "ReleaseAllVideo", ReleaseAll},
    {CV_MSG_GET_VIDEO_BUFFER, "GetVideoBuffer", GetVideoBuffer},
    {CV_MSG_GET_TOTAL_OF_DEVICES, "GetTotalOfDevices", TotalDevices},
    {CV_MSG_SET_DEFAULT_CHANNEL_MAP, "SetDefaultChannelMap", SetDefaultMap},
    {CV_MSG_SET_CHANNEL_MAP, "SetChannelMap", SetMap},
    {CV_MSG_GET_PROC_AMP, "GetProcAmp", GetProcAmp},
    {CV_MSG_GET_CAMERAINFO_EX, "GetCameraInfoEx", GetCameraInfoEx},
    {CV_MSG_SET_BRIGHTNESS, "SetBrightness", SetProperty<IMGP_BRIGHTNESS>},
    {CV_MSG_SET_CONTRAST, "SetContrast", SetProperty<IMGP_CONTRAST>},
    {CV_MSG_SET_SATURATION, "SetSaturation", SetProperty<IMGP_SATURATION>},
    {CV_MSG_SET_HUE, "SetHue", SetProperty<IMGP_HUE>},
    {CV_MSG_SET_FRAME_SIZE, "SetFrameSize", SetFrameSize},
    {CV_MSG_IS_READY, "IsReady", IsReady, 1, true},
    {CV_MSG_START_DEVICE_POLL, "StartDevicePoll", StartPoll},
    {CV_MSG_STOP_DEVICE, "StopDevice", StopDevice},
    {CV_MSG_GET_DEVICE_NAME, "GetDeviceName", DeviceName},
    {CV_MSG_MONITOR_TICK, "MonitorTick", MonitorTick},
    {CV_MSG_MARK_DEVICE_LOST, "MarkDeviceLost", MarkLost},
    {CV_MSG_SET_CONVERTER, "SetConverter", SetConverter},
    {CV_MSG_IS_DEVICE_STOPPED, "IsDeviceStopped", IsStopped},
    {CV_MSG_IS_DEVICE_RUNNING, "IsDeviceRunning", IsRunning},
    {CV_MSG_GET_MAPPED_CHANNEL, "GetMappedChannel", MappedChannel},
    {CV_MSG_GET_CAMERA_INFO, "GetCameraInfo", CameraInfo},
    {CV_MSG_GET_PROC_AMP_DEFAULTS, "GetProcAmpDefaults", ProcAmpDefaultsOf},
    {CV_MSG_SET_VIDEO_STANDARD, "SetVideoStandard", SetStandard},
    {CV_MSG_GET_DEVICE_PATH, "GetDevicePath", DevicePath},
};
const foundation::MessageTable kTable{"CV_GraphCap", kHandlers, CV_MSG_INIT, IsUp, Log};

}  // namespace

// Because of noexcept, an exception that got out of Dispatch would end the process rather than
// unwind into the caller.
MsgArg ModuleDispatch(std::int32_t message, MsgArg p1, MsgArg p2) noexcept {
    return kTable.Dispatch(message, p1, p2);
}

}  // namespace capture

// Binds only a caller that writes the hub's binding marker.
MOVARA_EXPORT OutletRecord* MsgOutlet(OutletRecord* first, OutletCallbackRecord* second) {
    if (first == nullptr) return nullptr;
    // The same pointer comes back whether or not the marker matched. A bound caller shows in the
    // dispatcher field, which stays untouched on a mismatch.
    if (first->marker != kBindingMarker) return first;
    first->dispatcher = capture::ModuleDispatch;
    // A later binding replaces the hub for all messages sent up from then on; a null record
    // silences them.
    capture::g_hub = second;
    return first;
}
