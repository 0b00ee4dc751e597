#pragma once
// "alarm.txt": an int32 count, then that many 680-byte AlarmRule records back
// to back, little-endian.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hub/alarm_records.h"

namespace alarms {

// The rules in list order. Each is a heap record of its own, so a pointer the
// settings page holds stays valid while other rules come and go.
using RuleList = std::vector<std::unique_ptr<AlarmRule>>;

// A rule the module can keep: its channel is one the counters hold.
bool IsAcceptableRule(const AlarmRule& rule);

// A copy to keep: a standing alarm and its ticks do not survive a load or an
// append (the tick count has a new base).
std::unique_ptr<AlarmRule> FreshCopy(const AlarmRule& rule);

// The rules of the file; a rule whose channel the module cannot watch is
// left out. A missing file gives none. A file that is there but cannot be
// read (see platform::ReadSmallFile) gives none too, and *refusal says why.
// A file whose size is not that of its count of records (cut short, or
// grown) gives the counted records that stand whole; then *partlyRead is
// true and *refusal says what was left out.
RuleList LoadRules(const std::filesystem::path& path, std::string* refusal = nullptr,
                   bool* partlyRead = nullptr);

// The file's bytes for a list, and writing them atomically (0600); with
// keepOldAsBad what stood at path is kept as "<path>.bad".
std::vector<unsigned char> RuleFileBytes(const RuleList& rules);
bool SaveRules(const std::filesystem::path& path, const RuleList& rules, bool keepOldAsBad = false);

}  // namespace alarms
