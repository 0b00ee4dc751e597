#pragma once
// The capture module's top object: the usable devices (OpenUsableDevices,
// device i runs in slot i), a capture thread and a sink per running device,
// the channel maps, the kept camera information and the device monitor.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device_check.h"
#include "frame_grabber_sink.h"
#include "hub/capture_records.h"
#include "hub/codec_table.h"
#include "hub/settings_record.h"
#include "platform/thread_annotations.h"
#include "video_device_entry.h"

namespace capture {

using DeviceLister = std::function<std::vector<DeviceCandidate>()>;

// What StartVideo answers: 1 when the device runs, else the step that failed.
enum StartCode : std::int32_t {
    kStartOk = 1,
    kStartNoDevice = -1,         // the device number is not below the count
    kStartSetFormat = -9,        // VIDIOC_S_FMT refused the entry's format
    kStartRequestBuffers = -10,  // VIDIOC_REQBUFS
    kStartMapBuffers = -11,      // VIDIOC_QUERYBUF or mmap
    kStartRefused = -12,         // the device failed its out-of-process check
    kStartNoFormat = -13,        // VIDIOC_G_FMT, or a size no frame buffer can carry
    kStartQueueBuffers = -14,    // VIDIOC_QBUF
    kStartStreamOn = -15,        // VIDIOC_STREAMON
};
std::int32_t StartCodeOf(platform::VideoStep step);

// Sets the entry's format at the size the device runs at and turns streaming
// on with `buffers` buffers: kStartOk and the agreed format, or the code of
// the step that failed.
std::int32_t StartStream(VideoDeviceEntry& entry, std::uint32_t buffers,
                         platform::VideoFormat* format);

class DSVideoCap {
public:
    static constexpr std::int32_t kSlots = kDeviceSlots;
    using SendUp = std::function<void(std::int32_t message)>;

    DSVideoCap(const DeviceLister& lister, TraceFn trace, SendUp sendUp,
               DeviceFrameCallback callback, std::unique_ptr<DeviceChecker> checker);
    ~DSVideoCap();

    std::int32_t Count() const { return static_cast<std::int32_t>(m_entries.size()); }
    std::int32_t StartVideo(std::int32_t device, std::int32_t channel);
    void StopVideo(std::int32_t device);
    void ApplyFrameSize(std::int32_t device, std::int32_t width, std::int32_t height);
    void CaptureAllVideo();
    void ReleaseAllVideo();
    std::int32_t StartMapped();
    void StopMapped();
    std::int32_t StartPoll(std::int32_t device, bool useDefaultSize);
    CameraInfoRecord* GetCameraInfoEx(std::int32_t device);
    ProcAmpState* GetProcAmp(std::int32_t device);
    void SetProperty(std::int32_t code, std::int32_t device, std::int32_t percent);
    void SetStandard(std::int32_t device, std::int32_t index);
    void MarkLost(std::int32_t channel, std::int32_t value);
    void MonitorTick();
    bool DoCheckDS(bool recheck);

    CaptureFrameBuffer* GetVideoBuffer(std::int32_t device);
    void SetDefaultChannelMap();
    void SetChannelMap(const ChannelMapRecord& map) { m_current = map; }
    void SetConverter(const CodecTable* table) { m_converter = table; }
    bool IsStopped(std::int32_t device) const;
    bool IsRunning(std::int32_t device) const;
    std::int32_t MappedChannel(std::int32_t device) const;
    CameraInfoRecord* KeptInfo(std::int32_t device);
    ProcAmpDefaults* Defaults(std::int32_t device);
    const char* DeviceName(std::int32_t device) const;
    void DevicePath(std::int32_t device, char* out80) const;
    const ChannelMapRecord& CurrentMap() const { return m_current; }
    const ChannelMapRecord& AppliedMap() const { return m_applied; }

private:
    struct Slot {
        std::unique_ptr<FrameGrabberSink> sink;
        std::thread capture;
        std::atomic<bool> captureStop{false};
        platform::VideoFormat format;
    };
    bool Valid(std::int32_t device) const { return device >= 0 && device < Count(); }
    // Applies Sizes[index] of the device's kept record (cut to its count); nothing for -1.
    void ApplySizeIndex(std::int32_t device, std::int32_t index);
    // A device that passed its check again, started alone on its mapped channel.
    void StartAgain(std::int32_t device);
    void StartCapture(std::int32_t device);
    void StopCapture(std::int32_t device);
    void CaptureLoop(std::int32_t device);
    void Trace(const std::string& line) const {
        if (m_trace) m_trace(line);
    }

    TraceFn m_trace;
    SendUp m_sendUp;
    // The sinks' hand-off lock (each sink's HandOff()): it guards their state.
    platform::Mutex m_handOff;
    std::atomic<bool> m_stopAll{false};
    std::vector<std::unique_ptr<VideoDeviceEntry>> m_entries;
    std::array<Slot, kSlots> m_slots;
    std::array<bool, kSlots> m_stopped{true, true, true, true};
    ChannelMapRecord m_current{};
    ChannelMapRecord m_applied{};
    bool m_captureAll = false;
    ProcAmpState m_procAmp{};
    CameraInfoRecord m_scratch{};
    std::array<CameraInfoRecord, kSlots> m_kept{};
    std::array<ProcAmpDefaults, kSlots> m_defaults{};
    bool m_monitorIdle = true;
    // Started since the last monitor tick: a loss reported meanwhile is older
    // than the start (the hub may not have seen the device's new pictures yet).
    std::array<bool, kSlots> m_startedSinceTick{};
    const CodecTable* m_converter = nullptr;
    std::unique_ptr<DeviceChecker> m_checker;
};

}  // namespace capture
