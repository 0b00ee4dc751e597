/*
 * Drives the sound module for the hub: it plays live, stored and raw sound, feeds captured sound
 * into the hub and passes live sound on for recording. SN_MSG_INIT goes out when the library is
 * bound, while Init later fetches the codec tables and starts the player, so decoding works only
 * after Init. Live and stored sound end in PlayPcm, which restarts the player when the block size
 * or sample size changes. Small coded blocks are gathered into larger chunks and queued directly.
 * One lock guards the player's settings and another the decoding buffers.
 */
#include "audio_agent.h"

#include <algorithm>
#include <cstring>

#include "agents.h"
#include "hub/audio_records.h"
#include "hub/messages.h"
#include "routing.h"

namespace {

// Tested as a bit, not compared as a value: a run state of 3 counts as recording, a run state of 1
// does not.
constexpr std::int32_t kRecordingBit = 2;
// The outside codec: mode 100 at 8 kHz, 160-sample blocks of 320 bytes.
constexpr std::int32_t kSoundCodecMode = 100;
constexpr std::int32_t kSoundRate = 8000;
// 160 samples of 2 bytes each. At 8000 samples a second one block lasts 20 ms.
constexpr std::int32_t kSoundBlockBytes = 320;
// Four blocks of 320 bytes make chunks of 1280 bytes, or 80 ms of sound.
constexpr int kBlocksPerChunk = 4;
// A stored block holds eight coded parts, each decoding to one sound block.
constexpr std::int32_t kStoredParts = 8;
// The upper limit for one coded block, checked before decoding. A stored block of eight parts can
// therefore hold at most 320 coded bytes.
constexpr std::int32_t kMaxCodedPartBytes = 40;

const Translation kAudioTable[] = {
    {OBJ_MSG_START_AUDIO_PLAY, SN_MSG_START_PLAY, false},
    {OBJ_MSG_STOP_AUDIO_PLAY, SN_MSG_STOP_PLAY, false},
    {OBJ_MSG_QUEUE_AUDIO_DATA, SN_MSG_QUEUE_PLAY_DATA, false},
    {OBJ_MSG_HAS_AUDIO_ROOM, SN_MSG_HAS_PLAY_ROOM, true},
    {OBJ_MSG_NOTIFY_AUDIO_PAUSE, SN_MSG_NOTIFY_PAUSE, false},
    {OBJ_MSG_RESUME_AUDIO, SN_MSG_RESUME_PLAY, false},
    {OBJ_MSG_PAUSE_AUDIO, SN_MSG_PAUSE_PLAY, false},
    {OBJ_MSG_SET_VOLUME, SN_MSG_SET_VOLUME, false},
    {OBJ_MSG_OPEN_WAV_FILE, SN_MSG_OPEN_WAV_FILE, false},
    {OBJ_MSG_PLAY_WAV_FILE, SN_MSG_PLAY_WAV_FILE, false},
    {OBJ_MSG_IS_WAV_STOPPED, SN_MSG_IS_WAV_STOPPED, true},
    {OBJ_MSG_STOP_WAV_FILE, SN_MSG_STOP_WAV_FILE, false},
    {OBJ_MSG_MUTE_PLAYBACK, SN_MSG_MUTE_PLAYBACK, false},
    {OBJ_MSG_MUTE_MICROPHONE, SN_MSG_MUTE_MICROPHONE, false},
    {OBJ_MSG_CLEAR_ALL, SN_MSG_CLEAR_PLAY_RING, false},
};

MsgArg Arg(const void* p) {
    return reinterpret_cast<MsgArg>(p);
}

}  // namespace

// The buffers get their full size once, so playing does not allocate for each block. Stored sound
// needs 8 parts of 320 bytes, 2560 in all. The accumulator reserves 1280 bytes, which it never
// exceeds because it is emptied at the fourth block.
AudioAgent::AudioAgent(const AudioAgentParts& parts)
    : ModuleAgent(ModuleInfoOf(OID_AUDIO_AGENT), kAudioTable),
      m_parts(parts),
      m_decoded(static_cast<std::size_t>(kDecodedAudioBytes)),
      m_storedPcm(static_cast<std::size_t>(kSoundBlockBytes * kStoredParts)) {
    m_accumulated.reserve(static_cast<std::size_t>(kSoundBlockBytes * kBlocksPerChunk));
}

