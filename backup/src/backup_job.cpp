/*
 * Turns a request for a backup into lists of video and audio positions, checks them, and copies
 * them on a worker thread, one run at a time. RunAutomatic and RunManual both end in Start, which
 * gives the worker its own copies of the source lists. While the run goes on, Relay::Report queues
 * Deliver through the post hook; at the end a last posted call brings the result to Finished,
 * which joins the worker and may move the mark. m_running, m_lastError and m_memoryMark are
 * touched on the owner's thread alone, so they need no lock.
 */
#include "backup_job.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "platform/thread_annotations.h"
#include "store/store_time.h"

namespace backup {
namespace fs = std::filesystem;

std::optional<StoreTime> ParseMark(const std::string& text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
    // %n stores how many characters were read and is not counted in the return value, so six
    // fields are expected. Comparing it with the length refuses trailing text:
    // "2024-03-05-10-20-30x" reads 19 of 20 characters and gives no mark.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d-%2d-%2d-%2d%n", &year, &month, &day, &hour, &minute,
                    &second, &used) != 6 ||
        used != static_cast<int>(text.size())) {
        return std::nullopt;
    }
    // The lower bounds matter because %2d also takes a sign: in "2024-03-05--1-20-30" the hour
    // reads as -1, which would wrap when cast to an unsigned 16-bit field.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 59 || hour < 0 || minute < 0 || second < 0) {
        return std::nullopt;
    }
    return StoreTime{static_cast<std::uint16_t>(year),
                     static_cast<std::uint16_t>(month),
                     static_cast<std::uint16_t>(day),
                     static_cast<std::uint16_t>(hour),
                     static_cast<std::uint16_t>(minute),
                     static_cast<std::uint16_t>(second),
                     0};
}

std::string MarkText(const StoreTime& t) {
    // The text must stay one that ParseMark accepts, since CurrentMark passes over a kept mark it
    // cannot parse.
    return FolderName(t);
}

// What the worker reports, kept until the owner's thread takes it.
struct BackupJob::Relay {
    explicit Relay(BackupJob* owner) : job(owner) {}

    // Worker side: keeps the newest step and percent; asks for one delivery
    // when none is waiting.
    void Report(const std::string* newText, const int* newPercent) {
        {
            platform::MutexLock lock(mutex);
            // A null argument leaves its field alone, so a new percent keeps the last step's text.
            // Percents 10, 11 and 12 reported before a delivery cost one post, and the watcher
            // sees 12.
            if (newText != nullptr) text = *newText;
            if (newPercent != nullptr) percent = *newPercent;
            if (waiting) return;
            waiting = true;
        }
        // The post happens after the lock is released, so the hook never runs while the mutex is
        // held.
        std::weak_ptr<Relay> weak = self;
        job->m_hooks.post([weak] {
            if (const auto relay = weak.lock()) relay->Deliver();
        });
    }

    // Owner side.
    void Deliver() {
        std::string shownText;
        int shownPercent = 0;
        {
            platform::MutexLock lock(mutex);
            // Cleared under the same lock that copies the values: a report arriving after this
            // block finds no delivery waiting and posts a new one, so the newest values are not
            // lost.
            waiting = false;
            shownText = text;
            shownPercent = percent;
        }
        // Runs outside the lock, so a slow watcher does not hold up the worker's next Report. A
        // delivery that comes after Finished has cleared m_running is dropped.
        if (job->m_running && job->m_watcher.progress) {
            job->m_watcher.progress(shownText, shownPercent);
        }
    }

    BackupJob* job;  // the owner; the relay dies with it
    std::weak_ptr<Relay> self;
    platform::Mutex mutex;
    std::string text GUARDED_BY(mutex);
    int percent GUARDED_BY(mutex) = 0;
    bool waiting GUARDED_BY(mutex) = false;
};

BackupJob::BackupJob(fs::path installFolder, BackupJobHooks hooks, FileCopier* copier)
    : m_installFolder(std::move(installFolder)),
      m_hooks(std::move(hooks)),
      m_copier(copier),
      m_relay(std::make_shared<Relay>(this)) {
    // Can only be set once make_shared has returned. It is weak because a shared pointer to itself
    // would keep the relay alive for good.
    m_relay->self = m_relay;
    // The stream names must be set before the first LoadSources, which builds the list file names
    // from them.
    m_video.stream = kVideoStreamName;
    m_audio.stream = kAudioStreamName;
}

BackupJob::~BackupJob() {
    // Nothing sets the flag back, so it serves the end of the job and not a pause. The join has to
    // come before the members go, because the worker uses m_copier, m_stop and m_hooks through
    // `this`.
    m_stop = true;
    if (m_worker.joinable()) m_worker.join();
}

