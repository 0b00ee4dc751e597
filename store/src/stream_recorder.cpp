#include "store/stream_recorder.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/clock.h"
#include "store/store_log.h"
#include "store/store_time.h"

namespace {

// Nice value of the writer thread: below normal, so recording never takes
// the processor from capture and display.
constexpr int kWriterNice = 5;
constexpr std::int32_t kDriveRefreshTicks = 60;
constexpr std::int32_t kAudioFollowTicks = 60;
// How far a kept group's last frame may lie before (or after, the channels'
// clocks being read apart) the frame that begins a section.
constexpr std::int64_t kKeptGroupAgeMs = 5000;
constexpr std::int64_t kKeptGroupLeadMs = 1000;

}  // namespace

StreamRecorder::StreamRecorder(std::filesystem::path installFolder, platform::DiskSpaceProbe& probe)
    : StreamRecorder(std::move(installFolder),
                     // Not owned: the caller's probe outlives every measurement.
                     std::shared_ptr<platform::DiskSpaceProbe>(std::shared_ptr<void>(), &probe)) {}

StreamRecorder::StreamRecorder(std::filesystem::path installFolder,
                               std::shared_ptr<platform::DiskSpaceProbe> probe)
    : m_audio(m_video),
      m_diskManager(installFolder, std::move(probe)),
      m_installFolder(installFolder) {
    const std::filesystem::path listFolder = m_installFolder / kSectionListFolderName;
    std::error_code error;
    CreatePrivateFolders(listFolder, error);
    m_diskManager.Load();
    m_video.SetDiskManager(&m_diskManager);
    m_audio.SetDiskManager(&m_diskManager);
    m_video.SetListFolder(listFolder);
    m_audio.SetListFolder(listFolder);
}

StreamRecorder::~StreamRecorder() {
    Stop();
    // A writer thread left behind still uses the writers: they are closed
    // only after it.
    if (!m_thread.joinable()) return;
    m_thread.join();
    CloseWriters(true);
}

void StreamRecorder::CloseWriters(bool discardStaged) {
    {
        platform::MutexLock lock(m_videoLock);
        if (discardStaged) m_video.DiscardPending();
        m_video.Close();
        // The next recording begins at every channel's key frame.
        for (KeptGroup& group : m_groups) ForgetGroup(group);
        m_keptSpares.clear();
    }
    platform::MutexLock lock(m_audioLock);
    if (discardStaged) m_audio.DiscardPending();
    m_audio.Close();
}

void StreamRecorder::SetClock(StoreClock clock) {
    platform::MutexLock lock(m_videoLock);
    m_video.SetClock(clock);
    platform::MutexLock audioLock(m_audioLock);
    m_audio.SetClock(std::move(clock));
}

void StreamRecorder::SetDataFileSizeProvider(std::function<std::uint64_t()> provider) {
    platform::MutexLock lock(m_videoLock);
    m_video.SetDataFileSizeProvider(std::move(provider));
}

void StreamRecorder::Start(bool withThread) {
    if (m_thread.joinable() || m_open) Stop();
    if (m_leftBehind) {
        if (!WaitWriterEnded(std::chrono::milliseconds(0))) return;
        // The disk answered at last: the thread is done with the writers.
        m_thread.join();
        m_leftBehind = false;
        CloseWriters(true);
    }
    std::int32_t videoCurrent = -1;
    {
        platform::MutexLock lock(m_videoLock);
        // A recording begins at every channel's key frame (the recording
        // path waits for them): no group of an earlier one goes on.
        for (KeptGroup& group : m_groups) {
            ForgetGroup(group);
            group.waitsForKey = false;
        }
        m_keptSpares.clear();
        m_video.SetDeferCloseSync(withThread);
        m_video.Open();
        videoCurrent = m_video.CurrentIndex();
    }
    {
        platform::MutexLock lock(m_audioLock);
        m_audio.SetDeferCloseSync(withThread);
        m_audio.Open();
        // A crash can leave the audio list behind the video list: the next
        // block goes into the audio section of the current video section.
        if (videoCurrent >= 0 && m_audio.CurrentIndex() != videoCurrent) {
            m_audio.FollowSection(videoCurrent);
        }
    }
    m_open = true;
    if (withThread) {
        m_running = true;
        {
            platform::MutexLock lock(m_endMutex);
            m_threadEnded = false;
        }
        m_thread = std::thread(&StreamRecorder::WriterThreadMain, this);
        {
            platform::MutexLock lock(m_stallMutex);
            m_watching = true;
        }
        m_watchThread = std::thread(&StreamRecorder::WatchThreadMain, this);
        {
            platform::MutexLock lock(m_measureMutex);
            m_measuring = true;
        }
        m_measureThread = std::thread(&StreamRecorder::MeasureThreadMain, this);
    }
}

