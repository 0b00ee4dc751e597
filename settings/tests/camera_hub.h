#pragma once
// A hub for the camera page and its dialogs: the input-source manager's list,
// the capture modules' devices (information, running state, newest picture),
// the display's pictures and the effects module's motion grids, with every
// request logged with both arguments.
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "hub/capture_records.h"
#include "hub/effects_records.h"
#include "hub/frame_records.h"
#include "hub/messages.h"
#include "recording_hub.h"

namespace settings {

struct Request {
    std::int32_t category;
    std::int32_t message;
    MsgArg p1;
    MsgArg p2;
};

// A YUY2 picture, every pixel of luma `luma` and no colour, with the rows of
// the top half at `topLuma`.
inline std::vector<std::uint8_t> GreyPicture(int width, int height, std::uint8_t luma,
                                             std::uint8_t topLuma) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 2);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* pixel = &pixels[(static_cast<std::size_t>(y) * width + x) * 2];
            pixel[0] = y < height / 2 ? topLuma : luma;
            pixel[1] = 128;
        }
    return pixels;
}

class CameraHub {
public:
    RecordingHub base;
    std::vector<SourceRecord> sources;
    std::vector<Request> requests;
    std::map<std::pair<std::int32_t, std::int32_t>, CameraInfoRecord> info;  // category, device
    std::set<std::pair<std::int32_t, std::int32_t>> running;
    std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t> mappedChannel;
    std::map<std::pair<std::int32_t, std::int32_t>, std::vector<std::uint8_t>> devicePictures;
    std::map<std::int32_t, VideoFrame> displayPictures;  // by channel
    std::vector<std::uint8_t> displayPixels;
    std::optional<VideoFrame> previewPicture;
    ProcAmpDefaults defaults{55, 45, 60, 40, 1};
    MotionGrid masks[kEffectChannels]{};
    MotionGrid results[kEffectChannels]{};
    MsgArg motionAnswer = -1;
    std::set<std::int32_t> started;  // devices started and not stopped
    // The effects requests as they were when sent.
    std::vector<ChannelSizeRequest> frameSizes;
    std::vector<std::int32_t> noiseChannels;

    CameraHub() {
        for (MotionGrid& grid : masks) {
            grid.Width = 320;
            grid.Height = 240;
        }
    }

    // A device picture of the given size, as the capture modules lend it.
    void SetDevicePicture(std::int32_t category, std::int32_t device, int width, int height,
                          std::uint8_t luma) {
        const std::vector<std::uint8_t> picture = GreyPicture(width, height, luma, luma);
        std::vector<std::uint8_t>& buffer = devicePictures[{category, device}];
        buffer.assign(kCaptureFrameHeaderBytes, 0);
        const auto w = static_cast<std::uint16_t>(width), h = static_cast<std::uint16_t>(height);
        std::memcpy(buffer.data(), &w, 2);
        std::memcpy(buffer.data() + 2, &h, 2);
        buffer.insert(buffer.end(), picture.begin(), picture.end());
    }

    // The display's picture of a channel, or its IP-camera preview picture.
    VideoFrame DisplayPicture(std::vector<std::uint8_t> pixels, int width, int height) {
        displayPixels = std::move(pixels);
        VideoFrame frame{};
        frame.header.width = static_cast<std::uint16_t>(width);
        frame.header.height = static_cast<std::uint16_t>(height);
        frame.header.dataLength = static_cast<std::uint32_t>(displayPixels.size());
        frame.data = displayPixels.data();
        return frame;
    }

    std::vector<Request> Sent(std::int32_t message) const {
        std::vector<Request> sent;
        for (const Request& request : requests)
            if (request.message == message) sent.push_back(request);
        return sent;
    }

