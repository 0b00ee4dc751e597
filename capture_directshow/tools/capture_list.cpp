// CaptureList: what the capture module sees of the system's V4L2 devices,
// printed for a person (or scripts/check-capture-devices.sh) to hold against
// what v4l2-ctl reports of the same nodes.
#include <linux/videodev2.h>

#include <cstdio>

#include "graph_cap_module.h"
#include "video_device_entry.h"

// Walks the candidates of the system lister, opens each as a VideoDeviceEntry and prints its
// identity, formats, sizes, controls and standards. The exit code is 0 even when nothing was
// found, so a script has to look at the printed text.
int main() {
    int index = 0;
    // The first call returns the lister and the second runs it.
    for (const capture::DeviceCandidate& candidate : capture::SystemDeviceLister()()) {
        auto entry = capture::VideoDeviceEntry::Create(candidate, nullptr);
        // Candidates that cannot be opened are passed over before the index advances, so the
        // printed numbers have no gaps and need not match the N of /dev/videoN.
        if (!entry) continue;
        std::printf("device %d: %s\n", index++, candidate.path.c_str());
        std::printf("  name: %s\n", entry->Name().c_str());
        std::printf("  driver: %s\n", candidate.identity.driver.c_str());
        std::printf("  path parts: \"%s\" \"%s\"\n", entry->PathPart2().c_str(),
                    entry->PathPart3().c_str());
        std::printf("  media types:");
        for (const std::string& type : entry->MediaTypes()) std::printf(" %s", type.c_str());
        std::printf("\n  driven as: kind %d\n  sizes:", entry->Kind());
        for (const FrameSize& size : entry->Sizes()) std::printf(" %dx%d", size.width, size.height);
        std::printf("\n");
        const std::pair<const char*, std::int32_t> controls[] = {
            {"brightness", capture::IMGP_BRIGHTNESS},
            {"contrast", capture::IMGP_CONTRAST},
            {"saturation", capture::IMGP_SATURATION},
            {"hue", capture::IMGP_HUE}};
        // Both figures are percentages of the control's range, not the raw values that v4l2-ctl
        // shows.
        for (const auto& [name, property] : controls)
            std::printf("  %s: %d %% (default %d %%)\n", name, entry->GetCurrentPercent(property),
                        entry->GetDefaultPercent(property));
        std::printf("  standards:");
        for (const auto& standard : entry->Standards())
            std::printf(" %s(0x%x)", standard.name.c_str(), standard.flags);
        std::printf("\n");
    }
    if (index == 0) std::printf("no capture device\n");
    return 0;
}
