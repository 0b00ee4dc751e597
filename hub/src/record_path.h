#pragma once
// The recording path turns live frames into what the recording store writes.
// While the pacer's recording bit is set, every frame that the display agent
// has just taken from a ring (and decoded, when it was compressed) comes here.
// Compressed camera video is stored as it arrived when the settings allow it
// (full frame rate, continuous recording, no mirror or invert filter);
// everything else is encoded with the record codec first. Live audio arrives
// from the audio agent and is stored as audio blocks.
//
// OnFrame and UpdateMotion run on the frame loop's thread, RecordAudio on the
// audio thread; settings change on the user-interface thread.

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/msg_arg.h"
#include "frame_ring_set.h"
#include "hub/channels.h"
#include "hub/codec_table.h"
#include "hub/frame_records.h"
#include "hub/settings_record.h"

struct RecordPathHooks {
    std::function<std::int64_t()> nowMs;   // a monotonic clock
    std::function<StoreTime()> localTime;  // stamped on audio blocks
};

class RecordPath {
public:
    explicit RecordPath(RecordPathHooks hooks = {});
    ~RecordPath();

    // From the display agent's initialisation: the codec table, the settings,
    // and the live audio encoder (an instance of its own).
    void SetCodecTable(const CodecTable* codecs);
    void SetRecordCodec(std::int32_t codec);
    void SetHostMode(std::int32_t mode);
    // The codec instance that encodes a channel (the display agent shares its
    // decoder's); without one the path creates its own.
    void SetEncoder(std::int32_t channel, std::int32_t instance);
    // Recording starts: every channel starts with a key frame and a fresh clock.
    void ResetRecordTimers();

    // A frame just fetched for a channel, and its decoded picture (null when
    // it was not decoded). Returns the store's write result, 0 when nothing
    // was written.
    MsgArg OnFrame(std::int32_t channel, const FetchedFrame& frame, const VideoFrame* decoded);
    void UpdateMotion(std::int32_t channel, bool motion);
    void RecordAudio(std::int32_t channel, const FetchedFrame& frame);

private:
    struct Channel {
        std::int32_t encoder = -1;
        std::int32_t encoderCodec = -1;
        std::int32_t encoderWidth = 0;
        std::int32_t encoderHeight = 0;
        std::int32_t encoderQuality = 0;
        bool needKey = true;
        std::int64_t lastWriteMs = 0;
        bool encodeGate = true;
        bool motionNow = false;
        std::int32_t motionRun = 0;
        bool motionRecord = false;
        bool writeFailing = false;  // the current run of failed writes was reported
    };

    const RecordSettings* Settings() const;
    const FilterFlags* Filters(std::int32_t channel) const;
    std::int64_t ThrottleMs() const;
    bool Throttled() const;
    MsgArg WriteCompressed(std::int32_t channel, const FetchedFrame& frame,
                           const VideoFrame* decoded);
    MsgArg WriteRaw(std::int32_t channel, const FetchedFrame& frame);
    MsgArg EncodeAndWrite(std::int32_t channel, const VideoFrame& picture);
    bool ConfigureEncoder(std::int32_t codec, std::int32_t channel, std::int32_t width,
                          std::int32_t height);
    MsgArg Store(std::int32_t channel);
    void ReportWrite(std::int32_t channel, MsgArg result);
    std::int64_t Now() const;

    RecordPathHooks m_hooks;
    const CodecTable* m_codecs = nullptr;
    const SettingsRecord* m_settings = nullptr;
    std::int32_t m_recordCodec = 2;
    std::int32_t m_audioCodec = 1002;
    std::int32_t m_audioEncoder = -1;
    std::int32_t m_hostMode = 2;
    bool m_motionMode = false;
    std::array<Channel, kChannelCount> m_channels{};

    VideoFrame m_staging{};
    std::vector<std::uint8_t> m_encodeOutput;
    std::vector<std::int16_t> m_widened;
    std::vector<std::uint8_t> m_audioOutput;
};
