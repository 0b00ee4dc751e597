/*
 * Selection functions turn a loaded section list into start-ordered positions, GroupSections
 * spreads these over dated folders, and BackupEngine::Run copies the folders one after another. In
 * a folder, CopyList takes the video list and then the audio list; for each section CopySection
 * brings the files across through CopyOne and a FileCopier, and only then are the record and
 * header of the new list written. A position indexes the records of the list it was chosen from
 * and means nothing in another. Failures travel as text, empty for success, and a separate
 * sourceFault flag decides whether one costs a single section or ends the run. The stop flag is
 * shared by the engine and its copier and polled between sections and copy steps.
 */
#include "backup_engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "section_copy.h"
#include "store/store_files.h"
#include "store/store_time.h"

namespace backup {
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kHourSeconds = 3600;
// The stop flag is read once per step, so this bounds what is still copied after a stop request. A
// full step spans 16 progress chunks (1048576 / 65536).
constexpr std::size_t kCopyStep = 1 << 20;  // bytes per step of a file copy
constexpr std::int64_t kDaySeconds = 24 * 3600;

// Milliseconds are kept so that sections starting within the same second still sort and compare
// correctly.
std::int64_t Ms(const StoreTime& t) {
    return CalendarSeconds(t) * 1000 + t.millisecond;
}

// The folder field may fill its whole array without a terminator, so the length is bounded by the
// array.
fs::path SectionFolderOf(const SectionRecord& r) {
    return fs::path(std::string(r.folder, strnlen(r.folder, sizeof r.folder)));
}

// Equal start times keep their incoming order. The positions are used as indexes unchecked, so
// they must already lie within the list.
std::vector<std::int32_t> ByStart(const SourceList& list, std::vector<std::int32_t> positions) {
    std::stable_sort(positions.begin(), positions.end(), [&](std::int32_t a, std::int32_t b) {
        return Ms(list.records[a].startTime) < Ms(list.records[b].startTime);
    });
    return positions;
}

}  // namespace

// Accepts any number, in range or not. A list without a header has no current section, so there
// only the range and the start year decide.
bool IsCopyable(const SourceList& list, std::int32_t i) {
    if (i < 0 || i >= static_cast<std::int32_t>(list.records.size())) return false;
    if (list.records[i].startTime.year == 0) return false;  // never recorded
    return !list.header || list.header->currentIndex != i;
}

// Wider than IsCopyable by one case: the section being written also counts, once its record count
// is above 0.
bool HasRecording(const SourceList& list, std::int32_t i) {
    if (i < 0 || i >= static_cast<std::int32_t>(list.records.size())) return false;
    if (list.records[i].startTime.year == 0) return false;  // never recorded
    // The section the store has just begun holds nothing yet.
    return !IsBeingWritten(list, i) || list.records[i].recordCount > 0;
}

bool IsBeingWritten(const SourceList& list, std::int32_t i) {
    return list.header && list.header->currentIndex == i;
}

bool Overlaps(const SectionRecord& a, const SectionRecord& b) {
    return Ms(a.startTime) <= Ms(b.endTime) && Ms(b.startTime) <= Ms(a.endTime);
}

// The output is cleared before the file is opened, so a failed load cannot leave records of an
// earlier one. Stream and path are set even on failure; ReloadRecord later needs the path to read
// the list again.
bool LoadSourceList(const fs::path& listPath, const std::string& stream, SourceList* out) {
    out->stream = stream;
    out->path = listPath;
    out->header.reset();
    out->records.clear();
    SectionFile file;
    if (!file.Open(listPath.string(), false)) return false;
    out->header = file.ReadHeader();
    if (!out->header) return false;
    out->records = ReadSectionRecords(file, *out->header, listPath.string());
    return true;
}

