#pragma once
// The recording path turns live frames into what the recording store writes.
// While the pacer's recording bit is set, every frame the frame loop takes
// from a ring comes here, whether or not the display decodes it. Compressed
// camera video is stored as it arrived when the settings allow it (full frame
// rate, continuous recording, no mirror or invert filter); everything else is
// encoded with the record codec first. A compressed frame that must be
// encoded again waits for its picture: the frame loop is told so, and the
// channel's decoder hands the picture back through EncodePicture. Live audio
// arrives from the audio agent and is stored as audio blocks.
//
// OnFrame runs on the frame loop's thread, EncodePicture and UpdateMotion on
// the channel's decode thread, RecordAudio on the audio thread. A channel's
// state is touched under its own lock. The settings record belongs to the
// user-interface thread, which changes it in place: the path works from a
// copy that RefreshSettings publishes whole, from that same thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/msg_arg.h"
#include "frame_ring_set.h"
#include "hub/channels.h"
#include "hub/codec_table.h"
#include "hub/frame_records.h"
#include "hub/interface_values.h"
#include "hub/settings_record.h"
#include "platform/thread_annotations.h"

struct RecordPathHooks {
    std::function<std::int64_t()> nowMs;   // a monotonic clock
    std::function<StoreTime()> localTime;  // stamped on audio blocks
};

// The settings the recording path and the effects read while frames flow:
// a copy that is never changed once published.
struct RecordSettingsView {
    bool known = false;  // false while there is no settings record
    std::int32_t frameRate = 30;
    std::int32_t quality = 80;
    std::int32_t type = 0;
    std::array<FilterFlags, kChannelCount> filters{};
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
    // The codec instance that encodes a channel; without one the path
    // creates its own.
    void SetEncoder(std::int32_t channel, std::int32_t instance);
    // Recording starts: every channel starts with a key frame and a fresh clock.
    void ResetRecordTimers();
    // Copies the settings record and publishes the copy. Called on the thread
    // that changes the record.
    void RefreshSettings();
    std::shared_ptr<const RecordSettingsView> SettingsView() const;

    // A frame just fetched for a channel, and its decoded picture (null when
    // it has none yet). Returns the store's write result, 0 when nothing was
    // written. A compressed frame that must be encoded again and comes
    // without its picture sets *wantsPicture (when given) instead: the
    // picture then goes to EncodePicture.
    MsgArg OnFrame(std::int32_t channel, const FetchedFrame& frame, const VideoFrame* decoded,
                   bool* wantsPicture = nullptr);
    // Whether the channel's compressed video is recorded from its pictures
    // (throttled rates, motion recording, mirror or invert) while recording:
    // its decoder must then see every frame.
    bool EncodesPictures(std::int32_t channel) const;
    // The picture of a frame for which OnFrame wanted one, stamped with the
    // frame's fetch time.
    MsgArg EncodePicture(std::int32_t channel, const VideoFrame& picture);
    void UpdateMotion(std::int32_t channel, bool motion);
    // The size of the channel's last decoded picture: stored with frames
    // passed through from streams that do not tell their size.
    void NotePictureSize(std::int32_t channel, std::int32_t width, std::int32_t height);
    void RecordAudio(std::int32_t channel, const FetchedFrame& frame);

private:
    // The size measured of the camera of that channel, noted as the size of
    // a decoded picture is.
    void NoteMeasuredSize(std::int32_t channel);
    struct Channel {
        platform::Mutex lock;
        std::int32_t encoder GUARDED_BY(lock) = -1;
        std::int32_t encoderCodec GUARDED_BY(lock) = -1;
        std::int32_t encoderWidth GUARDED_BY(lock) = 0;
        std::int32_t encoderHeight GUARDED_BY(lock) = 0;
        std::int32_t encoderQuality GUARDED_BY(lock) = 0;
        bool needKey GUARDED_BY(lock) = true;
        std::int64_t lastWriteMs GUARDED_BY(lock) = 0;
        bool encodeGate GUARDED_BY(lock) = true;
        bool motionNow GUARDED_BY(lock) = false;
        std::int32_t motionRun GUARDED_BY(lock) = 0;
        std::atomic<bool> motionRecord{false};
        // The current run of failed writes was reported.
        bool writeFailing GUARDED_BY(lock) = false;
        std::atomic<std::uint32_t> pictureSize{0};  // width << 16 | height
        // The probe's size is asked for once.
        bool probedSizeAsked GUARDED_BY(lock) = false;
        VideoFrame staging GUARDED_BY(lock){};  // the record handed to the store
        std::vector<std::uint8_t> encodeOutput GUARDED_BY(lock);
    };

    std::int64_t ThrottleMs(const RecordSettingsView& view) const;
    bool Throttled(const RecordSettingsView& view) const;
    bool ReencodesCompressed(std::int32_t channel, const RecordSettingsView& view) const;
    // The channel's writes, with its lock held; state is m_channels[channel].
    MsgArg WriteCompressed(Channel& state, std::int32_t channel, const RecordSettingsView& view,
                           const FetchedFrame& frame, const VideoFrame* decoded, bool* wantsPicture)
        REQUIRES(state.lock);
    MsgArg WriteRaw(Channel& state, std::int32_t channel, const RecordSettingsView& view,
                    const FetchedFrame& frame) REQUIRES(state.lock);
    MsgArg EncodeAndWrite(Channel& state, std::int32_t channel, const RecordSettingsView& view,
                          const VideoFrame& picture) REQUIRES(state.lock);
    bool ConfigureEncoder(Channel& state, std::int32_t codec, std::int32_t quality,
                          std::int32_t width, std::int32_t height) REQUIRES(state.lock);
    MsgArg Store(Channel& state, std::int32_t channel) REQUIRES(state.lock);
    void ReportWrite(Channel& state, std::int32_t channel, MsgArg result) REQUIRES(state.lock);
    std::int64_t Now() const;

    RecordPathHooks m_hooks;
    const CodecTable* m_codecs = nullptr;
    const SettingsRecord* m_settings = nullptr;  // read on the user-interface thread only
    std::atomic<std::shared_ptr<const RecordSettingsView>> m_view;
    std::atomic<std::int32_t> m_recordCodec{2};
    // The audio coder and its buffers: the audio thread only (RecordAudio).
    std::int32_t m_audioCodec = 1002;
    std::int32_t m_audioEncoder = -1;
    std::atomic<std::int32_t> m_hostMode{HOST_MODE_RECORDER};
    std::atomic<bool> m_motionMode{false};
    std::array<Channel, kChannelCount> m_channels;

    std::vector<std::int16_t> m_widened;
    std::vector<std::uint8_t> m_audioOutput;
};
