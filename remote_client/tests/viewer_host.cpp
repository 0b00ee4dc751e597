/*
 * Runs a hub inside the test process and reads what passed through it. The constructor copies the
 * modules into the folder, opens the taps and brings the hub core up; LogIn, EndRemoteView and
 * Grab then work by routed messages. Drawn, Received, Stream and Note go past the hub and call
 * functions the taps export. Only a host whose Ready() is true may be driven, since EndRemoteView
 * uses m_core unchecked.
 */
#include "viewer_host.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <cstring>

#include "hub/messages.h"
#include "hub/remote_records.h"
#include "hub_core.h"
#include "routing.h"

namespace tether::test {
namespace {

namespace fs = std::filesystem;

// Gives null for a library that did not open or a name it lacks, so callers test the result first.
// The cast is unchecked: Fn must match the exported function's signature.
template <typename Fn>
Fn Entry(void* library, const char* name) {
    return library != nullptr ? reinterpret_cast<Fn>(dlsym(library, name)) : nullptr;
}

MsgArg QuietHost(std::int32_t, MsgArg, MsgArg) {
    return 0;
}

}  // namespace

ViewerHost::ViewerHost(const fs::path& folder, const ViewerLibraries& libraries) {
    // copy_file throws when the target exists, so the folder must not hold these files yet.
    for (const fs::path& library :
         {libraries.tapCanvas, libraries.tapTether, libraries.codecs, libraries.effects})
        fs::copy_file(library, folder / library.filename());
    // The taps the hub binds are the ones read here: the same files, loaded once.
    m_canvasTap = dlopen((folder / libraries.tapCanvas.filename()).c_str(), RTLD_NOW | RTLD_LOCAL);
    // Both taps export TapCount; RTLD_LOCAL and a lookup by handle keep the two apart.
    m_tetherTap = dlopen((folder / libraries.tapTether.filename()).c_str(), RTLD_NOW | RTLD_LOCAL);
    // m_core stays null here, which Ready() reports, and the destructor still closes whichever tap
    // did open.
    if (m_canvasTap == nullptr || m_tetherTap == nullptr) return;
    setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);

    m_window.resize(640, 480);
    m_window.show();
    m_host.callback = QuietHost;
    // m_host is attached by address and must stay alive until the destructor attaches null.
    AttachHost(&m_host);
    m_core = std::make_unique<HubCore>(folder, reinterpret_cast<MsgArg>(&m_window), 2);
    m_core->LoadModules();
    m_core->InitFirst();
    m_core->InitRest();
    m_core->Codecs()->CountDecodes(&m_decodes);
    m_core->SetUpPacer();
}

ViewerHost::~ViewerHost() {
    // The core goes while its window, callback record and taps still exist; the libraries are
    // closed last.
    if (m_core) {
        m_core->NotifyExit(0);
        m_core.reset();
    }
    AttachHost(nullptr);
    for (void* library : {m_canvasTap, m_tetherTap})
        if (library != nullptr) dlclose(library);
}

int ViewerHost::LogIn(int port) {
    RemoteServerRecord record{};
    std::strcpy(record.server, "127.0.0.1");
    record.port = port;
    std::strcpy(record.user, "admin");
    std::strcpy(record.password, "secret");
    const auto login = static_cast<int>(Route(OID_REMOTEVIEW_AGENT, OBJ_MSG_LOGIN_REMOTE_SERVER,
                                              reinterpret_cast<MsgArg>(&record)));
    if (login != 1) return login;
    const auto channels =
        static_cast<int>(Route(OID_REMOTEVIEW_AGENT, OBJ_MSG_GET_REMOTE_CHANNEL_COUNT));
    Route(OID_REMOTEVIEW_AGENT, OBJ_MSG_SET_REMOTE_SERVER, reinterpret_cast<MsgArg>(&record));
    Route(OID_REMOTEVIEW_AGENT, OBJ_MSG_START_ALL);
    return channels;
}

void ViewerHost::EndRemoteView() {
    Route(OID_REMOTEVIEW_AGENT, OBJ_MSG_STOP_ALL);
    if (ModuleAgent* agent = m_core->Agent(OID_REMOTEVIEW_AGENT)) agent->Exit();
}

long ViewerHost::Drawn(int channel) const {
    const auto count = Entry<long (*)(int)>(m_canvasTap, "TapCount");
    return count != nullptr ? count(channel) : 0;
}

long ViewerHost::Received(int channel) const {
    const auto count = Entry<long (*)(int)>(m_tetherTap, "TapCount");
    return count != nullptr ? count(channel) : 0;
}

long ViewerHost::DrawnInAll() const {
    long all = 0;
    for (int channel = 0; channel < 4; ++channel) all += Drawn(channel);
    return all;
}

// The first call passes no buffer and its result sizes the vector; the second fills it, and its
// result sets the final length.
std::vector<std::uint8_t> ViewerHost::Stream(int channel) const {
    const auto stream =
        Entry<std::size_t (*)(int, std::uint8_t*, std::size_t)>(m_tetherTap, "TapStream");
    if (stream == nullptr) return {};
    std::vector<std::uint8_t> bytes(stream(channel, nullptr, 0));
    bytes.resize(stream(channel, bytes.data(), bytes.size()));
    return bytes;
}

void ViewerHost::Note(bool on) const {
    for (void* library : {m_canvasTap, m_tetherTap})
        if (const auto note = Entry<void (*)(int)>(library, "TapNote")) note(on ? 1 : 0);
}

// Without a display window the result is a null QImage.
QImage ViewerHost::Grab() {
    auto* window = reinterpret_cast<QWidget*>(Route(OID_DISPLAY_AGENT, OBJ_MSG_GET_DISPLAY_WINDOW));
    return window != nullptr ? window->grab().toImage().convertToFormat(QImage::Format_RGB32)
                             : QImage();
}

}  // namespace tether::test
