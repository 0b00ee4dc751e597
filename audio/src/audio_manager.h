#pragma once
// The audio module's one object: the stream player of live and recorded
// sound, the capture, the WAV file player and the settings the messages
// change. The operator's volume and mute are kept here and applied to every
// playback the manager starts.
#include <functional>
#include <memory>
#include <mutex>

#include "hub/audio_records.h"
#include "pcm_device.h"
#include "platform/thread_annotations.h"
#include "stream_player.h"
#include "wav_file_player.h"
#include "wave_capture.h"

namespace audio {

class AudioManager {
public:
    // `toHub` receives captured blocks when the capture has no callback.
    AudioManager(std::unique_ptr<PcmDevices> devices,
                 std::function<void(const AudioCapturedBlock*)> toHub);
    ~AudioManager();

    void StartPlay();
    void StopPlay();
    void QueuePlayData(const std::uint8_t* data, int length);
    bool StartCapture(AudioCaptureCallback callback);
    void StopCapture();
    void SetPlayFormat(const AudioFormatRecord& format);
    void SetPlayBuffers(const AudioBufferSpec& buffers);
    void SetCaptureFormat(const AudioFormatRecord& format);
    void SetCaptureBuffers(const AudioBufferSpec& buffers);
    bool HasPlayRoom() const;
    void SetVolume(int percent);
    void ResumePlay();
    void PausePlay();
    void MutePlayback(bool mute);
    void MuteMicrophone(bool mute);
    void ClearPlayRing();

    WavFilePlayer& Wav() { return m_wav; }
    StreamPlayer& Player() { return m_player; }

private:
    void ApplyVolume() REQUIRES(m_control);

    std::unique_ptr<PcmDevices> m_devices;
    std::function<void(const AudioCapturedBlock*)> m_toHub;
    // Serialises the control messages, which come from several threads.
    platform::Mutex m_control;
    StreamPlayer m_player;
    WaveCapture m_capture GUARDED_BY(m_control);
    WavFilePlayer m_wav;
    PcmFormat m_playFormat GUARDED_BY(m_control){2, 8000, 16};
    AudioBufferSpec m_playBuffers GUARDED_BY(m_control){320, 120};
    PcmFormat m_captureFormat GUARDED_BY(m_control){2, 8000, 16};
    AudioBufferSpec m_captureBuffers GUARDED_BY(m_control){320, 120};
    int m_volume GUARDED_BY(m_control) = 100;
    bool m_muted GUARDED_BY(m_control) = false;
};

}  // namespace audio
