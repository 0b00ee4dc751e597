/*
 * Keeps one swscale context and reuses it while both formats and the size stay the same; Prepare
 * must succeed before Run, which converts with that context.
 */
#include "codec/scaler.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace vidforge {

Scaler::~Scaler() {
    Reset();
}

void Scaler::Reset() {
    sws_freeContext(m_context);
    m_context = nullptr;
    m_source = m_destination = AV_PIX_FMT_NONE;
    m_width = m_height = 0;
}

bool Scaler::Prepare(AVPixelFormat source, AVPixelFormat destination, int width, int height) {
    if (m_context && source == m_source && destination == m_destination && width == m_width &&
        height == m_height) {
        return true;
    }
    // Drops the old context first, so a failure below leaves none and the next call tries again.
    Reset();
    m_context = sws_getContext(width, height, source, width, height, destination, SWS_FAST_BILINEAR,
                               nullptr, nullptr, nullptr);
    if (!m_context) return false;
    m_source = source;
    m_destination = destination;
    m_width = width;
    m_height = height;
    ++m_madeCount;
    return true;
}

void Scaler::Run(const unsigned char* const sourcePlanes[], const int sourceStrides[],
                 unsigned char* const destinationPlanes[], const int destinationStrides[]) {
    // The slice starts at row 0 and spans the height given to Prepare, so one run converts the
    // whole picture.
    sws_scale(m_context, sourcePlanes, sourceStrides, 0, m_height, destinationPlanes,
              destinationStrides);
}

}  // namespace vidforge
