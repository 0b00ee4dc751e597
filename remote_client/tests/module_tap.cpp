// A module library that stands in a viewer hub's folder for a real one
// (TAP_TARGET, an absolute path) and passes every call through both ways,
// noting on the way what the viewer tests and the benchmark count. Built
// twice: as PX_TapCanvas.so it counts the pictures the hub has the display
// module draw into each pane; as YW_TapTether.so it counts the frames the
// remote view client hands the hub and keeps each channel's stream from its
// first key frame on, for the ffmpeg program to decode the same frames.
#include <dlfcn.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "foundation/export.h"
#include "hub/frame_records.h"
#include "hub/messages.h"
#include "hub/outlet.h"

namespace {

constexpr int kChannels = 4;

OutletRecord g_inner{};
OutletCallbackRecord g_innerBack{};
OutletCallbackRecord* g_outer = nullptr;
std::atomic<bool> g_noting{true};
std::array<std::atomic<long>, kChannels> g_counts{};
std::mutex g_streamLock;
std::array<std::vector<std::uint8_t>, kChannels> g_streams;

bool Channel(MsgArg channel) {
    return channel >= 0 && channel < kChannels;
}

void KeepFrame(MsgArg channel, const VideoFrame* frame) {
    if (!Channel(channel) || frame == nullptr || frame->data == nullptr) return;
    std::lock_guard lock(g_streamLock);
    if (!g_noting) return;
    ++g_counts[static_cast<std::size_t>(channel)];
    auto& stream = g_streams[static_cast<std::size_t>(channel)];
    if (stream.empty() && frame->header.keyFrame == 0) return;  // a stream begins with a key
    stream.insert(stream.end(), frame->data, frame->data + frame->header.dataLength);
}

// Binder to module.
MsgArg Down(std::int32_t message, MsgArg p1, MsgArg p2) {
    if (TAP_DRAWS && (message == PX_MSG_DRAW_FRAME || message == PX_MSG_DRAW_PLANAR_FRAME) &&
        Channel(p1) && g_noting)
        ++g_counts[static_cast<std::size_t>(p1)];
    return g_inner.dispatcher(message, p1, p2);
}

// Module to binder.
MsgArg Up(std::int32_t message, MsgArg p1, MsgArg p2) {
    if (TAP_FRAMES && message == YW_MSG_FRAME_HEADER)
        KeepFrame(p1, reinterpret_cast<const VideoFrame*>(p2));
    return g_outer != nullptr && g_outer->callback != nullptr ? g_outer->callback(message, p1, p2)
                                                              : 0;
}

}  // namespace

MOVARA_EXPORT OutletRecord* MsgOutlet(OutletRecord* first, OutletCallbackRecord* second) {
    if (first == nullptr) return nullptr;
    static void* const library = dlopen(TAP_TARGET, RTLD_NOW | RTLD_LOCAL);
    const auto outlet =
        library != nullptr ? reinterpret_cast<MsgOutletFn>(dlsym(library, "MsgOutlet")) : nullptr;
    if (outlet == nullptr) return first;  // no dispatcher: the bind fails
    g_outer = second;
    g_inner = *first;
    g_innerBack = {};
    g_innerBack.callback = second != nullptr && second->callback != nullptr ? Up : nullptr;
    if (outlet(&g_inner, &g_innerBack) == nullptr || g_inner.dispatcher == nullptr) return first;
    first->kind = g_inner.kind;
    first->dispatcher = Down;
    return first;
}

// Noting on (from nothing: counts and streams begin again) or off (what was
// noted stays). On from the start.
MOVARA_EXPORT void TapNote(int on) {
    std::lock_guard lock(g_streamLock);
    if (on != 0) {
        for (auto& count : g_counts) count = 0;
        for (auto& stream : g_streams) stream.clear();
    }
    g_noting = on != 0;
}

// Pictures drawn into the channel's pane, or frames received for it.
MOVARA_EXPORT long TapCount(int channel) {
    return Channel(channel) ? g_counts[static_cast<std::size_t>(channel)].load() : 0;
}

// The channel's frames from its first key frame on, as one stream; copied
// into `out` when it holds `size` bytes or more. Returns the stream's size.
MOVARA_EXPORT std::size_t TapStream(int channel, std::uint8_t* out, std::size_t size) {
    if (!Channel(channel)) return 0;
    std::lock_guard lock(g_streamLock);
    const auto& stream = g_streams[static_cast<std::size_t>(channel)];
    if (out != nullptr && size >= stream.size()) std::memcpy(out, stream.data(), stream.size());
    return stream.size();
}
