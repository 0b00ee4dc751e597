/*
 * Turns the rule list into one block of bytes and back, copying each record as it lies in memory.
 * LoadRules trusts the count no further than the file's real size and passes each record through
 * IsAcceptableRule and FreshCopy; SaveRules builds the block with RuleFileBytes and replaces the
 * file in one step. A change to the layout of AlarmRule therefore changes the file format.
 */
#include "rule_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/atomic_file.h"

namespace alarms {

namespace {
constexpr std::size_t kCountBytes = 4;
}

bool IsAcceptableRule(const AlarmRule& rule) {
    return rule.Channel >= 0 && rule.Channel < kAlarmChannels;
}

std::unique_ptr<AlarmRule> FreshCopy(const AlarmRule& rule) {
    auto copy = std::make_unique<AlarmRule>(rule);
    copy->Active = 0;
    copy->TriggerTick = 0;
    copy->LastLogTick = 0;
    return copy;
}

RuleList LoadRules(const std::filesystem::path& path, std::string* refusal, bool* partlyRead) {
    RuleList rules;
    if (partlyRead != nullptr) *partlyRead = false;
    const platform::FileRead read = platform::ReadSmallFile(path);
    if (refusal != nullptr) *refusal = read.reason;
    if (!read.Read()) return rules;
    const std::string& bytes = read.bytes;
    // Stays -1 for a file too short to hold a count, which is then reported as partly read with no
    // rules.
    std::int32_t count = -1;
    if (bytes.size() >= kCountBytes) std::memcpy(&count, bytes.data(), kCountBytes);
    // The records that stand whole in the file, up to the count: a record
    // cut short at the end, or bytes past the counted ones, are left out.
    const std::size_t whole =
        (bytes.size() - std::min(bytes.size(), kCountBytes)) / sizeof(AlarmRule);
    // With 680-byte records, a count of 3 in a file of 1500 bytes gives 1496 / 680 = 2 whole
    // records, so 2 are used; 2044 bytes were expected.
    const std::size_t usable = count < 0 ? 0 : std::min(whole, static_cast<std::size_t>(count));
    if (count < 0 || bytes.size() != kCountBytes + std::size_t(count) * sizeof(AlarmRule)) {
        if (partlyRead != nullptr) *partlyRead = true;
        if (refusal != nullptr)
            *refusal = "its " + std::to_string(bytes.size()) + " bytes do not hold the " +
                       std::to_string(count) + " rules it counts; " + std::to_string(usable) +
                       " whole rules are read and the rest is left out";
    }
    for (std::size_t i = 0; i < usable; ++i) {
        AlarmRule rule;
        std::memcpy(&rule, bytes.data() + kCountBytes + i * sizeof(AlarmRule), sizeof rule);
        // A rule dropped for its channel does not set partlyRead.
        if (IsAcceptableRule(rule)) rules.push_back(FreshCopy(rule));
    }
    return rules;
}

// The list must hold no null pointers.
std::vector<unsigned char> RuleFileBytes(const RuleList& rules) {
    std::vector<unsigned char> bytes(kCountBytes + rules.size() * sizeof(AlarmRule));
    const auto count = static_cast<std::int32_t>(rules.size());
    std::memcpy(bytes.data(), &count, kCountBytes);
    for (std::size_t i = 0; i < rules.size(); ++i)
        std::memcpy(bytes.data() + kCountBytes + i * sizeof(AlarmRule), rules[i].get(),
                    sizeof(AlarmRule));
    return bytes;
}

bool SaveRules(const std::filesystem::path& path, const RuleList& rules, bool keepOldAsBad) {
    const std::vector<unsigned char> bytes = RuleFileBytes(rules);
    return platform::ReplaceFileAtomically(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0600,
        keepOldAsBad);
}

}  // namespace alarms