bool StreamRecorder::WaitWriterEnded(std::chrono::milliseconds bound) {
    const auto deadline = platform::SystemClock().Steady() + bound;  // a bound on real time
    platform::MutexLock lock(m_endMutex);
    while (!m_threadEnded) {
        if (lock.WaitUntil(m_endChanged, deadline) == std::cv_status::timeout) break;
    }
    return m_threadEnded;
}

bool StreamRecorder::Stop() {
    m_running = false;
    Wake();
    if (m_leftBehind) return false;
    // A measuring round gives up its waits for the disks at once, so the
    // measuring thread ends while the writer thread is waited for.
    {
        platform::MutexLock lock(m_measureMutex);
        m_measuring = false;
    }
    if (m_measureThread.joinable()) m_diskManager.SetRoundsInterrupted(true);
    m_measureWake.notify_all();
    const bool ended = !m_thread.joinable() || WaitWriterEnded(kStopBound);
    if (ended && m_thread.joinable()) m_thread.join();
    // The watch goes on while the writer thread ends: a stop that waits for
    // a disk that does not answer is told too.
    {
        platform::MutexLock lock(m_stallMutex);
        m_watching = false;
    }
    m_stallWake.notify_all();
    if (m_watchThread.joinable()) m_watchThread.join();
    if (m_measureThread.joinable()) {
        m_measureThread.join();
        m_diskManager.SetRoundsInterrupted(false);
    }
    // Staging refuses from here on; what is already staged is written by Close.
    if (!m_open.exchange(false)) return ended;
    if (!ended) {
        m_leftBehind = true;
        StoreLog("the recording's writer thread did not end within " +
                 std::to_string(kStopBound.count()) + " ms of the stop (its disk does not " +
                 "answer): " + LostBlocks() + " queued and not written are lost");
        return false;
    }
    CloseWriters(false);
    return true;
}

std::string StreamRecorder::LostBlocks() {
    // The writer thread may hold a stream's lock while its disk hangs: the
    // count is given where the lock can be had at once.
    std::string video = "the video blocks";
    std::string audio = "the sound blocks";
    if (m_videoLock.try_lock()) {
        video = std::to_string(m_video.PendingBlocks()) + " video blocks";
        m_videoLock.unlock();
    }
    if (m_audioLock.try_lock()) {
        audio = std::to_string(m_audio.PendingBlocks()) + " sound blocks";
        m_audioLock.unlock();
    }
    return video + " and " + audio;
}

void StreamRecorder::Wake() {
    {
        platform::MutexLock lock(m_wakeMutex);
        ++m_wakeCount;
    }
    m_wake.notify_one();
}

StoreFrame StreamRecorder::ConvertFrame(const VideoFrame& frame) {
    const FrameHeader& h = frame.header;
    StoreFrame out{};
    out.record.channel = 0;
    out.record.dataOffset = 0;
    out.record.payloadLength = h.dataLength;
    out.record.width = h.width;
    out.record.height = h.height;
    out.record.always16 = kVideoIndexMarker16;
    out.record.codec = h.codec;
    out.record.gopPosition = h.gopIndex;
    out.record.keyFlag = h.keyFrame;
    out.record.time = h.time;
    out.record.headerByte37 = h.reserved37;
    out.record.jpegType = h.jpegType;
    out.headerByte36 = h.reserved36;
    out.headerWord40 = h.reserved40;
    out.payload = frame.data;
    return out;
}

std::int32_t StreamRecorder::WriteFrame(std::int32_t channel, const VideoFrame& frame) {
    if (!m_open) Start(true);
    return StageVideo(channel, ConvertFrame(frame));
}

