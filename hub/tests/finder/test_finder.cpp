// Stands in for the camera finder program where the hub's tests need a
// finder that misbehaves. What it does is read from "mode.txt" in its
// folder: "huge" writes two cameras but claims more items than fit, "die"
// ends without results, "slow" never finishes.
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "platform/shared_memory.h"

int main() {
    std::string mode;
    std::ifstream("mode.txt") >> mode;
    if (mode == "die") return 3;
    platform::SharedMemoryBlock items, details;
    if (!items.Open("D_DetectIPCam", 40960) || !details.Open("D_IPCamDetailSM", 40960)) return 2;
    items.WriteWord(0, 1);
    if (mode == "slow") {
        std::this_thread::sleep_for(std::chrono::seconds(30));
        return 0;
    }
    std::ofstream("IPStatus.ini") << "[Status]\nMsg = Searching Axis\n";
    const std::uint32_t count = mode == "huge" ? 100000 : 2;
    for (std::uint32_t i = 0; i < 2; ++i) {
        std::uint8_t item[120] = {};
        std::snprintf(reinterpret_cast<char*>(item), 40, "%s", i == 0 ? "Axis" : "Vivotek");
        std::snprintf(reinterpret_cast<char*>(item + 40), 32, "10.0.0.%u", 10 + i);
        items.Write(item, 8 + i * 120, sizeof item);
        std::uint8_t detail[1552] = {};
        detail[4] = 1;
        details.Write(detail, 4 + i * 1552, sizeof detail);
    }
    items.WriteWord(4, count);
    details.WriteWord(0, count);
    items.WriteWord(0, 2);
    return 0;
}
