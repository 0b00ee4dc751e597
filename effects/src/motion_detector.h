#pragma once
// Motion detection on the luma of YUY2 pictures, per channel: every ninth
// new picture is compared with a reference picture block by block, and then
// becomes the reference. In mask mode only the blocks inside the channel's
// mask cells count, and the moving cells are marked in its result grid.
//
// Each channel has its own lock: the frame loop sizes and tests a channel
// while the settings panel reads the reference and edits the grids from
// another thread. The grids themselves never move, so the pointers handed out
// for them stay valid for the detector's life.

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "hub/effects_records.h"

namespace effects {

class MotionDetector {
public:
    // Pictures are compared every `kInterval` new pictures.
    static constexpr std::int32_t kInterval = kMotionTestInterval;

    MotionDetector();

    // Sizes a channel; a new size starts it over from a new reference.
    // False for a channel or size out of range (nothing changes).
    bool Resize(std::int32_t channel, std::int32_t width, std::int32_t height);
    // 1 motion, 0 no motion, -1 not evaluated: a picture of another size
    // than the channel's, the same frame id again, a picture between
    // evaluations, or a mask grid that cannot map the picture.
    int Detect(const MotionRequest& request);
    // 0 and a copy of the reference, or -1 when the buffer is too small;
    // width and height are written either way (-1: a channel out of range).
    int GetReference(std::int32_t channel, ReferenceFrameRequest& request);

    MotionGrid* Result(std::int32_t channel);
    MotionGrid* Mask(std::int32_t channel);
    void SetMaskMode(std::int32_t channel, bool on);

private:
    struct MotionChannel {
        std::mutex lock;
        std::int32_t width = 10;
        std::int32_t height = 10;
        std::vector<std::uint8_t> reference;
        std::int32_t lastFrameId = 0;
        std::int32_t counter = -1;  // -1: waiting for a reference
        bool maskMode = false;
        MotionGrid mask{};
        MotionGrid result{};
    };

    static int PlainTest(const MotionChannel& c, const std::uint8_t* picture,
                         std::int32_t sensitivity);
    static int MaskedTest(MotionChannel& c, const std::uint8_t* picture, std::int32_t sensitivity);

    std::array<MotionChannel, kEffectChannels> m_channels;
};

// The bytes of a YUY2 picture of this size; 0 for a size out of range.
std::size_t PictureBytes(std::int32_t width, std::int32_t height);

}  // namespace effects