std::vector<std::int32_t> SelectFinished(const SourceList& list,
                                         const std::optional<StoreTime>& lastBackup,
                                         const StoreTime& now) {
    const std::int64_t nowS = CalendarSeconds(now);
    std::vector<std::int32_t> chosen;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(list.records.size()); ++i) {
        const SectionRecord& r = list.records[i];
        if (!IsCopyable(list, i)) continue;
        // An end exactly one hour ago passes: at 12:00:00 a section that ended at 11:00:00 is
        // taken, one that ended at 11:00:01 waits for a later run.
        if (CalendarSeconds(r.endTime) > nowS - kHourSeconds) continue;
        // A start in the mark's own second counts as already taken: with a mark of 10:00:00, a
        // start at 10:00:00.900 is passed over and one at 10:00:01.000 is chosen. Without a mark,
        // a start exactly 86400 seconds before now still qualifies.
        if (lastBackup) {
            // The mark is kept to the second.
            if (CompareSeconds(r.startTime, *lastBackup) <= 0) continue;
        } else if (CalendarSeconds(r.startTime) < nowS - kDaySeconds) {
            continue;
        }
        chosen.push_back(i);
    }
    return ByStart(list, std::move(chosen));
}

// The tests form a funnel: a flag is set only by a section that passed the tests before it, and
// the first flag still false gives the reason. They repeat the conditions of SelectFinished, so a
// change to one must be made in the other or the reason will not match the choice.
std::string NothingToCopyReason(const SourceList& list, const std::optional<StoreTime>& lastBackup,
                                const StoreTime& now) {
    const std::int64_t nowS = CalendarSeconds(now);
    bool recorded = false, finished = false, oldEnough = false, inDay = false;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(list.records.size()); ++i) {
        if (!HasRecording(list, i)) continue;
        recorded = true;
        if (!IsCopyable(list, i)) continue;
        finished = true;
        const SectionRecord& r = list.records[i];
        if (CalendarSeconds(r.endTime) > nowS - kHourSeconds) continue;
        oldEnough = true;
        if (!lastBackup && CalendarSeconds(r.startTime) >= nowS - kDaySeconds) inDay = true;
    }
    if (!recorded) return "the store holds no recording";
    if (!finished) return "only the section being recorded, which is never taken automatically";
    if (!oldEnough) return "no finished section ended more than an hour ago";
    if (lastBackup) return "nothing new since the last backup of " + FolderName(*lastBackup);
    if (!inDay) return "no finished section started within the last day";
    // Reached only when some section would have been chosen, so it is a fallback for a call made
    // without an empty selection.
    return "no finished section to copy";
}

std::vector<std::int32_t> SelectOverlappingAudio(const SourceList& audio, const SourceList& video,
                                                 const std::vector<std::int32_t>& videoPositions,
                                                 bool withCurrent) {
    std::vector<std::int32_t> chosen;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(audio.records.size()); ++i) {
        if (!(withCurrent ? HasRecording(audio, i) : IsCopyable(audio, i))) continue;
        for (std::int32_t v : videoPositions) {
            if (Overlaps(audio.records[i], video.records[v])) {
                chosen.push_back(i);
                // One match is enough; without the break, audio spanning two chosen video sections
                // would be listed twice.
                break;
            }
        }
    }
    return ByStart(audio, std::move(chosen));
}

// Only whole chunks count, so the rest after the last one is ignored: 200000 bytes make 3 chunks,
// shown as 33, 66 and 100. The cap keeps the result at 100 when the source grew after its size was
// taken.
int ProgressPercent(std::uint64_t size, std::uint64_t doneChunks) {
    const std::uint64_t chunks = size / kProgressChunk;
    if (chunks == 0) return 100;
    return static_cast<int>(std::min<std::uint64_t>(doneChunks, chunks) * 100 / chunks);
}

// Zero-padded fields, largest unit first, make the names sort in time order. Milliseconds are
// dropped.
std::string FolderName(const StoreTime& t) {
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d-%02d-%02d-%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return text;
}

