#pragma once
// The discovery library's one object: the four searches, the lists of what
// the last detection found, and whether detection may run.
//
// A detection runs the makers' searches one after the other (Axis, Acti,
// Vivotek, AMTK), writing each step into the status file "IPStatus.ini" of
// the finder's folder, then reads a detail record for every camera found.
// It ends by a deadline of its own: the hub stops a finder that has not
// answered within 60 s.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "foundation/containers.h"
#include "searchers.h"

namespace discovery {

struct DetectionSettings {
    std::filesystem::path folder;  // the finder's folder
    ProbeNetwork network;
    std::chrono::seconds deadline{30};
};

// Replaces the status file with the text as its [Status] "Msg".
bool WriteStatus(const std::filesystem::path& folder, const std::string& message);

// The MAC address to search for by MAC: "Discovery.ini" [Vivotek] "MAC" in
// the finder's folder, or none.
std::optional<std::string> ConfiguredMac(const std::filesystem::path& folder);

class DiscoveryLibrary {
public:
    explicit DiscoveryLibrary(DetectionSettings settings);
    DiscoveryLibrary(const DiscoveryLibrary&) = delete;
    DiscoveryLibrary& operator=(const DiscoveryLibrary&) = delete;

    // Loads the Axis search library; its item function, or null.
    void* Init();
    void Reset() { m_mayRun = true; }
    // Runs one detection on a thread of its own and waits for it, once per
    // load or Reset. Always 0.
    int Detect();
    IndexedList* Items() { return &m_items; }
    IndexedList* Details() { return &m_details; }

private:
    void RunDetection();
    void Keep(const CamItem& item);

    DetectionSettings m_settings;
    IndexedList m_items;    // of CamItem
    IndexedList m_details;  // of CamDetail, in the items' order
    AxisBinding m_axis;
    ActiSearcher m_acti;
    VivotekSearcher m_vivotek;
    AmtkSearcher m_amtk;
    bool m_mayRun = true;
};

}  // namespace discovery
