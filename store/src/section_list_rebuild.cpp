/*
 * Restores a stream's section list from the section files on disk when the list is missing or
 * damaged, or when files are found numbered past its end. CheckListFile comes first: it judges the
 * list file, moves a damaged one aside and records in a ListRepair whether everything must be
 * rebuilt. TakeBackSections then takes that ListRepair, finds section files by name in the store
 * folders, has RebuildSection try each candidate without writing, rebuilds the chosen one, and
 * writes the records and header of the new list. Both share m_sections, where the position of a
 * record is its section number. KeepUnlistedFilesAside handles files left outside the list by
 * renaming them when their number is needed for a new section.
 */
#include "section_list_rebuild.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <utility>

#include "platform/atomic_file.h"
#include "section_recovery.h"
#include "store/store_files.h"
#include "store/store_log.h"
#include "store/stream_writer.h"

namespace {

// Section numbers beyond this are not taken back: the list would have to
// name every number below (about 34 MB of list per 100000 sections), and no
// ring of sections comes near it.
constexpr std::int32_t kMaxRebuiltSection = 100000;

// The mode has to come from lstat or from an open descriptor: stat follows links, so the first
// case would never match.
std::string KindOf(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a regular file";
}

// The section number of "<stream><n><extension>", -1 when the name is not one.
std::int32_t SectionNumberOf(const std::string& name, const std::string& stream) {
    // The 4 is the length of the extension, and "<=" demands at least one character between stream
    // name and extension.
    if (name.size() <= stream.size() + 4 || name.compare(0, stream.size(), stream) != 0) return -1;
    const std::string extension = name.substr(name.size() - 4);
    if (extension != ".idt" && extension != ".mdt") return -1;
    const std::string digits = name.substr(stream.size(), name.size() - stream.size() - 4);
    // At most 9 digits keeps the value within int32 (999999999 at most), so the conversion below
    // cannot overflow. A leading zero is refused so that each number has one spelling: for a
    // stream "cam", "cam12.idt" gives 12 and "cam0.idt" gives 0, but "cam012.idt" gives -1.
    if (digits.empty() || digits.size() > 9 || (digits.size() > 1 && digits[0] == '0')) return -1;
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    return static_cast<std::int32_t>(std::stol(digits));
}

// A dry run of the recovery: the records read and checked as the real one
// does, the key counts kept for the key-ordinal check, nothing written.
class CheckOnlyHooks final : public SectionRecoveryHooks {
public:
    // Keeps a reference, not a copy: the hooks passed in must outlive this object.
    explicit CheckOnlyHooks(const SectionRecoveryHooks& view) : m_view(view) {}
    RecoveryRecordView ViewRecord(const std::uint8_t* bytes) const override {
        return m_view.ViewRecord(bytes);
    }
    // Not passed on to m_view, which is what keeps the dry run from writing. The count goes into
    // the caller's section record, so that must be a scratch copy if the real run is to start from
    // clean counts.
    bool RecoverRecord(const RecoveryRecordView& record, std::int32_t,
                       SectionRecord& section) override {
        if (record.key) section.keyCount[record.channel] += 1;
        return true;
    }

private:
    const SectionRecoveryHooks& m_view;
};

}  // namespace

