#pragma once
// The playback side of the store: both stream readers, the sections listed
// oldest first, frame fetches per channel with positions in milliseconds
// from the start of the selected section, and the search by time (day, hour,
// minute and second lists of the seconds with key frames, and seeking every
// channel to such a second).
//
// The due-by-time fetches hold a frame back until the caller's clock reaches
// its position, so a caller asking every millisecond receives each frame
// once; any seek, selection or direct fetch drops what is held.
//
// A section still being recorded is followed: the duration, the last frame
// and a seek to the end take in what the recording has made durable since
// the section was read, and so do the due-by-time fetches once they reach the
// end of what is known (at most once per second of the caller's clock).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/containers.h"
#include "store/playback_records.h"
#include "store/store_records.h"
#include "store/stream_reader.h"
#include "store/time_search.h"

// Where a time-tree build reports its progress (the host's progress box).
// Called on the thread that asked for the build only.
struct BuildProgress {
    std::function<void(bool show)> show;
    std::function<void(const std::string& text)> text;
    std::function<void(std::int32_t range)> range;
    std::function<void(std::int32_t position)> position;
};
// Waits on the asking thread until done() is true, keeping that thread's
// events going (the module passes the user-interface event loop's wait).
using BuildWait = std::function<void(const std::function<bool()>& done)>;

class PlaybackStore {
public:
    explicit PlaybackStore(std::filesystem::path installFolder);
    ~PlaybackStore();
    PlaybackStore(const PlaybackStore&) = delete;
    PlaybackStore& operator=(const PlaybackStore&) = delete;

    void SetBuildProgress(BuildProgress progress) { m_progress = std::move(progress); }
    void SetBuildWait(BuildWait wait) { m_wait = std::move(wait); }

    // Sections and selection.
    void OpenStore(const char* folder);
    void CloseStore();
    std::int32_t SectionCount() const { return static_cast<std::int32_t>(m_summaries.size()); }
    const SectionSummary* Summary(std::int32_t index) const;
    void SelectSection(std::int32_t index);
    // The selected section's duration as recorded so far.
    std::int32_t GetDuration();
    const StoreTime* StartTime() const { return m_video.StartTime(); }

    // Frame fetches.
    const StoreFrame* NextFrame(std::int32_t channel);
    const StoreFrame* FirstFrame(std::int32_t channel);
    const StoreFrame* LastFrame(std::int32_t channel);
    const StoreFrame* PrevKeyFrame(std::int32_t channel);
    const StoreFrame* NextKeyFrame(std::int32_t channel);
    const StoreFrame* NextKeyFrameUntil(std::int32_t channel, std::uint32_t limitMs);
    const StoreFrame* NextFrameUntil(std::int32_t channel, std::uint32_t limitMs);
    const AudioBlock* NextAudioUntil(std::int32_t channel, std::uint32_t limitMs);
    void SeekAll(std::uint32_t positionMs, bool onlyMark);
    void SeekAudio(std::uint32_t positionMs);
    std::uint32_t NextDueTime() const;
    std::uint32_t HeldPosition(std::int32_t channel) const;
    void SetPositionStep(std::int32_t step) { m_positionStep = step; }
    const float* FrameRate(std::int32_t channel) const { return m_video.FrameRate(channel); }
    const StoreFrame* ReadFirstKeyFrame(std::int32_t section, std::int32_t channel);
    const StoreFrame* ReadKeyFrame(const KeyFrameRequest& request);
    std::int32_t FindSectionAt(const StoreTime& time) const;
    std::uint32_t SeekToTime(const StoreTime& time);
    std::int32_t HasAudio(std::int32_t channel) const;

