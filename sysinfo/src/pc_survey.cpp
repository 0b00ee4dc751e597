/*
 * Builds one fixed-size record from small text files under a root folder and from facts the caller
 * has already gathered. SurveyPc drives the work: FirstValue and FirstLine give an empty string
 * for a missing file, a missing key or a blank value alike, OrNa turns that into "n/a", and
 * CopyField cuts the text to its field. Failures are not reported to the caller; they show only in
 * the texts. No state is kept between calls.
 */
#include "pc_survey.h"

#include <cstring>
#include <fstream>
#include <sstream>

namespace sysinfo {

namespace {

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The value of the first "key<sep>value" line whose key is key.
std::string FirstValue(const std::filesystem::path& file, const std::string& key, char separator) {
    // A file that cannot be opened fails the first getline, so it ends in the same empty result as
    // a missing key.
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find(separator);
        if (at == std::string::npos) continue;
        // The whole trimmed key must match, so "model name\t" is found but "model" is not. Only
        // the first separator splits the line, so a value may contain it again.
        if (Trim(line.substr(0, at)) == key) return Trim(line.substr(at + 1));
    }
    return {};
}

std::string FirstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return Trim(line);
}

std::string Unquoted(std::string text) {
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
        text.back() == text.front())
        text = text.substr(1, text.size() - 2);
    return text;
}

std::string OrNa(const std::string& text) {
    return text.empty() ? "n/a" : text;
}

}  // namespace

void CopyField(char* field, std::size_t fieldBytes, const std::string& text) {
    if (fieldBytes == 0) return;
    // When the text is cut, text[length] is the first byte dropped. If that is a continuation
    // byte, its character began earlier and has to go as a whole.
    std::size_t length = std::min(text.size(), fieldBytes - 1);
    // Step back over continuation bytes so that no character is cut in two.
    if (length < text.size()) {
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    }
    std::memcpy(field, text.data(), length);
    // Zeroes the rest of the field, which is at least one byte and so includes the terminator.
    std::memset(field + length, 0, fieldBytes - length);
}

void SurveyPc(const std::filesystem::path& root, const RuntimeFacts& runtime,
              PcSysInfoRecord& record) {
    std::memset(&record, 0, sizeof record);
    std::string processor = FirstValue(root / "proc/cpuinfo", "model name", ':');
    if (processor.empty()) processor = FirstValue(root / "proc/cpuinfo", "Hardware", ':');
    CopyField(record.processor, sizeof record.processor, OrNa(processor));
    CopyField(record.systemManufacturer, sizeof record.systemManufacturer,
              OrNa(FirstLine(root / "sys/class/dmi/id/sys_vendor")));
    CopyField(record.systemModel, sizeof record.systemModel,
              OrNa(FirstLine(root / "sys/class/dmi/id/product_name")));

    std::string memory = "n/a";
    std::istringstream total(FirstValue(root / "proc/meminfo", "MemTotal", ':'));
    unsigned long long kibibytes = 0;
    // Extraction stops at the unit after the number, and the division rounds down. Text that is
    // not a number fails here and leaves "n/a".
    if (total >> kibibytes) memory = std::to_string(kibibytes / 1024) + "MB RAM";
    CopyField(record.physicalMemory, sizeof record.physicalMemory, memory);

    CopyField(record.graphicsVersion, sizeof record.graphicsVersion, OrNa(runtime.graphics));
    std::string system = Unquoted(FirstValue(root / "etc/os-release", "PRETTY_NAME", '='));
    if (!runtime.kernel.empty()) {
        // Without a system name the text is just the kernel in brackets, with no leading space.
        if (!system.empty()) system += ' ';
        system.append("(").append(runtime.kernel).append(")");
    }
    CopyField(record.operatingSystem, sizeof record.operatingSystem, OrNa(system));

    // The count may exceed the entries filled below, so a reader must bound its index by
    // kMaxPcDisplays as well.
    record.displayCount = static_cast<std::int32_t>(runtime.displays.size());
    for (std::size_t i = 0; i < runtime.displays.size() && i < kMaxPcDisplays; ++i) {
        const DisplayFacts& facts = runtime.displays[i];
        PcDisplayInfo& entry = record.displays[i];
        CopyField(entry.manufacturer, sizeof entry.manufacturer, OrNa(facts.manufacturer));
        CopyField(entry.chip, sizeof entry.chip, OrNa(facts.chip));
        CopyField(entry.memory, sizeof entry.memory, OrNa(facts.memory));
        CopyField(entry.mode, sizeof entry.mode, OrNa(facts.mode));
    }
}

}  // namespace sysinfo