// A result with damaged unset does not mean the list is there or can be opened: a missing file
// leaves present false, and a failed open is left for the writer to report. sectionFilesFound only
// decides how a file of length 0 is judged.
SectionListCheck CheckSectionList(const std::string& path, bool sectionFilesFound) {
    SectionListCheck check;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return check;  // missing, or the open says why
    check.present = true;
    const auto damaged = [&check](std::string why) {
        check.damaged = true;
        check.damage = std::move(why);
        return check;
    };
    if (!S_ISREG(st.st_mode)) return damaged("it is " + KindOf(st.st_mode));
    // The path may have changed since lstat: O_NOFOLLOW refuses a link put there meanwhile, and
    // O_NONBLOCK keeps the open from waiting on a FIFO. The fstat below then judges the file
    // actually opened.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return check;  // the writer's own open reports it
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return damaged("it is " + KindOf(opened.st_mode));
    }
    SectionListHeader header{};
    const ssize_t got = ::pread(fd, &header, 20, 0);
    ::close(fd);
    const std::int64_t length = opened.st_size;
    // An empty list is what a new store looks like, so it is damage only when section files show
    // that there was something to name.
    if (length == 0) return sectionFilesFound ? damaged("it is empty") : check;
    if (got != 20) return damaged("it is cut short within its header");
    if (header.marker != kSectionListMarker)
        return damaged("its header is not that of a section list");
    // The count is stored twice and both must agree. As they are equal, testing one of them for a
    // negative value covers both.
    if (header.count != header.countAgain || header.countAgain < 0) {
        return damaged("its header is damaged (it counts " + std::to_string(header.count) +
                       " and " + std::to_string(header.countAgain) + " sections)");
    }
    // Whole records only, since the division drops a partial one: a header that counts 3 sections
    // followed by two and a half records gives held = 2, and the list is damaged. A file shorter
    // than the full header structure holds 0, which is still enough for a count of 0. Extra
    // records past the count are not damage.
    const std::int64_t held =
        length >= static_cast<std::int64_t>(sizeof(SectionListHeader))
            ? (length - static_cast<std::int64_t>(sizeof(SectionListHeader))) /
                  static_cast<std::int64_t>(sizeof(SectionRecord))
            : 0;
    if (held < header.countAgain) {
        return damaged("it names " + std::to_string(header.countAgain) + " sections but holds " +
                       std::to_string(held));
    }
    return check;
}

