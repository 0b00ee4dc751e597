#pragma once
// The audio agent binds the audio module and consumes the audio rings. On
// the hub's audio thread it takes each channel's queued sound, plays the
// sound of the selected channel, marks which channels had sound and hands
// every frame to the recording path while recording. It also decodes stored
// sound for the playback side, forwards the audio messages of the hub
// vocabulary, and turns sound captured by the module into raw-audio frames
// of channel 0.
//
// PlayPcm is serialised: the audio thread and the playback side both change
// the playback chunk size, which restarts the module's player.
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "frame_ring_set.h"
#include "hub/codec_table.h"
#include "hub/frame_records.h"
#include "hub/interface_values.h"
#include "module_agent.h"
#include "platform/thread_annotations.h"
#include "record_path.h"

struct AudioAgentParts {
    FrameRingSet* rings = nullptr;
    RecordPath* recording = nullptr;
    std::int32_t hostMode = HOST_MODE_RECORDER;
};

class AudioAgent : public ModuleAgent {
public:
    // The playback format at creation: 1280-byte chunks of 16-bit sound.
    static constexpr std::int32_t kInitialChunkBytes = 1280;
    static constexpr std::int32_t kPlayChunkCount = 10;

    explicit AudioAgent(const AudioAgentParts& parts);
    ~AudioAgent() override;

    void OnBound() override;
    void Init() override;
    void Exit() override;

    // The module's route-back: a captured block becomes a raw-audio frame of
    // channel 0.
    static MsgArg RouteBack(std::int32_t message, MsgArg p1, MsgArg p2);

protected:
    MsgArg OnHubMessage(std::int32_t code, MsgArg p1, MsgArg p2) override;

private:
    void PlayPcm(const std::uint8_t* data, std::int32_t length, std::int32_t bits);
    // Takes the channel's oldest frame: plays it when the channel is
    // selected, marks the channel and records the frame while recording.
    void TakeLiveFrame(std::int32_t channel);
    void OpenLiveDecoder(std::int32_t codec, std::int32_t sampleRate, std::int32_t bitRate);
    void PlayAudioBlock(const std::uint8_t* block, std::int32_t length);
    void PlayStoredAudio(const AudioBlock* block, std::int32_t channel);
    bool Recording() const;

    AudioAgentParts m_parts;
    const SoundCodecTable* m_sounds = nullptr;
    const CodecTable* m_codecs = nullptr;
    std::array<std::int32_t, 4> m_decoders{};
    bool m_soundCoderOpen = false;

    // The live decoder's codec, rate and bit rate; audio thread only.
    std::int32_t m_liveCodec = 0;
    std::int32_t m_liveRate = 0;
    std::int32_t m_liveBitRate = 0;
    bool m_liveDecoderOpen = false;
    std::vector<std::uint8_t> m_decoded;

    platform::Mutex m_playLock;  // PlayPcm and the playback format
    std::int32_t m_chunkBytes GUARDED_BY(m_playLock) = kInitialChunkBytes;
    std::int32_t m_bitsPerSample GUARDED_BY(m_playLock) = 16;

    std::atomic<std::int32_t> m_selected{-1};
    std::array<std::atomic<bool>, 4> m_seen{};
    bool m_captureOn = false;

    // Stored outside-coded sound: four decoded blocks make one chunk.
    platform::Mutex m_blockLock;
    std::vector<std::uint8_t> m_accumulated GUARDED_BY(m_blockLock);
    int m_accumulatedBlocks GUARDED_BY(m_blockLock) = 0;
    std::vector<std::uint8_t> m_storedPcm GUARDED_BY(m_blockLock);
};
