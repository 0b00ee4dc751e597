#pragma once
// The agent of the capture module for video devices (category
// OID_DEVICE_AGENT, module prefix CV_). It creates the module with the
// codec library's I420 converters, tests the devices at start-up (their
// camera information and a first picture each), restarts the module and its
// devices (only those) when the module found a changed set of devices, and
// turns the module's pictures into raw-video ring frames.
#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "hub/capture_records.h"
#include "hub/codec_table.h"
#include "hub/settings_record.h"
#include "module_agent.h"

class DeviceAgent : public ModuleAgent {
public:
    static constexpr std::int32_t kDevices = 4;
    static constexpr std::int32_t kConverterWidth = 2048;
    static constexpr std::int32_t kConverterHeight = 1536;

    DeviceAgent();
    ~DeviceAgent() override;

    // The "Device" step: the module with the hub's frame callback (or the given one).
    void Init() override;
    void Exit() override;
    // A restart waits for the next tick.
    bool WantsWindowTick() override { return m_restart; }

    // The module's route-back: trace lines go to the host, a changed set of
    // devices asks for a restart.
    static MsgArg RouteBack(std::int32_t message, MsgArg p1, MsgArg p2);
    // The module's pictures, on its worker threads.
    static void FrameCallback(std::int32_t channel, CaptureFrameBuffer* frame, std::int32_t size,
                              std::int32_t kind);

protected:
    MsgArg OnHubMessage(std::int32_t code, MsgArg p1, MsgArg p2) override;

private:
    void InitCapture(DeviceFrameCallback callback);
    // False when the device test could not run (a wait was already in progress).
    bool TestDS();
    void RequestRestart();
    void RestartCapture();
    void OpenConverters();

    std::array<CameraInfoRecord, kDevices> m_info{};
    std::array<std::vector<std::uint8_t>, kDevices> m_firstFrame;
    const CodecTable* m_codecs = nullptr;
    bool m_convertersOpen = false;
    // The map the sources gave last, and whether they started the devices.
    ChannelMapRecord m_map{};
    bool m_devicesStarted = false;
    bool m_restart = false;
    bool m_restarting = false;
};
