#pragma once
// Taking a section list back from the section files, for the stream writers.
//
// A section list that cannot be read as one (cut short, zeroed, overwritten,
// or something other than a regular file in its place) would make the writer
// start again at section 0 and truncate the files of the recording it lost
// track of. Instead the list is kept aside as "<list>.bad", and the sections
// are taken back from the index and data files found in the storage folders:
// each section's counts, times, key counts and sizes are rebuilt from its
// index records (SectionRecovery, read-only: no section file is cut back),
// up to the first record that is damaged or torn. A list that reads well
// but names fewer sections than the folders hold (a crash between making a
// section's files and writing the list) gets the sections it does not name
// appended the same way. Section numbers stay the file names: a new section
// is always numbered after every section file found, so no file the list
// does not name is ever written over.
//
// Sections whose files are there but cannot be read are named in the list
// without a folder: the writers never recycle or write into such a section,
// so its files stay as they are. Numbers between found sections get an
// empty record in the folder of a neighbour, to be recycled as any empty
// section is. The operator is told what was taken back and what was not
// (OperatorNotice).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "store/store_records.h"

// What stands at a section list's path.
struct SectionListCheck {
    bool present = false;  // something is at the path
    bool damaged = false;  // it cannot be read as a list
    std::string damage;    // why, for the operator
};

// Looks at the list at path without opening anything but a regular file
// (never blocks on a FIFO, never follows a link). A list of no bytes is
// damaged only when sectionFilesFound (else it is a new list).
SectionListCheck CheckSectionList(const std::string& path, bool sectionFilesFound);

// Moves what stands at path to "<path>.bad" (an older one is replaced).
// False, with why, when it cannot be moved.
bool KeepSectionListAside(const std::string& path, std::string* why);

// The section files of a stream ("<stream><n>.idt" or ".mdt") in the
// folders: section number -> the folders that hold one of its files.
std::map<std::int32_t, std::vector<std::string>> FindSectionFiles(
    const std::string& streamName, const std::vector<std::string>& folders);

// One section taken back from its files.
struct RebuiltSection {
    enum class Outcome {
        kRebuilt,     // the record names the records its index file holds whole
        kEmpty,       // files there, no record yet: an empty section
        kUnreadable,  // files there that cannot be read: named without a folder
    };
    Outcome outcome = Outcome::kEmpty;
    SectionRecord record{};
    std::string why;  // kUnreadable: what is wrong
};

// Rebuilds section `index` of the stream ("CBF_V" or "CBF_A") from its files
// in `folder`. The index and data files are only read. With apply, a video
// section whose first record reads well gets its time index rebuilt with its
// counts; without, nothing at all is written (the counts are those apply
// would give).
RebuiltSection RebuildSection(const std::string& streamName, std::int32_t index,
                              const std::string& folder, bool apply);