bool BackupJob::LoadSources() {
    const fs::path folder = m_installFolder / kSectionListFolderName;
    bool ok = true;
    for (SourceList* list : {&m_video, &m_audio}) {
        // Reading into a separate list keeps a failed read from leaving a half-filled one behind.
        // A failure of the video list does not keep the audio list from being read.
        SourceList fresh;
        if (LoadSourceList(folder / (list->stream + ".sct"), list->stream, &fresh)) {
            *list = std::move(fresh);
        } else {
            ok = false;
        }
    }
    return ok;
}

std::vector<SectionSizeItem> BackupJob::SizeRows(bool recording) const {
    std::vector<SectionSizeItem> rows;
    for (std::int32_t p = 0; p < static_cast<std::int32_t>(m_video.records.size()); ++p) {
        if (!HasRecording(m_video, p)) continue;
        const SectionRecord& v = m_video.records[p];
        double size = CopyMiB(v, m_video.stream, p, IsBeingWritten(m_video, p));
        for (std::int32_t a = 0; a < static_cast<std::int32_t>(m_audio.records.size()); ++a) {
            if (HasRecording(m_audio, a) && Overlaps(m_audio.records[a], v)) {
                // Audio that overlaps two video sections is counted in both rows, so the rows can
                // add up to more than a copy of all of them. RoomFor instead counts each listed
                // audio position once.
                size += CopyMiB(m_audio.records[a], m_audio.stream, a, IsBeingWritten(m_audio, a));
            }
        }
        rows.push_back(SectionSizeItem{p, v.startTime, v.endTime, static_cast<float>(size),
                                       recording && IsBeingWritten(m_video, p)});
    }
    return rows;
}

std::string BackupJob::RoomFor(const std::vector<std::int32_t>& video,
                               const std::vector<std::int32_t>& audio,
                               const fs::path& destination) const {
    double needed = 0;
    for (std::int32_t p : video) {
        needed += CopyMiB(m_video.records[p], m_video.stream, p, IsBeingWritten(m_video, p));
    }
    for (std::int32_t p : audio) {
        needed += CopyMiB(m_audio.records[p], m_audio.stream, p, IsBeingWritten(m_audio, p));
    }
    // The folder may not exist yet: its nearest existing parent tells.
    fs::path existing = destination;
    std::error_code error;
    // Climbs until something exists: for "/mnt/disk/new/run" with only "/mnt/disk" present, the
    // space of "/mnt/disk" is asked. The root is its own parent, which ends the loop; a relative
    // path can run out to empty, and then "." is asked.
    while (!existing.empty() && !fs::exists(existing, error)) {
        if (existing == existing.parent_path()) break;
        existing = existing.parent_path();
    }
    const fs::space_info space = fs::space(existing.empty() ? fs::path(".") : existing, error);
    if (error) return {};  // the copy itself will tell what is wrong
    const double freeMiB = static_cast<double>(space.available) / (1024.0 * 1024.0);
    if (freeMiB >= needed) return {};
    char text[160];
    std::snprintf(text, sizeof text, "not enough room: %.1f MiB needed, %.1f MiB free in ", needed,
                  freeMiB);
    return text + destination.string();
}

std::optional<StoreTime> BackupJob::CurrentMark() {
    // The kept mark wins whenever it parses. The one in memory serves when there is no hook,
    // nothing is kept, or the text is empty or malformed.
    if (m_hooks.loadMark) {
        if (const std::optional<std::string> kept = m_hooks.loadMark()) {
            if (const auto mark = ParseMark(*kept)) return mark;
        }
    }
    return m_memoryMark;
}

bool BackupJob::RunAutomatic(bool reload) {
    if (m_running) {
        m_lastError = "a backup is still running";
        return false;
    }
    // The result is not looked at: a list that could not be read keeps its earlier content, and
    // the run goes on with that.
    if (reload) LoadSources();
    // Read once, so that the selection and the reason for an empty selection are judged against
    // the same moment.
    const StoreTime now = m_hooks.now ? m_hooks.now() : LocalTimeNow();
    const std::optional<StoreTime> mark = CurrentMark();
    std::vector<std::int32_t> video = SelectFinished(m_video, mark, now);
    std::vector<std::int32_t> audio = SelectOverlappingAudio(m_audio, m_video, video);
    std::string nothing = video.empty() ? NothingToCopyReason(m_video, mark, now) : std::string();
    // An empty destination is left for Start to refuse with its own message. An empty selection
    // still starts a run, so the watcher hears of its end together with the reason.
    if (!m_destination.empty() && !video.empty()) {
        if (std::string room = RoomFor(video, audio, m_destination); !room.empty()) {
            m_lastError = std::move(room);
            return false;
        }
    }
    return Start(std::move(video), std::move(audio), m_destination, true, std::move(nothing));
}

