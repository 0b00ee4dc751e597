#pragma once
// Filling the PC description from the system's own files. The root folder
// ("/" in use) is a parameter so that tests can give fixture files.

#include <filesystem>
#include <string>
#include <vector>

#include "sysinfo/pc_sys_info.h"

namespace sysinfo {

struct DisplayFacts {
    std::string manufacturer;
    std::string chip;
    std::string memory;
    std::string mode;
};

// What does not come from files: the kernel's name and release (uname), the
// graphics stack and the screens the user interface sees.
struct RuntimeFacts {
    std::string kernel;
    std::string graphics;
    std::vector<DisplayFacts> displays;
};

// Copies text into a field of fieldBytes, cut so that it ends on a whole
// UTF-8 character and leaves room for the terminating zero.
void CopyField(char* field, std::size_t fieldBytes, const std::string& text);

// Fills record (zeroed first) from root's proc/cpuinfo, proc/meminfo,
// etc/os-release and sys/class/dmi/id, and from runtime. A file that is
// missing leaves its fields empty or "n/a"; the others are still filled.
void SurveyPc(const std::filesystem::path& root, const RuntimeFacts& runtime,
              PcSysInfoRecord& record);

}  // namespace sysinfo