// Closes what Init and OpenLiveDecoder opened. The codec tables are borrowed, so they must still
// be valid here. Every close entry is tested first, as a codec library may lack some of them.
AudioAgent::~AudioAgent() {
    if (m_liveDecoderOpen && m_codecs != nullptr && m_codecs->CloseAudioDecode != nullptr)
        m_codecs->CloseAudioDecode(m_decoders[0]);
    if (!m_soundCoderOpen || m_sounds == nullptr) return;
    if (m_sounds->CloseEncode) m_sounds->CloseEncode();
    if (m_sounds->CloseDecode) m_sounds->CloseDecode();
    for (std::int32_t i = 0; i < 4; ++i) {
        if (m_sounds->CloseEncode1) m_sounds->CloseEncode1(i);
        if (m_sounds->CloseDecode1) m_sounds->CloseDecode1(i);
    }
}

void AudioAgent::OnBound() {
    // The display window is of no use to ALSA.
    InitModule(SN_MSG_INIT);
}

// Runs at initialisation rank 120, after the display's 110, and asks the display agent for the
// channel codecs. Without a sound codec table the player is still started, so raw sound can play
// while the coded blocks are refused.
void AudioAgent::Init() {
    m_sounds = reinterpret_cast<const SoundCodecTable*>(
        Route(OID_CODEC_AGENT, OBJ_MSG_GET_AUDIO_CODEC_TABLE));
    if (m_sounds != nullptr && m_sounds->SetCodecInfo != nullptr) {
        m_sounds->SetCodecInfo(kSoundCodecMode, kSoundRate);
        m_sounds->SetEncodeVolume(1.0f);
        m_sounds->OpenEncode();
        m_sounds->OpenDecode();
        // Remembers that the codec was opened. The per-channel opening below and the closing in
        // the destructor both depend on it.
        m_soundCoderOpen = true;
    }
    {
        // PlayPcm changes the same chunk and sample sizes and restarts the player under this lock.
        // Holding it keeps another thread from queueing into a player that is only half set up.
        platform::MutexLock lock(m_playLock);
        const AudioFormatRecord format{0, 0, 1, kSoundRate, m_bitsPerSample};
        const AudioBufferSpec buffers{m_chunkBytes, kPlayChunkCount};
        CallModule(SN_MSG_SET_PLAY_FORMAT, Arg(&format));
        CallModule(SN_MSG_SET_PLAY_BUFFERS, Arg(&buffers));
        CallModule(SN_MSG_START_PLAY);
    }
    // The microphone starts muted; OBJ_MSG_MUTE_MICROPHONE in the table changes that later.
    CallModule(SN_MSG_MUTE_MICROPHONE, 1);
    m_codecs =
        reinterpret_cast<const CodecTable*>(Route(OID_CODEC_AGENT, OBJ_MSG_GET_VIDEO_CODEC_TABLE));
    for (std::int32_t i = 0; i < 4; ++i) {
        // One decoder number is fetched for each channel, but live sound is decoded with the first
        // one whichever channel is selected, since only one channel is heard at a time.
        m_decoders[static_cast<std::size_t>(i)] =
            static_cast<std::int32_t>(Route(OID_DISPLAY_AGENT, OBJ_MSG_GET_CHANNEL_CODEC, i));
        if (m_soundCoderOpen && m_sounds->SetCodecInfo1 != nullptr) {
            m_sounds->SetCodecInfo1(i, kSoundCodecMode, kSoundRate);
            m_sounds->SetEncodeVolume1(i, 1.0f);
            m_sounds->OpenEncode1(i);
            m_sounds->OpenDecode1(i);
        }
    }
}

void AudioAgent::Exit() {
    // Capture is stopped only if it was started through this agent, whereas the play stop is sent
    // always, because Init starts the player. Both precede the base Exit, which ends the module.
    if (m_captureOn) CallModule(SN_MSG_STOP_CAPTURE);
    m_captureOn = false;
    CallModule(SN_MSG_STOP_PLAY);
    ModuleAgent::Exit();
}

