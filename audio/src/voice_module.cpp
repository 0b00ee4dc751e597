// SN_Voice: the audio module. It plays the live and recorded sound the hub
// streams to it, captures sound from the sound card for recording, mutes
// the microphone and plays the alarm siren from a WAVE file, all through
// ALSA. Every message runs on the sender's thread; the manager serialises
// the control messages and the players their rings.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "alsa_devices.h"
#include "audio_manager.h"
#include "foundation/export.h"
#include "foundation/message_table.h"
#include "hub/audio_records.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "platform/paths.h"

namespace audio {
namespace {

// Exists from Init to Exit. The handlers that use it do not test it themselves; IsUp reports its
// state to the message table.
std::unique_ptr<AudioManager> g_manager;
// Set by MsgOutlet and owned by the caller. It is read again for each captured block, so the
// record has to stay alive while a capture can deliver.
OutletCallbackRecord* g_hub = nullptr;

// Views a message argument as a record of the sender's, with no check of type or null; callers
// test for 0 first.
template <typename T>
const T* Record(MsgArg p) {
    return reinterpret_cast<const T*>(p);
}

// The display window of the binding is of no use to ALSA.
MsgArg Init(MsgArg, MsgArg) {
    // A repeated Init keeps the running manager along with its settings and sound.
    if (!g_manager)
        g_manager = std::make_unique<AudioManager>(
            std::make_unique<AlsaDevices>(), [](const AudioCapturedBlock* block) {
                // Reached only when the capture was started without a callback. Without a hub
                // callback the block is dropped.
                if (g_hub != nullptr && g_hub->callback != nullptr)
                    g_hub->callback(SN_MSG_CAPTURED_BLOCK, reinterpret_cast<MsgArg>(block), 0);
            });
    return 0;
}

MsgArg Exit(MsgArg, MsgArg) {
    // The manager's destructor stops the WAV player, the capture and the stream player, then
    // restores the microphone. A later Init starts over with the default formats, buffers and full
    // volume.
    g_manager.reset();
    return 0;
}

MsgArg StartPlay(MsgArg, MsgArg) {
    g_manager->StartPlay();
    return 0;
}

MsgArg StopPlay(MsgArg, MsgArg) {
    g_manager->StopPlay();
    return 0;
}

MsgArg QueuePlayData(MsgArg data, MsgArg length) {
    // The bytes are copied into the ring before this returns, so the sender may reuse its buffer.
    // A block longer than one chunk, or one that finds the ring full, is dropped without notice to
    // the sender.
    g_manager->QueuePlayData(reinterpret_cast<const std::uint8_t*>(data), static_cast<int>(length));
    return 0;
}

MsgArg StartCapture(MsgArg callback, MsgArg) {
    // An argument of 0 becomes a null callback, which sends the captured blocks to the hub
    // instead.
    g_manager->StartCapture(reinterpret_cast<AudioCaptureCallback>(callback));
    return 0;
}

MsgArg StopCapture(MsgArg, MsgArg) {
    g_manager->StopCapture();
    return 0;
}

MsgArg SetPlayFormat(MsgArg format, MsgArg) {
    // The record is read during the call, and its values apply from the next StartPlay; a stream
    // already playing keeps its format.
    if (format != 0) g_manager->SetPlayFormat(*Record<AudioFormatRecord>(format));
    return 0;
}

MsgArg SetPlayBuffers(MsgArg buffers, MsgArg) {
    // A byte size or count below 1 leaves the previous buffers in place. Accepted values empty the
    // play ring.
    if (buffers != 0) g_manager->SetPlayBuffers(*Record<AudioBufferSpec>(buffers));
    return 0;
}

MsgArg SetCaptureFormat(MsgArg format, MsgArg) {
    if (format != 0) g_manager->SetCaptureFormat(*Record<AudioFormatRecord>(format));
    return 0;
}

MsgArg SetCaptureBuffers(MsgArg buffers, MsgArg) {
    if (buffers != 0) g_manager->SetCaptureBuffers(*Record<AudioBufferSpec>(buffers));
    return 0;
}

MsgArg HasPlayRoom(MsgArg, MsgArg) {
    // Lets a producer ask before it queues, since QueuePlayData does not report a full ring. The
    // answer is 1 while at least one slot is free.
    return g_manager->HasPlayRoom() ? 1 : 0;
}

MsgArg SetVolume(MsgArg percent, MsgArg) {
    // The manager clamps the value to 0 through 100, so 130 is kept as 100. While playback is
    // muted the new volume is stored and heard after the unmute.
    g_manager->SetVolume(static_cast<int>(percent));
    return 0;
}

MsgArg ResumePlay(MsgArg, MsgArg) {
    g_manager->ResumePlay();
    return 0;
}

MsgArg PausePlay(MsgArg, MsgArg) {
    // The thread and the queued chunks stay, so ResumePlay carries on from there; StopPlay closes
    // the device.
    g_manager->PausePlay();
    return 0;
}

// A relative path names a file of the installation, beside the module.
MsgArg OpenWavFile(MsgArg path, MsgArg) {
    if (path == 0) return 0;
    std::filesystem::path file = reinterpret_cast<const char*>(path);
    // The address of a function in this module tells LibraryFolder which library is meant, so the
    // result does not depend on the current directory. An absolute path is used as given.
    if (file.is_relative())
        file = platform::LibraryFolder(reinterpret_cast<const void*>(&Init)) / file;
    g_manager->Wav().Open(file);
    return 0;
}

MsgArg PlayWavFile(MsgArg, MsgArg) {
    // The WAV messages go straight to the WAV player and do not pass through the manager's control
    // lock.
    g_manager->Wav().Play();
    return 0;
}

MsgArg IsWavStopped(MsgArg, MsgArg) {
    return g_manager->Wav().Stopped() ? 1 : 0;
}

MsgArg StopWavFile(MsgArg, MsgArg) {
    g_manager->Wav().StopAndClose();
    return 0;
}

MsgArg MutePlayback(MsgArg flag, MsgArg) {
    g_manager->MutePlayback(flag != 0);
    return 0;
}

MsgArg MuteMicrophone(MsgArg flag, MsgArg) {
    g_manager->MuteMicrophone(flag != 0);
    return 0;
}

MsgArg ClearPlayRing(MsgArg, MsgArg) {
    // Playback is not stopped: the player writes silence once the ring is empty and goes on with
    // the next chunk pushed.
    g_manager->ClearPlayRing();
    return 0;
}

bool IsUp() {
    return g_manager != nullptr;
}

void Log(const char* line) {
    std::fprintf(stderr, "[SN_] %s\n", line);
}

// Ties each message number to its name and handler. A new handler needs a row here to be reached
// through Dispatch.
const foundation::MessageHandler kHandlers[] = {
    {SN_MSG_INIT, "Init", Init, foundation::kInitFailed},
    {SN_MSG_EXIT, "Exit", Exit},
    {SN_MSG_START_PLAY, "StartPlay", StartPlay},
    {SN_MSG_STOP_PLAY, "StopPlay", StopPlay},
    {SN_MSG_QUEUE_PLAY_DATA, "QueuePlayData", QueuePlayData},
    {SN_MSG_START_CAPTURE, "StartCapture", StartCapture},
    {SN_MSG_STOP_CAPTURE, "StopCapture", StopCapture},
    {SN_MSG_SET_PLAY_FORMAT, "SetPlayFormat", SetPlayFormat},
    {SN_MSG_SET_PLAY_BUFFERS, "SetPlayBuffers", SetPlayBuffers},
    {SN_MSG_SET_CAPTURE_FORMAT, "SetCaptureFormat", SetCaptureFormat},
    {SN_MSG_SET_CAPTURE_BUFFERS, "SetCaptureBuffers", SetCaptureBuffers},
    {SN_MSG_HAS_PLAY_ROOM, "HasPlayRoom", HasPlayRoom},
    {SN_MSG_SET_VOLUME, "SetVolume", SetVolume},
    {SN_MSG_RESUME_PLAY, "ResumePlay", ResumePlay},
    {SN_MSG_PAUSE_PLAY, "PausePlay", PausePlay},
    {SN_MSG_OPEN_WAV_FILE, "OpenWavFile", OpenWavFile},
    {SN_MSG_PLAY_WAV_FILE, "PlayWavFile", PlayWavFile},
    {SN_MSG_IS_WAV_STOPPED, "IsWavStopped", IsWavStopped},
    {SN_MSG_STOP_WAV_FILE, "StopWavFile", StopWavFile},
    {SN_MSG_MUTE_PLAYBACK, "MutePlayback", MutePlayback},
    {SN_MSG_MUTE_MICROPHONE, "MuteMicrophone", MuteMicrophone},
    {SN_MSG_CLEAR_PLAY_RING, "ClearPlayRing", ClearPlayRing},
};
const foundation::MessageTable kTable{"SN_Voice", kHandlers, SN_MSG_INIT, IsUp, Log};

// A plain function, because the outlet record holds a function pointer and cannot hold a member
// call on kTable.
MsgArg Dispatch(std::int32_t message, MsgArg p1, MsgArg p2) {
    return kTable.Dispatch(message, p1, p2);
}

}  // namespace
}  // namespace audio

// Connects the two sides: the caller's first record receives the dispatcher, and the second is
// kept for captured blocks. No device is touched here, as the manager is created by the Init
// message. A null first record changes nothing, and the hub record set earlier stays.
MOVARA_EXPORT OutletRecord* MsgOutlet(OutletRecord* first, OutletCallbackRecord* second) {
    if (first == nullptr) return nullptr;
    first->dispatcher = audio::Dispatch;
    audio::g_hub = second;
    return first;
}
