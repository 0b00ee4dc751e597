// Frames per second through the hub's live path: push into the rings, fetch
// on the frame loop, and (compressed video) pass-through by the recording path
// to the store agent, for four channels, against a plain memcpy of the same
// bytes. Prints both rates and their ratio.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/registry.h"
#include "frame_ring_set.h"
#include "hub/messages.h"
#include "record_path.h"

namespace {

using Clock = std::chrono::steady_clock;

// The store agent's share of the work: it takes the frame.
struct StoreStub : RegisteredObject {
    StoreStub() { RegisterAs(OID_STORE_AGENT); }
    ~StoreStub() override { Unregister(); }
    MsgArg OnMessage(std::int32_t code, MsgArg, MsgArg p2) override {
        if (code == OBJ_MSG_WRITE_FRAME) {
            const auto* frame = reinterpret_cast<const VideoFrame*>(p2);
            bytes += frame->header.dataLength;
        }
        return 0;
    }
    std::size_t bytes = 0;
};

struct RecordingOn : RegisteredObject {
    RecordingOn() { RegisterAs(OID_PACER_AGENT); }
    ~RecordingOn() override { Unregister(); }
    MsgArg OnMessage(std::int32_t code, MsgArg, MsgArg) override {
        return code == OBJ_MSG_GET_RUN_STATE ? 3 : 0;
    }
};

std::vector<std::uint8_t> Frame(MediaKind kind, int width, int height, std::size_t payload) {
    MediaFrameHeader header{};
    header.kind = kind;
    header.codec = kind == kCompressedVideo ? 3 : -1;
    header.width = kind == kRawVideo ? width : -2;
    header.height = kind == kRawVideo ? height : -2;
    header.gopPosition = kind == kRawVideo ? -1 : 0;
    std::vector<std::uint8_t> bytes(sizeof header + payload, 0x42);
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void Run(const char* name, MediaKind kind, int width, int height, std::size_t payload, int frames,
         bool record) {
    FrameRingSet rings{FrameRingHooks{}};
    for (int channel = 0; channel < 4; ++channel) rings.SetFrameCap(channel, -1);
    RecordPath path;
    path.ResetRecordTimers();
    const auto frame = Frame(kind, width, height, payload);
    const auto* header = reinterpret_cast<const MediaFrameHeader*>(frame.data());

    const auto start = Clock::now();
    for (int n = 0; n < frames; ++n) {
        for (int channel = 0; channel < 4; ++channel) {
            rings.PushVideoFrame(channel, header, frame.size());
            const FetchedFrame* fetched = rings.FetchVideoFrame(channel);
            if (record && fetched != nullptr) path.OnFrame(channel, *fetched, nullptr);
        }
    }
    const double hub = Seconds(Clock::now() - start);

    // The same bytes, copied as often as the path copies them (into a ring
    // slot and out of it; the recording path lends the fetched bytes to the
    // store), through buffers of the same size as the rings so both meet the
    // same caches.
    const int copies = 2;
    std::vector<std::vector<std::uint8_t>> slots(4 * 20, std::vector<std::uint8_t>(frame.size()));
    std::vector<std::uint8_t> out(frame.size());
    const auto copyStart = Clock::now();
    for (int n = 0; n < frames; ++n) {
        for (int channel = 0; channel < 4; ++channel) {
            auto& slot = slots[static_cast<std::size_t>(channel * 20 + n % 20)];
            std::memcpy(slot.data(), frame.data(), frame.size());
            std::memcpy(out.data(), slot.data(), frame.size());
        }
    }
    const double copy = Seconds(Clock::now() - copyStart);
    const double hubFps = frames * 4 / hub;
    const double copyFps = frames * 4 / copy;
    std::printf("%-44s hub %9.0f frames/s   memcpy x%d %9.0f frames/s   ratio %.2f\n", name, hubFps,
                copies, copyFps, hubFps / copyFps);
}

}  // namespace

int main() {
    StoreStub store;
    RecordingOn pacer;
    Run("4 x 1920x1080 H.264 (250 KB) push+fetch+record", kCompressedVideo, 1920, 1080, 250'000,
        2000, true);
    Run("4 x 704x576 YUY2 push+fetch", kRawVideo, 704, 576, 704 * 576 * 2, 2000, false);
    std::printf("bytes handed to the store: %zu\n", store.bytes);
    return 0;
}
