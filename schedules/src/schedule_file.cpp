/*
 * Keeps the schedule list in a config file: a main section with the count, then one numbered
 * section per schedule. LoadSchedules is lenient, reading unusable numbers as 0 and leaving out
 * schedules whose times are absent, and tells the caller through its two optional outputs.
 * SaveSchedules writes the list back under fresh consecutive numbers, so a schedule that followed
 * a lost one moves down. Both sides share SectionName and the time format, which must change
 * together.
 */
#include "schedule_file.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

#include "foundation/config_file.h"
#include "hub/fixed_text.h"

namespace {

constexpr const char* kMainSection = "Schedule";

// Numbering starts at 0, so the first schedule is S0.
std::string SectionName(std::size_t index) {
    std::string name = "S";
    name += std::to_string(index);
    return name;
}

// A decimal number at the start of the text (blanks before it skipped); 0
// when there is none, clamped to the int32 range.
std::int64_t ReadNumber(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    std::int64_t value = 0;
    // Parsing stops at the first character that is no digit: "12abc" gives 12. A leading plus sign
    // is not accepted, so "+5" ends up as 0.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    (void)end;
    // The number did not fit even 64 bits, and from_chars leaves value untouched then, so the sign
    // is taken from the text.
    if (error == std::errc::result_out_of_range)
        return text.front() == '-' ? std::numeric_limits<std::int32_t>::min()
                                   : std::numeric_limits<std::int32_t>::max();
    if (error != std::errc()) return 0;
    // 3000000000 becomes 2147483647, which lets ReadInt narrow the result without loss.
    return std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                    std::numeric_limits<std::int32_t>::max());
}

std::int32_t ReadInt(ConfigFile& file, const std::string& section, const char* key) {
    return static_cast<std::int32_t>(ReadNumber(file.GetString(section.c_str(), key, "0")));
}

}  // namespace

// Fields are not padded: 9 March 2024, 07:05 is written 2024/3/9/7/5.
std::string FormatScheduleTime(const ScheduleTime& time) {
    return std::to_string(time.Year) + "/" + std::to_string(time.Month) + "/" +
           std::to_string(time.Day) + "/" + std::to_string(time.Hour) + "/" +
           std::to_string(time.Minute);
}

// Fields the text lacks stay 0, so "2024/3/9" means midnight, and anything after a fifth field is
// ignored.
ScheduleTime ParseScheduleTime(const std::string& text) {
    std::uint16_t parts[5] = {};
    std::size_t start = 0;
    for (std::uint16_t& part : parts) {
        // After the last field start is one past the end, where substr would throw. A text ending
        // in a slash stops exactly at the end and reads one more empty field as 0.
        if (start > text.size()) break;
        std::size_t slash = text.find('/', start);
        if (slash == std::string::npos) slash = text.size();
        // The fields are 16-bit words: a number that does not fit reads 0.
        const std::int64_t value = ReadNumber(std::string_view(text).substr(start, slash - start));
        part = value >= 0 && value <= 0xFFFF ? static_cast<std::uint16_t>(value) : 0;
        start = slash + 1;
    }
    ScheduleTime time{};
    time.Year = parts[0];
    time.Month = parts[1];
    time.Day = parts[2];
    time.Hour = parts[3];
    time.Minute = parts[4];
    return time;
}

// An unreadable file gives an empty list with partlyRead false and the config's own message in
// refusal. A file read with losses gives what could be kept, partlyRead true and a description of
// the damage. Either pointer may be null.
std::vector<ScheduleRecord> LoadSchedules(const std::filesystem::path& file, std::string* refusal,
                                          bool* partlyRead) {
    std::vector<ScheduleRecord> list;
    if (partlyRead != nullptr) *partlyRead = false;
    ConfigFile config;
    const bool read = config.OpenOwnFile(file.c_str());
    if (refusal != nullptr) *refusal = config.Refusal();
    if (!read) return list;
    std::string damage = config.Damage();
    const auto note = [&](const std::string& what) {
        damage += (damage.empty() ? "" : "; ") + what;
    };
    const std::int64_t total = ReadNumber(config.GetString(kMainSection, "Total", "0"));
    // A negative count skips the loop below; the note still marks the file as partly read.
    if (total < 0) note("it counts " + std::to_string(total) + " schedules");
    // Every schedule the file counts has its section with its times; one
    // without them was lost with the end of the file and is left out. The
    // file holds no more schedule sections than sections.
    const auto held = static_cast<std::int64_t>(config.Sections().size());
    std::int64_t missing = 0;
    std::string firstMissing;
    for (std::int64_t i = 0; i < total; ++i) {
        const std::string section = SectionName(static_cast<std::size_t>(i));
        // Only the two times are required. Other keys that are absent fall back to 0 or an empty
        // name.
        if (i >= held || !config.HasKey(section.c_str(), "StartTime") ||
            !config.HasKey(section.c_str(), "EndTime")) {
            if (missing++ == 0) firstMissing = section;
            // A damaged Total can be as large as 2147483647, so the rest is counted in one step.
            // With Total 10 and four sections, [Schedule] and S0 to S2, S3 and S4 are counted
            // singly and the remaining five are added here, making 7 missing.
            if (i >= held) {
                missing += total - i - 1;
                break;
            }
            continue;
        }
        ScheduleRecord record{};
        CopyText(record.Name, config.GetString(section.c_str(), "Name", ""));
        record.Cycle = ReadInt(config, section, "Cycle");
        record.Start = ParseScheduleTime(config.GetString(section.c_str(), "StartTime", ""));
        record.End = ParseScheduleTime(config.GetString(section.c_str(), "EndTime", ""));
        record.DayFlag = ReadInt(config, section, "DayFlag");
        record.Job = ReadInt(config, section, "Job");
        list.push_back(record);
    }
    if (missing > 0)
        note("it counts " + std::to_string(total) + " schedules but " + std::to_string(missing) +
             " of them, from [" + firstMissing + "], are missing or cut short and left out");
    if (!damage.empty()) {
        if (refusal != nullptr) *refusal = damage;
        if (partlyRead != nullptr) *partlyRead = true;
    }
    return list;
}

bool SaveSchedules(const std::filesystem::path& file, const std::vector<ScheduleRecord>& list,
                   bool keepOldAsBad) {
    ConfigFile config;
    config.OpenFile(file.c_str(), true, false);  // a missing file is created by Save
    // A file that was not read whole is kept as ".bad"; nothing of it is
    // carried into the new one.
    if (keepOldAsBad) config.Close();
    bool set = config.SetString(kMainSection, "Total", std::to_string(list.size()).c_str());
    // Sections beyond the list's size are not removed here; after the list shrinks, Total keeps
    // LoadSchedules from reading them.
    for (std::size_t i = 0; i < list.size(); ++i) {
        const ScheduleRecord& record = list[i];
        const std::string section = SectionName(i);
        const auto put = [&](const char* key, const std::string& value) {
            // SetString stands before && so that each value is still written after an earlier
            // failure, while set remembers that failure.
            set = config.SetString(section.c_str(), key, value.c_str()) && set;
        };
        put("Name", std::string(FieldText(record.Name)));
        put("Cycle", std::to_string(record.Cycle));
        put("StartTime", FormatScheduleTime(record.Start));
        put("EndTime", FormatScheduleTime(record.End));
        put("DayFlag", std::to_string(record.DayFlag));
        put("Job", std::to_string(record.Job));
    }
    // Save runs only if every value was set.
    return set && config.Save(true, keepOldAsBad);
}
