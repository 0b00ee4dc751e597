// GB_BoardCap: the analogue inputs of a capture board for the hub. Messages
// run on the caller's thread; pictures and sound leave on the board SDK's
// threads through the hub's two callbacks. Board channels 0-3 are the ones
// the hub uses: the maps, copy buffers and sound switches cover them.
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "board_capture.h"
#include "foundation/export.h"
#include "foundation/message_table.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "platform/paths.h"
#include "platform/thread_annotations.h"

namespace board {
namespace {

// Turns hub messages into calls on one BoardModule, which owns the board capture and receives its
// pictures and sound. INIT builds the module, and its constructor loads the SDK and opens the
// board. After that the hub either sets a channel map and starts the mapped channels, whose
// pictures go to the video callback, or starts single channels for polling, whose pictures wait in
// a copy buffer. Message handlers and SDK threads meet in the atomics and in the locked copy
// buffers. EXIT, or another INIT, destroys the module and so stops the board.
constexpr std::int32_t kHubChannels = 4;

// Declared ahead because the constructor passes its address to LibraryFolder, to find the folder
// that holds the SDK library.
MsgArg ModuleDispatch(std::int32_t message, MsgArg p1, MsgArg p2) noexcept;

// Tests the full-width argument before it is narrowed. On a 64-bit build a value of 2^32 is
// refused here, while a cast made first would turn it into channel 0.
bool IsHubChannel(MsgArg channel) {
    return channel >= 0 && channel < kHubChannels;
}

// One board channel's last picture for polling: written on the SDK's thread,
// copied out on the hub's thread, so a reader never sees a buffer that is
// being replaced.
struct CopyBuffer {
    platform::Mutex lock;
    std::vector<std::uint8_t> written GUARDED_BY(lock);  // header and picture
    std::vector<std::uint8_t> read GUARDED_BY(lock);     // what the last request handed out
};

class BoardModule final : public BoardCapture::Sink {
public:
    BoardModule(BoardVideoCallback video, BoardAudioCallback audio)
        : m_video(video), m_audio(audio), m_capture(this) {
        // Zero would name a real channel, so -1 marks an entry as unmapped. The SDK threads' copy
        // below is filled the same way before Open, so that callbacks find no false mapping.
        for (ChannelMapRecord* map : {&m_current, &m_applied}) {
            for (std::int32_t i = 0; i < kHubChannels; ++i) {
                map->Channel[i] = -1;
                map->StartResult[i] = -1;
                map->Failed[i] = 0;
            }
        }
        for (auto& c : m_appliedChannel) c = -1;
        const auto folder = platform::LibraryFolder(reinterpret_cast<const void*>(&ModuleDispatch));
        // Results stop here: when the library does not load or the board does not open, the module
        // still exists and Init still returns 0.
        if (!folder.empty() && m_capture.Load(folder / kSdkLibraryName)) m_capture.Open();
    }
    // Stopping in the destructor body lets the last callbacks finish while the members and the
    // Sink overrides they use are still alive.
    ~BoardModule() override { m_capture.StopAll(); }

    void OnPicture(std::int32_t c, const std::uint8_t* picture, std::int32_t w,
                   std::int32_t h) override {
        // The upper limit comes from the copy header, which stores each dimension in 16 bits.
        if (!IsHubChannel(c) || picture == nullptr || w <= 0 || h <= 0 || w > 0xFFFF || h > 0xFFFF)
            return;
        // Two bytes per pixel: 720 x 576 gives 829440 bytes.
        const std::size_t bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 2;
        // A picture takes one of two ways, buffer or callback. In copy mode the video callback is
        // not called.
        if (m_copyMode[static_cast<std::size_t>(c)]) {
            CopyBuffer& copy = m_copies[static_cast<std::size_t>(c)];
            platform::MutexLock lock(copy.lock);
            copy.written.resize(kCaptureFrameHeaderBytes + bytes);
            const auto width = static_cast<std::uint16_t>(w),
                       height = static_cast<std::uint16_t>(h);
            // The header begins with the width in bytes 0-1 and the height in bytes 2-3, in the
            // machine's byte order.
            std::memcpy(copy.written.data(), &width, 2);
            std::memcpy(copy.written.data() + 2, &height, 2);
            std::memcpy(copy.written.data() + kCaptureFrameHeaderBytes, picture, bytes);
            return;
        }
        // The picture leaves under the mapped number, not the board's: with Channel[2] = 0, board
        // channel 2 reaches the hub as channel 0.
        if (m_video != nullptr)
            m_video(m_appliedChannel[static_cast<std::size_t>(c)], picture, w, h);
    }

