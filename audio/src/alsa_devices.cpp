#include "alsa_devices.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace audio {
namespace {

// Periods in the device's buffer: room for the player's lead of two periods
// and the one being written.
constexpr unsigned kBufferPeriods = 4;

void LogAlsa(const char* what, int error) {
    std::fprintf(stderr, "[SN_] %s: %s\n", what, snd_strerror(error));
}

snd_pcm_t* OpenPcm(const std::string& name, snd_config_t* config, snd_pcm_stream_t stream,
                   const PcmFormat& format, int periodBytes) {
    snd_pcm_t* pcm = nullptr;
    int error = config != nullptr ? snd_pcm_open_lconf(&pcm, name.c_str(), stream, 0, config)
                                  : snd_pcm_open(&pcm, name.c_str(), stream, 0);
    if (error < 0) {
        LogAlsa("cannot open the sound device", error);
        return nullptr;
    }
    const unsigned periodFrames =
        static_cast<unsigned>(std::max(1, periodBytes / std::max(1, format.FrameBytes())));
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_uframes_t period = periodFrames;
    snd_pcm_uframes_t buffer = std::size_t{periodFrames} * kBufferPeriods;
    unsigned rate = static_cast<unsigned>(format.sampleRate);
    if ((error = snd_pcm_hw_params_any(pcm, hw)) < 0 ||
        (error = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
        (error = snd_pcm_hw_params_set_format(
             pcm, hw, format.bitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE)) < 0 ||
        (error = snd_pcm_hw_params_set_channels(pcm, hw, static_cast<unsigned>(format.channels))) <
            0 ||
        (error = snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr)) < 0 ||
        (error = snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr)) < 0 ||
        (error = snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer)) < 0 ||
        (error = snd_pcm_hw_params(pcm, hw)) < 0) {
        LogAlsa("cannot set the sound format", error);
        snd_pcm_close(pcm);
        return nullptr;
    }
    return pcm;
}

class AlsaOutput : public PcmOutput {
public:
    AlsaOutput(snd_pcm_t* pcm, int frameBytes) : m_pcm(pcm), m_frameBytes(frameBytes) {}
    ~AlsaOutput() override { snd_pcm_close(m_pcm); }

    bool Write(const std::uint8_t* data, int bytes) override {
        snd_pcm_uframes_t left = static_cast<snd_pcm_uframes_t>(bytes / m_frameBytes);
        while (left > 0) {
            const snd_pcm_sframes_t n = snd_pcm_writei(m_pcm, data, left);
            if (n < 0) {
                // Under-runs and suspends are recovered; the rest end the write.
                if (snd_pcm_recover(m_pcm, static_cast<int>(n), 1) < 0) return false;
                continue;
            }
            left -= static_cast<snd_pcm_uframes_t>(n);
            data += n * m_frameBytes;
        }
        return true;
    }

    void SetPaused(bool paused) override {
        if (snd_pcm_pause(m_pcm, paused ? 1 : 0) == 0) return;
        // Devices that cannot pause drop what they hold and start again at
        // the next write.
        if (paused)
            snd_pcm_drop(m_pcm);
        else
            snd_pcm_prepare(m_pcm);
    }

private:
    snd_pcm_t* m_pcm;
    int m_frameBytes;
};

class AlsaInput : public PcmInput {
public:
    AlsaInput(snd_pcm_t* pcm, int frameBytes) : m_pcm(pcm), m_frameBytes(frameBytes) {}
    ~AlsaInput() override { snd_pcm_close(m_pcm); }

    int Read(std::uint8_t* data, int bytes) override {
        if (m_interrupted) return 0;
        const auto frames = static_cast<snd_pcm_uframes_t>(bytes / m_frameBytes);
        for (;;) {
            const snd_pcm_sframes_t n = snd_pcm_readi(m_pcm, data, frames);
            if (m_interrupted) return 0;
            if (n >= 0) return static_cast<int>(n) * m_frameBytes;
            if (snd_pcm_recover(m_pcm, static_cast<int>(n), 1) < 0) return -1;
        }
    }

    void Interrupt() override {
        m_interrupted = true;
        snd_pcm_drop(m_pcm);
    }

private:
    snd_pcm_t* m_pcm;
    int m_frameBytes;
    std::atomic<bool> m_interrupted{false};
};

}  // namespace

AlsaDevices::AlsaDevices(std::string pcmName, std::string mixerName, const std::string& configText)
    : m_pcmName(std::move(pcmName)), m_mixerName(std::move(mixerName)) {
    if (configText.empty()) return;
    snd_input_t* input = nullptr;
    if (snd_config_top(&m_config) < 0) return;
    if (snd_input_buffer_open(&input, configText.data(), static_cast<ssize_t>(configText.size())) <
            0 ||
        snd_config_load(m_config, input) < 0) {
        std::fprintf(stderr, "[SN_] the sound configuration does not read\n");
    }
    if (input != nullptr) snd_input_close(input);
}

AlsaDevices::~AlsaDevices() {
    if (m_config != nullptr) snd_config_delete(m_config);
}

std::unique_ptr<PcmOutput> AlsaDevices::OpenOutput(const PcmFormat& format, int periodBytes) {
    snd_pcm_t* pcm = OpenPcm(m_pcmName, m_config, SND_PCM_STREAM_PLAYBACK, format, periodBytes);
    if (pcm == nullptr) return nullptr;
    return std::make_unique<AlsaOutput>(pcm, format.FrameBytes());
}

std::unique_ptr<PcmInput> AlsaDevices::OpenInput(const PcmFormat& format, int periodBytes) {
    snd_pcm_t* pcm = OpenPcm(m_pcmName, m_config, SND_PCM_STREAM_CAPTURE, format, periodBytes);
    if (pcm == nullptr) return nullptr;
    if (const int error = snd_pcm_start(pcm); error < 0) LogAlsa("cannot start capture", error);
    return std::make_unique<AlsaInput>(pcm, format.FrameBytes());
}

bool AlsaDevices::SetMicrophoneMuted(bool muted) {
    snd_mixer_t* mixer = nullptr;
    if (snd_mixer_open(&mixer, 0) < 0) return false;
    bool done = false;
    if (snd_mixer_attach(mixer, m_mixerName.c_str()) == 0 &&
        snd_mixer_selem_register(mixer, nullptr, nullptr) == 0 && snd_mixer_load(mixer) == 0) {
        // The microphone's own capture switch where the card has one, else
        // the card's capture switch.
        snd_mixer_elem_t* chosen = nullptr;
        for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer); e != nullptr;
             e = snd_mixer_elem_next(e)) {
            if (!snd_mixer_selem_is_active(e) || !snd_mixer_selem_has_capture_switch(e)) continue;
            const char* name = snd_mixer_selem_get_name(e);
            if (std::strstr(name, "Mic") != nullptr) {
                chosen = e;
                break;
            }
            if (chosen == nullptr && std::strcmp(name, "Capture") == 0) chosen = e;
        }
        if (chosen != nullptr)
            done = snd_mixer_selem_set_capture_switch_all(chosen, muted ? 0 : 1) == 0;
    }
    snd_mixer_close(mixer);
    return done;
}

}  // namespace audio
