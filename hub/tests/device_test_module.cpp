// A stand-in for the capture module of video devices, for the device agent's
// tests: it journals every message ("CV <message>", with " <p1>" where p1 is
// a small number such as a device, not an address), reports two devices
// of 64 x 48 pictures, and lets the test send messages up through the hub's
// callback as the module's monitor and trace do.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/export.h"
#include "hub/capture_records.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "hub/settings_record.h"
#include "test_journal.h"

namespace {

constexpr std::int32_t kDevices = 2;
constexpr std::uint16_t kWidth = 64, kHeight = 48;

OutletCallbackRecord* g_host = nullptr;
CameraInfoRecord g_info{};
std::vector<std::uint8_t> g_frames[kDevices];

bool IsDevice(MsgArg p1) {
    return p1 >= 0 && p1 < kDevices;
}

MsgArg Dispatch(std::int32_t message, MsgArg p1, MsgArg p2) {
    (void)p2;
    Journal("CV " + std::to_string(message) +
            (p1 >= 0 && p1 < 100 ? " " + std::to_string(p1) : std::string()));
    switch (message) {
        case CV_MSG_IS_READY:
            return 1;
        case CV_MSG_GET_TOTAL_OF_DEVICES:
            return kDevices;
        case CV_MSG_GET_CAMERAINFO_EX:
            if (!IsDevice(p1)) return 0;
            g_info = CameraInfoRecord{};
            g_info.SizeCount = 1;
            g_info.Sizes[0] = {kWidth, kHeight};
            g_info.CurrentSizeIndex = 0;
            g_info.DefaultSizeIndex = 0;
            g_info.SelectedSizeIndex = 7;  // the agent keeps its own choice
            g_info.Brightness = 10 + static_cast<std::int32_t>(p1);
            return reinterpret_cast<MsgArg>(&g_info);
        case CV_MSG_GET_VIDEO_BUFFER: {
            if (!IsDevice(p1)) return 0;
            std::vector<std::uint8_t>& frame = g_frames[p1];
            frame.assign(kCaptureFrameHeaderBytes + kWidth * kHeight * 2,
                         static_cast<std::uint8_t>(0x40 + p1));
            auto* buffer = reinterpret_cast<CaptureFrameBuffer*>(frame.data());
            buffer->width = kWidth;
            buffer->height = kHeight;
            return reinterpret_cast<MsgArg>(buffer);
        }
        default:
            return 0;
    }
}

}  // namespace

MOVARA_EXPORT OutletRecord* MsgOutlet(OutletRecord* first, OutletCallbackRecord* second) {
    if (first->marker != kBindingMarker) return first;
    first->dispatcher = Dispatch;
    g_host = second;
    return first;
}

// Sends one message up to the hub, as the module does from its own threads.
MOVARA_EXPORT MsgArg TestSendUp(std::int32_t message, MsgArg p1, MsgArg p2) {
    if (g_host == nullptr || g_host->callback == nullptr) return -100;
    return g_host->callback(message, p1, p2);
}
