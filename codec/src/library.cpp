/*
 * Hands out codec slots and pixel-format converters by number. A slot is made under a lock and
 * then looked up without one; nothing here removes it, so its pointer holds as long as the library
 * does. A converter remembers its formats from Open and makes its scaler again when the picture
 * size changes.
 */
#include "library.h"

#include "formats.h"

namespace vidforge {

int Converter::Open(LibPixelFormat source, LibPixelFormat destination, int width, int height) {
    Close();
    m_source = source;
    m_destination = destination;
    // Set before the size check, so after an Open that returns 0 a Convert with a size the layout
    // accepts can still make its scaler.
    m_open = true;
    if (PictureSizeBytes(source, width, height) == 0 ||
        PictureSizeBytes(destination, width, height) == 0) {
        return 0;
    }
    return m_scaler.Prepare(ToAvPixelFormat(source), ToAvPixelFormat(destination), width, height)
               ? 1
               : 0;
}

void Converter::Close() {
    m_scaler.Reset();
    m_open = false;
    m_width = m_height = 0;
}

int Converter::Convert(const std::uint8_t* source, std::uint8_t* destination, int width,
                       int height) {
    if (!m_open || !source || !destination) return -1;
    PictureLayout from;
    PictureLayout to;
    if (!LayoutPicture(m_source, width, height, source, &from) ||
        !LayoutPicture(m_destination, width, height, destination, &to)) {
        return -1;
    }
    // Open leaves the remembered size at 0, so the first conversion makes its scaler anew.
    if (width != m_width || height != m_height || !m_scaler.Ready()) {
        m_scaler.Reset();
        if (!m_scaler.Prepare(ToAvPixelFormat(m_source), ToAvPixelFormat(m_destination), width,
                              height)) {
            return -1;
        }
        m_width = width;
        m_height = height;
    }
    m_scaler.Run(from.planes, from.strides, to.planes, to.strides);
    return 0;
}

CodecLibrary::CodecLibrary(std::unique_ptr<X264Binding> x264, ClockMsFn clock)
    : m_x264(std::move(x264)), m_clock(clock) {}

int CodecLibrary::CreateCodec() {
    std::lock_guard<std::mutex> lock(m_createLock);
    const int slot = m_slotCount.load(std::memory_order_relaxed);
    if (slot >= kMaxSlots) return -1;
    m_slots[static_cast<std::size_t>(slot)] = std::make_unique<CodecSlot>(m_x264.get(), m_clock);
    // Published after the slot is stored: the release pairs with the acquire in Slot, so a reader
    // that sees the new count also sees the slot.
    m_slotCount.store(slot + 1, std::memory_order_release);
    return slot;
}

CodecSlot* CodecLibrary::Slot(int slot) {
    if (slot < 0 || slot >= m_slotCount.load(std::memory_order_acquire)) return nullptr;
    return m_slots[static_cast<std::size_t>(slot)].get();
}

Converter* CodecLibrary::ConverterAt(int converter) {
    if (converter < 0 || converter >= kConverterCount) return nullptr;
    return &m_converters[static_cast<std::size_t>(converter)];
}

}  // namespace vidforge