std::int32_t StreamRecorder::StageVideo(std::int32_t channel, const StoreFrame& frame) {
    std::int32_t result;
    {
        platform::MutexLock lock(m_videoLock);
        while (m_video.SwitchWaitsForBatch()) lock.Wait(m_videoBatchDone);
        // A channel that does not exist is refused, not taken for a busy one.
        if (!m_open || channel < 0 || channel >= kStoreChannels) return -1;
        const bool key = frame.record.keyFlag != 0;
        if (m_video.CheckNewSection() == 2 &&
            !BeginSectionWithGroups(channel, key, frame.record.time)) {
            m_lastVideoResult = -1;
            return -1;
        }
        if (m_groups[static_cast<std::size_t>(channel)].waitsForKey && !key)
            return kWaitsForKeyFrame;
        if (!m_video.IsSlotFree(channel)) return m_lastVideoResult;
        m_lastVideoResult = m_video.Stage(channel, frame);
        result = m_lastVideoResult;
        if (result == 0) KeepFrame(channel, frame);
    }
    if (result == 0) Wake();
    return result;
}

void StreamRecorder::ForgetGroup(KeptGroup& group) {
    for (KeptFrame& kept : group.frames) {
        // Buffers are kept for the next groups, so keeping rarely allocates.
        if (m_keptSpares.size() < kMaxKeptGroupFrames && kept.payload.capacity() <= (512u << 10))
            m_keptSpares.push_back(std::move(kept.payload));
    }
    group.frames.clear();
    group.bytes = 0;
    group.complete = false;
}

void StreamRecorder::KeepFrame(std::int32_t channel, const StoreFrame& frame) {
    KeptGroup& group = m_groups[static_cast<std::size_t>(channel)];
    if (frame.record.keyFlag != 0) {
        ForgetGroup(group);
        group.complete = true;
        group.waitsForKey = false;
    }
    if (!group.complete) return;
    const std::uint32_t length = frame.record.payloadLength;
    if (group.bytes + length > kMaxKeptGroupBytes || group.frames.size() >= kMaxKeptGroupFrames) {
        // Too long a group to keep: the channel waits for its next key
        // frame should a section begin before it.
        ForgetGroup(group);
        return;
    }
    KeptFrame& kept = group.frames.emplace_back();
    kept.frame = frame;
    kept.order = m_keptOrder++;
    if (!m_keptSpares.empty()) {
        kept.payload = std::move(m_keptSpares.back());
        m_keptSpares.pop_back();
    }
    kept.payload.assign(frame.payload, frame.payload + length);
    group.bytes += length;
}

std::int32_t StreamRecorder::StageKept(std::int32_t channel, KeptFrame& kept) {
    // No batch is in flight: staging waited for it and holds the lock.
    while (!m_video.IsSlotFree(channel) && m_video.WriteNext()) {
    }
    kept.frame.payload = kept.payload.data();
    return m_video.Stage(channel, kept.frame);
}

bool StreamRecorder::BeginSectionWithGroups(std::int32_t channel, bool key, const StoreTime& time) {
    // A key frame of the staging channel begins its part of the new section
    // by itself. A group whose last frame is not of about the staged
    // frame's time is not continued: a camera that stopped sending, or a
    // clock set back (whose earlier frames would come before the section's
    // later ones); that channel begins at its next key frame.
    const std::int64_t now = CalendarMs(time);
    std::vector<std::pair<std::int32_t, KeptFrame*>> replay;
    for (std::int32_t c = 0; c < kStoreChannels; ++c) {
        KeptGroup& group = m_groups[static_cast<std::size_t>(c)];
        if (c == channel && key) ForgetGroup(group);
        if (!group.complete) continue;
        const std::int64_t last = CalendarMs(group.frames.back().frame.record.time);
        if (last < now - kKeptGroupAgeMs || last > now + kKeptGroupLeadMs) {
            ForgetGroup(group);
            continue;
        }
        for (KeptFrame& kept : group.frames) replay.emplace_back(c, &kept);
    }
    std::sort(replay.begin(), replay.end(),
              [](const auto& a, const auto& b) { return a.second->order < b.second->order; });
    // Groups that would fill much of the new section would have it ask for
    // the next one at once, and that one begin with them again: then every
    // channel begins at its next key frame instead.
    std::uint64_t bytes = 0;
    for (const auto& [c, kept] : replay) bytes += kept->frame.record.payloadLength;
    if (bytes > m_video.DataFileSize() / 2) {
        for (KeptGroup& group : m_groups) ForgetGroup(group);
        replay.clear();
    }
    // The first kept frame switches; when it cannot, the switch stays due
    // and the groups are kept for the next try.
    if (!replay.empty() && StageKept(replay.front().first, *replay.front().second) != 0)
        return false;
    bool lost[kStoreChannels] = {};
    for (std::size_t i = 1; i < replay.size(); ++i) {
        const std::int32_t c = replay[i].first;
        if (!lost[c] && StageKept(c, *replay[i].second) != 0) lost[c] = true;
    }
    for (std::int32_t c = 0; c < kStoreChannels; ++c) {
        KeptGroup& group = m_groups[static_cast<std::size_t>(c)];
        // A group cut short in the new section cannot be decoded on from
        // its end: the channel begins again at its next key frame.
        if (lost[c]) ForgetGroup(group);
        // The staging channel's key frame clears this once it is staged.
        group.waitsForKey = !group.complete;
    }
    if (!replay.empty()) Wake();
    return true;
}