MsgArg AudioAgent::RouteBack(std::int32_t message, MsgArg p1, MsgArg) {
    if (message != SN_MSG_CAPTURED_BLOCK || p1 == 0) return 0;
    const auto* block = reinterpret_cast<const AudioCapturedBlock*>(p1);
    // The order of the tests matters: the sign is checked before the cast, as a negative count
    // would turn into a huge unsigned size. Blocks larger than a ring's audio frame are dropped
    // whole, not cut.
    if (block->data == nullptr || block->bytes <= 0 ||
        static_cast<std::size_t>(block->bytes) > FrameRingSet::kMaxAudioFrameBytes)
        return 0;
    // Captured sound is 16-bit PCM.
    MediaFrameHeader header{kRawAudio, 0, -2, -2, 16, -2, -2, block->bytes, 0, 0, 0, {}};
    // The header and the samples must lie in one contiguous run, so both are copied into a single
    // buffer. It is freed on return, after the push has been made.
    std::vector<std::uint8_t> frame(sizeof header + static_cast<std::size_t>(block->bytes));
    std::memcpy(frame.data(), &header, sizeof header);
    std::memcpy(frame.data() + sizeof header, block->data, static_cast<std::size_t>(block->bytes));
    HubPushAudioFrame(0, reinterpret_cast<const MediaFrameHeader*>(frame.data()), frame.size());
    return 0;
}

MsgArg AudioAgent::OnHubMessage(std::int32_t code, MsgArg p1, MsgArg p2) {
    switch (code) {
        case OBJ_MSG_START_AUDIO_CAPTURE:
            CallModule(SN_MSG_START_CAPTURE, p1);
            m_captureOn = true;
            return 0;
        case OBJ_MSG_STOP_AUDIO_CAPTURE:
            CallModule(SN_MSG_STOP_CAPTURE);
            m_captureOn = false;
            return 0;
        case OBJ_MSG_SET_PLAY_FORMAT:
        case OBJ_MSG_SET_CAPTURE_FORMAT: {
            if (p1 == 0) return 0;
            const auto* in = reinterpret_cast<const AudioFormatRecord*>(p1);
            // Only channels, rate and sample size are taken from the caller; the first two fields
            // are set to 0. The record is a local, valid for the length of the call.
            const AudioFormatRecord format{0, 0, in->channels, in->sampleRate, in->bitsPerSample};
            CallModule(code == OBJ_MSG_SET_PLAY_FORMAT ? SN_MSG_SET_PLAY_FORMAT
                                                       : SN_MSG_SET_CAPTURE_FORMAT,
                       Arg(&format));
            return 0;
        }
        case OBJ_MSG_SET_PLAY_BUFFERS:
        case OBJ_MSG_SET_CAPTURE_BUFFERS: {
            const AudioBufferSpec sizes{static_cast<std::int32_t>(p1),
                                        static_cast<std::int32_t>(p2)};
            CallModule(code == OBJ_MSG_SET_PLAY_BUFFERS ? SN_MSG_SET_PLAY_BUFFERS
                                                        : SN_MSG_SET_CAPTURE_BUFFERS,
                       Arg(&sizes));
            return 0;
        }
        case OBJ_MSG_PLAY_LIVE_AUDIO:
        case OBJ_MSG_RECORD_CHANNEL_AUDIO:
            // Both codes lead to the same routine, so a single fetch serves playing and recording.
            // The conditions inside it decide which of the two happens.
            TakeLiveFrame(static_cast<std::int32_t>(p1));
            return 0;
        case OBJ_MSG_PLAY_AUDIO_BLOCK:
            PlayAudioBlock(reinterpret_cast<const std::uint8_t*>(p1),
                           static_cast<std::int32_t>(p2));
            return 0;
        case OBJ_MSG_PLAY_PCM:
            if (p1 != 0) {
                const auto* pcm = reinterpret_cast<const PcmBlockRecord*>(p1);
                PlayPcm(pcm->data, pcm->length, pcm->bitsPerSample);
            }
            return 0;
        case OBJ_MSG_SELECT_AUDIO_CHANNEL:
            if (p1 < 4) m_selected = static_cast<std::int32_t>(p1);
            return 0;
        case OBJ_MSG_TAKE_AUDIO_MARK:
            if (p1 < 0 || p1 >= 4) return 0;
            // Reads and clears the mark in one atomic step, so a frame arriving at the same moment
            // is not lost. Three frames since the last query give a single 1, and the next query
            // gives 0.
            return m_seen[static_cast<std::size_t>(p1)].exchange(false) ? 1 : 0;
        case OBJ_MSG_PLAY_STORED_AUDIO:
            PlayStoredAudio(reinterpret_cast<const AudioBlock*>(p1), static_cast<std::int32_t>(p2));
            return 0;
        default:
            return 0;
    }
}

