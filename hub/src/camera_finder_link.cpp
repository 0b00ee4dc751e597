#include "camera_finder_link.h"

#include <algorithm>

#include "foundation/config_file.h"
#include "platform/event_loop.h"
#include "platform/process_spawn.h"

namespace {
constexpr std::uint32_t kResultsReady = 2;
}

CamFinderLink::CamFinderLink(std::filesystem::path finderFolder, std::chrono::milliseconds timeout)
    : m_folder(std::move(finderFolder)), m_timeout(timeout) {}

bool CamFinderLink::RunFinder() {
    if (!m_allowed) return false;
    m_allowed = false;
    m_running = true;
    // The memories are made when the finder is first needed, and kept.
    if (!m_itemsMemory.IsOpen()) m_itemsMemory.Create(kItemsName, kMemoryBytes);
    if (!m_detailsMemory.IsOpen()) m_detailsMemory.Create(kDetailsName, kMemoryBytes);
    m_itemsMemory.WriteWord(0, 0);
    platform::ChildProcess finder;
    bool ready = false;
    platform::SpawnOptions options;
    options.workingFolder = m_folder;
    if (finder.Start(m_folder / "LensSeeker", {}, options)) {
        // The wait ends with the results, with the finder's end, or at the time-out.
        platform::PumpUntil(
            [&] {
                ready = m_itemsMemory.ReadWord(0) == kResultsReady;
                return ready || !finder.Running();
            },
            m_timeout);
        ready = m_itemsMemory.ReadWord(0) == kResultsReady;
        finder.Stop();  // a finder that overran its time is ended
    }
    m_items.clear();
    m_details.clear();
    if (ready) ReadResults();
    m_running = false;
    return ready;
}

void CamFinderLink::ReadResults() {
    // The counts come from another program: no more than the memory holds.
    const std::size_t items = std::min<std::size_t>(m_itemsMemory.ReadWord(4), kMaxItems);
    for (std::size_t i = 0; i < items; ++i) {
        Item item{};
        if (m_itemsMemory.Read(item.data(), 8 + i * kItemBytes, kItemBytes))
            m_items.push_back(item);
    }
    const std::size_t details = std::min<std::size_t>(m_detailsMemory.ReadWord(0), kMaxDetails);
    for (std::size_t i = 0; i < details; ++i) {
        Detail detail{};
        if (m_detailsMemory.Read(detail.data(), 4 + i * kDetailBytes, kDetailBytes))
            m_details.push_back(detail);
    }
}

std::string CamFinderLink::PollFinderStatus() const {
    ConfigFile status;
    if (!status.OpenFile((m_folder / "IPStatus.ini").c_str(), true, false)) return "";
    return status.GetString("Status", "Msg", "");
}
