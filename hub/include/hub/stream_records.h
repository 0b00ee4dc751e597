#pragma once
// Records that the IP camera stream client (NQ_) and the hub's stream agent
// exchange. They stay in memory inside one process: a FrameRecord and a
// ReconnectStatus are built on the sender's stack and lent for the call (the
// receiver copies what it keeps); StreamCredentials belongs to the caller.

#include <cstdint>

// p1 of NQ_MSG_VIDEO_FRAME and NQ_MSG_AUDIO_FRAME.
struct FrameRecord {
    std::int32_t channel;         // report id, or the channel's number while that is -1
    std::int32_t codec;           // MediaCodecId: 1 MPV, 2 MP4V-ES, 3 H264, 4 JPEG, 1001-1006 audio
    std::int32_t length;          // bytes at data; 0 in the no-picture record
    std::int32_t framesSinceKey;  // 0 marks a key frame; always 0 for audio and HTTP pictures
    std::int32_t reserved;        // 0
    std::int32_t width;           // pixels, -1 when unknown (every codec but JPEG)
    std::int32_t height;          // pixels, -1 when unknown
    std::int32_t jpegType;        // 1 for 4:2:0, 2 for 4:2:2, 0 for every other codec
    std::int32_t audioBitRateKbps;   // audio only
    std::int32_t audioSampleRateHz;  // audio only: the RTP clock rate of the track
    std::uint8_t probe;              // 1 for a picture of the probe channel's HTTP pull
    const std::uint8_t* data;        // Annex B access unit, ES frame, JFIF file or audio payload
    // When the camera took the frame, by the stream's own clock: wall-clock
    // milliseconds since the Unix epoch; 0 when the stream gives none (the
    // hub then takes the frame's arrival).
    std::int64_t captureTimeMs;
};

// p1 of NQ_MSG_RECONNECT_STATUS.
struct ReconnectStatus {
    std::int32_t channel;       // as in FrameRecord
    std::int32_t status;        // -1 connection lost, 1 retrying, 0 reconnected
    std::int32_t retryCount;    // the attempt number with status 1, else 0
    std::uint8_t reconnecting;  // 1 with -1 and 1, 0 with 0
};

// p1 of NQ_MSG_SET_LOGIN and NQ_MSG_SET_PROBE_LOGIN.
struct StreamCredentials {
    std::int32_t channelId;  // ignored by NQ_MSG_SET_PROBE_LOGIN
    char user[80];           // NUL-terminated
    char password[80];       // NUL-terminated
};

static_assert(sizeof(StreamCredentials) == 164);

// MediaCodecId values that the stream client reports.
enum StreamCodec : std::int32_t {
    kCodecUnknown = 0,
    kCodecMpv = 1,
    kCodecMp4vEs = 2,
    kCodecH264 = 3,
    kCodecJpeg = 4,
    kCodecMpa = 1001,
    kCodecG726 = 1002,
    kCodecPcmu = 1003,
    kCodecPcma = 1004,
    kCodecMpeg4Generic = 1005,
    kCodecL16 = 1006,
};
