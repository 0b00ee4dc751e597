#include "rule_file.h"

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

RuleList LoadRules(const std::filesystem::path& path, std::string* refusal) {
    RuleList rules;
    const platform::FileRead read = platform::ReadSmallFile(path);
    if (refusal != nullptr) *refusal = read.reason;
    if (!read.Read()) return rules;
    const std::string& bytes = read.bytes;
    std::int32_t count = -1;
    if (bytes.size() >= kCountBytes) std::memcpy(&count, bytes.data(), kCountBytes);
    if (count < 0 || bytes.size() != kCountBytes + std::size_t(count) * sizeof(AlarmRule)) {
        if (refusal != nullptr)
            *refusal = "it is damaged: " + std::to_string(bytes.size()) +
                       " bytes do not hold the rules it counts";
        return rules;
    }
    for (std::int32_t i = 0; i < count; ++i) {
        AlarmRule rule;
        std::memcpy(&rule, bytes.data() + kCountBytes + i * sizeof(AlarmRule), sizeof rule);
        if (IsAcceptableRule(rule)) rules.push_back(FreshCopy(rule));
    }
    return rules;
}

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
