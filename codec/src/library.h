#pragma once
// Everything the codec library keeps: the codec slots, the four converters and
// the container writer. The exported functions work on one process-wide
// instance; tests make their own.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "audio.h"
#include "codec/container.h"
#include "codec/scaler.h"
#include "hub/codec_table.h"
#include "video.h"
#include "x264_encoder.h"

namespace vidforge {

// One codec slot: settings and the four coders, each opened on its own.
struct CodecSlot {
    CodecSlot(const X264Binding* x264, ClockMsFn clock) : videoEncoder(x264, clock) {}

    EncoderSettings settings;
    LibPixelFormat decoderOutput = LibPixelFormat::Yuyv422;
    VideoEncoder videoEncoder;
    VideoDecoder videoDecoder;
    AudioDecoder audioDecoder;
    AudioEncoder audioEncoder;
};

// A pixel-format converter of the capture modules.
class Converter {
public:
    // Non-zero when a scaler was made.
    int Open(LibPixelFormat source, LibPixelFormat destination, int width, int height);
    void Close();
    // 0 converted; -1 unknown format, bad size or no converter.
    int Convert(const std::uint8_t* source, std::uint8_t* destination, int width, int height);
    int ScalersMade() const { return m_scaler.MadeCount(); }

private:
    LibPixelFormat m_source = LibPixelFormat::Yuv420p;
    LibPixelFormat m_destination = LibPixelFormat::Yuyv422;
    bool m_open = false;
    int m_width = 0;  // size of the last conversion; 0 until the first
    int m_height = 0;
    Scaler m_scaler;
};

class CodecLibrary {
public:
    static constexpr int kMaxSlots = 64;
    static constexpr int kConverterCount = 4;

    CodecLibrary(std::unique_ptr<X264Binding> x264, ClockMsFn clock);

    // A new slot's number, or -1 when all slots are taken.
    int CreateCodec();
    // Null for a number CreateCodec never returned.
    CodecSlot* Slot(int slot);
    Converter* ConverterAt(int converter);
    ContainerWriter& Writer() { return m_writer; }
    bool HasH264Encoder() const { return m_x264 != nullptr; }

private:
    std::unique_ptr<X264Binding> m_x264;
    ClockMsFn m_clock;
    std::mutex m_createLock;
    std::array<std::unique_ptr<CodecSlot>, kMaxSlots> m_slots;
    std::atomic<int> m_slotCount{0};
    std::array<Converter, kConverterCount> m_converters;
    ContainerWriter m_writer;
};

}  // namespace vidforge