std::int32_t StreamRecorder::StageAudio(std::int32_t channel, const AudioBlock& block) {
    std::int32_t result;
    {
        platform::MutexLock lock(m_audioLock);
        while (m_audio.SwitchWaitsForBatch()) lock.Wait(m_audioBatchDone);
        // A channel that does not exist is refused, not taken for a busy one.
        if (!m_open || channel < 0 || channel >= kStoreChannels) return -1;
        if (!m_audio.IsSlotFree(channel)) return m_lastAudioResult;
        m_lastAudioResult = m_audio.Stage(channel, block);
        result = m_lastAudioResult;
    }
    if (result == 0) Wake();
    return result;
}

bool StreamRecorder::IsVideoSlotFree(std::int32_t channel) {
    platform::MutexLock lock(m_videoLock);
    return m_video.IsSlotFree(channel);
}

std::int32_t StreamRecorder::CheckNewSection() {
    platform::MutexLock lock(m_videoLock);
    return m_video.CheckNewSection();
}

void StreamRecorder::CheckDiskSpace() {
    const bool full = !m_diskManager.ChoosePath(kDiskFullMarginGb).has_value();
    m_diskManager.SetDiskFull(full);
    // ForceSwitch sets an atomic of the writer: no stream lock is needed.
    [this]() NO_THREAD_SAFETY_ANALYSIS {
        m_video.ForceSwitch();
        m_audio.ForceSwitch();
    }();
}

const float* StreamRecorder::GetFreeSpace() {
    m_freeSpaceGb = m_diskManager.SumFree();
    return &m_freeSpaceGb;
}

void StreamRecorder::OnTimer() {
    FlushTick();
    DiskTick();
}

void StreamRecorder::DiskTick() {
    // A paused recording looks for room every second, so it goes on within
    // a second or two of space (or its disk) coming back.
    if (m_diskManager.IsPaused()) m_diskManager.CheckPause();
    if (m_ticksSinceRefresh++ > kDriveRefreshTicks || m_diskManager.TakeMeasureWanted()) {
        m_ticksSinceRefresh = 0;
        m_diskManager.RefreshDrives();
    }
}

void StreamRecorder::MeasureThreadMain() {
    platform::MutexLock lock(m_measureMutex);
    while (m_measuring) {
        lock.WaitFor(m_measureWake, std::chrono::seconds(1));
        if (!m_measuring) break;
        lock.Unlock();
        DiskTick();
        lock.Lock();
    }
}

void StreamRecorder::FlushTick() {
    // MarkFlush sets an atomic of the writer: no stream lock is needed.
    [this]() NO_THREAD_SAFETY_ANALYSIS {
        m_video.MarkFlush();
        m_audio.MarkFlush();
    }();
    platform::MutexLock lock(m_audioLock);
    // An atomic of the video writer: no video lock is needed.
    const bool videoSwitched = [this]() NO_THREAD_SAFETY_ANALYSIS {
        return m_video.GetNewSectionIndex() != -1;
    }();
    if (videoSwitched) {
        if (++m_followTicks >= kAudioFollowTicks) {
            m_followTicks = 0;
            m_audio.FollowVideo();
        }
    } else {
        m_followTicks = 0;
    }
}

void StreamRecorder::WriteAllPending() {
    {
        platform::MutexLock lock(m_videoLock);
        m_video.WriteAllPending();
    }
    platform::MutexLock lock(m_audioLock);
    m_audio.WriteAllPending();
}

