#pragma once
// The link to the camera finder program: it creates the two shared memories
// the finder fills, starts the finder, waits for its results while the
// user-interface thread keeps running, and keeps copies of what it found.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/shared_memory.h"

class CamFinderLink {
public:
    static constexpr std::size_t kMemoryBytes = 40960;
    static constexpr std::size_t kItemBytes = 120;  // a camera item and 8 zero bytes
    static constexpr std::size_t kDetailBytes = 1552;
    static constexpr std::size_t kMaxItems = (kMemoryBytes - 8) / kItemBytes;
    static constexpr std::size_t kMaxDetails = (kMemoryBytes - 4) / kDetailBytes;
    static constexpr const char* kItemsName = "D_DetectIPCam";
    static constexpr const char* kDetailsName = "D_IPCamDetailSM";

    using Item = std::array<std::uint8_t, kItemBytes>;
    using Detail = std::array<std::uint8_t, kDetailBytes>;

    // finderFolder holds the finder program "LensSeeker" and its status file.
    CamFinderLink(std::filesystem::path finderFolder,
                  std::chrono::milliseconds timeout = std::chrono::seconds(60));

    void AllowFinder() { m_allowed = true; }
    // Runs the finder once per allowance and waits for its results, its end
    // or the time-out. True when results were read.
    bool RunFinder();
    const std::vector<Item>& Items() const { return m_items; }
    const std::vector<Detail>& Details() const { return m_details; }
    bool Running() const { return m_running; }
    // The finder's progress text (its status file's [Status] Msg), or "".
    std::string PollFinderStatus() const;

private:
    void ReadResults();

    std::filesystem::path m_folder;
    std::chrono::milliseconds m_timeout;
    platform::SharedMemoryBlock m_itemsMemory;
    platform::SharedMemoryBlock m_detailsMemory;
    std::vector<Item> m_items;
    std::vector<Detail> m_details;
    bool m_allowed = true;
    bool m_running = false;
};
