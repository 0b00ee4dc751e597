/*
 * Plays back stored video and audio section by section and finds moments by date and time. A
 * section is selected first, which drops whatever was read ahead; the fetch methods then read
 * through m_video and m_audio, copy what they get and give it a position in milliseconds from the
 * section's start. The timed fetches hold one item that isn't due yet, and per-channel flags say
 * whether the next call must read again. Searching by time works on m_seconds, which a build fills
 * on a worker thread, so a build has to come before Query, KeyFrameAt or SeekAllToTime can find
 * anything.
 */
#include "store/playback_store.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "store/store_files.h"
#include "store/store_log.h"
#include "store/store_time.h"

namespace {

// Compares every field down to the millisecond, so two times within the same second still count as
// different.
bool SameTime(const StoreTime& a, const StoreTime& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Orders times with every month counted as 31 days.
std::uint32_t SectionTime(const StoreTime& t) {
    // The factor for a year is 12 * 31 days of 86400 s, or 32140800. Taking the year modulo 100
    // keeps the sum inside 32 bits: year 99 gives about 3.22 billion at most. Milliseconds are
    // left out, so comparisons are by whole seconds, and order holds only within one century.
    return t.second + t.minute * 60u + t.hour * 3600u + (t.year % 100u) * 32140800u +
           t.month * 2678400u + t.day * 86400u;
}

// Day number of the range builds.
std::int64_t RangeDay(const StoreTime& t) {
    // Order is right but distances are not: 29 February 2024 gives 753019 and 1 March 2024 gives
    // 753022. Days must therefore be added with AddDays before converting, never to this number.
    return (static_cast<std::int64_t>(t.year) * 12 + t.month) * 31 + t.day;
}

// The date `days` calendar days away (time of day kept).
StoreTime AddDays(const StoreTime& t, std::int32_t days) {
    // Going through seconds lets month and year ends come out right: one day before 1 March 2024
    // is 29 February.
    const std::time_t seconds =
        static_cast<std::time_t>(CalendarSeconds(t) + static_cast<std::int64_t>(days) * 86400);
    std::tm out{};
    gmtime_r(&seconds, &out);
    StoreTime r = t;
    // std::tm counts years from 1900 and months from 0, while StoreTime holds the full year and
    // months from 1.
    r.year = static_cast<std::uint16_t>(out.tm_year + 1900);
    r.month = static_cast<std::uint16_t>(out.tm_mon + 1);
    r.day = static_cast<std::uint16_t>(out.tm_mday);
    return r;
}

StoreTime ToStoreTime(const SysTime& t) {
    return StoreTime{t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond};
}

// The list position `index` places after the oldest section, in 64 bits: a
// caller's index may be any int32, and adding the ring offset must not overflow.
std::int32_t Ring(std::int32_t index, std::int32_t oldest, std::int32_t count) {
    // The remainder keeps the sign of its left side, so a negative index needs the second step.
    // With count 5 and oldest 3, index -4 gives -1 and then 4. The count must be above zero;
    // callers check for an empty list first.
    const std::int64_t k = (std::int64_t{index} + oldest) % count;
    return static_cast<std::int32_t>((k + count) % count);
}

// A seek into a section reads its index from the key frames this many
// seconds before the one asked for, so that every channel's key frame for
// the position, and one before it for channels with a key frame at least
// every 10 s, lies inside what is read.
constexpr std::uint32_t kSeekLeadSeconds = 10;

}  // namespace

// Both lists are made once and live as long as the store. Builds, queries and OpenStore empty and
// refill them, so a list pointer handed out stays the same while its contents change.
PlaybackStore::PlaybackStore(std::filesystem::path installFolder)
    : m_installFolder(std::move(installFolder)) {
    m_video.SetInstallFolder(m_installFolder);
    m_audio.SetInstallFolder(m_installFolder);
    CreateIndexedList(&m_dayList);
    m_dayList->SetAutoDelete(true);
    CreateIndexedList(&m_queryList);
    m_queryList->SetAutoDelete(true);
}

PlaybackStore::~PlaybackStore() {
    CloseStore();
    m_dayList->Release();
    m_queryList->Release();
}

// ------------------------------------------------------------- sections

void PlaybackStore::OpenStore(const char* folder) {
    // A null folder selects the default place. Whatever was open is closed first, so a store can
    // be opened over another one.
    CloseStore();
    const bool chosen = folder != nullptr;
    const std::filesystem::path where =
        chosen ? std::filesystem::path(folder) : std::filesystem::path();
    m_video.SetSource(chosen ? StreamReader::kFolder : StreamReader::kDefaultPlace, where);
    m_video.SetName(kVideoStreamName);
    m_video.Open();
    m_audio.SetSource(chosen ? StreamReader::kFolder : StreamReader::kDefaultPlace, where);
    m_audio.SetName(kAudioStreamName);
    m_audio.Open();
    m_open = true;
    // No clock value divided by 1000 reaches UINT32_MAX, so the next FollowAt is sure to look at
    // the recording again.
    m_followedSecond = UINT32_MAX;
    // The time search indexed another store's sections.
    for (SecondIndex& index : m_seconds) index.Clear();
    m_timeSources.clear();
    m_dayList->RemoveAll();
    m_queryList->RemoveAll();
    // Comes last because it walks the section list of the video stream opened above.
    BuildSummaries();
}

void PlaybackStore::CloseStore() {
    m_video.Close();
    m_audio.Close();
    m_open = false;
}

// Lists the sections oldest first, whatever their place in the ring. With 5 sections and the
// oldest at 3, the order is 3, 4, 0, 1, 2.
void PlaybackStore::BuildSummaries() {
    m_summaries.clear();
    const std::int32_t n = m_video.Count();
    const std::int32_t o = m_video.Oldest();
    for (std::int32_t k = 0; k < n; ++k) {
        const SectionRecord* r = m_video.Record((o + k) % n);
        if (r == nullptr) continue;
        SectionSummary s{};
        for (std::int32_t c = 0; c < kStoreChannels; ++c) {
            if (r->frameCount[c] <= 0) continue;
            // The times are taken once, at the first channel with frames. A section without frames
            // in any channel is still added, with zero times and a channelCount of 0.
            if (s.channelCount == 0) {
                s.start = r->startTime;
                s.end = r->endTime;
            }
            s.hasFrames[c] = 1;
            ++s.channelCount;
        }
        m_summaries.push_back(s);
    }
}

const SectionSummary* PlaybackStore::Summary(std::int32_t index) const {
    if (index < 0 || index >= SectionCount()) return nullptr;
    // Points into m_summaries, so the result is good only until BuildSummaries runs again.
    return &m_summaries[static_cast<std::size_t>(index)];
}

// The index counts from the oldest section and wraps round in both directions, so -1 means the
// newest. With no video sections the audio is still selected, at 0.
void PlaybackStore::SelectSection(std::int32_t index) {
    const std::int32_t n = m_video.Count();
    std::int32_t c = 0;
    if (n > 0) {
        c = Ring(index, m_video.Oldest(), n);
        m_video.Select(c);
    }
    m_audio.Select(c);
    // Anything held belongs to the section just left; without these resets it would be handed out
    // as part of the new one.
    for (std::int32_t ch = 0; ch < kStoreChannels; ++ch) MarkReread(ch);
    ForgetPositions();
    m_audioReread = true;
    m_followedSecond = UINT32_MAX;
}

// Looks for newly recorded material first, so the length of a section still growing is current.
std::int32_t PlaybackStore::GetDuration() {
    FollowRecording();
    return TakeDuration();
}

// Also sets m_durationLimit, beyond which NextKeyFrameUntil and NextAudioUntil give nothing.
// Selecting a section doesn't change that limit; it moves when this method runs, from GetDuration
// or after FollowRecording finds something new.
std::int32_t PlaybackStore::TakeDuration() {
    std::int32_t duration = m_video.Duration();
    // A section without video length is measured by its audio.
    if (duration == 0) duration = m_audio.Duration();
    m_durationLimit = static_cast<std::uint32_t>(std::max(duration, 0));
    return duration;
}

bool PlaybackStore::FollowRecording() {
    // Both results are stored before they are tested, so that news in the video doesn't keep the
    // audio from being followed.
    const bool video = m_video.Follow();
    const bool audio = m_audio.Follow();
    if (!video && !audio) return false;
    TakeDuration();
    return true;
}

// Past the end of what is known, every fetch of every channel would read the
// section list again: once per second of the clock is enough to keep up with
// a recording whose list moves every few seconds.
bool PlaybackStore::FollowAt(std::uint32_t clockMs) {
    const std::uint32_t second = clockMs / 1000;
    // Calls at 5200 and 5900 ms both fall in second 5, so the second one returns false without
    // reading. A false result therefore also means "already looked", not only "nothing new".
    if (second == m_followedSecond) return false;
    m_followedSecond = second;
    return FollowRecording();
}

// ------------------------------------------------------------- positions

std::uint32_t PlaybackStore::PositionOf(const StoreTime& time) const {
    const StoreTime* start = m_video.StartTime();
    if (start == nullptr || SameTime(*start, time)) return 0;
    // A frame stamped before its section's start counts as the start, so a
    // position never wraps round to billions of milliseconds.
    std::uint32_t position = static_cast<std::uint32_t>(std::max(DurationMs(*start, time), 0));
    if (m_positionStep == 2 || m_positionStep == 4 || m_positionStep == 8) {
        const auto step = static_cast<std::uint32_t>(m_positionStep);
        // Rounds up to a multiple of the step: with step 4, 1001 becomes (1001 + 3) / 4 * 4 =
        // 1004. Other step values leave the position as it is.
        position = (position + step - 1) / step * step;
    }
    return position;
}

// Measured from the audio stream's own start, and not rounded to the position step as video is.
std::uint32_t PlaybackStore::AudioPositionOf(const StoreTime& time) const {
    const StoreTime* start = m_audio.StartTime();
    if (start == nullptr || SameTime(*start, time)) return 0;
    return static_cast<std::uint32_t>(std::max(DurationMs(*start, time), 0));
}

// Remembers the position handed out last, which NextFrameUntil uses to keep positions rising. Each
// method that hands out a frame through the channel's cursor has to call this.
void PlaybackStore::Returned(std::int32_t channel, const StoreFrame* frame) {
    if (frame == nullptr) return;
    m_channels[channel].lastPosition = frame->positionMs;
    m_channels[channel].hasLastPosition = true;
}

// After a selection or a seek, positions start afresh: a frame before the
// last one returned is not pushed behind it.
void PlaybackStore::ForgetPositions() {
    for (Channel& c : m_channels) c.hasLastPosition = false;
}

// Drops what the channel holds, key frame and ordinary frame alike. It moves no reader, so the
// cursor stays past the dropped frame unless the caller also seeks.
void PlaybackStore::MarkReread(std::int32_t channel) {
    m_channels[channel].keyReread = true;
    m_channels[channel].frameReread = true;
}

// Makes the frame independent of the reader's memory. The result lasts until the next copy into
// the same HeldFrame; a null frame leaves the target untouched.
const StoreFrame* PlaybackStore::Copy(const StoreFrame* frame, HeldFrame& into) {
    if (frame == nullptr) return nullptr;
    into.frame = *frame;
    into.payload.assign(frame->payload, frame->payload + frame->record.payloadLength);
    // The struct copy above still points at the reader's payload, so the pointer is turned to the
    // copied bytes once they are in place.
    into.frame.payload = into.payload.data();
    into.frame.positionMs = PositionOf(frame->record.time);
    return &into.frame;
}

// ---------------------------------------------------------- frame fetches

// A step: the picture recorded right after the last one handed out. The
// timed fetches read one frame (or one key frame) ahead and hold it; the
// reader's cursor is past that held frame, so a held frame is handed out
// first, and with a key frame held the reader goes back to the key frame
// shown and steps on from there.
const StoreFrame* PlaybackStore::NextFrame(std::int32_t channel) {
    if (!ValidChannel(channel)) return nullptr;
    Channel& c = m_channels[channel];
    // Read before MarkReread, which sets both flags and would hide what was held. At most one of
    // the two is held, since each timed fetch drops the other kind before it reads.
    const bool frameHeld = !c.frameReread;
    const bool keyHeld = !c.keyReread;
    MarkReread(channel);
    if (frameHeld) {
        Returned(channel, &c.held.frame);
        return &c.held.frame;
    }
    if (keyHeld && m_video.PrevKey(channel) == nullptr) return nullptr;
    // m_common serves all channels, so a frame from here, FirstFrame or LastFrame is overwritten
    // by the next such fetch on any channel.
    const StoreFrame* frame = Copy(m_video.ReadNext(channel), m_common);
    Returned(channel, frame);
    return frame;
}

const StoreFrame* PlaybackStore::FirstFrame(std::int32_t channel) {
    if (!ValidChannel(channel)) return nullptr;
    MarkReread(channel);
    m_video.Rewind(channel);
    const StoreFrame* frame = Copy(m_video.ReadNext(channel), m_common);
    Returned(channel, frame);
    // The channel's audio goes back to its beginning along with the picture, and the block read
    // ahead is dropped so the old place isn't heard first.
    m_audio.ResetChannel(channel);
    m_audioReread = true;
    m_heldAudioPosition = 0;
    return frame;
}

const StoreFrame* PlaybackStore::LastFrame(std::int32_t channel) {
    if (!ValidChannel(channel)) return nullptr;
    MarkReread(channel);
    // Done before going to the end, so that the last frame is the newest one recorded. Unlike
    // FollowAt, this looks on every call.
    FollowRecording();
    m_video.GoToEnd(channel);
    const StoreFrame* frame = Copy(m_video.ReadNext(channel), m_common);
    Returned(channel, frame);
    return frame;
}

const StoreFrame* PlaybackStore::PrevKeyFrame(std::int32_t channel) {
    if (!ValidChannel(channel)) return nullptr;
    MarkReread(channel);
    // Previous and next key frames have separate buffers in each channel, so fetching one leaves
    // the other's data in place.
    const StoreFrame* frame = Copy(m_video.PrevKey(channel), m_channels[channel].prevKey);
    Returned(channel, frame);
    return frame;
}

const StoreFrame* PlaybackStore::NextKeyFrame(std::int32_t channel) {
    if (!ValidChannel(channel)) return nullptr;
    MarkReread(channel);
    const StoreFrame* frame = Copy(m_video.NextKey(channel), m_channels[channel].nextKey);
    Returned(channel, frame);
    return frame;
}

const StoreFrame* PlaybackStore::NextKeyFrameUntil(std::int32_t channel, std::uint32_t limitMs) {
    if (!ValidChannel(channel)) return nullptr;
    // The recording may have grown past the known length, so it is followed once before the limit
    // is refused.
    if (limitMs > m_durationLimit) FollowAt(limitMs);
    if (limitMs > m_durationLimit) return nullptr;
    Channel& c = m_channels[channel];
    // A channel holds a key frame or an ordinary frame, not both; this drops an ordinary one.
    c.frameReread = true;
    if (c.keyReread) {
        // From here the key frame counts as held. If a read gives nothing, the flag is set back,
        // or the next call would hand out stale data from nextKey.
        c.keyReread = false;
        const StoreFrame* key = m_video.NextKey(channel);
        if (key == nullptr && FollowAt(limitMs)) key = m_video.NextKey(channel);
        if (Copy(key, c.nextKey) == nullptr) {
            c.keyReread = true;
            return nullptr;
        }
    }
    // A key frame at 12000 asked for with limit 10000 stays held and the answer is null. A later
    // call with limit 12000 returns it without reading again.
    if (c.nextKey.frame.positionMs > limitMs) return nullptr;  // held for the next call
    c.keyReread = true;
    Returned(channel, &c.nextKey.frame);
    return &c.nextKey.frame;
}

// Hands out the channel's next frame once the caller's clock has reached it. The end is judged by
// the reader being exhausted, not by m_durationLimit as for key frames and audio.
const StoreFrame* PlaybackStore::NextFrameUntil(std::int32_t channel, std::uint32_t limitMs) {
    if (!ValidChannel(channel)) return nullptr;
    Channel& c = m_channels[channel];
    // A frame already held is still delivered when it was the channel's last.
    if (c.frameReread && m_video.IsExhausted(channel)) {
        FollowAt(limitMs);
        if (m_video.IsExhausted(channel)) return nullptr;
    }
    c.keyReread = true;
    if (c.frameReread) {
        c.frameReread = false;
        if (Copy(m_video.ReadNext(channel), c.held) == nullptr) {
            c.frameReread = true;
            return nullptr;
        }
        std::uint32_t position = c.held.frame.positionMs;
        // Keeps positions strictly rising when frames share a stamp or go back in time: after
        // 1000, another frame at 1000 becomes 1008.
        if (c.hasLastPosition && position <= c.lastPosition) position = c.lastPosition + 8;
        if (m_positionStep == 2 || m_positionStep == 4 || m_positionStep == 8) {
            const auto step = static_cast<std::uint32_t>(m_positionStep);
            // Rounded again because the line above may have left the step's grid: with step 4, a
            // last position of 1001 gives 1009, then 1012.
            position = (position + step - 1) / step * step;
        }
        c.held.frame.positionMs = position;
        // Kept apart from the frame because NextDueTime and HeldPosition report it.
        c.heldPosition = position;
    }
    if (c.heldPosition > limitMs) return nullptr;  // held for the next call
    Returned(channel, &c.held.frame);
    c.frameReread = true;
    return &c.held.frame;
}

const AudioBlock* PlaybackStore::NextAudioUntil(std::int32_t channel, std::uint32_t limitMs) {
    if (!ValidChannel(channel)) return nullptr;
    if (limitMs > m_durationLimit) FollowAt(limitMs);
    if (limitMs > m_durationLimit) return nullptr;
    // One flag, one block and one position serve the audio of all channels together, unlike the
    // video, where each channel has its own.
    if (m_audioReread) {
        m_audioReread = false;
        const AudioBlock* block = m_audio.ReadNext(channel);
        if (block == nullptr && FollowAt(limitMs)) block = m_audio.ReadNext(channel);
        if (block == nullptr) {
            m_audioReread = true;
            return nullptr;
        }
        // Record and bytes are copied so the block can wait over several calls without relying on
        // the reader's memory.
        m_audioCopy.record = block->record;
        m_audioPayload.assign(block->data, block->data + block->record.payloadLength);
        m_audioCopy.data = m_audioPayload.data();
        m_heldAudioPosition = AudioPositionOf(block->record.time);
    }
    if (limitMs < m_heldAudioPosition) return nullptr;
    m_audioReread = true;
    return &m_audioCopy;
}

// With onlyMark set, the video frames read ahead are dropped and nothing else happens: readers,
// audio and last positions stay as they are.
void PlaybackStore::SeekAll(std::uint32_t positionMs, bool onlyMark) {
    if (!onlyMark) ForgetPositions();
    // The end of the section still being recorded lies further on.
    if (!onlyMark && positionMs >= static_cast<std::uint32_t>(std::max(m_video.Duration(), 0)))
        FollowRecording();
    for (std::int32_t ch = 0; ch < kStoreChannels; ++ch) {
        MarkReread(ch);
        if (onlyMark) continue;
        m_video.SeekChannel(ch, positionMs);
        m_audioReread = true;
        m_audio.SeekProportional(ch, positionMs);
    }
}

// Moves the audio alone; video cursors and held frames are untouched.
void PlaybackStore::SeekAudio(std::uint32_t positionMs) {
    for (std::int32_t ch = 0; ch < kStoreChannels; ++ch) {
        m_audioReread = true;
        m_audio.SeekProportional(ch, positionMs);
    }
}

// Gives the earliest position among frames held by NextFrameUntil; held key frames and audio don't
// count. The answer 0 means nothing is held, or that a held frame is due at 0.
std::uint32_t PlaybackStore::NextDueTime() const {
    bool found = false;
    std::uint32_t smallest = 0;
    for (const Channel& c : m_channels) {
        if (c.frameReread) continue;  // nothing held
        if (!found || c.heldPosition < smallest) smallest = c.heldPosition;
        found = true;
    }
    return smallest;
}

// The value stays after the frame has been handed out, so it doesn't tell whether a frame is still
// held.
std::uint32_t PlaybackStore::HeldPosition(std::int32_t channel) const {
    return ValidChannel(channel) ? m_channels[channel].heldPosition : 0;
}

const StoreFrame* PlaybackStore::ReadFirstKeyFrame(std::int32_t section, std::int32_t channel) {
    return ReadKeyFrame(KeyFrameRequest{section, channel, 0});
}

const StoreFrame* PlaybackStore::ReadKeyFrame(const KeyFrameRequest& request) {
    const std::int32_t n = m_video.Count();
    if (n == 0) return nullptr;
    // The section counts from the oldest and wraps as in SelectSection. The frame comes straight
    // from the reader, without Copy or Returned, so the position playback has reached isn't
    // affected.
    return m_video.ReadKeyByOrdinal(Ring(request.section, m_video.Oldest(), n), request.channel,
                                    request.keyOrdinal);
}

// Returns a ring position from oldest to oldest + count - 1, or -1 when no section covers the
// time. With 5 sections and the oldest at 3, a result of 6 is list index 1, three places after the
// oldest. Both ends of a section are included, and where sections overlap the older one wins.
std::int32_t PlaybackStore::FindSectionAt(const StoreTime& time) const {
    const std::int32_t n = m_video.Count();
    if (n == 0) return -1;
    const std::int32_t o = m_video.Oldest();
    const std::uint32_t t = SectionTime(time);
    for (std::int32_t k = o; k < o + n; ++k) {
        const SectionRecord* r = m_video.Record(k % n);
        if (r != nullptr && SectionTime(r->startTime) <= t && t <= SectionTime(r->endTime))
            return k;
    }
    return -1;
}

std::uint32_t PlaybackStore::SeekToTime(const StoreTime& time) {
    const std::int32_t k = FindSectionAt(time);
    if (k < 0) return 0;
    const std::int32_t section = k % m_video.Count();
    const std::int32_t from = SeekStartRecord(section, SecondKey(time));
    // With a time index only the records from the seek point on need reading; without one the
    // section is selected whole. SelectSection counts from the oldest, hence the subtraction.
    if (from >= 0) {
        SelectForSeek(section, from);
    } else {
        SelectSection(k - m_video.Oldest());
    }
    // Must follow the selection, since the position is measured from the selected section's start.
    const std::uint32_t position = PositionOf(time);
    for (std::int32_t ch = 0; ch < kStoreChannels; ++ch) {
        m_video.SeekChannel(ch, position);
        m_audioReread = true;
        m_audio.SeekProportional(ch, position);
    }
    return position;
}

std::int32_t PlaybackStore::HasAudio(std::int32_t channel) const {
    const std::int32_t s = m_video.Selected();
    if (s < 0 || !ValidChannel(channel)) return 0;
    // The video's selected index is used on the audio list, which relies on both lists keeping a
    // section at the same index.
    const SectionRecord* r = m_audio.Record(s);
    return r != nullptr && r->frameCount[channel] > 0 ? 1 : 0;
}

// --------------------------------------------------------- search by time

IndexedList* PlaybackStore::BuildTimeTree(std::int32_t channel) {
    return RunBuild(
        channel, [](const SectionRecord&) { return true; }, false);
}

IndexedList* PlaybackStore::BuildTimeTreeRange(const TimeTreeRequest& request) {
    const std::int32_t n = m_video.Count();
    const std::int32_t o = m_video.Oldest();
    // These limits let every section through; they stay when there are no sections or the mode is
    // neither 0 nor 1.
    std::int64_t lower = INT64_MIN;
    std::int64_t upper = INT64_MAX;
    if (n > 0 && request.mode == 0) {
        const SectionRecord* newest = m_video.Record((o + n - 1) % n);
        upper = RangeDay(newest->startTime);
        // Mode 0 reaches back from the newest section, mode 1 forward from the oldest, both ends
        // included. With the newest on 1 March 2024 and 1 day, the range is 753019 to 753022, so
        // 29 February is in; subtracting 1 from the day number would have missed it.
        lower = RangeDay(AddDays(newest->startTime, -request.days));
    } else if (n > 0 && request.mode == 1) {
        const SectionRecord* oldest = m_video.Record(o);
        lower = RangeDay(oldest->startTime);
        upper = RangeDay(AddDays(oldest->startTime, request.days));
    }
    return RunBuild(
        request.channel,
        [lower, upper](const SectionRecord& r) {
            const std::int64_t day = RangeDay(r.startTime);
            return lower <= day && day <= upper;
        },
        true);
}

// Reads the time indexes on a worker thread while the calling thread shows progress, then installs
// the result and fills the day list. The returned list stays the store's own. A channel out of
// range gives no jobs and an empty list.
IndexedList* PlaybackStore::RunBuild(std::int32_t channel,
                                     std::function<bool(const SectionRecord&)> take, bool pauses) {
    // The asking thread keeps its events going while the worker runs; a
    // build asked for from one of those events is refused.
    if (m_building) return nullptr;
    m_building = true;
    m_built = false;
    if (m_progress.show) m_progress.show(true);
    if (m_progress.text) m_progress.text("Create..");
    if (m_progress.position) m_progress.position(0);
    for (SecondIndex& index : m_seconds) index.Clear();
    m_dayList->RemoveAll();
    m_queryList->RemoveAll();
    const std::int32_t n = m_video.Count();
    const std::int32_t o = m_video.Oldest();
    if (m_progress.range) m_progress.range(n);

    // What the worker reads is settled here, so it shares nothing with
    // requests that arrive while it runs.
    struct Job {
        std::int32_t ring;  // o .. o + n - 1
        TimeIndexSource source;
    };
    std::vector<Job> jobs;
    // Indexed by list index, while jobs carry ring positions. Sections that the range leaves out
    // get their source too, so the cache keeps them for later builds.
    m_timeSources.assign(static_cast<std::size_t>(std::max(n, 0)), TimeIndexSource{});
    for (std::int32_t k = o; k < o + n && ValidChannel(channel); ++k) {
        const std::int32_t s = k % n;
        const SectionRecord* r = m_video.Record(s);
        if (r == nullptr) continue;
        m_timeSources[static_cast<std::size_t>(s)] = TimeSourceOf(s);
        if (take(*r)) jobs.push_back(Job{k, m_timeSources[static_cast<std::size_t>(s)]});
    }
    // What is kept between builds is this store's sections only.
    m_timeIndex.Retain(m_timeSources);

    SecondIndex built;
    std::atomic<std::int32_t> reached{-1};  // ring position of the section being read
    std::thread worker([&] {
        // Only the sections whose time index changed since it was last read
        // are read again; the others give their minutes from the cache.
        std::int64_t read = 0;
        std::int64_t paused = 0;
        for (const Job& job : jobs) {
            const auto minutes = m_timeIndex.SectionMinutes(job.source, &read);
            if (minutes == nullptr) continue;
            reached = job.ring;
            for (const SecondEntry& e : minutes->firsts[channel]) built.Add(e);
            // Sleeps 1 ms for each full 1000 counted in read, and carries the rest over: at 3500
            // it pauses three times and leaves 500 for the next section.
            for (; pauses && read - paused >= 1000; paused += 1000) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        built.Finish();
        // Set after Finish because the waiting side takes it as the sign that the worker is
        // through.
        m_built = true;
    });
    std::int32_t shown = -1;
    // Runs on the asking thread, so the progress callbacks are never called from the worker.
    // Sections that pass between two calls are skipped in the display.
    const auto done = [&] {
        const std::int32_t k = reached.load();
        if (k != shown) {
            shown = k;
            if (m_progress.text) m_progress.text("Section[" + std::to_string(k) + "]..");
            if (m_progress.position) m_progress.position(k);
        }
        return m_built.load();
    };
    if (m_wait) m_wait(done);
    // The worker uses local variables by reference, so it must end before they are touched here or
    // go out of scope. Without m_wait the caller simply blocks at this point.
    worker.join();
    done();
    if (m_progress.show) m_progress.show(false);
    if (ValidChannel(channel)) {
        m_seconds[channel] = std::move(built);
        // The index holds only the first entries of the minutes; single seconds are fetched
        // through this callback when needed. It captures this, so the index must not outlive the
        // store.
        m_seconds[channel].SetLoader(
            [this, channel](std::int32_t section) { return SecondsOf(section, channel); });
        if (const auto first = m_seconds[channel].First()) {
            FillItems(m_dayList, m_seconds[channel].Level(SecondIndex::kDays, first->key));
        }
    }
    m_building = false;
    return m_dayList;
}

TimeIndexSource PlaybackStore::TimeSourceOf(std::int32_t section) const {
    const SectionRecord* r = m_video.Record(section);
    if (r == nullptr) return TimeIndexSource{{}, section, 0};
    const std::string name = std::string("/") + kTimeIndexStem + std::to_string(section) + ".tmt";
    // The folder field may fill its whole array without a terminating zero, so the length is
    // bounded by the array's size.
    std::string path = std::string(r->folder, strnlen(r->folder, sizeof r->folder)) + name;
    // An imported folder holds its time index beside the section list.
    if (PlainFile::IsFileMissing(path)) path = m_video.SectionFolder(section) + name;
    return TimeIndexSource{path, section, r->recordCount};
}

// Finds the lowest record number from which reading serves all channels, or -1 when no channel has
// seconds for this section.
std::int32_t PlaybackStore::SeekStartRecord(std::int32_t section, std::uint32_t key) {
    const TimeIndexSource source = TimeSourceOf(section);
    std::int32_t from = -1;
    // The key is unsigned, so a key below 10 would wrap to a huge number without this check.
    const std::uint32_t lead = key >= kSeekLeadSeconds ? key - kSeekLeadSeconds : 0;
    for (std::int32_t ch = 0; ch < kStoreChannels; ++ch) {
        const auto seconds = m_timeIndex.Seconds(source, ch);
        if (seconds == nullptr) continue;
        auto it = std::lower_bound(seconds->begin(), seconds->end(), lead,
                                   [](const SecondEntry& s, std::uint32_t k) { return s.key < k; });
        // The channel's key frames of those seconds, or else its next one
        // (nothing of the channel lies between the two).
        const auto first = it;
        // With key 100 and lead 90, entries 80, 93, 99 and 104 give 93 and 99. With only 80 and
        // 104, the entry 104 is taken because it is the first one found.
        for (; it != seconds->end() && (it->key <= key || it == first); ++it) {
            from = from < 0 ? it->record : std::min(from, it->record);
        }
    }
    return from;
}

// Does the same resets as SelectSection, but takes a list index and has the video read from
// fromRecord on. The result tells whether the video could be selected.
bool PlaybackStore::SelectForSeek(std::int32_t section, std::int32_t fromRecord) {
    const bool selected = m_video.SelectFrom(section, fromRecord);
    m_audio.Select(section);
    m_audioReread = true;
    m_followedSecond = UINT32_MAX;
    for (std::int32_t ch = 0; ch < kStoreChannels; ++ch) MarkReread(ch);
    ForgetPositions();
    return selected;
}

std::shared_ptr<const SectionSeconds> PlaybackStore::SecondsOf(std::int32_t section,
                                                               std::int32_t channel) {
    // Uses the sources settled by the last build. Opening a store empties them, so an index from
    // before can't load seconds from the new store's sections.
    if (section < 0 || static_cast<std::size_t>(section) >= m_timeSources.size()) return nullptr;
    return m_timeIndex.Seconds(m_timeSources[static_cast<std::size_t>(section)], channel);
}

void PlaybackStore::FillItems(IndexedList* list, const std::vector<SecondEntry>& entries) {
    for (const SecondEntry& entry : entries) {
        const SecondEntry* e = &entry;
        const KeyTime t = DecodeSecondKey(e->key);
        TimeQueryItem* item = NewItem<TimeQueryItem>();
        item->year = t.year;
        item->month = t.month;
        item->day = t.day;
        item->hour = t.hour;
        item->minute = t.minute;
        item->second = t.second;
        if (const SectionRecord* r = m_video.Record(e->section)) {
            for (std::int32_t c = 0; c < kStoreChannels; ++c) {
                // Tells which channels have frames anywhere in the entry's section, not in that
                // particular second.
                item->channelPresent[c] = r->frameCount[c] > 0 ? 1 : 0;
            }
        }
        list->Append(item);
    }
}

IndexedList* PlaybackStore::Query(std::int32_t level, const SysTime& time, std::int32_t channel) {
    // Emptied before any check, so the items of an earlier query are gone even when this one
    // returns null.
    m_queryList->RemoveAll();
    if (!ValidChannel(channel)) return nullptr;
    const auto entries = m_seconds[channel].Level(level, SecondKey(ToStoreTime(time)));
    if (entries.empty()) return nullptr;
    FillItems(m_queryList, entries);
    return m_queryList;
}

const StoreFrame* PlaybackStore::KeyFrameAt(std::int32_t channel, const StoreTime& time) {
    if (!ValidChannel(channel)) return nullptr;
    // Looks only in the index of the last build for this channel; a time it doesn't find gives
    // null.
    const auto e = m_seconds[channel].Find(SecondKey(time));
    if (!e) return nullptr;
    return m_video.ReadKeyByRecord(e->section, e->record, channel);
}

std::uint32_t PlaybackStore::SeekAllToTime(std::int32_t channel, const StoreTime& time) {
    if (!ValidChannel(channel)) return 0;
    const auto e = m_seconds[channel].Find(SecondKey(time));
    if (!e) return 0;
    const std::int32_t section = e->section;
    const std::int32_t from = SeekStartRecord(section, e->key);
    // Takes the lower of the two records so that the key frame found in the index is within what
    // is read. The answer 0 stands for failure as well as for the section's start.
    if (!SelectForSeek(section, from < 0 ? e->record : std::min(from, e->record))) return 0;
    const std::uint32_t position = PositionOf(time);
    for (std::int32_t ch = 0; ch < kStoreChannels; ++ch) {
        m_video.SeekChannel(ch, position);
        m_audio.SeekProportional(ch, position);
    }
    return position;
}

// Counts the entries in the channels' indexes only; what m_timeIndex caches is not included, here
// or in TimeIndexBytes.
std::size_t PlaybackStore::TimeIndexEntries() const {
    std::size_t n = 0;
    for (const SecondIndex& index : m_seconds) n += index.Size();
    return n;
}

std::size_t PlaybackStore::TimeIndexBytes() const {
    std::size_t n = 0;
    for (const SecondIndex& index : m_seconds) n += index.MemoryBytes();
    return n;
}
