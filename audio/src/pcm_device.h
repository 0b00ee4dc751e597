#pragma once
// The sound devices the audio module plays into and captures from. The ALSA
// implementation is the module's; tests put a fake of their own behind the
// same interface.
#include <cstdint>
#include <memory>

namespace audio {

struct PcmFormat {
    int channels = 1;
    int sampleRate = 8000;
    int bitsPerSample = 16;

    int FrameBytes() const { return channels * bitsPerSample / 8; }
    bool Valid() const {
        return channels >= 1 && channels <= 8 && sampleRate >= 1000 && sampleRate <= 192000 &&
               (bitsPerSample == 8 || bitsPerSample == 16);
    }
};

// One open playback stream. Write blocks until the device took the bytes
// (or, for a device that never blocks, returns at once); it recovers from
// under-runs itself and answers false only when the stream is unusable.
class PcmOutput {
public:
    virtual ~PcmOutput() = default;
    virtual bool Write(const std::uint8_t* data, int bytes) = 0;
    // Stops the sound where it stands, keeping what the device holds, or
    // starts it again.
    virtual void SetPaused(bool paused) = 0;
    // Lets the device play what it holds, then stops it; the next Write
    // starts it again at once. Blocks for as long as that takes.
    virtual void Rest() = 0;
};

// One open capture stream. Read blocks for one period and answers the bytes
// read, or a value below 1 when the stream is broken or was interrupted.
class PcmInput {
public:
    virtual ~PcmInput() = default;
    virtual int Read(std::uint8_t* data, int bytes) = 0;
    // Makes a blocked Read (and every later one) return at once.
    virtual void Interrupt() = 0;
};

class PcmDevices {
public:
    virtual ~PcmDevices() = default;
    // Null when the device does not open in that format.
    virtual std::unique_ptr<PcmOutput> OpenOutput(const PcmFormat& format, int periodBytes) = 0;
    virtual std::unique_ptr<PcmInput> OpenInput(const PcmFormat& format, int periodBytes) = 0;
    // Sets the capture switch of the capture card's microphone; false when
    // the card has no microphone with such a switch (nothing changed). No
    // other switch is ever touched.
    virtual bool SetMicrophoneMuted(bool muted) = 0;
    // Puts the microphone's switch back as it was before the first change;
    // nothing when it was never changed.
    virtual void RestoreMicrophone() = 0;
};

}  // namespace audio
