#pragma once
// The remote viewer: a small twin of the recorder's host program. It binds
// the skin toolkit and the message hub of the recorder's module set, builds
// the skinned screens, logs in to the recorder through the hub's remote-view
// agent and turns the user's clicks into hub requests. Everything runs on
// the user-interface thread.

#include <QPointer>
#include <QString>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/msg_arg.h"
#include "host/commands.h"
#include "host/host_links.h"
#include "host/playback_slider.h"
#include "hub/interface_values.h"

class QTimer;
class QWidget;
class ToolWindow;

namespace browser {

struct LoginAnswer {
    std::string user;
    std::string password;
    std::int32_t networkType = 0;  // 0 LAN, 1 WAN
};

struct ViewerOptions {
    std::string host;  // the recorder the password goes to
    int port = 80;
    std::filesystem::path moduleFolder;     // the verified set: skins below it
    std::filesystem::path documentsFolder;  // pictures and clips go below it
    // The login dialog: nothing when cancelled. Text of a text id or "".
    std::function<std::optional<LoginAnswer>(const ViewerOptions&,
                                             const std::function<QString(std::int32_t)>&)>
        askLogin;
    // A message box with an empty caption.
    std::function<void(const QString&)> tell;
};

class ViewerClient {
public:
    static constexpr std::int32_t kHostMode = HOST_MODE_RECORDER;

    explicit ViewerClient(ViewerOptions options);
    ~ViewerClient();
    ViewerClient(const ViewerClient&) = delete;
    ViewerClient& operator=(const ViewerClient&) = delete;

    // Binds the skin toolkit, then the hub, from libraries already verified
    // and opened (in that order). False when either does not bind.
    bool Bind(std::unique_ptr<platform::DynamicLibrary> skin,
              std::unique_ptr<platform::DynamicLibrary> hub);
    // Binds dispatchers directly (the tests' stand-ins); returns the
    // callbacks they call back through.
    void BindDispatchers(MsgFn skin, MsgFn hub);
    static MsgFn SkinCallback();
    static MsgFn HubCallback();

    // Windows, skin, the hub in mode 2, the 100 ms timer.
    void Start();
    // Up to three attempts; true once logged in and the frames requested.
    bool LoginLoop();
    // The page's display mode: the display's layout.
    void SetDisplayMode(std::int32_t mode);
    // A request to a module through the hub (HUB_MSG_ROUTE).
    MsgArg Route(std::int32_t category, std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0);
    void TearDown();

    MsgArg OnSkinCallback(std::int32_t message, MsgArg p1, MsgArg p2);
    MsgArg OnHubCallback(std::int32_t message, MsgArg p1, MsgArg p2);
    void OnTimer();

    bool MainWindowEnabled() const { return m_mainWindowEnabled; }
    commands::Screen Screen() const { return m_screen; }
    std::int32_t RemoteChannels() const { return m_remoteChannels; }
    // Whether the viewer has an action for the command.
    static bool BindsCommand(commands::Command command);
    // Called when the skin's close button ends the viewer.
    std::function<void()> onClose;

private:
    friend struct ViewerCommands;
    MsgArg SendHub(std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0);
    MsgArg SendSkin(std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0);
    QString Text(std::int32_t textId);
    QWidget* SkinMainWindow();
    void OnCommand(std::int32_t controlId);
    void OnSlider(std::int32_t controlId, std::int32_t value, std::int32_t kind);
    void SetLayout(std::int32_t type);
    void EnableMainWindow(bool enable);
    void TakeSnapshot();
    void ExportClip();
    void PlaceSegmentMarkers();
    void OpenSectionDialog();
    void SwitchScreen();
    void ShowBackground();
    void Housekeeping();

    ViewerOptions m_options;
    OutletLink m_skin, m_hub;
    QPointer<ToolWindow> m_displayWindow, m_backgroundWindow;
    std::unique_ptr<QTimer> m_timer;
    std::filesystem::path m_picturesFolder, m_clipsFolder;
    hostui::PlaybackSlider m_playbackSlider{
        [this](std::int32_t category, std::int32_t message, MsgArg p1, MsgArg p2) {
            return Route(category, message, p1, p2);
        },
        hostui::PlaybackSlider::AfterRelease::kPlay};
    std::int32_t m_playRangeMax = 0;
    bool m_recording = false;
    std::int32_t m_layout = LAYOUT_3X3;
    bool m_layoutCycling = false;
    std::int32_t m_cycleCounter = 0;
    std::int32_t m_tickCounter = 0;
    std::int32_t m_remoteChannels = 0;
    commands::Screen m_screen = commands::Screen::kLive;
    std::int32_t m_markerState = -1;
    bool m_mainWindowEnabled = true;
    bool m_loginOpen = false;
    bool m_hubStarted = false;
    bool m_tornDown = false;
};

}  // namespace browser
