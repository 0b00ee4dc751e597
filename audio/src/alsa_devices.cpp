/*
 * Plays and records PCM sound through ALSA, and mutes the microphone on the card's mixer. Opening
 * either kind of stream goes through one routine that opens and configures the device; the stream
 * object then owns the handle and closes it when destroyed. Configuration text given to the
 * constructor is used for streams and mixer alike in place of the system's. Muting opens the mixer
 * anew each time and remembers the switches it first found, which restoring puts back and forgets;
 * one lock covers both.
 */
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

// Returns a configured device that the caller must close, or nullptr with the reason logged.
snd_pcm_t* OpenPcm(const std::string& name, snd_config_t* config, snd_pcm_stream_t stream,
                   const PcmFormat& format, int periodBytes) {
    snd_pcm_t* pcm = nullptr;
    // Mode 0 opens the device blocking, which is why reads and writes wait for it instead of
    // returning early with "try again".
    int error = config != nullptr ? snd_pcm_open_lconf(&pcm, name.c_str(), stream, 0, config)
                                  : snd_pcm_open(&pcm, name.c_str(), stream, 0);
    if (error < 0) {
        LogAlsa("cannot open the sound device", error);
        return nullptr;
    }
    // ALSA counts in frames: 1600 bytes at 4 bytes a frame give a period of 400 and a buffer of
    // 1600 frames. The inner limit prevents a division by zero, the outer one a period of no
    // frames.
    const unsigned periodFrames =
        static_cast<unsigned>(std::max(1, periodBytes / std::max(1, format.FrameBytes())));
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_uframes_t period = periodFrames;
    snd_pcm_uframes_t buffer = std::size_t{periodFrames} * kBufferPeriods;
    unsigned rate = static_cast<unsigned>(format.sampleRate);
    // The chain stops at the first failure with its code in `error`. The full range of the device
    // comes first, each setting narrows it, and the last call installs the result and prepares the
    // stream. The "near" calls accept the closest value the device offers. A depth of 8 bits is
    // unsigned, any other is taken as signed 16-bit.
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
        // No stream object owns the handle yet, so it is closed here.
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
        // Whole frames only: of 10 bytes at 4 a frame, 2 frames are written and the last 2 bytes
        // are left out.
        snd_pcm_uframes_t left = static_cast<snd_pcm_uframes_t>(bytes / m_frameBytes);
        while (left > 0) {
            const snd_pcm_sframes_t n = snd_pcm_writei(m_pcm, data, left);
            if (n < 0) {
                // Under-runs and suspends are recovered; the rest end the write.
                if (snd_pcm_recover(m_pcm, static_cast<int>(n), 1) < 0) return false;
                // Neither `left` nor `data` has moved, so the same frames are tried again.
                continue;
            }
            // The device may take fewer frames than offered; the loop goes on with the remainder.
            left -= static_cast<snd_pcm_uframes_t>(n);
            data += n * m_frameBytes;
        }
        return true;
    }

    void SetPaused(bool paused) override {
        // A drop leaves the stream stopped, and writes to it fail until it is prepared; hence the
        // prepare on resuming.
        if (snd_pcm_pause(m_pcm, paused ? 1 : 0) == 0) return;
        // Devices that cannot pause drop what they hold and start again at
        // the next write.
        if (paused)
            snd_pcm_drop(m_pcm);
        else
            snd_pcm_prepare(m_pcm);
    }

    // Prepared again at once, so that the next write starts the stream
    // rather than meet a stopped one.
    void Rest() override {
        // Waits until everything queued has been played, which leaves the stream stopped.
        snd_pcm_drain(m_pcm);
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

    // Returns the bytes read, which may be fewer than asked, 0 once interrupted, or -1 when the
    // device cannot be recovered.
    int Read(std::uint8_t* data, int bytes) override {
        if (m_interrupted) return 0;
        const auto frames = static_cast<snd_pcm_uframes_t>(bytes / m_frameBytes);
        for (;;) {
            const snd_pcm_sframes_t n = snd_pcm_readi(m_pcm, data, frames);
            // Checked before the error is looked at: the drop in Interrupt can make the waiting
            // read fail, and recovering would set the stream going again.
            if (m_interrupted) return 0;
            if (n >= 0) return static_cast<int>(n) * m_frameBytes;
            if (snd_pcm_recover(m_pcm, static_cast<int>(n), 1) < 0) return -1;
        }
    }

    void Interrupt() override {
        // The flag goes up before the drop, so a reader woken by the drop already sees it. It is
        // not taken back: an interrupted input stays finished.
        m_interrupted = true;
        snd_pcm_drop(m_pcm);
    }

private:
    snd_pcm_t* m_pcm;
    int m_frameBytes;
    // Atomic because Interrupt is called while another thread may be waiting in Read.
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
    // Still null if the buffer could not be opened.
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
    // Capture begins on opening and not at the first read. A failed start is logged and the input
    // is handed out all the same.
    if (const int error = snd_pcm_start(pcm); error < 0) LogAlsa("cannot start capture", error);
    return std::make_unique<AlsaInput>(pcm, format.FrameBytes());
}