    // Search by time. A build runs on a worker thread while the asking
    // thread waits through the BuildWait; the result is the channel's day list.
    IndexedList* BuildTimeTree(std::int32_t channel);
    IndexedList* BuildTimeTreeRange(const TimeTreeRequest& request);
    // Level 1 days, 2 hours, 3 minutes, 5 seconds of the time's day (hour,
    // minute): the query list of TimeQueryItem, or null when absent.
    IndexedList* Query(std::int32_t level, const SysTime& time, std::int32_t channel);
    const StoreFrame* KeyFrameAt(std::int32_t channel, const StoreTime& time);
    // Position in the section of the second, or 0 when it is unknown (the
    // selection then stays as it was).
    std::uint32_t SeekAllToTime(std::int32_t channel, const StoreTime& time);

    VideoStreamReader& Video() { return m_video; }
    AudioStreamReader& Audio() { return m_audio; }
    // Entries and bytes held by the time search (all channels).
    std::size_t TimeIndexEntries() const;
    std::size_t TimeIndexBytes() const;

private:
    struct HeldFrame {
        StoreFrame frame{};
        std::vector<std::uint8_t> payload;
    };
    const StoreFrame* Copy(const StoreFrame* frame, HeldFrame& into);
    std::uint32_t PositionOf(const StoreTime& time) const;
    std::uint32_t AudioPositionOf(const StoreTime& time) const;
    void MarkReread(std::int32_t channel);
    void Returned(std::int32_t channel, const StoreFrame* frame);
    void ForgetPositions();
    // Takes in what the recording added to the selected section; true when
    // it grew (the duration limit then follows).
    bool FollowRecording();
    // The same at most once per second of the caller's clock.
    bool FollowAt(std::uint32_t clockMs);
    // The duration known now; it becomes the duration limit.
    std::int32_t TakeDuration();
    void BuildSummaries();
    // Runs the build of the channel's index over the sections that `take` accepts.
    IndexedList* RunBuild(std::int32_t channel, std::function<bool(const SectionRecord&)> take,
                          bool pauses);
    void FillItems(IndexedList* list, const std::vector<SecondEntry>& entries);
    TimeIndexSource TimeSourceOf(std::int32_t section) const;
    // The index record a seek to the second reads the section from: the
    // earliest key frame of the few seconds before it in the section's time
    // index; -1 when that index has none.
    std::int32_t SeekStartRecord(std::int32_t section, std::uint32_t key);
    // Selects the section for a seek, its index read from the record on.
    bool SelectForSeek(std::int32_t section, std::int32_t fromRecord);
    // Every second of a section of the last build, for the channel.
    std::shared_ptr<const SectionSeconds> SecondsOf(std::int32_t section, std::int32_t channel);
    bool ValidChannel(std::int32_t channel) const {
        return channel >= 0 && channel < kStoreChannels;
    }

    std::filesystem::path m_installFolder;
    VideoStreamReader m_video;
    AudioStreamReader m_audio;
    bool m_open = false;
    std::vector<SectionSummary> m_summaries;
    HeldFrame m_common;
    struct Channel {
        bool keyReread = true;
        bool frameReread = true;
        HeldFrame nextKey;
        HeldFrame held;
        HeldFrame prevKey;
        std::uint32_t heldPosition = 0;
        std::uint32_t lastPosition = 0;
        bool hasLastPosition = false;  // since the last selection or seek
    };
    Channel m_channels[kStoreChannels];
    std::uint32_t m_durationLimit = 0;
    std::uint32_t m_followedSecond = UINT32_MAX;  // of the caller's clock
    std::int32_t m_positionStep = 1;
    bool m_audioReread = true;
    std::uint32_t m_heldAudioPosition = 0;
    AudioBlock m_audioCopy{};
    std::vector<std::uint8_t> m_audioPayload;

    SecondIndex m_seconds[kStoreChannels];
    TimeIndexCache m_timeIndex;
    std::vector<TimeIndexSource> m_timeSources;  // by absolute section, of the last build
    IndexedList* m_dayList = nullptr;
    IndexedList* m_queryList = nullptr;
    std::atomic<bool> m_built{false};
    bool m_building = false;
    BuildProgress m_progress;
    BuildWait m_wait;
};