// On failure the list stays where it was and *why gets the system's reason, so why must not be
// null. A file already at the kept-aside name is replaced by the rename.
bool KeepSectionListAside(const std::string& path, std::string* why) {
    const std::filesystem::path bad = platform::BadFilePath(path);
    if (::rename(path.c_str(), bad.c_str()) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    // The new name is durable before a new list takes the old one's place.
    const std::string folder = std::filesystem::path(path).parent_path().string();
    // Syncing the folder is best effort: the rename has already happened, so a failure here does
    // not change the result.
    const int dir =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

// Maps each section number to the folders that hold a file of it, in the order the folders were
// given. One of the two files is enough for a number to appear; whether the section can be used is
// for RebuildSection to find out.
std::map<std::int32_t, std::vector<std::string>> FindSectionFiles(
    const std::string& streamName, const std::vector<std::string>& folders) {
    std::map<std::int32_t, std::vector<std::string>> found;
    std::set<std::pair<dev_t, ino_t>> seen;
    for (const std::string& folder : folders) {
        struct stat st {};
        if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        // Compared by device and inode, so a folder reached through a link or a second spelling is
        // searched once. Otherwise each of its sections would look like a duplicate of itself.
        if (!seen.emplace(st.st_dev, st.st_ino).second) continue;  // the same folder again
        std::error_code error;
        // A set, because the index file and the data file of a section give the same number and
        // the folder must be listed once for it.
        std::set<std::int32_t> here;
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            const std::int32_t n = SectionNumberOf(it->path().filename().string(), streamName);
            if (n < 0) continue;
            if (n > kMaxRebuiltSection) {
                StoreLog(it->path().string() + " is numbered beyond the sections a list can " +
                         "take back; it is left as it is");
                continue;
            }
            here.insert(n);
        }
        // An error ends the search of this folder only; the numbers found before it are still
        // used.
        if (error) StoreLog("Cannot look through " + folder + ": " + error.message());
        for (const std::int32_t n : here) found[n].push_back(folder);
    }
    return found;
}

// With apply false nothing is written and the record comes back as the dry run counted it, so
// candidates in several folders can be compared. With apply true the same dry run comes first, and
// only if it finds records is the real recovery run, which for video also writes the time index.
RebuiltSection RebuildSection(const std::string& streamName, std::int32_t index,
                              const std::string& folder, bool apply) {
    RebuiltSection out;
    std::memcpy(out.record.folder, folder.data(),
                std::min(folder.size(), static_cast<std::size_t>(kSectionFolderBytes - 1)));
    const bool video = streamName == kVideoStreamName;
    const std::size_t recordSize = video ? sizeof(VideoIndexRecord) : sizeof(AudioIndexRecord);
    const std::uint32_t maxPayload = video ? kMaxVideoPayloadBytes : kMaxAudioPayloadBytes;
    const std::string stem = folder + "/" + streamName + std::to_string(index);
    // Clears the folder again, so the record of a section that could not be read does not point at
    // its files.
    const auto unreadable = [&out](std::string why) {
        out.outcome = RebuiltSection::Outcome::kUnreadable;
        out.why = std::move(why);
        std::memset(out.record.folder, 0, sizeof out.record.folder);
        return out;
    };
    PlainFile indexFile;
    PlainFile dataFile;
    if (!indexFile.Open(stem + ".idt", PlainFile::kModeRead)) {
        return unreadable(indexFile.LastError() == ENOENT
                              ? "its index file is missing"
                              : "its index file cannot be read (" +
                                    std::string(std::strerror(indexFile.LastError())) + ")");
    }
    const bool dataThere = dataFile.Open(stem + ".mdt", PlainFile::kModeRead);
    // Any failure to open the data file other than ENOENT falls through to unreadable: the section
    // may hold something, so it must not pass as empty and be recycled.
    if (indexFile.GetLength() == 0 && (dataThere || dataFile.LastError() == ENOENT)) {
        // Made, and nothing written yet: an empty section.
        out.outcome = RebuiltSection::Outcome::kEmpty;
        return out;
    }
    if (!dataThere) {
        return unreadable(dataFile.LastError() == ENOENT
                              ? "its data file is missing"
                              : "its data file cannot be read (" +
                                    std::string(std::strerror(dataFile.LastError())) + ")");
    }
    const SectionRecovery recovery(streamName, recordSize, maxPayload);
    // First only read: a section that holds no record whole keeps its files
    // (the time index too) as they are.
    TimeIndexFile noTimeIndex;
    const AudioRecoveryHooks audioView;
    // noTimeIndex is never opened. That is enough here because CheckOnlyHooks forwards nothing but
    // ViewRecord.
    const VideoRecoveryHooks videoView(noTimeIndex, index);
    // The cast gives both arms the base type, so the result refers to one of the two local views
    // instead of a copy.
    CheckOnlyHooks check(video ? static_cast<const SectionRecoveryHooks&>(videoView) : audioView);
    // The dry run counts into a copy. If it used out.record, the real run below would start from
    // key counts already raised.
    SectionRecord counted = out.record;
    if (recovery.Recover(index, counted, indexFile, dataFile, check, false) == 0)
        return unreadable("its first index record is damaged");
    out.outcome = RebuiltSection::Outcome::kRebuilt;
    if (!apply) {
        out.record = counted;
        return out;
    }
    std::unique_ptr<SectionRecoveryHooks> hooks;
    if (video) {
        // Opened only after the dry run has found records, so a damaged section never gets its
        // time index touched.
        hooks = VideoRecoveryHooks::OpenOwn(
            folder + "/" + kTimeIndexStem + std::to_string(index) + ".tmt", index);
        if (hooks == nullptr) return unreadable("its time index cannot be written");
    } else {
        hooks = std::make_unique<AudioRecoveryHooks>();
    }
    // Reads the files a second time, now with the hooks that store what they are given. The hooks
    // are finished and ended before Sync; a failed sync is logged and the section still counts as
    // rebuilt.
    recovery.Recover(index, out.record, indexFile, dataFile, *hooks, false);
    hooks->FinishSection();
    hooks->EndRecovery();
    if (!hooks->Sync()) StoreLog("Cannot sync the time index of section " + stem);
    return out;
}

// ---------------------------------------------------------------------------
// The stream writer's part: which list is used, and the sections taken back.

std::vector<std::string> StreamWriter::StoreFolders() const {
    std::vector<std::string> folders;
    const auto add = [&folders](const std::string& folder) {
        // Only absolute paths are taken, so an empty or relative folder in a section record is
        // never searched from the working directory.
        if (!folder.empty() && folder.front() == '/' &&
            std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    };
    if (m_diskManager != nullptr) {
        for (const std::string& path : m_diskManager->Paths())
            add((std::filesystem::path(path) / kRecordFolderName).string());
    }
    for (std::int32_t i = 0; i < SectionCount(); ++i) add(FolderOf(i));
    return folders;
}

// Returns false only when a damaged list could not be moved aside; the caller must then not
// record, as a new list would overwrite the damaged one. No list and no section files is a plain
// new start, with nothing to rebuild.
bool StreamWriter::CheckListFile(const std::string& listPath, ListRepair* repair) {
    const bool filesFound = !FindSectionFiles(m_streamName, StoreFolders()).empty();
    const SectionListCheck check = CheckSectionList(listPath, filesFound);
    if (!check.damaged) {
        // A list that is not there while section files are: they are all taken back.
        repair->rebuildAll = !check.present && filesFound;
        return true;
    }
    std::string why;
    if (!KeepSectionListAside(listPath, &why)) {
        OperatorNotice("The section list " + listPath + " cannot be read (" + check.damage +
                       ") and cannot be kept aside as " + platform::BadFilePath(listPath).string() +
                       " (" + why + "); no recording is made until it is put right or removed");
        return false;
    }
    repair->rebuildAll = true;
    repair->damage = check.damage;
    return true;
}

// Returns true only after a full rebuild that left at least one section. Sections added behind a
// sound list also give false, although the list has changed, so false does not mean that nothing
// was done.
bool StreamWriter::TakeBackSections(const std::string& listPath, const ListRepair& repair) {
    if (repair.rebuildAll) m_sections.clear();
    const std::int32_t named = SectionCount();
    std::map<std::int32_t, std::vector<std::string>> found =
        FindSectionFiles(m_streamName, StoreFolders());
    // Sections already in the list are trusted as they stand. If it names 5 (0 to 4) and files
    // exist for 3, 4, 6 and 7, only 6 and 7 remain; after a full rebuild's clear, named is 0 and
    // nothing is dropped.
    found.erase(found.begin(), found.lower_bound(named));
    if (found.empty() && !repair.rebuildAll) return false;

    std::string told;
    if (repair.rebuildAll) {
        told = repair.damage.empty()
                   ? "The section list " + listPath + " was missing"
                   : "The section list " + listPath + " could not be read (" + repair.damage +
                         "); it is kept as " + platform::BadFilePath(listPath).string();
    } else {
        told = "The section list " + listPath + " did not name every section in the store folders";
    }
    std::int32_t takenBack = 0;
    std::int64_t records = 0;
    std::string notTaken;
    const std::int32_t last = found.empty() ? named - 1 : found.rbegin()->first;
    std::int32_t newest = -1;
    std::int32_t lastTaken = -1;
    // Each pass adds exactly one record, whatever the outcome, so m_sections[i] stays the record
    // of section i.
    for (std::int32_t i = named; i <= last; ++i) {
        const auto at = found.find(i);
        if (at == found.end()) {
            // No file of this number anywhere: an empty section in the folder
            // of the next one found, recycled as any empty section is.
            SectionRecord empty{};
            // There is a later entry to find: i is missing from found, and last is its highest
            // key, so i is below last.
            const std::string& folder = found.lower_bound(i)->second.front();
            std::memcpy(empty.folder, folder.data(), folder.size());
            m_sections.push_back(empty);
            continue;
        }
        // The same number in more than one folder: the one that holds the
        // most records is taken back, the others are left as they are.
        std::size_t best = 0;
        RebuiltSection chosen;
        for (std::size_t k = 0; k < at->second.size(); ++k) {
            RebuiltSection candidate = RebuildSection(m_streamName, i, at->second[k], false);
            // Any rebuilt copy beats an empty one, and an empty one beats an unreadable one: a
            // copy with 40 records ranks 42, an empty one 1, an unreadable one 0. The comparison
            // below is strict, so on a tie the earlier folder stays chosen.
            const auto rank = [](const RebuiltSection& s) {
                return s.outcome == RebuiltSection::Outcome::kRebuilt
                           ? 2 + static_cast<std::int64_t>(s.record.recordCount)
                       : s.outcome == RebuiltSection::Outcome::kEmpty ? 1
                                                                      : 0;
            };
            if (k == 0 || rank(candidate) > rank(chosen)) {
                best = k;
                chosen = std::move(candidate);
            }
        }
        for (std::size_t k = 0; k < at->second.size(); ++k) {
            if (k == best) continue;
            notTaken += " Section " + std::to_string(i) + " in " + at->second[k] +
                        " has the number of the one taken back from " + at->second[best] +
                        "; its files are left as they are.";
        }
        // Only the winner is rebuilt for real, so the time indexes of the other copies stay
        // untouched. This run can still fail, which is why the outcome is tested after it.
        if (chosen.outcome == RebuiltSection::Outcome::kRebuilt)
            chosen = RebuildSection(m_streamName, i, at->second[best], true);
        if (chosen.outcome == RebuiltSection::Outcome::kUnreadable) {
            notTaken += " Section " + std::to_string(i) + " in " + at->second[best] +
                        " could not be taken back (" + chosen.why +
                        "); its files are left as they are and never recorded over.";
        } else {
            lastTaken = i;
            ++takenBack;
            records += std::max(chosen.record.recordCount, 0);
            // Finds the section with the latest start, which need not have the highest number, as
            // sections are used in a ring. On equal times the higher number wins.
            if (chosen.record.recordCount > 0 &&
                (newest < 0 ||
                 CalendarMs(chosen.record.startTime) >= CalendarMs(m_sections[newest].startTime)))
                newest = i;
        }
        m_sections.push_back(chosen.record);
    }
    // The list ends with the last section taken back: files of a higher
    // number that could not be read are kept aside when a new section of
    // that number is made (KeepUnlistedFilesAside).
    m_sections.resize(static_cast<std::size_t>(std::max(lastTaken + 1, named)));
    if (SectionCount() == named && !repair.rebuildAll) {
        OperatorNotice(told + "; none of the others could be taken back." + notTaken);
        return false;
    }

    // The records before the header that counts them, then the header.
    bool written = true;
    for (std::int32_t i = named; i < SectionCount(); ++i)
        written = m_listFile.WriteRecord(m_sections[i], i) && written;
    // Only a full rebuild picks the current and oldest section anew; a list that was merely
    // extended keeps its own. Without any section m_current becomes -1, which the header stores as
    // 0.
    if (repair.rebuildAll) {
        m_current = newest >= 0 ? newest : SectionCount() - 1;
        m_header.oldestIndex = std::max(OldestSection(-1), 0);
    }
    // Both counts must be set alike, or CheckSectionList would call the list damaged at the next
    // check.
    m_header.count = SectionCount();
    m_header.countAgain = SectionCount();
    m_header.marker = kSectionListMarker;
    m_header.currentIndex = std::max(m_current, 0);
    written = m_listFile.WriteHeader(m_header) && written && m_listFile.Sync();

    told += takenBack == 0
                ? "; no section could be taken back from the section files, so recording "
                  "begins a new list."
                : "; " + std::to_string(takenBack) + " section" + (takenBack == 1 ? "" : "s") +
                      " of " + m_streamName + " with " + std::to_string(records) + " records" +
                      (takenBack == 1 ? " was" : " were") + " taken back from the section files.";
    told += notTaken;
    if (!written) told += " The rebuilt list could not be written: " + m_listFile.Path() + ".";
    OperatorNotice(told);
    return repair.rebuildAll && !m_sections.empty();
}

// Covers the index and data files, and for video the time index too. Each file is moved on its
// own: a failed rename is logged and the others are still tried.
void StreamWriter::KeepUnlistedFilesAside(std::int32_t index) {
    std::vector<std::string> paths{IndexPath(index), DataPath(index)};
    if (m_streamName == kVideoStreamName)
        paths.push_back(FolderOf(index) + "/" + kTimeIndexStem + std::to_string(index) + ".tmt");
    std::string kept;
    for (const std::string& path : paths) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        std::string aside = platform::BadFilePath(path).string();
        // rename replaces an existing target, so a free name is looked for first: if the plain
        // kept-aside name is taken, ".1" is added, then ".2" and so on. lstat also counts a
        // dangling link as taken.
        for (int n = 1; ::lstat(aside.c_str(), &st) == 0; ++n)
            aside = platform::BadFilePath(path).string() + "." + std::to_string(n);
        if (::rename(path.c_str(), aside.c_str()) == 0)
            kept += (kept.empty() ? "" : ", ") + aside;
        else
            StoreLog("Cannot keep " + path + " aside: " + std::strerror(errno));
    }
    if (!kept.empty()) {
        OperatorNotice("Files of section " + std::to_string(index) + " of " + m_streamName +
                       " that no section list names were found where a new section goes; " +
                       "they are kept as " + kept);
    }
}
