#include "rule_file.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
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

RuleList LoadRules(const std::filesystem::path& path) {
    RuleList rules;
    std::ifstream in(path, std::ios::binary);
    if (!in) return rules;
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    if (bytes.size() < kCountBytes) return rules;
    std::int32_t count = 0;
    std::memcpy(&count, bytes.data(), kCountBytes);
    const std::size_t whole = (bytes.size() - kCountBytes) / sizeof(AlarmRule);
    const std::size_t wanted = count > 0 ? static_cast<std::size_t>(count) : 0;
    for (std::size_t i = 0; i < wanted && i < whole; ++i) {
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

bool SaveRules(const std::filesystem::path& path, const RuleList& rules) {
    const std::vector<unsigned char> bytes = RuleFileBytes(rules);
    return platform::ReplaceFileAtomically(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0600);
}

}  // namespace alarms