// Returns a loaded mixer that the caller must close, or nullptr.
snd_mixer_t* AlsaDevices::OpenMixer() const {
    snd_mixer_t* mixer = nullptr;
    if (snd_mixer_open(&mixer, 0) < 0) return nullptr;
    int error = 0;
    if (m_config != nullptr) {
        snd_ctl_t* ctl = nullptr;
        snd_hctl_t* hctl = nullptr;
        // Attaching by name would look the card up in the system's configuration, so with a
        // private one the control is opened by hand and passed on.
        error = snd_ctl_open_lconf(&ctl, m_mixerName.c_str(), 0, m_config);
        // If the second step fails, the control still belongs to this function.
        if (error >= 0 && (error = snd_hctl_open_ctl(&hctl, ctl)) < 0) snd_ctl_close(ctl);
        // The mixer owns the control from here on.
        if (error >= 0) error = snd_mixer_attach_hctl(mixer, hctl);
    } else {
        error = snd_mixer_attach(mixer, m_mixerName.c_str());
    }
    // The simple elements have to be registered before the load, which creates them.
    if (error < 0 || (error = snd_mixer_selem_register(mixer, nullptr, nullptr)) < 0 ||
        (error = snd_mixer_load(mixer)) < 0) {
        LogAlsa("cannot open the mixer", error);
        snd_mixer_close(mixer);
        return nullptr;
    }
    return mixer;
}

namespace {

// A microphone's own element: "Mic", or one placed by its name ("Front Mic",
// "Internal Mic"). The card's "Capture" switch, which silences every input,
// is not one.
bool IsMicrophone(snd_mixer_elem_t* e) {
    if (!snd_mixer_selem_is_active(e) || !snd_mixer_selem_has_capture_switch(e)) return false;
    const std::string name = snd_mixer_selem_get_name(e);
    const std::string suffix = " Mic";
    // The length test keeps the subtraction from wrapping on short names. "Front Mic" has 9
    // characters, so its last 4 are compared from position 5.
    return name == "Mic" || (name.size() > suffix.size() &&
                             name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0);
}

// The order is fixed, from front left upwards, so switches saved by position can be put back by
// position.
std::vector<snd_mixer_selem_channel_id_t> CaptureChannels(snd_mixer_elem_t* e) {
    std::vector<snd_mixer_selem_channel_id_t> channels;
    for (int c = SND_MIXER_SCHN_FRONT_LEFT; c <= SND_MIXER_SCHN_LAST; ++c) {
        const auto channel = static_cast<snd_mixer_selem_channel_id_t>(c);
        if (snd_mixer_selem_has_capture_channel(e, channel)) channels.push_back(channel);
    }
    return channels;
}

}  // namespace

// Acts on the first microphone in the mixer's order; false means there was none or its switch
// could not be set.
bool AlsaDevices::SetMicrophoneMuted(bool muted) {
    platform::MutexLock lock(m_mixerLock);
    snd_mixer_t* mixer = OpenMixer();
    if (mixer == nullptr) return false;
    snd_mixer_elem_t* microphone = nullptr;
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer); e != nullptr && microphone == nullptr;
         e = snd_mixer_elem_next(e)) {
        if (IsMicrophone(e)) microphone = e;
    }
    bool done = false;
    if (microphone != nullptr) {
        // Recorded only while nothing is saved: a second call would otherwise take the muted state
        // set here for the user's own.
        if (m_foundSwitches.empty()) {
            m_microphoneName = snd_mixer_selem_get_name(microphone);
            m_microphoneIndex = snd_mixer_selem_get_index(microphone);
            for (const auto channel : CaptureChannels(microphone)) {
                // Counts as on if the switch cannot be read.
                int on = 1;
                snd_mixer_selem_get_capture_switch(microphone, channel, &on);
                m_foundSwitches.push_back(on);
            }
        }
        // The switch means "capturing", so muted is 0.
        done = snd_mixer_selem_set_capture_switch_all(microphone, muted ? 0 : 1) == 0;
    }
    snd_mixer_close(mixer);
    return done;
}

void AlsaDevices::RestoreMicrophone() {
    platform::MutexLock lock(m_mixerLock);
    if (m_foundSwitches.empty()) return;
    snd_mixer_t* mixer = OpenMixer();
    // The saved switches are kept, so a later call can try again.
    if (mixer == nullptr) return;
    snd_mixer_selem_id_t* id = nullptr;
    snd_mixer_selem_id_alloca(&id);
    // Looks for the very element that was muted, by name and index, not for the first microphone
    // found now.
    snd_mixer_selem_id_set_name(id, m_microphoneName.c_str());
    snd_mixer_selem_id_set_index(id, m_microphoneIndex);
    if (snd_mixer_elem_t* microphone = snd_mixer_find_selem(mixer, id)) {
        const auto channels = CaptureChannels(microphone);
        // Bounded by both lists, in case the element now has a different number of channels.
        for (std::size_t i = 0; i < channels.size() && i < m_foundSwitches.size(); ++i)
            snd_mixer_selem_set_capture_switch(microphone, channels[i], m_foundSwitches[i]);
    }
    snd_mixer_close(mixer);
    // Empty again, so the next mute records the switches afresh.
    m_foundSwitches.clear();
}

}  // namespace audio
