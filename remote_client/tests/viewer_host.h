#pragma once
// A viewer's hub in this process, set up as the browser viewer control sets
// it up (hub core in mode 2, both initialisations, the frame loop), in a
// folder of its own holding the modules a live picture goes through: the
// codec library, the display, the video effects and the remote view client.
// The display draws into an offscreen window. The display module and the
// remote view client stand behind taps (module_tap.cpp) that count the
// pictures drawn into each pane and the frames received for each channel;
// the codec agent counts every decode made through its table.
#include <QImage>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "hub/outlet.h"

class HubCore;

namespace tether::test {

// Where the libraries are, from the build.
struct ViewerLibraries {
    std::filesystem::path tapCanvas;  // PX_TapCanvas.so
    std::filesystem::path tapTether;  // YW_TapTether.so
    std::filesystem::path codecs;     // VidForge.so
    std::filesystem::path effects;    // QB_Refine.so
};

class ViewerHost {
public:
    // `folder` is the hub's own, empty; needs a QApplication.
    ViewerHost(const std::filesystem::path& folder, const ViewerLibraries& libraries);
    ~ViewerHost();
    ViewerHost(const ViewerHost&) = delete;
    ViewerHost& operator=(const ViewerHost&) = delete;

    bool Ready() const { return m_core != nullptr; }
    // As the viewer logs in: the login record through the hub (1 accepted),
    // then the channel count and the start of the frame requests. The channel
    // count, or the login's failure value.
    int LogIn(int port);
    // Stops the frame requests and ends the remote view client: no frame
    // reaches the hub afterwards. The rest of the hub runs on.
    void EndRemoteView();

    // Every decode made through the codec agent's table so far.
    std::uint64_t Decodes() const { return m_decodes.load(); }
    // Pictures drawn into the channel's pane; frames the hub received for it.
    long Drawn(int channel) const;
    long Received(int channel) const;
    long DrawnInAll() const;
    // The channel's frames received from its first key frame on, as one stream.
    std::vector<std::uint8_t> Stream(int channel) const;
    // From now on the taps note afresh (counts and streams from nothing), or
    // stop noting.
    void Note(bool on) const;

    QImage Grab();

private:
    std::atomic<std::uint64_t> m_decodes{0};
    OutletCallbackRecord m_host{};
    QWidget m_window;
    void* m_canvasTap = nullptr;
    void* m_tetherTap = nullptr;
    std::unique_ptr<HubCore> m_core;
};

}  // namespace tether::test
