/*
 * Puts the video effects module behind hub messages. Requests listed in a table are translated by
 * the base class, while OBJ_MSG_DETECT_MOTION is handled in code, because the request needs its
 * channel's sensitivity before the module sees it. The module's answer then goes to the display,
 * to the alarms and back to the caller. The settings agent must be reachable through Route for the
 * stored sensitivity to be used.
 */
#include "video_effect_agent.h"

#include "agents.h"
#include "hub/effects_records.h"
#include "hub/event_records.h"
#include "hub/messages.h"
#include "routing.h"

namespace {

constexpr std::int32_t kMotionEvent = 8;

// hub message, module message, whether the module's result is the agent's.
// A refused reference copy answers the module's -1: the caller's buffer was
// too small and stays as it was.
constexpr Translation kVideoEffectTable[] = {
    {OBJ_MSG_DETECT_MOTION_ONLY, QB_MSG_DETECT_MOTION, true},
    {OBJ_MSG_SET_FRAME_SIZE, QB_MSG_SET_FRAME_SIZE, false},
    {OBJ_MSG_FILTER_NOISE, QB_MSG_FILTER_NOISE, true},
    {OBJ_MSG_ENABLE_NOISE_FILTER, QB_MSG_ENABLE_NOISE_FILTER, false},
    {OBJ_MSG_ENABLE_MOTION_DETECT, QB_MSG_ENABLE_MOTION_DETECT, false},
    {OBJ_MSG_GET_REFERENCE_FRAME, QB_MSG_GET_REFERENCE_FRAME, true},
    {OBJ_MSG_GET_MOTION_RESULT, QB_MSG_GET_MOTION_RESULT, true},
    {OBJ_MSG_GET_MOTION_MASK, QB_MSG_GET_MOTION_MASK, true},
    {OBJ_MSG_SET_MASK_MODE, QB_MSG_SET_MASK_MODE, false},
    {OBJ_MSG_GET_NOISE_FILTER_SLOT, QB_MSG_GET_NOISE_FILTER_SLOT, true},
    {OBJ_MSG_DEINTERLACE, QB_MSG_DEINTERLACE, false},
    {OBJ_MSG_MIRROR_FRAME, QB_MSG_MIRROR_FRAME, false},
    {OBJ_MSG_INVERT_FRAME, QB_MSG_INVERT_FRAME, false},
};

}  // namespace

VideoEffectAgent::VideoEffectAgent()
    : ModuleAgent(ModuleInfoOf(OID_VIDEOEFFECT_AGENT), kVideoEffectTable) {}

// When no module is bound or its start fails, the settings are not fetched and m_cameras stays
// null.
void VideoEffectAgent::Init() {
    if (!IsBound() || !InitModule(QB_MSG_INIT)) return;
    m_cameras = reinterpret_cast<const CameraInfoRecord*>(
        Route(OID_SETTING_AGENT, OBJ_MSG_GET_ALL_CAM_SETTINGS));
}

MsgArg VideoEffectAgent::OnHubMessage(std::int32_t code, MsgArg p1, MsgArg) {
    return code == OBJ_MSG_DETECT_MOTION ? DetectMotion(p1) : 0;
}

MsgArg VideoEffectAgent::DetectMotion(MsgArg p1) {
    auto* request = reinterpret_cast<MotionRequest*>(p1);
    if (request == nullptr) return -1;
    const auto* motion = reinterpret_cast<const MotionSettings*>(
        Route(OID_SETTING_AGENT, OBJ_MSG_GET_MOTION_SETTINGS, request->channel));
    // The value is written into the caller's own record, which the module then reads through the
    // same p1. Without settings the caller's sensitivity stands.
    if (motion != nullptr) request->sensitivity = motion->Sensitivity;

    const MsgArg result = CallModule(QB_MSG_DETECT_MOTION, p1);
    // A result of 0 also sets the icon and raises an event carrying 0; a negative one does
    // neither.
    if (result >= 0) {
        Route(OID_DISPLAY_AGENT, OBJ_MSG_SET_MOTION_ICON, request->channel, result);
        // The alarm module copies what it keeps: the record lives for the call.
        AlarmEventRecord event{request->channel, kMotionEvent, static_cast<std::int32_t>(result)};
        Route(OID_ALARM_AGENT, OBJ_MSG_ALARM_EVENT, reinterpret_cast<MsgArg>(&event), 1);
    }
    // Negative results are kept too, but a null request returns earlier and leaves the old value.
    m_lastMotion = result;
    return result;
}
