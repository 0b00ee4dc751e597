/*
 * Runs the capture devices of the module: one slot per device, each with a sink for the pictures
 * and, while it streams, a capture thread that feeds the sink. Starting means stopping what runs,
 * agreeing a format, fitting the sink to it and then launching the thread; a change of size
 * repeats that path. Callers edit m_current, and StartMapped copies it to m_applied, which the
 * stop, loss and monitor code goes by. A device lost or failed at the start is stopped by
 * MonitorTick, checked on a later tick and started again on its own when it passes.
 */
#include "ds_video_cap.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "hub/messages.h"

namespace capture {
namespace {

constexpr std::uint32_t kStreamBuffers = 4;
// The capture loop looks at captureStop between waits, so this also decides how long a stop can
// take on a device that sends nothing.
constexpr int kWaitMs = 200;

// The sizes a camera's record lists, in this order.
constexpr FrameSize kSizeTable[] = {{320, 240},  {640, 480},  {720, 480},  {800, 600},
                                    {1024, 768}, {1280, 960}, {1600, 1200}};

// Zero-fills first and copies at most size - 1 bytes, so the result is terminated even when cut: a
// field of 40 keeps 39 characters. The size must be at least 1.
void CopyText(char* out, std::size_t size, const std::string& text) {
    std::memset(out, 0, size);
    std::memcpy(out, text.data(), std::min(text.size(), size - 1));
}

}  // namespace

// Turns the step at which a start failed into the code reported to the caller. Steps without a
// code of their own count as having no format.
std::int32_t StartCodeOf(platform::VideoStep step) {
    switch (step) {
        case platform::VideoStep::SetFormat:
            return kStartSetFormat;
        case platform::VideoStep::RequestBuffers:
            return kStartRequestBuffers;
        case platform::VideoStep::MapBuffers:
            return kStartMapBuffers;
        case platform::VideoStep::QueueBuffers:
            return kStartQueueBuffers;
        case platform::VideoStep::StreamOn:
            return kStartStreamOn;
        default:
            return kStartNoFormat;
    }
}

// Agrees a format in the entry's pixel layout at the device's present size, or 640x480 if that is
// unknown, and then starts streaming. The caller's format is written on success alone.
std::int32_t StartStream(VideoDeviceEntry& entry, std::uint32_t buffers,
                         platform::VideoFormat* format) {
    const auto current = entry.Device().CurrentFormat();
    platform::VideoStep step = platform::VideoStep::SetFormat;
    const auto agreed = entry.Device().SetFormat(entry.Fourcc(), current ? current->width : 640,
                                                 current ? current->height : 480, &step);
    if (!agreed) return StartCodeOf(step);
    // The driver may answer with another format than the one asked for, so its reply is checked
    // before use. Sides above 65535 and layouts without a known line length are refused before any
    // buffers are requested.
    if (agreed->width == 0 || agreed->height == 0 || agreed->width > 0xFFFF ||
        agreed->height > 0xFFFF || PackedLineBytes(agreed->fourcc, agreed->width) == 0)
        return kStartNoFormat;
    if (!entry.Device().StartStreaming(buffers, &step)) return StartCodeOf(step);
    *format = *agreed;
    return kStartOk;
}

DSVideoCap::DSVideoCap(const DeviceLister& lister, TraceFn trace, SendUp sendUp,
                       DeviceFrameCallback callback, std::unique_ptr<DeviceChecker> checker)
    : m_trace(std::move(trace)), m_sendUp(std::move(sendUp)), m_checker(std::move(checker)) {
    // In these maps -1 stands for no channel and no size choice. The fill is needed because 0 is a
    // real channel and a real index.
    for (ChannelMapRecord* map : {&m_current, &m_applied}) {
        std::fill(std::begin(map->Channel), std::end(map->Channel), -1);
        std::fill(std::begin(map->StartResult), std::end(map->StartResult), -1);
        std::fill(std::begin(map->SizeIndex), std::end(map->SizeIndex), -1);
    }
    for (Slot& slot : m_slots) {
        slot.sink = std::make_unique<FrameGrabberSink>(&m_handOff, &m_stopAll, true);
        slot.sink->SetCallback(callback);
    }
    // Without a lister there are no entries, and the methods that check Valid first then turn each
    // device number away.
    if (lister) m_entries = OpenUsableDevices(lister(), m_trace);
}

// The capture threads are stopped first, since they write into the sinks. The sinks go next, while
// m_handOff and m_stopAll, which they point to, still exist.
DSVideoCap::~DSVideoCap() {
    for (std::int32_t d = 0; d < Count(); ++d) StopVideo(d);
    m_stopAll = true;
    for (Slot& slot : m_slots) slot.sink.reset();
}

// The body of a device's capture thread. It works on its own copy of the format, so a new format
// takes effect when StartCapture launches the next thread.
void DSVideoCap::CaptureLoop(std::int32_t device) {
    Slot& slot = m_slots[static_cast<std::size_t>(device)];
    platform::VideoDevice& dev = m_entries[static_cast<std::size_t>(device)]->Device();
    const platform::VideoFormat format = slot.format;
    const std::uint32_t packed = PackedLineBytes(format.fourcc, format.width);
    const bool planar = format.fourcc == V4L2_PIX_FMT_YUV420;
    const std::uint32_t picture = PictureBytes(format.fourcc, format.width, format.height);
    while (!slot.captureStop) {
        // The sink writes each sample into its pool in one pass, padded
        // lines and all: no copy of the device's buffer is made here.
        const auto result = dev.WaitFrame(kWaitMs, [&](const platform::VideoSample& sample) {
            if (planar) {
                // Planes are taken as they stand only when their lines are not padded.
                if (format.bytesPerLine == format.width && sample.bytesUsed >= picture &&
                    sample.bytesUsed <= std::max(format.imageBytes, picture))
                    slot.sink->BufferCB(sample.data, picture);
                return;
            }
            // The last line may come without its padding. For 640x480 YUYV with lines of 1344
            // bytes, of which 1280 are picture, this is 1344 * 479 + 1280 = 645056 bytes. The sum
            // is done in 64 bits because the product of two 32-bit values could wrap.
            const std::uint64_t least =
                std::uint64_t{format.bytesPerLine} * (format.height - 1) + packed;
            const std::uint64_t most = std::max<std::uint64_t>(
                format.imageBytes, std::uint64_t{format.bytesPerLine} * format.height);
            // A sample too short would make the sink read past its end, and one too long does not
            // match the agreed format. Both are dropped and the loop goes on.
            if (packed == 0 || sample.bytesUsed < least || sample.bytesUsed > most) return;
            slot.sink->BufferCB(sample.data, static_cast<std::size_t>(least), format.bytesPerLine);
        });
        if (result == platform::WaitResult::Failed) break;  // removed: the hub sees the silence
    }
}

// The flag is cleared before the thread starts, or the loop could end at once. The slot's previous
// thread must have been joined, which is why callers go through StopCapture first.
void DSVideoCap::StartCapture(std::int32_t device) {
    Slot& slot = m_slots[static_cast<std::size_t>(device)];
    slot.captureStop = false;
    slot.capture = std::thread([this, device] { CaptureLoop(device); });
}

// The thread is joined before streaming stops, so that no wait is still using the device's
// buffers. With no thread running the join is skipped, which lets StartVideo call this each time.
void DSVideoCap::StopCapture(std::int32_t device) {
    Slot& slot = m_slots[static_cast<std::size_t>(device)];
    slot.captureStop = true;
    if (slot.capture.joinable()) slot.capture.join();
    m_entries[static_cast<std::size_t>(device)]->Device().StopStreaming();
}

// Starts one device from whatever state it is in. It returns kStartOk or the code of the step that
// failed, and on failure the sink stays switched off.
std::int32_t DSVideoCap::StartVideo(std::int32_t device, std::int32_t channel) {
    if (!Valid(device)) return kStartNoDevice;
    Trace("StartVideo " + std::to_string(device));
    Slot& slot = m_slots[static_cast<std::size_t>(device)];
    VideoDeviceEntry& entry = *m_entries[static_cast<std::size_t>(device)];
    slot.sink->SetRunning(false);
    StopCapture(device);
    // A status of 0, for a device that was not checked, lets the start go on; below 0 refuses it.
    // A device that ran before has been stopped by then.
    if (m_checker && m_checker->Status(device) < 0) return kStartRefused;
    platform::VideoFormat format;
    if (const std::int32_t code = StartStream(entry, kStreamBuffers, &format); code != kStartOk)
        return code;
    slot.format = format;
    {
        // The hand-off lock keeps other users of the sink out while its size, kind, channel and
        // converter change together.
        platform::MutexLock lock(*slot.sink->HandOff());
        slot.sink->Resize(static_cast<std::int32_t>(format.width),
                          static_cast<std::int32_t>(format.height));
        slot.sink->SetKind(entry.Kind());
        // -1 falls back to the device's own number. Other values pass as they are, including the
        // -2 used for devices that run without a channel.
        slot.sink->SetChannel(channel == -1 ? device : channel);
        slot.sink->SetConverter(m_converter);
    }
    StartCapture(device);
    m_stopped[static_cast<std::size_t>(device)] = false;
    // Switched on last, when the sink fits the format and the thread is there to feed it.
    slot.sink->SetRunning(true);
    return kStartOk;
}

void DSVideoCap::StopVideo(std::int32_t device) {
    if (!Valid(device)) return;
    m_slots[static_cast<std::size_t>(device)].sink->SetRunning(false);
    StopCapture(device);
    m_stopped[static_cast<std::size_t>(device)] = true;
}

// Restarts a running device at another size; a stopped one is left alone. Sink and thread are
// halted first because the format cannot change while the buffers stream.
void DSVideoCap::ApplyFrameSize(std::int32_t device, std::int32_t width, std::int32_t height) {
    if (!Valid(device) || m_stopped[static_cast<std::size_t>(device)]) return;
    Slot& slot = m_slots[static_cast<std::size_t>(device)];
    VideoDeviceEntry& entry = *m_entries[static_cast<std::size_t>(device)];
    slot.sink->SetRunning(false);
    StopCapture(device);
    entry.SetFrameSize(width, height);
    // The size is read back because the driver may have settled on another one than asked for. The
    // sink is then fitted to what the device really delivers.
    auto format = entry.Device().CurrentFormat();
    platform::VideoStep step{};
    if (!format || !entry.Device().StartStreaming(kStreamBuffers, &step)) return;
    slot.format = *format;
    {
        // No step can be inside the sink while its buffers change.
        platform::MutexLock lock(*slot.sink->HandOff());
        slot.sink->Resize(static_cast<std::int32_t>(format->width),
                          static_cast<std::int32_t>(format->height));
    }
    StartCapture(device);
    m_stopped[static_cast<std::size_t>(device)] = false;
    slot.sink->SetRunning(true);
}

// Starts the slots that the map leaves without a channel, passing -2 so that the sink carries no
// channel number. A slot without a device gets kStartNoDevice as its result.
void DSVideoCap::CaptureAllVideo() {
    Trace("DSVideoCap::CaptureAllVideo()");
    DoCheckDS(false);
    for (std::int32_t d = 0; d < kSlots; ++d)
        if (m_current.Channel[d] == -1) m_current.StartResult[d] = StartVideo(d, -2);
    m_captureAll = true;
}

// Goes by m_applied, not m_current, so edits to the map since the last StartMapped do not change
// which devices are stopped here.
void DSVideoCap::ReleaseAllVideo() {
    if (!m_captureAll) return;
    for (std::int32_t d = 0; d < kSlots; ++d)
        if (m_applied.Channel[d] == -1) StopVideo(d);
}

// Checks the devices and then starts each mapped one on its channel. A failure is recorded and the
// rest still start; the result is -1 if at least one failed and 0 otherwise.
std::int32_t DSVideoCap::StartMapped() {
    DoCheckDS(false);
    std::int32_t result = 0;
    for (std::int32_t d = 0; d < kSlots; ++d) {
        const std::int32_t channel = m_current.Channel[d];
        if (channel == -1) continue;
        const std::int32_t r = StartVideo(d, channel);
        m_current.StartResult[d] = r;
        if (r < 0) {
            m_current.Failed[d] = 1;
            // MonitorTick passes over stopped devices, so a failed one is entered as not stopped.
            // With Failed at 1 and a negative result, the next tick can then queue it for a check.
            m_stopped[static_cast<std::size_t>(d)] = false;
            result = -1;
            continue;
        }
        m_startedSinceTick[static_cast<std::size_t>(d)] = true;
        ApplySizeIndex(d, m_current.SizeIndex[d]);
    }
    // Copied after the loop, so that m_applied also holds the results and failure marks of this
    // start.
    m_applied = m_current;
    return result;
}

void DSVideoCap::ApplySizeIndex(std::int32_t device, std::int32_t index) {
    if (index < 0 || !Valid(device)) return;
    CameraInfoRecord& kept = m_kept[static_cast<std::size_t>(device)];
    // A record without sizes applies none: the device keeps the size it runs at.
    if (kept.SizeCount <= 0) return;
    // An index past the end takes the last size: 9 with 3 sizes becomes 2. The cap at kMaxSizes
    // keeps the index inside the array whatever SizeCount says.
    index = std::min(index, std::min(kept.SizeCount, CameraInfoRecord::kMaxSizes) - 1);
    kept.CurrentSizeIndex = index;
    ApplyFrameSize(device, kept.Sizes[index].width, kept.Sizes[index].height);
}

void DSVideoCap::StopMapped() {
    for (std::int32_t d = 0; d < kSlots; ++d)
        if (m_applied.Channel[d] != -1) StopVideo(d);
}

// Starts a device for polling, without a channel, and then moves it to the default or the current
// size of its kept record. The size is left as it is if that index is out of range, and the
// start's code is returned either way.
std::int32_t DSVideoCap::StartPoll(std::int32_t device, bool useDefaultSize) {
    DoCheckDS(false);
    const std::int32_t r = StartVideo(device, -2);
    if (r > 0) {
        const CameraInfoRecord& kept = m_kept[static_cast<std::size_t>(device)];
        const std::int32_t s = useDefaultSize ? kept.DefaultSizeIndex : kept.CurrentSizeIndex;
        if (s >= 0 && s < std::min(kept.SizeCount, CameraInfoRecord::kMaxSizes))
            ApplyFrameSize(device, kept.Sizes[s].width, kept.Sizes[s].height);
    }
    return r;
}

// Fills the shared m_scratch record and returns its address, so the next call overwrites what the
// caller holds; a copy per device goes to m_kept. Without a device the four controls are set to 0
// and the other fields keep what the last call left.
CameraInfoRecord* DSVideoCap::GetCameraInfoEx(std::int32_t device) {
    Trace("DSVideoCap::GetCameraInfoEx " + std::to_string(device));
    VideoDeviceEntry* entry =
        Valid(device) ? m_entries[static_cast<std::size_t>(device)].get() : nullptr;
    const std::pair<const char*, std::int32_t> controls[] = {{"IMGP_BRIGHTNESS", IMGP_BRIGHTNESS},
                                                             {"IMGP_CONTRAST", IMGP_CONTRAST},
                                                             {"IMGP_SATURATION", IMGP_SATURATION},
                                                             {"IMGP_HUE", IMGP_HUE}};
    std::int32_t* fields[] = {&m_scratch.Brightness, &m_scratch.Contrast, &m_scratch.Saturation,
                              &m_scratch.Hue};
    for (std::size_t i = 0; i < 4; ++i) {
        Trace(controls[i].first);
        *fields[i] = entry ? entry->GetCurrentPercent(controls[i].second) : 0;
    }
    if (!entry) return &m_scratch;
    Trace("UpdateCameraDefaultInfo");
    ProcAmpDefaults& defaults = m_defaults[static_cast<std::size_t>(device)];
    defaults.Brightness = entry->GetDefaultPercent(IMGP_BRIGHTNESS);
    defaults.Contrast = entry->GetDefaultPercent(IMGP_CONTRAST);
    defaults.Saturation = entry->GetDefaultPercent(IMGP_SATURATION);
    defaults.Hue = entry->GetDefaultPercent(IMGP_HUE);

    // Marking rows of the table puts the sizes in the table's order and lists a repeated size
    // once. A device that offers 640x480, 320x240 and 640x480 again gives 320x240 and 640x480,
    // with current index 1 because its first size was 640x480.
    bool marked[std::size(kSizeTable)] = {};
    FrameSize first{0, 0};
    for (std::int32_t i = 0; i < entry->GetSizeCount(); ++i) {
        Trace("GetResolution");
        FrameSize size{};
        entry->GetResolution(i, &size.width, &size.height);
        if (i == 0) first = size;
        for (std::size_t row = 0; row < std::size(kSizeTable); ++row)
            if (kSizeTable[row].width == size.width && kSizeTable[row].height == size.height)
                marked[row] = true;
    }
    // The record is shared by the devices, so sizes of the one asked about before must not remain
    // behind a shorter list.
    std::memset(m_scratch.Sizes, 0, sizeof m_scratch.Sizes);
    std::int32_t count = 0;
    std::int32_t current = -1;
    for (std::size_t row = 0; row < std::size(kSizeTable); ++row) {
        if (!marked[row]) continue;
        if (kSizeTable[row].width == first.width && kSizeTable[row].height == first.height)
            current = count;
        m_scratch.Sizes[count++] = kSizeTable[row];
    }
    // The device's first size may be missing from the table; the first listed size then counts as
    // current. With no listed size the index stays at -1.
    if (current < 0 && count > 0) current = 0;
    m_scratch.SizeCount = count;
    m_scratch.CurrentSizeIndex = current;
    m_scratch.DefaultSizeIndex = current;
    Trace("SetFrameSize");
    if (entry->GetSizeCount() > 0) {
        // A running device cannot change its format in place: it restarts at the size.
        if (m_stopped[static_cast<std::size_t>(device)])
            entry->SetFrameSize(first.width, first.height);
        else
            ApplyFrameSize(device, first.width, first.height);
    }
    Trace("GetAnalogVideoInfo");
    entry->GetAnalogVideoInfo(&m_scratch, &defaults.DefaultStandard);
    // Copied at the end, once sizes and standards are in. ApplySizeIndex and StartPoll take their
    // sizes from this copy.
    m_kept[static_cast<std::size_t>(device)] = m_scratch;
    return &m_scratch;
}

// Returns one shared record that the next call overwrites. The picture size comes from the slot's
// sink, which exists even where the slot has no device.
ProcAmpState* DSVideoCap::GetProcAmp(std::int32_t device) {
    VideoDeviceEntry* entry =
        Valid(device) ? m_entries[static_cast<std::size_t>(device)].get() : nullptr;
    m_procAmp.Brightness = entry ? entry->GetCurrentPercent(IMGP_BRIGHTNESS) : 0;
    m_procAmp.Contrast = entry ? entry->GetCurrentPercent(IMGP_CONTRAST) : 0;
    m_procAmp.Saturation = entry ? entry->GetCurrentPercent(IMGP_SATURATION) : 0;
    m_procAmp.Hue = entry ? entry->GetCurrentPercent(IMGP_HUE) : 0;
    if (device >= 0 && device < kSlots) {
        m_procAmp.Width = m_slots[static_cast<std::size_t>(device)].sink->Width();
        m_procAmp.Height = m_slots[static_cast<std::size_t>(device)].sink->Height();
    }
    return &m_procAmp;
}

// Takes effect on a device that is not stopped; SetStandard below has no such condition.
void DSVideoCap::SetProperty(std::int32_t code, std::int32_t device, std::int32_t percent) {
    if (!Valid(device) || m_stopped[static_cast<std::size_t>(device)]) return;
    m_entries[static_cast<std::size_t>(device)]->SetPercent(code, percent);
}

void DSVideoCap::SetStandard(std::int32_t device, std::int32_t index) {
    if (Valid(device)) m_entries[static_cast<std::size_t>(device)]->SetStandard(index);
}

// Finds the device by its channel in the applied map and marks it for the monitor. A device at
// Failed 2 is already stopped and waiting for its check, so it is passed over. MonitorTick acts on
// the mark when the value is negative.
void DSVideoCap::MarkLost(std::int32_t channel, std::int32_t value) {
    for (std::int32_t d = 0; d < kSlots; ++d) {
        if (m_applied.Channel[d] != channel || m_applied.Failed[d] == 2) continue;
        // A device started since the last tick may not have reached the hub yet.
        if (!m_startedSinceTick[static_cast<std::size_t>(d)]) {
            m_applied.Failed[d] = 1;
            m_applied.StartResult[d] = value;
        }
        return;
    }
}

void DSVideoCap::MonitorTick() {
    // The check runs events of this thread while it waits, so a further tick can arrive inside
    // this one. It returns at once instead of starting a second check.
    if (!m_monitorIdle) return;
    m_monitorIdle = false;
    // Cleared before the loop, so a device that StartAgain starts in this very tick keeps its
    // grace until the next one.
    m_startedSinceTick.fill(false);
    for (std::int32_t d = 0; d < kSlots; ++d) {
        if (m_applied.Failed[d] == 2) {
            // Only a changed set of devices asks the hub to start the module
            // afresh; a device that passes its check again is started on its
            // own, and one that still fails is checked again on the next
            // tick: the other devices run on meanwhile.
            if (DoCheckDS(true)) {
                m_applied.Failed[d] = 3;
                if (m_sendUp) m_sendUp(CV_MSG_DEVICE_RECHECKED);
                break;
            }
            if (m_checker && m_checker->Status(d) > 0) StartAgain(d);
        } else if (m_applied.Channel[d] != -1 && !m_stopped[static_cast<std::size_t>(d)] &&
                   m_applied.StartResult[d] < 0 && m_applied.Failed[d] == 1) {
            // Stopping now and checking on a later tick leaves the device free for the probe.
            // Failed thus goes from 1 to 2 here, and then to 0 after a good restart or to 3 once
            // the hub has been told.
            m_applied.Failed[d] = 2;
            StopVideo(d);
        }
    }
    m_monitorIdle = true;
}

// Restarts one device on the channel and size of the applied map. Its failure marks are cleared
// after a successful start, so a failed try leaves Failed at 2 and the device is checked again.
void DSVideoCap::StartAgain(std::int32_t device) {
    const std::int32_t r = StartVideo(device, m_applied.Channel[device]);
    Trace("StartAgain " + std::to_string(device) + " " + std::to_string(r));
    if (r < 0) return;  // stays stopped and waiting for a check
    m_applied.StartResult[device] = r;
    m_applied.Failed[device] = 0;
    m_startedSinceTick[static_cast<std::size_t>(device)] = true;
    ApplySizeIndex(device, m_applied.SizeIndex[device]);
}

// Runs a whole check and returns true if the probe found more devices than the module has. A first
// check tests each device, a recheck just those at Failed 2. The order of the calls matters:
// statuses loaded before the end would be incomplete.
bool DSVideoCap::DoCheckDS(bool recheck) {
    Trace("DSVideoCap::DoCheckDS()");
    if (!m_checker || Count() == 0) return false;
    std::vector<bool> retest(static_cast<std::size_t>(Count()));
    for (std::int32_t d = 0; d < Count(); ++d)
        retest[static_cast<std::size_t>(d)] = !recheck || m_applied.Failed[d] == 2;
    Trace("m_pDSChecker->Start()");
    m_checker->Start(retest, recheck);
    Trace("m_pDSChecker->WaitForFinished()");
    m_checker->WaitForFinished();
    Trace("m_pDSChecker->LoadStatusInfo()");
    m_checker->LoadStatusInfo();
    return m_checker->IsChanged();
}

CaptureFrameBuffer* DSVideoCap::GetVideoBuffer(std::int32_t device) {
    if (!Valid(device)) return nullptr;
    return m_slots[static_cast<std::size_t>(device)].sink->GetOutput();
}

// Maps each device to the channel of its own number; entries beyond the devices are left as they
// are. Since m_current alone changes, this takes effect with the next StartMapped.
void DSVideoCap::SetDefaultChannelMap() {
    for (std::int32_t d = 0; d < std::min(Count(), kSlots); ++d) m_current.Channel[d] = d;
    m_current.Count = 4;
}

bool DSVideoCap::IsStopped(std::int32_t device) const {
    return Valid(device) && m_stopped[static_cast<std::size_t>(device)];
}

// Asks for a real channel as well, so a device started for polling with -2 is neither running nor
// stopped by these two methods. A number without a device gives false in both.
bool DSVideoCap::IsRunning(std::int32_t device) const {
    return Valid(device) && m_slots[static_cast<std::size_t>(device)].sink->GetChannel() >= 0 &&
           !m_stopped[static_cast<std::size_t>(device)];
}

// Read from the sink, so it is the channel of the last successful start and not a later edit of
// the map.
std::int32_t DSVideoCap::MappedChannel(std::int32_t device) const {
    return Valid(device) ? m_slots[static_cast<std::size_t>(device)].sink->GetChannel() : 0;
}

// Gives the live record and not a copy: a size index changed through it is what the next StartPoll
// uses.
CameraInfoRecord* DSVideoCap::KeptInfo(std::int32_t device) {
    return Valid(device) ? &m_kept[static_cast<std::size_t>(device)] : nullptr;
}

ProcAmpDefaults* DSVideoCap::Defaults(std::int32_t device) {
    return Valid(device) ? &m_defaults[static_cast<std::size_t>(device)] : nullptr;
}

const char* DSVideoCap::DeviceName(std::int32_t device) const {
    return Valid(device) ? m_entries[static_cast<std::size_t>(device)]->Name().c_str() : nullptr;
}

// The buffer must hold 80 bytes: two fields of 40, each cut to 39 characters and zero-filled.
// Without a device all 80 bytes are zero.
void DSVideoCap::DevicePath(std::int32_t device, char* out80) const {
    const VideoDeviceEntry* entry =
        Valid(device) ? m_entries[static_cast<std::size_t>(device)].get() : nullptr;
    CopyText(out80, 40, entry ? entry->PathPart2() : std::string());
    CopyText(out80 + 40, 40, entry ? entry->PathPart3() : std::string());
}

}  // namespace capture
