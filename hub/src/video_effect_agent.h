#pragma once
// The video effects agent (category OID_VIDEOEFFECT_AGENT, module prefix
// QB_): translates the hub's effects messages into the module's, and after a
// motion detection sets the pane's motion icon and raises the alarm event.
// The module never calls back.

#include <atomic>

#include "hub/settings_record.h"
#include "module_agent.h"

class VideoEffectAgent : public ModuleAgent {
public:
    VideoEffectAgent();

    // The "VideoEffect" step: the module starts, and the camera settings are kept.
    void Init() override;

protected:
    MsgArg OnHubMessage(std::int32_t code, MsgArg p1, MsgArg p2) override;

private:
    // Detects motion with the channel's sensitivity; a result of 0 or more
    // goes to the pane's icon and to the alarms.
    MsgArg DetectMotion(MsgArg request);

    const CameraInfoRecord* m_cameras = nullptr;
    std::atomic<MsgArg> m_lastMotion{0};
};
