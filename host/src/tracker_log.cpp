/*
 * Sends trace lines to a viewer as datagrams and leaves the latest one in shared memory. Connect
 * has to succeed before Write passes anything on; it opens both channels, greets the viewer and
 * describes the PC through WritePcInfo. Each line runs from Write, which limits its length, to
 * Notify, which fills both channels under the mutex.
 */
#include "tracker_log.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/dynlib.h"
#include "sysinfo/pc_sys_info.h"

bool TrackerLog::Connect(const std::filesystem::path& runtimeFolder,
                         const std::filesystem::path& surveyLibrary, std::string_view mappingName) {
    m_connected = false;
    {
        // The lock ends with this block because Notify, called below, takes the same mutex itself.
        platform::MutexLock lock(m_mutex);
        if (runtimeFolder.empty() || !m_viewer.Connect(runtimeFolder / "<<Tracker")) return false;
        if (!m_mapping.Create(runtimeFolder, std::string(mappingName), kMappingBytes)) {
            m_viewer.Close();
            return false;
        }
    }
    // Set before WritePcInfo runs, since Write drops its lines while this is false.
    m_connected = true;
    Notify(kHello, {});

    // Stays zeroed when the library, a function or its answer is missing; the labels are then
    // written with empty values and Connect still succeeds.
    PcSysInfoRecord record{};
    if (auto library = platform::DynamicLibrary::Open(surveyLibrary)) {
        auto init = library->Function<PcSysInfoInitFn>("Init");
        auto get = library->Function<GetPcSysInfoFn>("GetPCSysInfo");
        if (init != nullptr && get != nullptr) {
            init();
            if (const PcSysInfoRecord* info = get()) std::memcpy(&record, info, sizeof record);
        }
    }
    WritePcInfo(record);
    return true;
}

void TrackerLog::WritePcInfo(const PcSysInfoRecord& record) {
    auto line = [this](const char* label, const char* field, std::size_t bytes) {
        // A field may fill its array without a closing NUL, so the search for one stops at the
        // array's size.
        Write(std::string(label) + std::string(field, strnlen(field, bytes)));
    };
    Write("#####System Info#####");
    line("CPU:", record.processor, sizeof record.processor);
    line("Manufacturer:", record.systemManufacturer, sizeof record.systemManufacturer);
    line("Model:", record.systemModel, sizeof record.systemModel);
    line("RAM:", record.physicalMemory, sizeof record.physicalMemory);
    line("DirectX:", record.graphicsVersion, sizeof record.graphicsVersion);
    line("OS:", record.operatingSystem, sizeof record.operatingSystem);
    // The count comes from the library, so it is held between 0 and kMaxPcDisplays to keep the
    // loop inside the displays array.
    const int count =
        record.displayCount < 0 ? 0 : std::min<int>(record.displayCount, kMaxPcDisplays);
    for (int i = 0; i < count; ++i) {
        const PcDisplayInfo& display = record.displays[i];
        Write("=====Display" + std::to_string(i + 1) + "=====");
        line("Manufacturer:", display.manufacturer, sizeof display.manufacturer);
        line("Chip:", display.chip, sizeof display.chip);
        line("RAM:", display.memory, sizeof display.memory);
        line("Mode:", display.mode, sizeof display.mode);
    }
    Write("=#####System Info#####");
}

void TrackerLog::Write(std::string_view text) {
    if (!m_connected) return;
    // One byte of the mapping is kept for the NUL that Notify adds: a text of 2000 bytes is cut to
    // 1023.
    Notify(kLine, text.substr(0, std::min(text.size(), kMappingBytes - 1)));
}

void TrackerLog::Notify(std::int32_t kind, std::string_view text) {
    platform::MutexLock lock(m_mutex);
    if (kind == kLine && m_mapping.Data() != nullptr) {
        char* area = static_cast<char*>(m_mapping.Data());
        if (!text.empty()) std::memcpy(area, text.data(), text.size());
        area[text.size()] = '\0';
    }
    // The text follows the two numbers without a NUL: "abc" gives a datagram of 8 + 3 = 11 bytes.
    const std::int32_t head[2] = {kViewerMessage, kind};
    std::string message(reinterpret_cast<const char*>(head), sizeof head);
    message.append(text);
    m_viewer.Send(message.data(), message.size());
}