    // The sound switches are per board channel, as the input-source manager
    // sets them (with the source's board channel).
    void OnSound(std::int32_t c, const std::uint8_t* data, std::int32_t length) override {
        if (m_audio == nullptr || !IsHubChannel(c) || !m_audioOn[static_cast<std::size_t>(c)])
            return;
        // The switch was tested by board channel, but delivery uses the mapped one. With
        // Channel[1] = 3 and switch 1 on, the sound goes out as channel 3; an unmapped channel
        // gives -1 and its sound is dropped.
        const std::int32_t h = m_appliedChannel[static_cast<std::size_t>(c)];
        if (IsHubChannel(h)) m_audio(h, data, length);
    }

    BoardCapture& Capture() { return m_capture; }

    MsgArg StartPoll(MsgArg c) {
        if (!IsHubChannel(c)) return 0;
        // Set before the start, so that the first picture already lands in the buffer.
        m_copyMode[static_cast<std::size_t>(c)] = true;
        return m_capture.StartChannel(static_cast<std::int32_t>(c), true) ? 1 : 0;
    }
    void StopChannel(MsgArg c) {
        if (!IsHubChannel(c)) return;
        // Stopping comes before leaving copy mode, so that a picture arriving during the stop is
        // still buffered and not sent to the video callback.
        m_capture.StopChannel(static_cast<std::int32_t>(c));
        m_copyMode[static_cast<std::size_t>(c)] = false;
    }
    void StartMapped() {
        for (std::int32_t c = 0; c < kHubChannels; ++c) {
            // The index is the board channel and the value the hub channel. Unmapped channels are
            // skipped, not stopped.
            if (m_current.Channel[c] == -1) continue;
            m_copyMode[static_cast<std::size_t>(c)] = false;
            m_current.StartResult[c] = m_capture.StartChannel(c, true) ? 1 : 0;
        }
        // A snapshot: a later SetMap changes m_current alone and takes effect at the next
        // StartMapped.
        m_applied = m_current;
        for (std::int32_t c = 0; c < kHubChannels; ++c)
            m_appliedChannel[static_cast<std::size_t>(c)] = m_applied.Channel[c];
    }
    void StopAll() {
        // Walks the applied map, so channels started under it are stopped even if SetMap has
        // changed the current map since. Channel entries stay, and MappedChannel goes on
        // answering.
        for (std::int32_t c = 0; c < kHubChannels; ++c) {
            if (m_applied.Channel[c] == -1) continue;
            m_capture.StopChannel(c);
            m_applied.StartResult[c] = 0;
        }
        // Sound has to be enabled again after the next start.
        for (auto& on : m_audioOn) on = false;
    }
    // Returns 0 until a first picture has arrived. The pointer holds until the next request for
    // the same channel or the end of the module.
    MsgArg VideoBuffer(MsgArg c) {
        if (!IsHubChannel(c)) return 0;
        CopyBuffer& copy = m_copies[static_cast<std::size_t>(c)];
        platform::MutexLock lock(copy.lock);
        if (copy.written.empty()) return 0;
        // A copy, not a swap, so a second request with no new picture in between gets the same
        // picture again.
        copy.read = copy.written;
        return reinterpret_cast<MsgArg>(copy.read.data());
    }
    // All channels share one text buffer, so each call overwrites the last name. Channel 0 becomes
    // "CH1"; the longest int needs 14 bytes with its terminator and fits.
    MsgArg DeviceName(MsgArg c) {
        std::snprintf(m_name, sizeof m_name, "CH%d", static_cast<int>(c) + 1);
        return reinterpret_cast<MsgArg>(m_name);
    }
    MsgArg IsRunning(MsgArg c) const {
        // StartResult begins at -1, which is nonzero too, so the test of Channel is what makes a
        // channel that was never mapped answer false.
        return IsHubChannel(c) && m_applied.StartResult[c] != 0 && m_applied.Channel[c] != -1;
    }
    // -1 means unmapped, while a channel outside 0-3 gives 0, the same answer as a mapping to hub
    // channel 0.
    MsgArg MappedChannel(MsgArg c) const { return IsHubChannel(c) ? m_applied.Channel[c] : 0; }
    void SetMap(const ChannelMapRecord& map) { m_current = map; }
    void EnableAudio(MsgArg c, MsgArg on) {
        if (IsHubChannel(c)) m_audioOn[static_cast<std::size_t>(c)] = on != 0;
    }

private:
    BoardVideoCallback m_video;
    BoardAudioCallback m_audio;
    // The map for the next start; m_applied is the one the last start used.
    ChannelMapRecord m_current{};
    ChannelMapRecord m_applied{};
    // What the SDK's threads read of the applied map.
    std::array<std::atomic<std::int32_t>, kHubChannels> m_appliedChannel;
    std::array<std::atomic<bool>, kHubChannels> m_copyMode{};
    std::array<std::atomic<bool>, kHubChannels> m_audioOn{};
    std::array<CopyBuffer, kHubChannels> m_copies;
    char m_name[16] = {};
    BoardCapture m_capture;  // last: it ends before what its callbacks reach
};

// Null while the module is down. Handlers other than Init and Exit use it without a test and rely
// on IsUp, which the table is given.
std::unique_ptr<BoardModule> g_module;

std::int32_t Channel(MsgArg p) {
    return static_cast<std::int32_t>(p);
}
// Settings reach all 16 board channels, unlike starting and polling, which stop at the hub's four.
bool IsBoardChannel(MsgArg p) {
    return p >= 0 && p < kBoardChannels;
}

void Log(const char* line) {
    std::fprintf(stderr, "[GB_] %s\n", line);
}

MsgArg Init(MsgArg video, MsgArg audio) {
    // The old module goes first, so its board is closed before the new one opens it.
    g_module.reset();
    // Without the picture callback nothing could leave: the module stays down.
    if (video == 0) {
        Log("INIT without a picture callback: the module stays down");
        return foundation::kInitFailed;
    }
    // The audio callback may be 0; OnSound then drops every block.
    g_module = std::make_unique<BoardModule>(reinterpret_cast<BoardVideoCallback>(video),
                                             reinterpret_cast<BoardAudioCallback>(audio));
    return 0;
}
MsgArg Exit(MsgArg, MsgArg) {
    g_module.reset();
    return 0;
}
MsgArg DeviceCount(MsgArg, MsgArg) {
    return g_module->Capture().DeviceCount();
}
MsgArg CameraInfoEx(MsgArg c, MsgArg) {
    if (!IsBoardChannel(c)) return 0;
    return reinterpret_cast<MsgArg>(g_module->Capture().GetCameraInfoEx(Channel(c)));
}
// The control is a template parameter because a handler receives just two arguments, and both are
// taken by channel and percent.
template <std::int32_t Para>
MsgArg SetPercent(MsgArg c, MsgArg percent) {
    if (IsBoardChannel(c)) g_module->Capture().SetPercent(Channel(c), Para, Channel(percent));
    return 0;
}
MsgArg SetFrameSize(MsgArg c, MsgArg size) {
    if (!IsBoardChannel(c) || size == 0) return 0;
    const FrameSize& s = *reinterpret_cast<const FrameSize*>(size);
    g_module->Capture().SetFrameSize(Channel(c), s.width, s.height);
    return 0;
}
MsgArg SetStandard(MsgArg c, MsgArg code) {
    if (IsBoardChannel(c)) g_module->Capture().SetStandard(Channel(c), Channel(code));
    return 0;
}
MsgArg StartPoll(MsgArg c, MsgArg) {
    return g_module->StartPoll(c);
}
MsgArg StopChannel(MsgArg c, MsgArg) {
    g_module->StopChannel(c);
    return 0;
}
MsgArg StartMapped(MsgArg, MsgArg) {
    g_module->StartMapped();
    return 0;
}
MsgArg StopAll(MsgArg, MsgArg) {
    g_module->StopAll();
    return 0;
}
MsgArg Defaults(MsgArg c, MsgArg) {
    if (!IsBoardChannel(c)) return 0;
    return reinterpret_cast<MsgArg>(g_module->Capture().Defaults(Channel(c)));
}
MsgArg VideoBuffer(MsgArg c, MsgArg) {
    return g_module->VideoBuffer(c);
}
MsgArg CameraInfo(MsgArg c, MsgArg) {
    if (!IsBoardChannel(c)) return 0;
    return reinterpret_cast<MsgArg>(g_module->Capture().GetCameraInfo(Channel(c)));
}
MsgArg DeviceName(MsgArg c, MsgArg) {
    return g_module->DeviceName(c);
}
MsgArg IsRunning(MsgArg c, MsgArg) {
    return g_module->IsRunning(c);
}
MsgArg SetMap(MsgArg map, MsgArg) {
    // A null map leaves the current one in place. The record is copied, so the caller need not
    // keep it.
    if (map != 0) g_module->SetMap(*reinterpret_cast<const ChannelMapRecord*>(map));
    return 0;
}
MsgArg MappedChannel(MsgArg c, MsgArg) {
    return g_module->MappedChannel(c);
}
MsgArg EnableAudio(MsgArg c, MsgArg on) {
    g_module->EnableAudio(c, on);
    return 0;
}

bool IsUp() {
    return g_module != nullptr;
}

const foundation::MessageHandler kHandlers[] = {
    {GB_MSG_INIT, "Init", Init, foundation::kInitFailed},
    {GB_MSG_EXIT, "Exit", Exit},
    {GB_MSG_GET_DEVICE_COUNT, "GetDeviceCount", DeviceCount},
    {GB_MSG_GET_CAMERAINFO_EX, "GetCameraInfoEx", CameraInfoEx},
    {GB_MSG_SET_BRIGHTNESS, "SetBrightness", SetPercent<kTwBrightness>},
    {GB_MSG_SET_CONTRAST, "SetContrast", SetPercent<kTwContrast>},
    {GB_MSG_SET_SATURATION, "SetSaturation", SetPercent<kTwSaturation>},
    {GB_MSG_SET_HUE, "SetHue", SetPercent<kTwHue>},
    {GB_MSG_SET_FRAME_SIZE, "SetFrameSize", SetFrameSize},
    {GB_MSG_SET_VIDEO_STANDARD, "SetVideoStandard", SetStandard},
    {GB_MSG_START_CHANNEL_POLL, "StartChannelPoll", StartPoll},
    {GB_MSG_STOP_CHANNEL, "StopChannel", StopChannel},
    {GB_MSG_START_MAPPED_CHANNELS, "StartMappedChannels", StartMapped},
    {GB_MSG_STOP_ALL_CHANNELS, "StopAllChannels", StopAll},
    {GB_MSG_GET_PROC_AMP_DEFAULTS, "GetProcAmpDefaults", Defaults},
    {GB_MSG_GET_VIDEO_BUFFER, "GetVideoBuffer", VideoBuffer},
    {GB_MSG_GET_CAMERA_INFO, "GetCameraInfo", CameraInfo},
    {GB_MSG_GET_DEVICE_NAME, "GetDeviceName", DeviceName},
    {GB_MSG_IS_CHANNEL_RUNNING, "IsChannelRunning", IsRunning},
    {GB_MSG_SET_CHANNEL_MAP, "SetChannelMap", SetMap},
    {GB_MSG_GET_MAPPED_CHANNEL, "GetMappedChannel", MappedChannel},
    {GB_MSG_ENABLE_AUDIO, "EnableAudio", EnableAudio},
};
const foundation::MessageTable kTable{"GB_BoardCap", kHandlers, GB_MSG_INIT, IsUp, Log};

MsgArg ModuleDispatch(std::int32_t message, MsgArg p1, MsgArg p2) noexcept {
    return kTable.Dispatch(message, p1, p2);
}

}  // namespace
}  // namespace board

// Binds every caller (the board module has no marker to compare) and never
// calls upward.
MOVARA_EXPORT OutletRecord* MsgOutlet(OutletRecord* first, OutletCallbackRecord* second) {
    (void)second;
    // Binding needs no running module: the board is first touched when INIT arrives through the
    // dispatcher.
    if (first == nullptr) return nullptr;
    first->kind = 0;
    first->dispatcher = board::ModuleDispatch;
    return first;
}