bool BackupJob::RunManual(const std::vector<std::int32_t>& positions,
                          const std::string& destination) {
    if (m_running) {
        m_lastError = "a backup is still running";
        return false;
    }
    if (positions.empty()) {
        m_lastError = "no section is chosen";
        return false;
    }
    std::vector<std::int32_t> video;
    for (std::int32_t p : positions) {
        if (!HasRecording(m_video, p)) {
            m_lastError = "section " + std::to_string(p + 1) + " holds no recording";
            return false;
        }
        // A position chosen twice is copied once: 3, 1, 3 becomes 3, 1 before the sort.
        if (std::find(video.begin(), video.end(), p) == video.end()) video.push_back(p);
    }
    // In time order, so that each folder is named after its earliest section.
    std::stable_sort(video.begin(), video.end(), [&](std::int32_t a, std::int32_t b) {
        // Milliseconds are part of the key, so two sections starting within the same second still
        // sort by time. Equal starts keep the order in which they were chosen.
        return CalendarSeconds(m_video.records[a].startTime) * 1000 +
                   m_video.records[a].startTime.millisecond <
               CalendarSeconds(m_video.records[b].startTime) * 1000 +
                   m_video.records[b].startTime.millisecond;
    });
    std::vector<std::int32_t> audio = SelectOverlappingAudio(m_audio, m_video, video, true);
    if (!destination.empty()) {
        if (std::string room = RoomFor(video, audio, destination); !room.empty()) {
            m_lastError = std::move(room);
            return false;
        }
    }
    return Start(std::move(video), std::move(audio), destination, false);
}

bool BackupJob::Start(std::vector<std::int32_t> video, std::vector<std::int32_t> audio,
                      fs::path destination, bool moveMark, std::string nothingReason) {
    if (destination.empty()) {
        m_lastError = "no backup folder is set";
        return false;
    }
    // A relative folder would land wherever the recorder was started.
    if (!destination.is_absolute()) {
        m_lastError = "the backup folder " + destination.string() + " is not a full path";
        return false;
    }
    // Assigning to a std::thread that is still joinable ends the program, so this must precede the
    // assignment below.
    if (m_worker.joinable()) m_worker.join();  // a finished run's thread
    m_lastError.clear();
    // Set before the watcher is called, so a start attempted from within `started` is refused. The
    // thread begins only afterwards, so `started` comes before any progress.
    m_running = true;
    if (m_watcher.started) m_watcher.started();
    m_worker =
        std::thread([this, videoList = m_video, audioList = m_audio, video = std::move(video),
                     audio = std::move(audio), destination = std::move(destination), moveMark,
                     relay = m_relay, nothing = std::move(nothingReason)]() {
            BackupEngine engine(m_copier);
            engine.SetStopFlag(&m_stop);
            BackupObserver observer;
            observer.text = [&](const std::string& text) { relay->Report(&text, nullptr); };
            observer.percent = [&](int percent) { relay->Report(nullptr, &percent); };
            BackupResult result;
            try {
                // Works on the captured copies, so LoadSources may replace the job's lists during
                // the run. An exception leaving a thread's function would end the program; it
                // becomes a failed result here, and Finished is still posted.
                result = engine.Run(videoList, audioList,
                                    GroupSections(videoList, audioList, video, audio), destination,
                                    observer);
            } catch (const std::exception& e) {
                result.ok = false;
                result.error = e.what();
            }
            result.nothingReason = nothing;
            std::weak_ptr<Relay> weak = relay;
            m_hooks.post([weak, result, moveMark] {
                if (const auto alive = weak.lock()) alive->job->Finished(result, moveMark);
            });
        });
    return true;
}

void BackupJob::Finished(const BackupResult& done, bool moveMark) {
    // Must run on the owner's thread, as a thread cannot join itself. The wait is short, because
    // posting this call is the worker's last step.
    if (m_worker.joinable()) m_worker.join();
    m_running = false;
    BackupResult result = done;
    // The run's success is not asked for: sections copied before a failure still move the mark. It
    // only moves forward, so with a mark at 10:00:00 a last copied start of 09:00:00 changes
    // nothing.
    if (moveMark && result.lastCopiedStart) {
        const std::optional<StoreTime> before = CurrentMark();
        if (!before || CompareSeconds(*result.lastCopiedStart, *before) > 0) {
            m_memoryMark = result.lastCopiedStart;
            // saveMark stands before the test of result.ok, so the mark is kept after a failed run
            // too. A failure to keep it is reported only when the run has no error of its own.
            if (m_hooks.saveMark && !m_hooks.saveMark(MarkText(*result.lastCopiedStart)) &&
                result.ok) {
                result.ok = false;
                result.error = "cannot keep the mark of the last section copied";
            }
        }
    }
    if (!result.ok) m_lastError = result.error;
    // Called last, with m_running already false, so the watcher may start the next run from here.
    if (m_watcher.finished) m_watcher.finished(result);
}

}  // namespace backup