    HubCall Call() {
        HubCall fallback = base.Call();
        return [this, fallback](std::int32_t category, std::int32_t message, MsgArg p1,
                                MsgArg p2) -> MsgArg {
            if (message != OBJ_MSG_GET_TEXT) requests.push_back({category, message, p1, p2});
            const std::pair key{category, static_cast<std::int32_t>(p1)};
            const auto channel = static_cast<std::size_t>(p1);
            switch (message) {
                case OBJ_MSG_GET_SOURCE:
                    return p1 >= 0 && p1 < static_cast<MsgArg>(sources.size())
                               ? reinterpret_cast<MsgArg>(&sources[channel])
                               : 0;
                case OBJ_MSG_GET_SOURCE_COUNT:
                    return static_cast<MsgArg>(sources.size());
                case OBJ_MSG_ADD_SOURCE:
                    sources.push_back(*reinterpret_cast<const SourceRecord*>(p1));
                    return 0;
                case OBJ_MSG_REMOVE_SOURCE:
                    if (p1 >= 0 && p1 < static_cast<MsgArg>(sources.size()))
                        sources.erase(sources.begin() + p1);
                    return 0;
                case OBJ_MSG_CLEAR_ALL:
                    if (category == OID_ISMANAGER_AGENT) sources.clear();
                    return 0;
                case OBJ_MSG_GET_CAMERA_INFO: {
                    const auto found = info.find(key);
                    return found != info.end() ? reinterpret_cast<MsgArg>(&found->second) : 0;
                }
                case OBJ_MSG_GET_PROC_AMP_DEFAULTS:
                    return reinterpret_cast<MsgArg>(&defaults);
                case OBJ_MSG_IS_DEVICE_RUNNING:
                    return running.count(key);
                case OBJ_MSG_GET_MAPPED_CHANNEL:
                    return mappedChannel.count(key) != 0 ? mappedChannel[key] : -1;
                case OBJ_MSG_START_DEVICE_POLL:
                    started.insert(static_cast<std::int32_t>(p1));
                    return 0;
                case OBJ_MSG_STOP_DEVICE:
                    started.erase(static_cast<std::int32_t>(p1));
                    return 0;
                case OBJ_MSG_GET_FRAME_BUFFER:
                    if (category == OID_DISPLAY_AGENT) {
                        const auto found = displayPictures.find(static_cast<std::int32_t>(p1));
                        return found != displayPictures.end()
                                   ? reinterpret_cast<MsgArg>(&found->second)
                                   : 0;
                    } else {
                        const auto found = devicePictures.find(key);
                        return found != devicePictures.end()
                                   ? reinterpret_cast<MsgArg>(found->second.data())
                                   : 0;
                    }
                case OBJ_MSG_GET_PREVIEW_FRAME:
                    return previewPicture ? reinterpret_cast<MsgArg>(&*previewPicture) : 0;
                case OBJ_MSG_GET_MOTION_MASK:
                    return p1 >= 0 && p1 < kEffectChannels ? reinterpret_cast<MsgArg>(&masks[p1])
                                                           : 0;
                case OBJ_MSG_GET_MOTION_RESULT:
                    return p1 >= 0 && p1 < kEffectChannels ? reinterpret_cast<MsgArg>(&results[p1])
                                                           : 0;
                case OBJ_MSG_SET_FRAME_SIZE:
                    if (category == OID_VIDEOEFFECT_AGENT)
                        frameSizes.push_back(*reinterpret_cast<const ChannelSizeRequest*>(p1));
                    return 0;
                case OBJ_MSG_FILTER_NOISE:
                    noiseChannels.push_back(reinterpret_cast<const NoiseRequest*>(p1)->channel);
                    return 0;
                case OBJ_MSG_DETECT_MOTION_ONLY:
                    return motionAnswer;
                case OBJ_MSG_GET_MOTION_SETTINGS:
                    return p1 >= 0 && p1 < kChannelCount
                               ? reinterpret_cast<MsgArg>(&base.record.Motion[p1])
                               : 0;
                default:
                    return fallback(category, message, p1, p2);
            }
        };
    }
};

}  // namespace settings
