/*
 * Measures, cuts, renumbers and checks the files of copied sections. ReadPayloadSpans is the base
 * of most of it: CutToIndex and CopyMiB both pass its spans to DataEnd, so the size foretold for a
 * section still being written follows the same rule as the cut made in its copy, and
 * CheckCopiedSection holds the spans against the data file. The functions share no state. Those
 * that can fail return a text that is empty on success, and when a later step such as closing
 * fails as well, the first failure is the one returned.
 */
#include "section_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>

namespace backup {
namespace fs = std::filesystem;

std::string FileFailure(const std::string& what, const fs::path& path, int error) {
    return what + " " + path.string() + ": " + std::strerror(error);
}

std::string ReadPayloadSpans(const fs::path& index, bool video, std::vector<PayloadSpan>* spans) {
    spans->clear();
    std::ifstream in(index, std::ios::binary);
    // The fallback to EIO keeps the message meaningful when the stream fails without setting
    // errno.
    if (!in) return FileFailure("cannot read", index, errno != 0 ? errno : EIO);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    const std::size_t recordBytes = video ? sizeof(VideoIndexRecord) : sizeof(AudioIndexRecord);
    spans->reserve(bytes.size() / recordBytes);
    // `video` must match the file, since it alone sets the record size. An incomplete record at
    // the end is passed over: with records of 100 bytes, a file of 250 gives two spans. An empty
    // file gives none and still counts as read.
    for (std::size_t at = 0; at + recordBytes <= bytes.size(); at += recordBytes) {
        if (video) {
            VideoIndexRecord r;
            // The byte buffer need not be aligned for a record, so each one is copied out instead
            // of being read through a cast pointer.
            std::memcpy(&r, bytes.data() + at, sizeof r);
            spans->push_back({r.dataOffset, r.payloadLength});
        } else {
            AudioIndexRecord r;
            std::memcpy(&r, bytes.data() + at, sizeof r);
            spans->push_back({r.dataOffset, r.payloadLength});
        }
    }
    return {};
}

namespace {

// End of the data a copy keeps: the last payload the index names, never
// below `bytesUsed`.
std::uint64_t DataEnd(const std::vector<PayloadSpan>& spans, std::uint64_t bytesUsed) {
    std::uint64_t end = bytesUsed;
    // Takes the maximum instead of the last span, so the order of the records does not matter.
    // Payloads ending at 1000 and 1500 with `bytesUsed` 1200 give 1500.
    for (const PayloadSpan& s : spans) end = std::max(end, s.End());
    return end;
}

}  // namespace

std::string CutToIndex(const fs::path& data, const fs::path& index, bool video,
                       std::uint64_t bytesUsed) {
    std::vector<PayloadSpan> spans;
    if (std::string failure = ReadPayloadSpans(index, video, &spans); !failure.empty()) {
        return failure;
    }
    const std::uint64_t end = DataEnd(spans, bytesUsed);
    std::error_code error;
    const std::uint64_t size = fs::file_size(data, error);
    if (error) return FileFailure("cannot read", data, error.value());
    // ftruncate would lengthen a shorter file with zeros and so hide missing data from the size
    // check in CheckCopiedSection. A file of 5000 bytes whose last payload ends at 3200 goes on
    // and is cut to 3200.
    if (end >= size) return {};
    const int fd = ::open(data.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return FileFailure("cannot open", data, errno);
    std::string failure;
    // The sync brings out write errors before success is reported. When ftruncate fails, fsync is
    // skipped, so errno still belongs to the call that failed.
    if (::ftruncate(fd, static_cast<off_t>(end)) != 0 || ::fsync(fd) != 0) {
        failure = FileFailure("cannot write", data, errno);
    }
    if (::close(fd) != 0 && failure.empty()) failure = FileFailure("cannot write", data, errno);
    return failure;
}

// For a section the store still writes, the header's count (which the store
// brings up after the section list) may lag behind entries for records the
// list already counts: the copy counts them, so playback finds those key
// frames by time.
std::string RenumberTimeIndex(const fs::path& file, std::int32_t m, std::int32_t p,
                              std::optional<std::int32_t> recordCount) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return FileFailure("cannot open", file, errno);
    std::string failure;
    struct stat st {};
    if (::fstat(fd, &st) != 0) failure = FileFailure("cannot read", file, errno);
    // A failed fstat gives size 0, so the header is not read and the loop below does not run.
    const auto size = static_cast<std::uint64_t>(failure.empty() ? st.st_size : 0);
    TimeIndexHeader header{};
    const bool hasHeader = size >= sizeof header && ::pread(fd, &header, sizeof header, 0) ==
                                                        static_cast<ssize_t>(sizeof header);
    std::int32_t counted = 0;
    // Entries are counted only for a section the store still writes, and only as an unbroken run
    // from the first entry.
    bool counting = recordCount.has_value() && hasHeader;
    for (std::uint64_t at = sizeof(TimeIndexHeader);
         failure.empty() && at + sizeof(TimeIndexEntry) <= size; at += sizeof(TimeIndexEntry)) {
        TimeIndexEntry entry{};
        if (::pread(fd, &entry, sizeof entry, static_cast<off_t>(at)) !=
            static_cast<ssize_t>(sizeof entry)) {
            failure = FileFailure("cannot read", file, errno);
            break;
        }
        if (counting) {
            // Has to be tested before sectionIndex is overwritten with m below.
            bool within = entry.sectionIndex == p;
            for (const TimeIndexChannel& c : entry.channels) {
                // A channel with keyOrdinal -1 is left out of the test. With 100 records, entries
                // naming records 0, 50 and 100 count as two: 100 is past the last record, 99, and
                // ends the counting.
                if (c.keyOrdinal != -1 && (c.recordNumber < 0 || c.recordNumber >= *recordCount)) {
                    within = false;
                }
            }
            if (within) {
                ++counted;
            } else {
                counting = false;
            }
        }
        // Every whole entry is renumbered, including those after the counting has stopped. Only
        // this one field is written, so the rest of the entry stays as copied.
        entry.sectionIndex = m;
        if (::pwrite(fd, &entry.sectionIndex, sizeof entry.sectionIndex,
                     static_cast<off_t>(at + offsetof(TimeIndexEntry, sectionIndex))) !=
            static_cast<ssize_t>(sizeof entry.sectionIndex)) {
            failure = FileFailure("cannot write", file, errno);
        }
    }
    // The count is only ever raised: two counted entries turn a header count of 1 into 2 but leave
    // a count of 5 alone.
    if (failure.empty() && recordCount && hasHeader && counted > header.entryCount) {
        header.entryCount = counted;
        // Writing at offset 0 relies on entryCount being the first field of TimeIndexHeader.
        if (::pwrite(fd, &header.entryCount, sizeof header.entryCount, 0) !=
            static_cast<ssize_t>(sizeof header.entryCount)) {
            failure = FileFailure("cannot write", file, errno);
        }
    }
    if (failure.empty() && ::fsync(fd) != 0) failure = FileFailure("cannot write", file, errno);
    if (::close(fd) != 0 && failure.empty()) failure = FileFailure("cannot write", file, errno);
    return failure;
}

std::string CheckCopiedSection(const fs::path& folder, const std::string& stream, std::int32_t m,
                               const SectionRecord& record) {
    const fs::path idt = folder / (stream + std::to_string(m) + ".idt");
    const fs::path mdt = folder / (stream + std::to_string(m) + ".mdt");
    std::error_code error;
    const std::uint64_t dataSize = fs::file_size(mdt, error);
    if (error) return FileFailure("cannot read", mdt, error.value());
    // Negative values are refused before the casts, which would turn them into huge unsigned
    // numbers.
    if (record.recordCount < 0 || record.bytesUsed < 0 ||
        dataSize < static_cast<std::uint64_t>(record.bytesUsed)) {
        return "the copy of " + mdt.filename().string() + " is shorter than the section";
    }
    std::vector<PayloadSpan> spans;
    if (std::string failure = ReadPayloadSpans(idt, stream == kVideoStreamName, &spans);
        !failure.empty()) {
        return failure;
    }
    const auto count = static_cast<std::size_t>(record.recordCount);
    // More records than the list counts are accepted, as the index may have grown since the list
    // was read. Only the first `count` are checked below.
    if (spans.size() < count) {
        return "the copy of " + idt.filename().string() + " holds fewer records than the section";
    }
    for (std::size_t k = 0; k < count; ++k) {
        // A payload may end exactly at the end of the file. In 4096 bytes of data, one at offset
        // 4000 with length 200 ends at 4200 and fails the check.
        if (spans[k].End() > dataSize) {
            return "record " + std::to_string(k) + " of " + idt.filename().string() +
                   " lies outside the copied data";
        }
    }
    return {};
}

std::uint64_t FileKiB(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    // Rounds down: 2500 bytes count as 2 KiB, and a file under 1024 bytes as 0.
    return error ? 0 : size / 1024;
}

double CopyMiB(const SectionRecord& r, const std::string& stream, std::int32_t position,
               bool live) {
    // strnlen bounds the read to the field, so a folder name that fills it without a terminating
    // zero is still read correctly.
    const fs::path folder(std::string(r.folder, strnlen(r.folder, sizeof r.folder)));
    const std::string stem = stream + std::to_string(position);
    const fs::path idt = folder / (stem + ".idt");
    const fs::path mdt = folder / (stem + ".mdt");
    std::uint64_t kib = FileKiB(idt);
    if (!live) return static_cast<double>(kib + FileKiB(mdt)) / 1024.0;
    const bool video = stream == kVideoStreamName;
    if (video) {
        kib += FileKiB(folder / (std::string(kTimeIndexStem) + std::to_string(position) + ".tmt"));
    }
    std::vector<PayloadSpan> spans;
    std::error_code error;
    const std::uint64_t dataSize = fs::file_size(mdt, error);
    // When the data size or the index cannot be read, the data adds nothing and the result covers
    // the index files alone.
    if (!error && ReadPayloadSpans(idt, video, &spans).empty()) {
        const std::uint64_t end =
            DataEnd(spans, static_cast<std::uint64_t>(std::max(r.bytesUsed, 0)));
        // Capped at the file's size, because a copy cannot hold more than its source. With 10 KiB
        // of index, 2 KiB of time index and payloads ending at 2 MiB in a 64 MiB file, the sum is
        // 2060 KiB, about 2.01 MiB.
        kib += std::min(end, dataSize) / 1024;
    }
    return static_cast<double>(kib) / 1024.0;
}

}  // namespace backup
