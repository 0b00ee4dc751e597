#pragma once
// The file work of a section's copy, apart from which sections a backup
// takes: the one reader of a copied index's records, the cut of a copied
// data file after the last payload its index names, the renumbering of a
// copied time index, the check of a copy against its list record, and what
// a copy of a section will hold on the destination.
//
// The store writes a payload, then its index record, then the time index's
// entry and the list's count; a data file is sized ahead of its records. A
// section the store still writes is therefore copied time index first, then
// index, then data, and its copied data file is cut to what the copied index
// names (see backup_engine.h).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/store_records.h"

namespace backup {

// "<what> <path>: <system's text for error>".
std::string FileFailure(const std::string& what, const std::filesystem::path& path, int error);

// Where one index record puts its payload in the data file.
struct PayloadSpan {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t End() const { return offset + length; }
};

// Every whole record of a video or an audio index file, in order. Empty
// text when read, else why not.
std::string ReadPayloadSpans(const std::filesystem::path& index, bool video,
                             std::vector<PayloadSpan>* spans);

// Cuts a copied data file after the last payload that the copied index
// names (and never below `bytesUsed`); a shorter file is left as it is.
std::string CutToIndex(const std::filesystem::path& data, const std::filesystem::path& index,
                       bool video, std::uint64_t bytesUsed);

// Each entry of a copied time index names its section by position: in the
// backup folder that is m. With `recordCount` (a section the store still
// writes) the header's count takes in every whole entry of section p whose
// key frames lie within the first `recordCount` records.
std::string RenumberTimeIndex(const std::filesystem::path& file, std::int32_t m, std::int32_t p,
                              std::optional<std::int32_t> recordCount);

// Whether the copied files of section m in `folder` hold every record the
// list record names, each payload inside the data file; empty when they do,
// else what is wrong.
std::string CheckCopiedSection(const std::filesystem::path& folder, const std::string& stream,
                               std::int32_t m, const SectionRecord& record);

// Size of a file in KiB as counted for grouping (0 when missing).
std::uint64_t FileKiB(const std::filesystem::path& path);

// MiB a copy of the section at `position` will hold, each file counted in
// whole KiB. A finished section: its index and data files. A section the
// store still writes (`live`): its index, its time index (video) and its
// data up to the last payload the index names, not the room the store has
// reserved ahead in its data file.
double CopyMiB(const SectionRecord& r, const std::string& stream, std::int32_t position, bool live);

}  // namespace backup
