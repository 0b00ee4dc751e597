// QB_Refine: the video effects module. Motion detection, the noise filter and
// the deinterlacer on the hub's decoded YUY2 pictures, in place. The module
// never calls back; it keeps its binding's callback record all the same.

#include <atomic>
#include <memory>

#include "cpu_features.h"
#include "foundation/export.h"
#include "foundation/message_table.h"
#include "hub/effects_records.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "motion_detector.h"
#include "noise_filter.h"
#include "pixel_kernels.h"

namespace effects {
namespace {

// The state behind the messages, built by Init and dropped by Exit. The blend kernel is picked
// once, while the engine is constructed. The two switches are atomic, so they can be flipped while
// another thread is asking for a filter or a test.
struct EffectEngine {
    EffectEngine() : noise(ProcessorFeatures()) {}

    MotionDetector motion;
    NoiseFilter noise;
    std::atomic<bool> noiseOn{false};
    std::atomic<bool> motionOn{true};
};

const OutletCallbackRecord* g_hub = nullptr;
std::unique_ptr<EffectEngine> g_engine;

// The table gets this as its readiness test. Handlers that use g_engine do so without a null check
// of their own.
bool IsUp() {
    return g_engine != nullptr;
}

std::int32_t Number(MsgArg value) {
    return static_cast<std::int32_t>(value);
}

// Message arguments are integers that may carry an address; 0 becomes a null pointer, which the
// handlers test for before reading the record.
template <typename Record>
Record* RecordOf(MsgArg value) {
    return reinterpret_cast<Record*>(value);
}

// A new engine starts from the defaults: noise filter off, motion detection on, every channel at
// 10 x 10 until SetFrameSize.
MsgArg Init(MsgArg, MsgArg) {
    g_engine = std::make_unique<EffectEngine>();
    return 0;
}

// Grid and picture pointers handed out earlier point into the engine and end with it.
MsgArg Exit(MsgArg, MsgArg) {
    g_engine.reset();
    return 0;
}

// Both parts are sized before the results are combined, so a refusal by the first does not keep
// the second from being sized.
MsgArg SetFrameSize(MsgArg p1, MsgArg) {
    const auto* size = RecordOf<const ChannelSizeRequest>(p1);
    if (size == nullptr) return -1;
    const bool motion = g_engine->motion.Resize(size->channel, size->width, size->height);
    const bool noise = g_engine->noise.Resize(size->channel, size->width, size->height);
    return motion && noise ? 0 : -1;
}

// While detection is off the detector is not called at all, so its picture count and reference
// stand still. The -1 is the same answer as for a picture that was not evaluated.
MsgArg DetectMotion(MsgArg p1, MsgArg) {
    const auto* request = RecordOf<const MotionRequest>(p1);
    if (request == nullptr || !g_engine->motionOn) return -1;
    return g_engine->motion.Detect(*request);
}

// Works on the caller's pixels without any channel state, so no SetFrameSize is needed. The kernel
// ignores null pixels and sizes of 0 or less, and the answer is still 0.
MsgArg Deinterlace(MsgArg p1, MsgArg) {
    const auto* request = RecordOf<const DeinterlaceRequest>(p1);
    if (request == nullptr) return -1;
    DeinterlaceSse2(request->pixels, request->width, request->height);
    return 0;
}

MsgArg FilterNoise(MsgArg p1, MsgArg) {
    const auto* request = RecordOf<const NoiseRequest>(p1);
    if (request == nullptr || !g_engine->noiseOn) return -1;
    return g_engine->noise.Filter(*request);
}

MsgArg EnableNoiseFilter(MsgArg p1, MsgArg) {
    g_engine->noiseOn = p1 != 0;
    return 0;
}

MsgArg EnableMotionDetect(MsgArg p1, MsgArg) {
    g_engine->motionOn = p1 != 0;
    return 0;
}

// Here the channel travels in the first argument and the record in the second.
MsgArg GetReferenceFrame(MsgArg p1, MsgArg p2) {
    auto* request = RecordOf<ReferenceFrameRequest>(p2);
    if (request == nullptr) return -1;
    return g_engine->motion.GetReference(Number(p1), *request);
}

// The grid's address is returned as an integer; an out of range channel gives a null pointer. The
// grid is the detector's own, not a copy.
MsgArg GetMotionResult(MsgArg p1, MsgArg) {
    return reinterpret_cast<MsgArg>(g_engine->motion.Result(Number(p1)));
}

MsgArg GetMotionMask(MsgArg p1, MsgArg) {
    return reinterpret_cast<MsgArg>(g_engine->motion.Mask(Number(p1)));
}

MsgArg SetMaskMode(MsgArg p1, MsgArg p2) {
    g_engine->motion.SetMaskMode(Number(p1), p2 != 0);
    return 0;
}

MsgArg GetNoiseFilterSlot(MsgArg p1, MsgArg) {
    return reinterpret_cast<MsgArg>(g_engine->noise.Filtered(Number(p1)));
}

// clang-format off
constexpr foundation::MessageHandler kHandlers[] = {
    {QB_MSG_INIT,                  "Init",               Init, foundation::kInitFailed},
    {QB_MSG_EXIT,                  "Exit",               Exit},
    {QB_MSG_SET_FRAME_SIZE,        "SetFrameSize",       SetFrameSize, -1},
    {QB_MSG_DETECT_MOTION,         "DetectMotion",       DetectMotion, -1},
    {QB_MSG_DEINTERLACE,           "Deinterlace",        Deinterlace, -1},
    {QB_MSG_FILTER_NOISE,          "FilterNoise",        FilterNoise, -1},
    {QB_MSG_ENABLE_NOISE_FILTER,   "EnableNoiseFilter",  EnableNoiseFilter},
    {QB_MSG_ENABLE_MOTION_DETECT,  "EnableMotionDetect", EnableMotionDetect},
    {QB_MSG_GET_REFERENCE_FRAME,   "GetReferenceFrame",  GetReferenceFrame, -1},
    {QB_MSG_GET_MOTION_RESULT,     "GetMotionResult",    GetMotionResult},
    {QB_MSG_GET_MOTION_MASK,       "GetMotionMask",      GetMotionMask},
    {QB_MSG_SET_MASK_MODE,         "SetMaskMode",        SetMaskMode},
    {QB_MSG_GET_NOISE_FILTER_SLOT, "GetNoiseFilterSlot", GetNoiseFilterSlot},
};
// clang-format on

const foundation::MessageTable kTable{"QB_Refine", kHandlers, QB_MSG_INIT, IsUp};

// Being noexcept, this ends the process if an exception gets past the table.
MsgArg Dispatch(std::int32_t message, MsgArg p1, MsgArg p2) noexcept {
    return kTable.Dispatch(message, p1, p2);
}

}  // namespace
}  // namespace effects

// Binds only a caller that writes the hub's binding marker.
MOVARA_EXPORT OutletRecord* MsgOutlet(OutletRecord* first, OutletCallbackRecord* second) {
    if (first == nullptr) return nullptr;
    // A record without the marker goes back unchanged, with its dispatcher not filled in.
    if (first->marker != kBindingMarker) return first;
    first->dispatcher = effects::Dispatch;
    effects::g_hub = second;
    return first;
}
