#pragma once
// The landing of a jump: every channel goes to the picture recorded at the
// moment asked for, beside the thread that asked (the user-interface thread
// returns to its events at once). One worker per channel decodes from the
// key frame before the moment up to it; the pictures on the way are decoded
// only, and the last is converted and drawn. While a longer run decodes, the
// key frame is drawn first, so the pane answers at once. A jump asked for
// while another lands replaces it: the older one's decoding stops at its
// next picture and the newer one starts; nothing queues up.
//
// A key-frame landing (a drag of the position slider) draws only the key
// frame at or before the moment on every channel: one decode each.
//
// A channel shows only a picture of its recording that reaches the moment:
// its last frame at or before the moment is at most kOutageMs before it. A
// channel that recorded nothing then (a camera off, a recording that begins
// later) shows no picture: its pane is cleared, never left with a picture of
// another time.
//
// Threads: a lander thread takes the engine's fetch lock for the whole of a
// landing (the play loop skips its turns meanwhile) and hands each channel's
// work to that channel's worker; the workers use only their channel's store
// cursor and decoder. The host's answers (frames, decoding, drawing, the
// time told) are the engine's, through LandingHost.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "foundation/msg_arg.h"
#include "platform/thread_annotations.h"
#include "store/store_records.h"

namespace playback {

inline constexpr int kLandingChannels = 4;
// A channel that recorded nothing for longer than this before a moment has
// no picture of that moment.
inline constexpr std::uint32_t kOutageMs = 2000;

// A frame of the store copied out of its answer (the store overwrites its
// answers on the next fetch of the same kind, possibly for another channel).
struct LandingFrame {
    StoreFrame frame{};
    std::vector<std::uint8_t> payload;
};

enum class LandingKind {
    Exact,     // the picture at the moment (decoded from its key frame)
    KeyFrame,  // the key frame at or before the moment only
};

// What a landing asks of the engine. Called from the lander thread and the
// channel workers; a channel's calls come from its own worker only.
class LandingHost {
public:
    virtual ~LandingHost() = default;
    // Takes the fetch lock for the landing (false when it stays taken for
    // the wait) and gives it back afterwards.
    virtual bool TakeFetch(std::chrono::milliseconds wait) = 0;
    virtual void GiveFetch() = 0;
    // Positions every channel of the store at the moment.
    virtual void SeekStore(std::uint32_t positionMs) = 0;
    // Sets the play clock to the moment of a jump. Called with the landing's
    // lock held, for the newest jump only: an older jump's clock never
    // follows a newer one's.
    virtual void MoveClock(std::uint32_t positionMs) = 0;
    // The store's answer to a frame fetch of the channel, copied; false for none.
    virtual bool FetchFrame(std::int32_t channel, std::int32_t message, MsgArg p2,
                            LandingFrame& into) = 0;
    // Decodes the frame with the channel's decoder, the picture kept in the
    // decoder (not converted); below 0 when no picture came.
    virtual int DecodeKept(std::int32_t channel, const StoreFrame& frame) = 0;
    // Converts the channel's kept picture and draws it in its pane.
    virtual void DrawKept(std::int32_t channel, std::int32_t width, std::int32_t height,
                          const StoreTime& time) = 0;
    // What the channel's recording has at the moment: the position of its
    // last frame at or before it, or none, and then its pane shows no
    // picture. Called once per channel that lands, before its pictures.
    virtual void Reach(std::int32_t channel, std::optional<std::uint32_t> lastRecordedMs) = 0;
    // Tells the host the position and time the panes show.
    virtual void Tell(const StoreTime& time, std::uint32_t positionMs) = 0;
    // A landing has ended (not replaced); told whether any pane showed a
    // picture. Called with the landing's lock held, as MoveClock.
    virtual void Landed(std::uint32_t positionMs, bool shown) = 0;
};

class SeekLanding {
public:
    explicit SeekLanding(LandingHost& host) : m_host(host) {}
    ~SeekLanding() { Stop(); }
    SeekLanding(const SeekLanding&) = delete;
    SeekLanding& operator=(const SeekLanding&) = delete;

    void Start();
    // Ends an unfinished landing and the threads.
    void Stop();

    // Lands on the moment beside the caller; replaces an unfinished landing.
    void Request(std::uint32_t positionMs, LandingKind kind);
    // Drops an unfinished landing (a command that shows other pictures follows);
    // its decoding stops at its next picture.
    void Cancel();
    // A landing is asked for or running.
    bool Busy() const;
    // Waits until no landing is asked for or running; false after the wait.
    bool WaitIdle(std::chrono::milliseconds wait) const;

private:
    // The picture a channel shows after (a part of) its landing.
    struct Shown {
        StoreTime time{};
        std::uint32_t positionMs = 0;
    };
    struct Job {
        std::uint64_t generation = 0;
        std::uint32_t positionMs = 0;
        LandingKind kind = LandingKind::Exact;
    };
    struct ChannelState {
        Job job;
        bool working = false;
        std::optional<Shown> shown;
    };
    struct Kept {
        std::optional<Shown> picture;
        std::int32_t width = 0;
        std::int32_t height = 0;
    };

    void LanderLoop();
    // Takes the fetch lock, then lands every request that comes while it holds it.
    void LandRequests();
    void LandOne(const Job& job);
    void ChannelLoop(std::int32_t channel);
    void LandChannel(std::int32_t channel, const Job& job);
    bool Current(const Job& job) const;
    void Decode(std::int32_t channel, const LandingFrame& frame, Kept& kept);
    void Draw(std::int32_t channel, const Kept& kept);
    // The picture the panes tell: the latest shown (all lie at or before the
    // moment).
    static std::optional<Shown> Told(const ChannelState* channels);

    LandingHost& m_host;
    mutable platform::Mutex m_lock;
    std::condition_variable m_wake;     // a request, a stop
    std::condition_variable m_changed;  // a channel's progress
    mutable std::condition_variable m_idle;
    bool m_stopping GUARDED_BY(m_lock) = false;
    bool m_started GUARDED_BY(m_lock) = false;
    std::optional<Job> m_request GUARDED_BY(m_lock);
    bool m_running GUARDED_BY(m_lock) = false;
    // Raised by every request and cancel; a landing whose generation is no
    // longer the newest stops.
    std::uint64_t m_generation GUARDED_BY(m_lock) = 0;
    ChannelState m_channels[kLandingChannels] GUARDED_BY(m_lock);
    std::condition_variable m_channelWake[kLandingChannels];
    std::thread m_lander;
    std::thread m_workers[kLandingChannels];
};

}  // namespace playback
