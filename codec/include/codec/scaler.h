#pragma once
// A pixel-format converter at one size, made again only when the formats or
// the size change.

extern "C" {
#include <libavutil/pixfmt.h>
}

struct SwsContext;

namespace vidforge {

class Scaler {
public:
    Scaler() = default;
    ~Scaler();
    Scaler(const Scaler&) = delete;
    Scaler& operator=(const Scaler&) = delete;

    // Makes sure the converter fits; false when it cannot be made.
    bool Prepare(AVPixelFormat source, AVPixelFormat destination, int width, int height);
    // Converts a whole picture with the prepared converter.
    void Run(const unsigned char* const sourcePlanes[], const int sourceStrides[],
             unsigned char* const destinationPlanes[], const int destinationStrides[]);
    void Reset();
    bool Ready() const { return m_context != nullptr; }
    // How many times a converter has been made (for tests of the cache).
    int MadeCount() const { return m_madeCount; }

private:
    SwsContext* m_context = nullptr;
    AVPixelFormat m_source = AV_PIX_FMT_NONE;
    AVPixelFormat m_destination = AV_PIX_FMT_NONE;
    int m_width = 0;
    int m_height = 0;
    int m_madeCount = 0;
};

}  // namespace vidforge
