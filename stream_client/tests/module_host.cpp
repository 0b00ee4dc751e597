/*
 * Loads the module's library, exchanges two records with it to bind, and gathers what it then
 * sends through one callback. The callback copies each delivery into a process-wide store under
 * that store's mutex, and the accessors hand tests copies taken under the same lock. The
 * constructor empties the store before binding, so hosts alive at the same time share and clear
 * the same data. The camera classes run Python scripts as peer processes, build URLs from their
 * ports and read their logs.
 */
#include "module_host.h"

#include <cstdlib>

namespace {

Collected g_collected;

void Copy(const FrameRecord* record, std::vector<CollectedFrame>* into) {
    CollectedFrame frame;
    frame.record = *record;
    // A null pointer or a length of zero or less leaves bytes empty; the record itself is still
    // stored, so the frame counts.
    if (record->data != nullptr && record->length > 0)
        frame.bytes.assign(record->data, record->data + record->length);
    // The sender's pointer is dropped, so the payload can be read only from bytes, whatever
    // happens to the sender's buffer later.
    frame.record.data = nullptr;
    into->push_back(std::move(frame));
}

MsgArg HostCallback(std::int32_t message, MsgArg p1, MsgArg p2) {
    // Counted before the lock is taken: a second caller finds 1 here and sets the flag, though the
    // mutex then makes it wait.
    if (g_collected.callersInside.fetch_add(1) != 0) g_collected.overlapped = true;
    {
        std::lock_guard lock(g_collected.mutex);
        if (message == 29007) Copy(reinterpret_cast<const FrameRecord*>(p1), &g_collected.video);
        if (message == 29008) Copy(reinterpret_cast<const FrameRecord*>(p1), &g_collected.audio);
        if (message == 29024) g_collected.pullStatuses.emplace_back(p1, p2);
        if (message == 29022) {
            g_collected.statuses.push_back(*reinterpret_cast<const ReconnectStatus*>(p1));
            // A status without a text adds nothing here, so lossReasons can be shorter than
            // statuses and their indexes need not match.
            if (p2 != 0) g_collected.lossReasons.emplace_back(reinterpret_cast<const char*>(p2));
            // Both counts are taken under the lock that guards the frame lists: with 12 video
            // frames stored, this status gets 12.
            g_collected.videoCountAtStatus.push_back(g_collected.video.size());
            g_collected.audioCountAtStatus.push_back(g_collected.audio.size());
        }
    }
    g_collected.callersInside.fetch_sub(1);
    return 0;
}

}  // namespace

ModuleHost::ModuleHost() {
    Clear();
    m_library = platform::DynamicLibrary::Open(STREAM_MODULE_PATH);
    if (!m_library) return;
    auto outlet = m_library->Function<MsgOutletFn>("MsgOutlet");
    // On either early return the dispatcher stays null: Bound() is false and Call() gives 0.
    if (outlet == nullptr) return;
    m_first.marker = kBindingMarker;
    m_second.callback = HostCallback;
    outlet(&m_first, &m_second);
    Call(29001);
}

ModuleHost::~ModuleHost() {
    // This runs before m_library is destroyed, so the library is still loaded for the call.
    if (Bound()) Call(29002);
}

MsgArg ModuleHost::Call(std::int32_t message, MsgArg p1, MsgArg p2) const {
    return m_first.dispatcher ? m_first.dispatcher(message, p1, p2) : 0;
}

Collected& ModuleHost::Sink() {
    return g_collected;
}

std::vector<CollectedFrame> ModuleHost::Video() {
    std::lock_guard lock(g_collected.mutex);
    return g_collected.video;
}

std::vector<CollectedFrame> ModuleHost::Audio() {
    std::lock_guard lock(g_collected.mutex);
    return g_collected.audio;
}

std::vector<ReconnectStatus> ModuleHost::Statuses() {
    std::lock_guard lock(g_collected.mutex);
    return g_collected.statuses;
}

std::pair<std::size_t, std::size_t> ModuleHost::CountsAtFirstStatus() {
    std::lock_guard lock(g_collected.mutex);
    // No status gives the same pair as a loss before the first frame; check Statuses() to tell
    // them apart.
    if (g_collected.statuses.empty()) return {0, 0};
    return {g_collected.videoCountAtStatus.front(), g_collected.audioCountAtStatus.front()};
}

std::vector<std::pair<MsgArg, MsgArg>> ModuleHost::PullStatuses() {
    std::lock_guard lock(g_collected.mutex);
    return g_collected.pullStatuses;
}

std::vector<std::string> ModuleHost::LossReasons() {
    std::lock_guard lock(g_collected.mutex);
    return g_collected.lossReasons;
}

// callersInside and overlapped keep their values.
void ModuleHost::Clear() {
    std::lock_guard lock(g_collected.mutex);
    g_collected.lossReasons.clear();
    g_collected.pullStatuses.clear();
    g_collected.videoCountAtStatus.clear();
    g_collected.audioCountAtStatus.clear();
    g_collected.video.clear();
    g_collected.audio.clear();
    g_collected.statuses.clear();
}

HttpCamera::HttpCamera(const std::filesystem::path& picture, const std::string& mode)
    : PeerProcess({"/usr/bin/python3", HTTP_CAMERA_SCRIPT, picture.string(), mode, "90"}),
      m_log(picture.string() + ".log") {}

std::string HttpCamera::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(Port()) + path;
}

std::vector<std::string> HttpCamera::Requests() const {
    return ReadLines(m_log);
}

StubCamera::StubCamera(const std::filesystem::path& log)
    : PeerProcess({"/usr/bin/python3", RTSP_STUB_SCRIPT, log.string(), "60"}), m_log(log) {}

std::string StubCamera::Url(const std::string& path) const {
    return "rtsp://127.0.0.1:" + std::to_string(Port()) + path;
}

std::vector<std::string> StubCamera::Requests() const {
    return ReadLines(m_log);
}

SilentCamera::SilentCamera(const std::filesystem::path& log)
    : PeerProcess({"/usr/bin/python3", SILENT_CAMERA_SCRIPT, log.string(), "90"}), m_log(log) {}

std::string SilentCamera::Url(const std::string& path) const {
    return "rtsp://127.0.0.1:" + std::to_string(Port()) + path;
}

int SilentCamera::OpenConnections() const {
    int open = 0;
    // A running balance over the whole log: open, open, closed gives 1.
    for (const auto& line : ReadLines(m_log))
        open += line == "open" ? 1 : line == "closed" ? -1 : 0;
    return open;
}
