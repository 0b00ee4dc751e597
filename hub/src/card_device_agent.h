#pragma once
// The agent of the capture board module (category OID_CARDDEVICE_AGENT,
// module prefix GB_). It creates the module with the hub's two board
// callbacks, forwards the device messages of the hub, touches each channel's
// camera information at the device test, and turns the board's pictures and
// sound into raw ring frames.
#include <cstdint>

#include "module_agent.h"

class CardDeviceAgent : public ModuleAgent {
public:
    static constexpr std::int32_t kChannels = 4;

    CardDeviceAgent();
    ~CardDeviceAgent() override;

    // The "CardDevice" step: the module with the board callbacks.
    void Init() override;

    // The board's pictures and sound, on the board SDK's threads (one per
    // channel and kind).
    static void VideoCallback(std::int32_t channel, const std::uint8_t* pixels, std::int32_t width,
                              std::int32_t height);
    static void AudioCallback(std::int32_t channel, const std::uint8_t* samples,
                              std::int32_t length);

protected:
    MsgArg OnHubMessage(std::int32_t code, MsgArg p1, MsgArg p2) override;
};
