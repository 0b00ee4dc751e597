#pragma once
// The display agent binds the display module and runs the heart of the frame
// loop: on each pacer visit it takes a channel's oldest frame, hands it to the
// recording path at once, and passes it to the channel's decoder thread,
// which decodes it when it is compressed, runs the video effects and motion
// detection and has the display module draw it. A decoded 4:2:0 picture is
// drawn from the decoder's own planes; the full-size YUY2 picture is made
// only for its readers: motion detection on the pictures it reads, effects
// that change the picture, a recording that encodes it, and the channel's
// kept picture while the network server or a settings page asks for it.
// It also forwards the display messages of the hub vocabulary and keeps the
// camera titles on the panes. While the live view is off (the playback
// screen shows recorded pictures in the panes) live pictures go on to be
// decoded, kept, tested for motion and recorded, but nothing of the live
// view is drawn into a pane.
//
// ShowChannelFrame runs on the pacer's thread; a per-channel gate keeps a
// channel from being serviced twice at once. Each channel's decoder thread
// works through a short queue: when it falls behind, the oldest frames not
// yet decoded are dropped for the display (up to the next key frame of a
// stream with groups of pictures), never for the recording, which has had
// them already. A frame whose picture the recording path re-encodes is
// never dropped this way. Effects and drawing are done by one decoder thread
// at a time. The other messages come from the user-interface thread.
// Decoding a channel is serialised by its decode lock, since the stream
// agent's probe decodes through the same codec instance from its own thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "codec_agent.h"
#include "decode_queue.h"
#include "frame_ring_set.h"
#include "hub/channels.h"
#include "hub/effects_records.h"
#include "hub/frame_records.h"
#include "hub/interface_values.h"
#include "hub/settings_record.h"
#include "kept_picture.h"
#include "module_agent.h"
#include "motion_cadence.h"
#include "platform/clock.h"
#include "platform/thread_annotations.h"
#include "record_path.h"

// What the display agent works with, all owned by the hub core.
struct DisplayAgentParts {
    FrameRingSet* rings = nullptr;
    RecordPath* recording = nullptr;
    CodecAgent* codecs = nullptr;
    MsgArg displayWindow = 0;  // the host's display widget
    std::int32_t hostMode = HOST_MODE_RECORDER;
    const CodecTable* codecTable = nullptr;  // the codec agent's table when null
    // Times decodes and how long a kept picture is wanted.
    const platform::Clock* clock = &platform::SystemClock();
};

class DisplayAgent : public ModuleAgent {
public:
    // What the display module asks of the hub.
    static MsgArg RouteBack(std::int32_t message, MsgArg p1, MsgArg p2) noexcept;
    // Raw pictures above this size are dropped.
    static constexpr std::int32_t kMaxRawWidth = 2048;
    static constexpr std::int32_t kMaxRawHeight = 1536;
    // The decoder size of a stream that does not tell its size.
    static constexpr std::int32_t kUnknownSizeWidth = 2048;
    static constexpr std::int32_t kUnknownSizeHeight = 1536;
    // Frames a decoder thread may have waiting for the display before it
    // drops the oldest; frames the recording waits for may queue further.
    static constexpr std::size_t kDisplayBacklog = 4;
    static constexpr std::size_t kRecordingBacklog = 64;

    explicit DisplayAgent(const DisplayAgentParts& parts);
    ~DisplayAgent() override;
    // At shutdown, before the modules the decoder threads reach are let go:
    // the frame loop's servicing ends and the decoder threads finish and stop.
    void StopPictures();

    void Init() override;
    void Exit() override;

    // The pacer's kind-1 callback for a channel.
    void ShowChannelFrame(std::int32_t channel);
    const FetchedFrame* FetchVideoFrame(std::int32_t channel);
    // The text "Cam%d" of a channel, kept until the next call.
    const char* CameraName(std::int32_t channel);
    // Returns once every frame handed to the decoder threads so far is done.
    void WaitUntilDecoded();

protected:
    MsgArg OnHubMessage(std::int32_t code, MsgArg p1, MsgArg p2) override;

private:
    enum State : std::int32_t { kNotInitialised = 0, kReconfiguring = 1, kRunning = 2 };

    struct Channel {
        std::atomic<bool> gate{true};  // open
        // The frame loop's, read and written while it holds the gate.
        std::uint32_t lastSequence = 0;
        bool haveSequence = false;
        std::int32_t lastGopPosition GUARDED_BY(decodeLock) = -1;
        bool decodeError GUARDED_BY(decodeLock) = false;
        std::atomic<bool> overlayDirty{true};
        // Made by Init before the decoder threads start, read-only afterwards.
        std::int32_t decoder = -1;
        std::int32_t decoderCodec GUARDED_BY(decodeLock) = -1;
        // The size a stream told.
        std::int32_t decoderWidth GUARDED_BY(decodeLock) = 0;
        std::int32_t decoderHeight GUARDED_BY(decodeLock) = 0;
        platform::Mutex decodeLock;
        // Published by the decoder thread, read by the hub's other threads.
        KeptPictureSlot kept;
        // Set and read (by its address) through the hub's frame-size messages.
        FrameSize frameSize{0, 0};

        // The decoder thread's own.
        std::vector<std::uint8_t> picture;  // a copy for effects that change it
        MotionRequest motion{};
        std::shared_ptr<const KeptPicture> motionPicture;  // what `motion` points into
        MotionCadence motionCadence;
        // Pictures decoded and drawn since countedFromMs (steady clock),
        // traced every few seconds: what the panes really showed.
        std::int64_t countedFromMs = 0;
        int decodedPictures = 0;
        int drawnPictures = 0;

