#pragma once
// The sound devices of ALSA: playback and capture on a PCM of the given name
// and the microphone's capture switch on the simple mixer of a card.
#include <mutex>
#include <string>
#include <vector>

#include "pcm_device.h"
#include "platform/thread_annotations.h"

typedef struct _snd_config snd_config_t;
typedef struct _snd_mixer snd_mixer_t;

namespace audio {

class AlsaDevices : public PcmDevices {
public:
    // `configText`, when not empty, is an ALSA configuration read in place
    // of the system's, in which `pcmName` and `mixerName` are looked up.
    explicit AlsaDevices(std::string pcmName = "default", std::string mixerName = "default",
                         const std::string& configText = {});
    ~AlsaDevices() override;
    AlsaDevices(const AlsaDevices&) = delete;
    AlsaDevices& operator=(const AlsaDevices&) = delete;

    std::unique_ptr<PcmOutput> OpenOutput(const PcmFormat& format, int periodBytes) override;
    std::unique_ptr<PcmInput> OpenInput(const PcmFormat& format, int periodBytes) override;
    bool SetMicrophoneMuted(bool muted) override;
    void RestoreMicrophone() override;

private:
    // The loaded simple mixer of the card, or null.
    snd_mixer_t* OpenMixer() const;

    std::string m_pcmName;
    std::string m_mixerName;
    snd_config_t* m_config = nullptr;
    platform::Mutex m_mixerLock;
    // The microphone's capture switches per channel as found before the
    // first change; empty while nothing was changed.
    std::string m_microphoneName GUARDED_BY(m_mixerLock);
    unsigned m_microphoneIndex GUARDED_BY(m_mixerLock) = 0;
    std::vector<int> m_foundSwitches GUARDED_BY(m_mixerLock);
};

}  // namespace audio