// The player works with chunks of a fixed size, so a block of another length or sample size forces
// a stop, a new setup and a start before it is queued. After 320-byte blocks, one of 2560 bytes
// restarts the player once, and further blocks of 2560 bytes go straight to the queue.
void AudioAgent::PlayPcm(const std::uint8_t* data, std::int32_t length, std::int32_t bits) {
    // Nothing to play, and no chunk size to restart the player with.
    if (data == nullptr || length <= 0) return;
    // The player takes 8 and 16-bit samples only: another size would leave
    // it without a sound device until the next restart.
    if (bits != 8 && bits != 16) return;
    platform::MutexLock lock(m_playLock);
    if (length != m_chunkBytes || bits != m_bitsPerSample) {
        // The new sizes are remembered before the restart, so the next block is compared with what
        // the player was last given.
        m_chunkBytes = length;
        m_bitsPerSample = bits;
        const AudioFormatRecord format{0, 0, 1, kSoundRate, bits};
        const AudioBufferSpec buffers{length, kPlayChunkCount};
        CallModule(SN_MSG_STOP_PLAY);
        CallModule(SN_MSG_SET_PLAY_FORMAT, Arg(&format));
        CallModule(SN_MSG_SET_PLAY_BUFFERS, Arg(&buffers));
        CallModule(SN_MSG_START_PLAY);
    }
    CallModule(SN_MSG_QUEUE_PLAY_DATA, Arg(data), length);
}

// The pointer is tested first, so TakeLiveFrame may use m_parts.recording whenever this returns
// true.
bool AudioAgent::Recording() const {
    return m_parts.recording != nullptr &&
           (Route(OID_PACER_AGENT, OBJ_MSG_GET_RUN_STATE) & kRecordingBit) != 0;
}

void AudioAgent::TakeLiveFrame(std::int32_t channel) {
    if (m_parts.hostMode != HOST_MODE_RECORDER || m_parts.rings == nullptr || channel < 0 ||
        channel >= 4)
        return;
    // Fetched before the channel selection is looked at, because a channel that is not heard still
    // has to be marked and recorded.
    const FetchedFrame* frame = m_parts.rings->FetchAudioFrame(channel);
    if (frame == nullptr) return;
    if (channel == m_selected.load() && Route(OID_DISPLAY_AGENT, OBJ_MSG_IS_DISPLAY_ENABLED) != 0) {
        if (frame->header.kind == kCompressedAudio) {
            // For compressed sound the header's audioBits field is handed on as the bit rate in
            // thousands; for raw sound, further down, the same field is the sample size.
            OpenLiveDecoder(frame->header.codec, frame->header.sampleRate, frame->header.audioBits);
            if (m_liveDecoderOpen && m_codecs->DecodeAudioFrame != nullptr) {
                const std::int32_t n = m_codecs->DecodeAudioFrame(
                    m_decoders[0], frame->payload, m_decoded.data(), frame->payloadLength);
                if (n > 0 && n <= kDecodedAudioBytes) PlayPcm(m_decoded.data(), n, 16);
            }
        } else if (frame->header.kind == kRawAudio) {
            PlayPcm(frame->payload, frame->payloadLength, frame->header.audioBits);
        }
    }
    m_seen[static_cast<std::size_t>(channel)] = true;
    // The frame is recorded as it was fetched, not in decoded form, so a codec that cannot be
    // played here does not stop the recording.
    if (Recording()) m_parts.recording->RecordAudio(channel, *frame);
}