        DecodeQueue jobs;
        std::thread worker;  // started and joined by the hub's messages
    };

    // > 0 a picture came out, 0 raw frame, < 0 nothing to show. The picture
    // is written into `buffer` as YUY2 (out->data), or, when `planes` is
    // given and the decoder holds a 4:2:0 picture, left in the decoder's
    // planes (out->data null) until the channel's next decode.
    int DecodeChannelFrame(Channel& state, std::int32_t channel, const FetchedFrame& frame,
                           std::vector<std::uint8_t>& buffer, VideoFrame* out,
                           DecodedPicture* planes = nullptr) REQUIRES(state.decodeLock);
    // The picture the decoder holds, as YUY2 into `buffer`.
    bool WriteDecoded(Channel& state, std::vector<std::uint8_t>& buffer, VideoFrame* out)
        REQUIRES(state.decodeLock);
    // Whether the frame's full-size YUY2 picture has a reader.
    bool WantsYuy2(Channel& state, const DecodeJob& job, std::int32_t width, std::int32_t height,
                   bool changesPicture);
    void ConfigureDecoder(Channel& state, std::int32_t codec, std::int32_t width,
                          std::int32_t height) REQUIRES(state.decodeLock);
    void OpenDecoder(Channel& state, std::int32_t width, std::int32_t height)
        REQUIRES(state.decodeLock);
    void StartDecoders();
    void StopDecoders();
    // A frame for the channel's decoder thread; `record`: the recording path
    // waits for its picture; `keep`: not to be dropped for the display.
    void Post(std::int32_t channel, const FetchedFrame& frame, bool record, bool keep);
    void DecoderThread(std::int32_t channel);
    // Decodes and draws with the channel's decode lock held; the recording
    // encodes the picture after it is let go. Its steps follow.
    void DecodeAndShow(std::int32_t channel, DecodeJob& job);
    // The job's picture into `output`: > 0 decoded, into `kept`'s pixels or
    // left in the decoder's `planes`; 0 a raw frame, its payload taken into
    // `kept`; < 0 nothing to show.
    int DecodePicture(std::int32_t channel, Channel& state, DecodeJob& job, KeptPicture& kept,
                      VideoFrame& output, DecodedPicture& planes) REQUIRES(state.decodeLock);
    // What the channel's effects do to a picture of that size (only large
    // ones are deinterlaced).
    struct PictureEffects {
        FilterFlags filters{};
        bool deinterlace = false;
        bool changesPicture = false;  // an effect other than motion detection writes it
    };
    PictureEffects EffectsFor(std::int32_t channel, const FrameHeader& header);
    // A picture left in the decoder's planes is written into `kept` as YUY2
    // when that has a reader; false when the writing fails.
    bool WriteForReaders(Channel& state, const DecodeJob& job, KeptPicture& kept,
                         VideoFrame& output, bool changesPicture) REQUIRES(state.decodeLock);
    // A YUY2 picture made in `target` becomes the channel's kept one and is
    // returned; one drawn from the planes leaves the kept one behind.
    std::shared_ptr<const KeptPicture> Keep(Channel& state, PictureBuffer target,
                                            const VideoFrame& output);
    // The effects, motion detection and the pane, one decoder thread at a
    // time; false when the frame loop has stopped meanwhile.
    bool Show(std::int32_t channel, Channel& state, const FetchedFrame& frame, VideoFrame& picture,
              const DecodedPicture& planes, const PictureEffects& effects)
        REQUIRES(state.decodeLock) EXCLUDES(m_drawLock);
    void DrawPlanes(std::int32_t channel, const FrameHeader& header, const DecodedPicture& planes)
        REQUIRES(m_drawLock);
    // Traces the channel's counts of pictures decoded and drawn once their
    // stretch is long enough, and starts a new one.
    void TracePictureCounts(std::int32_t channel, Channel& state);
    void PanesChanged();
    // The channel's newest kept picture, or null. With `hold` (a
    // std::shared_ptr<const VideoFrame>* of the reader's) the reader holds
    // it until it lets go of the pointer; without, it stays as it is until
    // the channel's next request without a hold.
    const VideoFrame* Kept(std::int32_t channel, MsgArg hold);
    bool Deinterlaces(std::int32_t channel, std::int32_t width, std::int32_t height);
    void ApplyEffects(std::int32_t channel, const FetchedFrame& frame, VideoFrame& picture,
                      const PictureEffects& effects) REQUIRES(m_drawLock);
    void DetectMotion(std::int32_t channel, const FetchedFrame& frame, const VideoFrame& picture)
        REQUIRES(m_drawLock);
    void UpdateCameraTitles();
    void SetDisplayFormat(std::int32_t format);
    // Starts the module and sets up its panes; false when it cannot start.
    bool StartModule(std::int32_t format);
    void AllPanesDirty();
    // Stops the frame loop's servicing and waits until no channel is inside it.
    void StopServicing(State next);
    const SettingsRecord* Settings() const;

    DisplayAgentParts m_parts;
    std::atomic<std::int32_t> m_state{kNotInitialised};
    std::atomic<bool> m_displayEnabled{true};
    std::atomic<std::int32_t> m_skipChannel{-1};
    std::atomic<std::int32_t> m_previewChannel{0};
    const CodecTable* m_codecs = nullptr;
    std::array<Channel, kChannelCount> m_channels;
    platform::Mutex m_drawLock;  // effects and the display module: one decoder thread at a time
    // OBJ_MSG_DECODE_FRAME's picture, and CameraName's text: each read by
    // its caller after the call, so the one thread that asks holds them.
    std::vector<std::uint8_t> m_decodePicture;
    VideoFrame m_decodeOutput{};
    std::string m_cameraName;
};