// The video order decides the grouping: a folder is never reopened once the next has begun. Audio
// is claimed by the first video section it overlaps, and its size counts with that section, so it
// can push the section into a new folder. Audio that overlaps none of the video positions ends up
// in no folder.
std::vector<BackupFolder> GroupSections(const SourceList& video, const SourceList& audio,
                                        const std::vector<std::int32_t>& videoPositions,
                                        const std::vector<std::int32_t>& audioPositions) {
    std::vector<BackupFolder> folders;
    // Runs parallel to audioPositions, not to the audio list's records.
    std::vector<bool> audioTaken(audioPositions.size(), false);
    double total = 0;
    for (std::size_t k = 0; k < videoPositions.size(); ++k) {
        const std::int32_t p = videoPositions[k];
        const SectionRecord& v = video.records[p];
        double size = CopyMiB(v, video.stream, p, IsBeingWritten(video, p));
        std::vector<std::int32_t> withIt;
        for (std::size_t a = 0; a < audioPositions.size(); ++a) {
            if (audioTaken[a] || !Overlaps(audio.records[audioPositions[a]], v)) continue;
            audioTaken[a] = true;
            withIt.push_back(audioPositions[a]);
            size += CopyMiB(audio.records[audioPositions[a]], audio.stream, audioPositions[a],
                            IsBeingWritten(audio, audioPositions[a]));
        }
        total += size;
        // The total already includes this section, so the one that would reach the limit opens the
        // next folder. Sizes 2000, 1500 and 700 give totals 2000, 3500 and 4200: the third starts
        // a second folder and the total restarts at 700. A single section at or above the limit
        // gets a folder of its own, which then exceeds it. The test for k == 0 guarantees that
        // folders.back() exists below.
        if (k == 0 || total >= kFolderLimitMiB) {
            folders.push_back(BackupFolder{FolderName(v.startTime), {}, {}, 0});
            total = size;
        }
        folders.back().video.push_back(p);
        folders.back().audio.insert(folders.back().audio.end(), withIt.begin(), withIt.end());
        folders.back().sizeMiB += size;
    }
    return folders;
}

std::string SkippedText(const std::vector<SkippedSection>& skipped) {
    std::string text;
    for (const SkippedSection& s : skipped) {
        if (!text.empty()) text += "\n";
        text += (s.stream == kVideoStreamName ? "section " : "audio section ") +
                std::to_string(s.position + 1) + " was not copied: " + s.reason;
    }
    return text;
}

