#pragma once
// Trace lines for an outside trace viewer. The viewer, when it runs,
// receives on the datagram socket "<<Tracker" in the user's run-time folder.
// The host looks for it once at start; only then does it create the shared
// memory "MappingFile" (1024 bytes, this user's only), announce itself and
// pass every line: into the shared memory and, whole, in a datagram
// {2025, 2} followed by the text. Without a viewer every line is dropped
// at no cost. Sending never waits: a viewer that falls behind loses lines
// instead of holding up the recorder.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/local_socket.h"
#include "platform/shared_memory.h"
#include "platform/thread_annotations.h"

struct PcSysInfoRecord;

class TrackerLog {
public:
    static constexpr std::size_t kMappingBytes = 1024;
    static constexpr std::int32_t kViewerMessage = 2025;
    static constexpr std::int32_t kHello = 1;
    static constexpr std::int32_t kLine = 2;

    // Looks for the viewer in runtimeFolder; when found, creates the shared
    // memory, says hello and writes the PC description from the library at
    // surveyLibrary. False without a viewer.
    bool Connect(const std::filesystem::path& runtimeFolder,
                 const std::filesystem::path& surveyLibrary,
                 std::string_view mappingName = "MappingFile");
    bool IsConnected() const { return m_connected; }
    // Any thread. A line longer than 1023 bytes is cut.
    void Write(std::string_view text);
    void WritePcInfo(const PcSysInfoRecord& record);

private:
    void Notify(std::int32_t kind, std::string_view text) EXCLUDES(m_mutex);
    std::atomic<bool> m_connected{false};  // Write asks on any thread
    platform::Mutex m_mutex;               // one line at a time
    platform::LocalDatagramSender m_viewer GUARDED_BY(m_mutex);
    platform::SharedMemoryBlock m_mapping GUARDED_BY(m_mutex);
};
