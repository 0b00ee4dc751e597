/*
 * Runs the makers' searches on a worker thread and gathers their cameras in one item list.
 * RunDetection empties both lists, lets each search append its items, and only then walks the
 * finished item list to append one detail per item. Entry i of the details therefore belongs to
 * entry i of the items, and the two must not be reordered separately. Init has to come before
 * Detect for the Axis search to have its library.
 */
#include "detection.h"

#include <cstdio>
#include <exception>
#include <thread>

#include "detail_file.h"
#include "hub/fixed_text.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "profile_file.h"

namespace discovery {

bool WriteStatus(const std::filesystem::path& folder, const std::string& message) {
    // The hub reads the file on every tick: it must never see half of it.
    return platform::ReplaceFileAtomically(folder / "IPStatus.ini",
                                           "[Status]\nMsg=" + message + "\n", 0600);
}

std::optional<std::string> ConfiguredMac(const std::filesystem::path& folder) {
    ProfileFile settings;
    if (!settings.Load(folder / "Discovery.ini")) return std::nullopt;
    const std::string mac = settings.GetString("Vivotek", "MAC");
    if (mac.empty()) return std::nullopt;
    return VivotekSearcher::ParseMac(mac);
}

DiscoveryLibrary::DiscoveryLibrary(DetectionSettings settings) : m_settings(std::move(settings)) {}

void* DiscoveryLibrary::Init() {
    return reinterpret_cast<void*>(m_axis.Load(m_settings.folder));
}

int DiscoveryLibrary::Detect() {
    if (!m_mayRun) return 0;
    // Cleared before the search starts, so a run that fails also needs a Reset before the next
    // one.
    m_mayRun = false;
    std::thread worker([this] {
        // An exception leaving a thread's function would end the whole process. Caught here, it
        // leaves the lists with whatever was appended before it.
        try {
            RunDetection();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "camera search failed: %s\n", error.what());
        }
    });
    // Waiting here means the lists are no longer being changed when Detect returns.
    worker.join();
    return 0;
}

void DiscoveryLibrary::Keep(const CamItem& item) {
    m_items.Append(NewItem<CamItem>(item));
}

void DiscoveryLibrary::RunDetection() {
    const auto deadline = platform::SystemClock().Steady() + m_settings.deadline;
    const std::filesystem::path& folder = m_settings.folder;
    const ProbeNetwork& network = m_settings.network;
    m_items.RemoveAll();
    m_details.RemoveAll();

    // A step that would start after the deadline is skipped.
    const auto step = [&](const char* status, const auto& search) {
        WriteStatus(folder, status);
        // The check follows the status write, so a skipped step still shows its text. It is made
        // only before a search, which is why the deadline is also handed to the Acti and AMTK
        // runs.
        if (platform::SystemClock().Steady() >= deadline) return;
        for (const CamItem& item : search()) Keep(item);
    };
    step("Search Axis IP Camera..", [&] {
        m_axis.Run();
        return m_axis.Items();
    });
    step("Search Acti IP Camera..", [&] {
        m_acti.Run(network, deadline);
        return m_acti.Items();
    });
    step("Search Vivotek IP Camera..", [&] {
        m_vivotek.Run(network, ConfiguredMac(folder));
        return m_vivotek.Items();
    });
    step("Search AMTK IP Camera..", [&] {
        m_amtk.Run(network, deadline);
        return m_amtk.Items();
    });

    const std::filesystem::path details = folder / "IPCamInfo";
    m_items.Rewind();
    for (std::int32_t i = 0; i < m_items.GetCount(); ++i) {
        const auto* item =
            static_cast<const CamItem*>(m_items.GetAt(static_cast<std::uint32_t>(i)));
        m_details.Append(NewItem<CamDetail>(
            ReadCamDetail(details, FieldText(item->vendor), FieldText(item->model))));
    }
    WriteStatus(folder, "Wait..");
}

}  // namespace discovery
