// RW_Replay: the playback module. It plays the selected section of the
// recording store in the display's panes through the playback engine and
// writes clips of a marked segment; every request to another part goes
// through the hub's route-back. It also shows the section, time-search,
// bookmark and volume dialogs of the host's playback panel.
//
// Messages arrive on the sender's thread, the user-interface thread for all
// the host sends. A clip export runs on a thread of its own, so the host's
// progress box keeps moving; its message boxes are shown on the
// user-interface thread.
#include <QApplication>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <memory>
#include <string>
#include <thread>

#include "bookmark_dialogs.h"
#include "dialog_context.h"
#include "foundation/export.h"
#include "foundation/message_table.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "platform/message_box.h"
#include "platform/thread_post.h"
#include "playback_engine.h"
#include "section_dialogs.h"

namespace replay {
namespace {

OutletCallbackRecord* g_hub = nullptr;

struct Module {
    std::unique_ptr<playback::PlaybackEngine> engine;
    std::unique_ptr<QTimer> progressTimer;
    replay_ui::DialogContext dialogs;
    std::thread exporter;
    std::atomic<bool> exporting{false};
};
std::unique_ptr<Module> g_module;

MsgArg CallHub(std::int32_t category, std::int32_t message, MsgArg p1, MsgArg p2) {
    if (g_hub == nullptr || g_hub->callback == nullptr) return 0;
    RouteRecord record{category, message, p1, p2};
    return g_hub->callback(RW_MSG_ROUTE_REQUEST, reinterpret_cast<MsgArg>(&record), 0);
}

// A message box on the user-interface thread, wherever it was asked for.
void IconBox(platform::BoxIcon icon, std::string_view caption, std::string_view text) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() == app->thread()) {
        platform::ShowMessageBox(icon, caption, text);
        return;
    }
    platform::PostToThreadOf(app, [icon, caption = std::string(caption), text = std::string(text)] {
        platform::ShowMessageBox(icon, caption, text);
    });
}

bool IsUp() {
    return g_module != nullptr;
}

playback::PlaybackEngine& Engine() {
    return *g_module->engine;
}

void JoinExport() {
    if (g_module && g_module->exporter.joinable()) g_module->exporter.join();
}

MsgArg Init(MsgArg, MsgArg) {
    if (g_module) return 0;
    auto module = std::make_unique<Module>();
    playback::EngineEnvironment environment;
    environment.route = CallHub;
    environment.iconBox = IconBox;
    if (QCoreApplication::instance() != nullptr) {
        // The waiting progress moves on a 1 ms timer while it is shown.
        module->progressTimer = std::make_unique<QTimer>();
        module->progressTimer->setInterval(1);
        QTimer* timer = module->progressTimer.get();
        environment.waitingChanged = [timer](bool waiting) {
            const auto apply = [timer, waiting] {
                if (waiting) {
                    timer->start();
                } else {
                    timer->stop();
                }
            };
            if (QThread::currentThread() == timer->thread())
                apply();
            else
                platform::PostToThreadOf(timer, apply);
        };
    }
    module->engine = std::make_unique<playback::PlaybackEngine>(std::move(environment));
    if (module->progressTimer) {
        playback::PlaybackEngine* engine = module->engine.get();
        QObject::connect(module->progressTimer.get(), &QTimer::timeout,
                         [engine] { engine->ProgressTick(); });
    }
    module->engine->Start();
    module->dialogs.engine = module->engine.get();
    module->dialogs.route = CallHub;
    g_module = std::move(module);
    return 0;
}

MsgArg Exit(MsgArg, MsgArg) {
    if (!g_module) return 0;
    g_module->engine->Shutdown();
    JoinExport();
    g_module->progressTimer.reset();
    g_module->engine.reset();
    g_module.reset();
    return 0;
}

template <auto Command>
MsgArg Run(MsgArg, MsgArg) {
    (Engine().*Command)();
    return 0;
}

MsgArg Seek(MsgArg p1, MsgArg p2) {
    const auto position = static_cast<std::uint32_t>(p1);
    if (p2 == SEEK_KEY_FRAME) {
        Engine().SeekKeyFrame(position);
    } else {
        Engine().Seek(position);
    }
    return 0;
}

MsgArg SetSegment(MsgArg p1, MsgArg) {
    Engine().SetSegment(static_cast<std::int32_t>(p1));
    return 0;
}

MsgArg SelectAudioChannel(MsgArg p1, MsgArg) {
    Engine().SelectAudioChannel(static_cast<std::int32_t>(p1));
    return 0;
}