namespace {

// The periodic sync of one stream: the files are synced without the stream
// lock, so staging on the hub's threads never waits for the disk.
void SyncStream(platform::Mutex& lock, StreamWriter& writer) {
    StreamWriter::SyncHandles handles;
    {
        platform::MutexLock guard(lock);
        if (!writer.SyncDue()) return;
        handles = writer.BeginSync();
    }
    StreamWriter::SyncDuplicates(handles);
    int list = -1;
    {
        platform::MutexLock guard(lock);
        list = writer.FinishSync(handles);
    }
    if (list >= 0) {
        if (SyncFileData(list) != 0) StoreLog("Cannot sync a section list");
        ::close(list);
    }
}

// One batch of one stream: picked under the stream lock, written without
// it (staging goes on meanwhile), committed under it again.
bool WriteBatch(platform::Mutex& lock, std::condition_variable& done, StreamWriter& writer) {
    {
        platform::MutexLock guard(lock);
        if (!writer.BeginBatch()) return false;
    }
    writer.WriteBatch();
    {
        platform::MutexLock guard(lock);
        writer.FinishBatch();
    }
    done.notify_all();
    return true;
}

}  // namespace

void StreamRecorder::WriterThreadMain() {
    // Best effort: a thread id is a process id for setpriority on Linux.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kWriterNice);
    const platform::Clock& clock = platform::SystemClock();  // ticks are waits: the real clock
    auto nextTick = clock.Steady() + std::chrono::seconds(1);
    std::uint64_t seenWakes = 0;
    while (m_running) {
        {
            platform::MutexLock lock(m_wakeMutex);
            seenWakes = m_wakeCount;
        }
        DiskWorkBegins();
        const bool wrote = WriteAndSyncStreams();
        DiskWorkEnds();
        const auto now = clock.Steady();
        if (now >= nextTick) {
            FlushTick();
            nextTick += std::chrono::seconds(1);
            if (nextTick <= now) nextTick = now + std::chrono::seconds(1);
        }
        if (wrote) continue;
        platform::MutexLock lock(m_wakeMutex);
        while (m_running && m_wakeCount == seenWakes) {
            if (lock.WaitUntil(m_wake, nextTick) == std::cv_status::timeout) break;
        }
    }
    // Notified under the lock: a stop that waits may go on to destroy both.
    platform::MutexLock lock(m_endMutex);
    m_threadEnded = true;
    m_endChanged.notify_all();
}

void StreamRecorder::DiskWorkBegins() {
    platform::MutexLock lock(m_stallMutex);
    m_diskWorkSince = platform::SystemClock().Steady();
}

void StreamRecorder::DiskWorkEnds() {
    platform::MutexLock lock(m_stallMutex);
    m_diskWorkSince.reset();
    if (!m_stallTold) return;
    m_stallTold = false;
    // Under the watch's lock, so "resumed" never overtakes "paused".
    m_diskManager.StallOver();
}

void StreamRecorder::WatchThreadMain() {
    const platform::Clock& clock = platform::SystemClock();  // a bound on real time
    // Looks a few times per bound, so a stall is told soon after the bound.
    const auto step = std::max(m_stallBound / 5, std::chrono::milliseconds(10));
    platform::MutexLock lock(m_stallMutex);
    while (m_watching) {
        lock.WaitFor(m_stallWake, step);
        if (!m_watching || !m_diskWorkSince || m_stallTold) continue;
        if (clock.Steady() - *m_diskWorkSince < m_stallBound) continue;
        m_stallTold = true;
        StoreLog("the recording's disk work has not returned for " +
                 std::to_string(m_stallBound.count()) + " ms");
        m_diskManager.Stall();
    }
}

// The writers go to the steps with their locks, which the steps take around
// all but the write of a picked batch: that runs unlocked, as nothing but
// the writer thread touches a batch in flight.
bool StreamRecorder::WriteAndSyncStreams() NO_THREAD_SAFETY_ANALYSIS {
    const bool wroteVideo = WriteBatch(m_videoLock, m_videoBatchDone, m_video);
    const bool wroteAudio = WriteBatch(m_audioLock, m_audioBatchDone, m_audio);
    SyncStream(m_videoLock, m_video);
    SyncStream(m_audioLock, m_audio);
    return wroteVideo || wroteAudio;
}
