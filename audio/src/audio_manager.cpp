/*
 * Drives one stream player, one capture and one WAV player over the same sound devices. Formats
 * and capture buffers are only stored until the next start, while volume and mute reach the
 * running player at once. Control calls take m_control, so a start and a stop cannot interleave;
 * queueing, polling and clearing the ring rely on the player's own locks. Captured blocks go to
 * the callback given at the start, or else to m_toHub.
 */
#include "audio_manager.h"

#include <algorithm>

namespace audio {

AudioManager::AudioManager(std::unique_ptr<PcmDevices> devices,
                           std::function<void(const AudioCapturedBlock*)> toHub)
    : m_devices(std::move(devices)),
      m_toHub(std::move(toHub)),
      m_player(*m_devices),
      m_capture(*m_devices),
      m_wav(*m_devices) {
    // The player begins with a single slot of 4000 bytes; this gives it 120 slots of 320, so
    // HasPlayRoom and pushes work to these sizes before the first StartPlay.
    m_player.SetRing(m_playBuffers.bytes, m_playBuffers.count);
}

AudioManager::~AudioManager() {
    m_wav.StopAndClose();
    m_capture.Stop();
    m_player.Close();
    // The microphone is left as the module found it.
    m_devices->RestoreMicrophone();
}

void AudioManager::StartPlay() {
    platform::MutexLock lock(m_control);
    // Close joins the player's thread first. SetRing then drops any chunks still queued, and must
    // come before Open, which takes the device period from the chunk size.
    m_player.Close();
    m_player.SetRing(m_playBuffers.bytes, m_playBuffers.count);
    m_player.Open(m_playFormat);
    ApplyVolume();
    m_player.Play();
}

void AudioManager::StopPlay() {
    platform::MutexLock lock(m_control);
    m_player.Close();
}

void AudioManager::QueuePlayData(const std::uint8_t* data, int length) {
    // Taken without m_control, so a producer does not wait while StartPlay or StopPlay joins the
    // player's thread.
    m_player.Push(data, length);
}

bool AudioManager::StartCapture(AudioCaptureCallback callback) {
    platform::MutexLock lock(m_control);
    m_capture.Stop();
    m_capture.SetFormat(m_captureFormat);
    m_capture.SetBuffers(m_captureBuffers.bytes, m_captureBuffers.count);
    return m_capture.Start([this, callback](const std::uint8_t* data, int bytes) {
        // The block lives on this stack frame, so a receiver that needs the record later must copy
        // it.
        const AudioCapturedBlock block{data, bytes};
        if (callback != nullptr)
            callback(&block);
        else if (m_toHub)
            m_toHub(&block);
    });
}

void AudioManager::StopCapture() {
    platform::MutexLock lock(m_control);
    m_capture.Stop();
}

void AudioManager::SetPlayFormat(const AudioFormatRecord& format) {
    platform::MutexLock lock(m_control);
    m_playFormat = {format.channels, format.sampleRate, format.bitsPerSample};
}

void AudioManager::SetPlayBuffers(const AudioBufferSpec& buffers) {
    platform::MutexLock lock(m_control);
    if (buffers.bytes < 1 || buffers.count < 1) return;
    m_playBuffers = buffers;
    // The play ring is rebuilt at once and loses its chunks; capture buffers wait for the next
    // StartCapture.
    m_player.SetRing(buffers.bytes, buffers.count);
}

void AudioManager::SetCaptureFormat(const AudioFormatRecord& format) {
    platform::MutexLock lock(m_control);
    m_captureFormat = {format.channels, format.sampleRate, format.bitsPerSample};
}

void AudioManager::SetCaptureBuffers(const AudioBufferSpec& buffers) {
    platform::MutexLock lock(m_control);
    if (buffers.bytes < 1 || buffers.count < 1) return;
    m_captureBuffers = buffers;
}

bool AudioManager::HasPlayRoom() const {
    return m_player.HasRoom();
}

void AudioManager::SetVolume(int percent) {
    platform::MutexLock lock(m_control);
    m_volume = std::clamp(percent, 0, 100);
    ApplyVolume();
}

void AudioManager::ResumePlay() {
    platform::MutexLock lock(m_control);
    m_player.Resume();
}

void AudioManager::PausePlay() {
    platform::MutexLock lock(m_control);
    m_player.Pause();
}

void AudioManager::MutePlayback(bool mute) {
    platform::MutexLock lock(m_control);
    m_muted = mute;
    ApplyVolume();
}

void AudioManager::MuteMicrophone(bool mute) {
    platform::MutexLock lock(m_control);
    m_devices->SetMicrophoneMuted(mute);
}

void AudioManager::ClearPlayRing() {
    m_player.ResetRing();
}

void AudioManager::ApplyVolume() {
    // m_volume survives a mute: at 70, muting sends 0 and unmuting sends 70 again.
    m_player.SetVolume(m_muted ? 0 : m_volume);
}

}  // namespace audio