MsgArg GetChannelCodec(MsgArg p1, MsgArg) {
    return Engine().GetChannelCodec(static_cast<std::int32_t>(p1));
}

MsgArg GetState(MsgArg, MsgArg) {
    return Engine().GetState();
}

// The clip is written on a thread of its own; one export at a time.
MsgArg ExportClip(MsgArg p1, MsgArg) {
    const char* path = reinterpret_cast<const char*>(p1);
    if (path == nullptr || g_module->exporting.load()) return 0;
    // The segment is checked and playback paused before the call returns, so
    // the host shows the pause at once.
    if (!Engine().BeginExport()) return 0;
    JoinExport();
    g_module->exporting = true;
    Module* module = g_module.get();
    g_module->exporter = std::thread([module, file = std::string(path)] {
        module->engine->WriteClip(file);
        module->exporting = false;
    });
    return 0;
}

// Dialogs need the host's widget application and its thread.
bool CanShowDialogs() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    return app != nullptr && QThread::currentThread() == app->thread();
}

MsgArg OpenPlaylist(MsgArg, MsgArg) {
    return CanShowDialogs() ? replay_ui::OpenPlaylist(g_module->dialogs) : 0;
}

MsgArg BookmarkDialog(MsgArg, MsgArg) {
    if (CanShowDialogs()) replay_ui::RunBookmarkDialog(g_module->dialogs);
    return 0;
}

MsgArg VolumePopup(MsgArg p1, MsgArg p2) {
    if (!CanShowDialogs()) return 0;
    replay_ui::VolumePopup popup(g_module->dialogs, static_cast<int>(p1), static_cast<int>(p2));
    g_module->dialogs.run(popup);
    return 0;
}

MsgArg NotHandled(MsgArg, MsgArg) {
    return 0;
}

using playback::PlaybackEngine;
constexpr foundation::MessageHandler kHandlers[] = {
    {RW_MSG_INIT, "Init", Init, foundation::kInitFailed},
    {RW_MSG_EXIT, "Exit", Exit},
    {RW_MSG_ROUTE_REQUEST, "NotHandled", NotHandled},
    {RW_MSG_FIRST_FRAMES, "FirstFrames", Run<&PlaybackEngine::FirstFrames>},
    {RW_MSG_GO_TO_END, "GoToEnd", Run<&PlaybackEngine::GoToEnd>},
    {RW_MSG_STEP_FORWARD, "StepForward", Run<&PlaybackEngine::StepForward>},
    {RW_MSG_STEP_BACK, "StepBack", Run<&PlaybackEngine::StepBack>},
    {RW_MSG_PLAY, "Play", Run<&PlaybackEngine::Play>},
    {RW_MSG_PAUSE, "Pause", Run<&PlaybackEngine::Pause>},
    {RW_MSG_STOP, "Stop", Run<&PlaybackEngine::Stop>},
    {RW_MSG_OPEN_PLAYLIST, "OpenPlaylist", OpenPlaylist},
    {RW_MSG_SEEK, "Seek", Seek},
    {RW_MSG_FASTER, "Faster", Run<&PlaybackEngine::Faster>},
    {RW_MSG_SLOWER, "Slower", Run<&PlaybackEngine::Slower>},
    {RW_MSG_BOOKMARK_DIALOG, "BookmarkDialog", BookmarkDialog},
    {RW_MSG_REFRESH, "Refresh", Run<&PlaybackEngine::Refresh>},
    {RW_MSG_SET_SEGMENT, "SetSegment", SetSegment},
    {RW_MSG_EXPORT_CLIP, "ExportClip", ExportClip},
    {RW_MSG_GET_CHANNEL_CODEC, "GetChannelCodec", GetChannelCodec, -1},
    {RW_MSG_GET_STATE, "GetState", GetState},
    {RW_MSG_VOLUME_POPUP, "VolumePopup", VolumePopup},
    {RW_MSG_SELECT_AUDIO_CHANNEL, "SelectAudioChannel", SelectAudioChannel},
};

constexpr foundation::MessageTable kTable{"RW_Replay", kHandlers, RW_MSG_INIT, IsUp};

MsgArg Dispatch(std::int32_t message, MsgArg p1, MsgArg p2) {
    return kTable.Dispatch(message, p1, p2);
}

}  // namespace
}  // namespace replay

MOVARA_EXPORT OutletRecord* MsgOutlet(OutletRecord* first, OutletCallbackRecord* second) {
    if (first == nullptr) return nullptr;
    first->dispatcher = replay::Dispatch;
    replay::g_hub = second;
    return first;
}