// Called for each compressed frame to be heard, so it returns at once while the open decoder still
// fits. A bit rate of 0 or less counts as unknown and does not cause a reopening. After a failed
// opening the flag stays false, and the next frame tries again.
void AudioAgent::OpenLiveDecoder(std::int32_t codec, std::int32_t sampleRate,
                                 std::int32_t bitRate) {
    if (m_liveDecoderOpen && codec == m_liveCodec && sampleRate == m_liveRate &&
        (bitRate == m_liveBitRate || bitRate <= 0))
        return;
    m_liveCodec = codec;
    m_liveRate = sampleRate;
    m_liveBitRate = bitRate;
    if (m_codecs == nullptr || m_codecs->OpenAudioDecode == nullptr) return;
    // The same decoder number is reused, so the old decoder is closed before another is opened.
    // Clearing the flag right after keeps it correct if one of the returns below is taken.
    if (m_liveDecoderOpen) m_codecs->CloseAudioDecode(m_decoders[0]);
    m_liveDecoderOpen = false;
    // The codecs live sound comes in; any other is not decoded.
    LibCodecId id = LibCodecId::None;
    if (codec == CODEC_MPA || codec == CODEC_G726 || codec == CODEC_PCMU || codec == CODEC_PCMA)
        id = LibCodecFor(codec);
    if (id == LibCodecId::None) return;
    // These two codecs have a fixed form: 8000 samples of 8 bits a second give 64 kbit/s, passed
    // below as 64000. The header's own values are therefore overridden, though the remembered ones
    // stay as received so that the comparison above keeps matching.
    if (codec == CODEC_PCMU || codec == CODEC_PCMA) {
        sampleRate = 8000;
        bitRate = 64;
    }
    m_liveDecoderOpen =
        m_codecs->OpenAudioDecode(m_decoders[0], id, 1, sampleRate, bitRate * 1000) >= 0;
}

// Takes one coded block of at most 40 bytes and queues nothing until four have been decoded. The
// first three calls only gather sound, and the fourth sends 1280 bytes.
void AudioAgent::PlayAudioBlock(const std::uint8_t* block, std::int32_t length) {
    if (block == nullptr || length <= 0 || length > kMaxCodedPartBytes || m_sounds == nullptr ||
        m_sounds->Decode == nullptr)
        return;
    platform::MutexLock lock(m_blockLock);
    std::int16_t samples[kSoundBlockBytes / 2] = {};
    const std::int32_t n = m_sounds->Decode(block, samples, length);
    if (n <= 0) return;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(samples);
    // A full block is added whatever positive count the decoder returned. The samples were zeroed
    // beforehand, so a short result is followed by silence and the chunk size stays constant.
    m_accumulated.insert(m_accumulated.end(), bytes, bytes + kSoundBlockBytes);
    if (++m_accumulatedBlocks < kBlocksPerChunk) return;
    CallModule(SN_MSG_QUEUE_PLAY_DATA, Arg(m_accumulated.data()),
               static_cast<MsgArg>(m_accumulated.size()));
    m_accumulated.clear();
    m_accumulatedBlocks = 0;
}

void AudioAgent::PlayStoredAudio(const AudioBlock* block, std::int32_t channel) {
    if (block == nullptr || block->data == nullptr || channel < 0 || channel >= 4 ||
        m_sounds == nullptr || m_sounds->Decode1 == nullptr)
        return;
    // Eight equal parts of at most one coded block each.
    const std::int32_t length = block->record.payloadLength;
    // The length must split evenly into eight parts of 1 to 40 bytes. For instance 320 gives parts
    // of 40 and is accepted, 164 leaves a remainder of 4 and 328 gives parts of 41, so both are
    // refused.
    if (length <= 0 || length % kStoredParts != 0 || length / kStoredParts > kMaxCodedPartBytes)
        return;
    const std::int32_t part = length / kStoredParts;
    platform::MutexLock lock(m_blockLock);
    // The buffer is reused between calls. Without clearing it, a part that fails to decode would
    // repeat old sound; now it leaves silence.
    std::fill(m_storedPcm.begin(), m_storedPcm.end(), 0);
    for (std::int32_t i = 0; i < kStoredParts; ++i) {
        std::int16_t samples[kSoundBlockBytes / 2] = {};
        const std::int32_t n = m_sounds->Decode1(channel, block->data + i * part, samples, part);
        if (n <= 0) continue;
        // Each part has its own place, so a failed one does not shift those after it: part 3
        // starts at byte 960 even if part 2 gave nothing.
        std::memcpy(m_storedPcm.data() + i * kSoundBlockBytes, samples,
                    static_cast<std::size_t>(std::min(n, kSoundBlockBytes)));
    }
    // Board sound says its sample size in the record; 16 bits otherwise.
    const std::int32_t bits = block->record.extra == 8 ? 8 : 16;
    // The whole 2560 bytes are played, including silent parts, so consecutive stored blocks have
    // the same length. PlayPcm takes m_playLock while m_blockLock is held; code that needs both
    // must take them in this order, or two threads could block each other.
    PlayPcm(m_storedPcm.data(), static_cast<std::int32_t>(m_storedPcm.size()), bits);
}