// Walks the path from its root and creates one level at a time. Levels that already exist keep
// their permissions, and levels created before a failure stay in place.
std::string MakePrivateFolders(const fs::path& folder) {
    fs::path built;
    for (const auto& part : folder) {
        built /= part;
        if (built == built.root_path() || built.empty()) continue;
        // Creating first and looking afterwards leaves no gap in which another process could
        // create the folder between check and call.
        if (::mkdir(built.c_str(), 0700) == 0) continue;
        const int error = errno;
        struct stat st {};
        // stat follows symbolic links, so a link to a folder is accepted as a folder.
        if (error == EEXIST && ::stat(built.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        // An existing entry that is not a folder is reported as ENOTDIR, which explains the
        // failure better than "already exists".
        return FileFailure("cannot create folder", built, error == EEXIST ? ENOTDIR : error);
    }
    return {};
}

// The target must not exist yet, and a failed copy leaves its partial target behind; CopyOne takes
// care of both.
std::string FileCopier::Copy(const fs::path& from, const fs::path& to,
                             const std::function<void(std::uint64_t)>& chunk) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return FileFailure("cannot open", from, errno);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        // Saved first because close may overwrite errno.
        const int error = errno;
        ::close(in);
        return FileFailure("cannot create", to, error);
    }
    std::string failure;
    std::unique_ptr<char[]> buffer;
    // The kernel copies between the files where their file systems allow it;
    // otherwise the data passes through a buffer.
    bool inKernel = true;
    std::uint64_t done = 0;
    for (;;) {
        if (m_stop != nullptr && m_stop->load()) {
            failure = "stopped while copying " + from.string();
            break;
        }
        ssize_t n = 0;
        if (inKernel) {
            n = ::copy_file_range(in, nullptr, out, nullptr, kCopyStep, 0);
            // The switch to the buffer happens only before the first byte, while both files still
            // stand at their start. The same errors after that are reported as failures of the
            // copy.
            if (n < 0 && done == 0 &&
                (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                inKernel = false;
                continue;
            }
            if (n < 0) {
                // An interrupted call is repeated from the top of the loop, so the stop flag is
                // looked at again first.
                if (errno == EINTR) continue;
                failure = FileFailure("cannot copy", from, errno);
                break;
            }
        } else {
            if (!buffer) buffer.reset(new char[kCopyStep]);
            n = ::read(in, buffer.get(), kCopyStep);
            if (n < 0) {
                if (errno == EINTR) continue;
                failure = FileFailure("cannot read", from, errno);
                break;
            }
            // write may take fewer bytes than asked, so the loop goes on until the whole block is
            // out.
            for (ssize_t written = 0; written < n;) {
                const ssize_t w =
                    ::write(out, buffer.get() + written, static_cast<size_t>(n - written));
                if (w < 0) {
                    if (errno == EINTR) continue;
                    failure = FileFailure("cannot write", to, errno);
                    break;
                }
                written += w;
            }
            // The break after a failed write leaves only the inner loop; this one ends the copy.
            if (!failure.empty()) break;
        }
        if (n == 0) break;
        const std::uint64_t before = done / kProgressChunk;
        done += static_cast<std::uint64_t>(n);
        // Reports a running count, and only when a chunk boundary was crossed. With reads of 40000
        // bytes, the sums 40000, 80000 and 120000 give one call, chunk(1), at 80000.
        if (chunk && done / kProgressChunk != before) chunk(done / kProgressChunk);
    }
    // CopyOne renames the file after this returns, so the copied bytes are flushed before the
    // final name can appear.
    if (failure.empty() && ::fsync(out) != 0) failure = FileFailure("cannot write", to, errno);
    ::close(in);
    // close can still report a delayed write error. It counts only when nothing failed earlier, so
    // the first cause is kept.
    if (::close(out) != 0 && failure.empty()) failure = FileFailure("cannot write", to, errno);
    return failure;
}

std::string BackupEngine::CopyOne(const fs::path& from, const fs::path& to, bool withProgress,
                                  bool keepWhenSameSize, const BackupObserver& observer,
                                  const std::function<std::string(const fs::path&)>& finish) {
    if (observer.text) observer.text("Copy " + from.string() + " to " + to.string());
    std::error_code error;
    const auto size = fs::file_size(from, error);
    if (error) return FileFailure("cannot open", from, error.value());
    if (keepWhenSameSize) {
        std::error_code targetError;
        const auto have = fs::file_size(to, targetError);
        // Only the sizes are compared, not the contents. This way out also skips `finish`, so a
        // file that needs finishing must not ask to be kept.
        if (!targetError && have == size) {
            if (withProgress && observer.percent) observer.percent(100);
            return {};
        }
    }
    const fs::path temporary = to.string() + ".part";
    // FileCopier::Copy refuses an existing target, so a temporary file left by an interrupted run
    // would otherwise make every later copy fail.
    fs::remove(temporary, error);
    FileCopier* copier = m_copier != nullptr ? m_copier : &m_defaultCopier;
    // Starting at -1 lets a first value of 0 through; after that a percentage is reported only
    // when it changes.
    int last = -1;
    std::string failure = copier->Copy(from, temporary, [&](std::uint64_t done) {
        if (!withProgress || !observer.percent) return;
        const int percent = ProgressPercent(size, done);
        if (percent != last) observer.percent(last = percent);
    });
    if (failure.empty() && finish) failure = finish(temporary);
    // rename replaces an existing target in one step, so the final name refers to either the old
    // file or the finished new one.
    if (failure.empty() && ::rename(temporary.c_str(), to.c_str()) != 0) {
        failure = FileFailure("cannot rename", temporary, errno);
    }
    if (!failure.empty()) {
        fs::remove(temporary, error);
        return failure;
    }
    // A file below one chunk never triggers the chunk callback, so its 100 is sent here.
    if (withProgress && size < kProgressChunk && observer.percent) observer.percent(100);
    return {};
}

// Files are renumbered on the way: source position 7 copied as m = 0 turns the suffix 7 into 0 in
// each file name. *sourceFault is only ever set, never cleared, so the caller must pass it in as
// false.
std::string BackupEngine::CopySection(const SectionRecord& record, std::int32_t position,
                                      const std::string& stream, const fs::path& folder,
                                      std::int32_t m, bool live, const BackupObserver& observer,
                                      bool* sourceFault) {
    const fs::path source = SectionFolderOf(record);
    const std::string from = std::to_string(position);
    const std::string to = std::to_string(m);
    // A source file that is not there is this section's fault; anything
    // else is taken as the destination's.
    const auto copy = [&](const fs::path& a, const fs::path& b, bool progress, bool keep,
                          const std::function<std::string(const fs::path&)>& finish) {
        std::error_code error;
        if (!fs::is_regular_file(a, error)) {
            *sourceFault = true;
            return FileFailure("cannot open", a, ENOENT);
        }
        return CopyOne(a, b, progress, keep, observer, finish);
    };
    std::string failure;
    if (stream == kVideoStreamName) {
        failure = copy(source / (std::string(kTimeIndexStem) + from + ".tmt"),
                       folder / (std::string(kTimeIndexStem) + to + ".tmt"), false, false,
                       [&](const fs::path& copied) {
                           // The copied time index must be changed from the store position to the
                           // folder position. Only a live section passes a record count, taken
                           // from the same record that sizes the rest of its copy.
                           return RenumberTimeIndex(
                               copied, m, position,
                               live ? std::optional(record.recordCount) : std::nullopt);
                       });
    }
    if (failure.empty()) {
        failure = copy(source / (stream + from + ".idt"), folder / (stream + to + ".idt"), false,
                       false, nullptr);
    }
    if (failure.empty()) {
        // The store sizes a data file ahead of its records: the copy of one
        // still being written ends with the last payload its index names.
        const fs::path copiedIndex = folder / (stream + to + ".idt");
        // A live data file is never kept for having the same size, since that would skip the cut.
        // The cut reads the copied index, so the index must already be under its final name.
        failure = copy(source / (stream + from + ".mdt"), folder / (stream + to + ".mdt"), true,
                       !live, [&](const fs::path& copied) -> std::string {
                           if (!live) return {};
                           return CutToIndex(copied, copiedIndex, stream == kVideoStreamName,
                                             static_cast<std::uint64_t>(record.bytesUsed));
                       });
    }
    if (failure.empty()) {
        // The files arrived but do not agree with the record, which is blamed on the source, so
        // the caller drops this section and goes on.
        failure = CheckCopiedSection(folder, stream, m, record);
        if (!failure.empty()) *sourceFault = true;
    }
    return failure;
}

// On failure *record is left untouched, so the caller can go on with the copy it already has.
bool ReloadRecord(const SourceList& list, std::int32_t position, SectionRecord* record) {
    if (list.path.empty()) return false;
    SectionFile file;
    if (!file.Open(list.path.string(), false)) return false;
    const SectionRecord* fresh = file.ReadRecord(position);
    if (fresh == nullptr) return false;
    *record = *fresh;
    // The last byte is forced to zero so that the folder can be read as a C string.
    record->folder[sizeof record->folder - 1] = '\0';
    return true;
}

std::string BackupEngine::CopyList(const SourceList& list,
                                   const std::vector<std::int32_t>& positions,
                                   const fs::path& folder, const BackupObserver& observer,
                                   BackupResult* result) {
    const fs::path listPath = folder / (list.stream + ".sct");
    SectionFile file;
    if (!file.Open(listPath.string(), true)) {
        return FileFailure("cannot create", listPath, file.LastError());
    }
    SectionListHeader header{};
    header.marker = kSectionListMarker;
    if (!file.WriteHeader(header)) return FileFailure("cannot write", listPath, file.LastError());
    // The next free position in the folder's list. It advances only after a section is entered, so
    // the numbers have no gaps: of positions 4, 5 and 6 with 5 skipped, 4 becomes 0 and 6 becomes
    // 1.
    std::int32_t m = 0;
    for (std::int32_t p : positions) {
        if (Stopped()) return "stopped";
        SectionRecord record = list.records[p];
        // The section the store writes: what it holds now, as far as its
        // list counts it. The files copied after this read hold at least that.
        const bool live = IsBeingWritten(list, p);
        if (live) {
            SectionRecord fresh;
            // If the fresh read fails or shows no start time, the record from the loaded list is
            // used.
            if (ReloadRecord(list, p, &fresh) && fresh.startTime.year != 0) record = fresh;
        }
        bool sourceFault = false;
        if (std::string failure =
                CopySection(record, p, list.stream, folder, m, live, observer, &sourceFault);
            !failure.empty()) {
            if (!sourceFault) return failure;
            // This section alone: the others are still copied. Its files
            // copied so far are not left in the folder.
            result->skipped.push_back(SkippedSection{list.stream, p, failure});
            std::error_code ignored;
            // The next section reuses this number. A data file left here could match its size and
            // be kept as its data.
            const std::string stem = list.stream + std::to_string(m);
            fs::remove(folder / (stem + ".idt"), ignored);
            fs::remove(folder / (stem + ".mdt"), ignored);
            if (list.stream == kVideoStreamName) {
                fs::remove(folder / (std::string(kTimeIndexStem) + std::to_string(m) + ".tmt"),
                           ignored);
            }
            continue;
        }
        // The folder's own time indexes serve playback: the record names it.
        std::memset(record.folder, 0, sizeof record.folder);
        // This must follow CopySection, which finds the source files through the old folder value.
        // Copying one byte less than the field into zeroed memory keeps it terminated; a longer
        // path is cut.
        std::strncpy(record.folder, folder.c_str(), sizeof record.folder - 1);
        record.backedUp = 1;
        header.count = header.countAgain = m + 1;
        // The record goes before the header that counts it, and both are synced for each section.
        // A run that ends midway therefore leaves a list that names the sections finished so far.
        if (!file.WriteRecord(record, m) || !file.WriteHeader(header) || !file.Sync()) {
            return FileFailure("cannot write", listPath, file.LastError());
        }
        // Calculated from the record's counts, not from file sizes; the video time index is not
        // included.
        result->bytesCopied += static_cast<std::uint64_t>(record.bytesUsed) +
                               static_cast<std::uint64_t>(record.recordCount) *
                                   (list.stream == kVideoStreamName ? sizeof(VideoIndexRecord)
                                                                    : sizeof(AudioIndexRecord));
        ++m;
        ++(list.stream == kVideoStreamName ? result->videoCopied : result->audioCopied);
    }
    return {};
}

BackupEngine::~BackupEngine() {
    // A copier passed in from outside may outlive this engine, and the flag may not, so the
    // pointer is withdrawn. A copier whose flag was not set through this engine is left alone.
    if (m_copier != nullptr && m_stop != nullptr) m_copier->SetStopFlag(nullptr);
}

bool BackupEngine::Stopped() const {
    return m_stop != nullptr && m_stop->load();
}

// The flag is not owned and must live as long as it is set here. Passing null turns stopping off.
void BackupEngine::SetStopFlag(const std::atomic<bool>* stop) {
    m_stop = stop;
    m_defaultCopier.SetStopFlag(stop);
    if (m_copier != nullptr) m_copier->SetStopFlag(stop);
}

BackupResult BackupEngine::Run(const SourceList& video, const SourceList& audio,
                               std::vector<BackupFolder> folders, const fs::path& destination,
                               const BackupObserver& observer) {
    BackupResult result;
    result.folders = std::move(folders);
    // Folder by folder, so that the mark of the last copied section only
    // moves past a folder whose video and audio are both complete.
    for (const BackupFolder& group : result.folders) {
        const fs::path folder = destination / group.name;
        std::string failure = MakePrivateFolders(folder);
        if (failure.empty()) failure = CopyList(video, group.video, folder, observer, &result);
        if (failure.empty()) failure = CopyList(audio, group.audio, folder, observer, &result);
        // Folders finished earlier keep their counts and their mark in the result. Sections
        // skipped before this point remain in `skipped`, but the error text names only the failure
        // that ended the run.
        if (!failure.empty()) {
            result.ok = false;
            result.error = failure;
            return result;
        }
        if (!group.video.empty()) {
            // This is the last video section in the folder's order, so it is the latest start only
            // when the positions came sorted by start, as SelectFinished returns them.
            result.lastCopiedStart = video.records[group.video.back()].startTime;
        }
    }
    // A run with skipped sections is reported as not ok although the others were copied; the
    // counts tell how many.
    if (!result.skipped.empty()) {
        result.ok = false;
        result.error = SkippedText(result.skipped);
    }
    return result;
}

}  // namespace backup
