#pragma once
// The sound devices of ALSA: playback and capture on a PCM of the given name
// and the microphone's capture switch on the simple mixer of a card.
#include <string>

#include "pcm_device.h"

typedef struct _snd_config snd_config_t;

namespace audio {

class AlsaDevices : public PcmDevices {
public:
    // `configText`, when not empty, is an ALSA configuration read in place
    // of the system's, in which `pcmName` is looked up.
    explicit AlsaDevices(std::string pcmName = "default", std::string mixerName = "default",
                         const std::string& configText = {});
    ~AlsaDevices() override;
    AlsaDevices(const AlsaDevices&) = delete;
    AlsaDevices& operator=(const AlsaDevices&) = delete;

    std::unique_ptr<PcmOutput> OpenOutput(const PcmFormat& format, int periodBytes) override;
    std::unique_ptr<PcmInput> OpenInput(const PcmFormat& format, int periodBytes) override;
    bool SetMicrophoneMuted(bool muted) override;

private:
    std::string m_pcmName;
    std::string m_mixerName;
    snd_config_t* m_config = nullptr;
};

}  // namespace audio
