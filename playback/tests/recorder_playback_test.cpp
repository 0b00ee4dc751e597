// The running recorder with the test camera: what it recorded plays back
// through the playback module and is exported into a clip ffprobe reads,
// and the section, time-search and bookmark dialogs find it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "host/host_controller.h"
#include "hub/messages.h"
#include "hub/messages_skin.h"
#include "hub/playback_records.h"
#include "skin/control_ids.h"
#include "store/playback_records.h"
#include "test_support/child_process.h"
#include "test_support/host_test_support.h"
#include "test_support/test_camera.h"

namespace {

namespace fs = std::filesystem;

// Answers the modal dialogs the recorder opens, by their object names: each
// dialog is handed once to its action while the dialog's own loop runs.
class DialogDriver {
public:
    using Action = std::function<void(QWidget*)>;
    explicit DialogDriver(std::map<std::string, Action> actions) : m_actions(std::move(actions)) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Poll(); });
        m_timer.start(50);
    }
    std::vector<std::string> seen;

private:
    void Poll() {
        QWidget* dialog = QApplication::activeModalWidget();
        if (dialog == nullptr) return;
        for (const QPointer<QWidget>& handled : m_handled) {
            if (handled != dialog) continue;
            // Handed over but still open after 60 s: the test failed; close
            // it. (A dialog that opens the next one may take seconds under a
            // loaded machine's sanitizers.)
            if (++m_waits > 1200) {
                ADD_FAILURE() << dialog->objectName().toStdString() << " stayed open";
                dialog->close();
            }
            return;
        }
        m_waits = 0;
        m_handled.emplace_back(dialog);
        const std::string name = dialog->objectName().toStdString();
        seen.push_back(name);
        // The action runs from an event of its own, so that this timer goes
        // on answering the dialogs that the action opens in turn.
        QPointer<QWidget> target(dialog);
        const auto action = m_actions.find(name);
        Action act = action != m_actions.end() ? action->second : [](QWidget* w) { w->close(); };
        QTimer::singleShot(0, [act, target] {
            if (target != nullptr) act(target);
        });
    }

    std::map<std::string, Action> m_actions;
    std::vector<QPointer<QWidget>> m_handled;
    int m_waits = 0;
    QTimer m_timer;
};

void Click(QWidget* dialog, const char* name) {
    auto* button = dialog->findChild<QPushButton*>(name);
    ASSERT_NE(button, nullptr) << name;
    button->click();
}

void AddBookmarkTwoSecondsIn(HostController& host, const StoreTime& start) {
    BookmarkRecord mark{};
    std::snprintf(mark.mark, sizeof mark.mark, "camera");
    mark.time =
        SysTime{start.year, start.month, 0, start.day, start.hour, start.minute, start.second, 0};
    mark.time.second = static_cast<std::uint16_t>(mark.time.second + 2);
    if (mark.time.second >= 60) {
        mark.time.second = static_cast<std::uint16_t>(mark.time.second - 60);
        ++mark.time.minute;
    }
    host.RouteViaHub(OID_STORE_AGENT, OBJ_MSG_ADD_BOOKMARK, reinterpret_cast<MsgArg>(&mark));
}

// The bookmark dialog's action: the last row chosen (its status kept) and OK.
std::function<void(QWidget*)> ChooseLastBookmark(std::string* status) {
    return [status](QWidget* dialog) {
        auto* list = dialog->findChild<QTableWidget*>("ctl9003");
        const int last = list->rowCount() - 1;
        ASSERT_GE(last, 0);
        list->selectRow(last);
        *status = list->item(last, 3)->text().toStdString();
        Click(dialog, "ctl1");
    };
}

StoreTime StartOf(HostController& host, std::int32_t section) {
    host.RouteViaHub(OID_STORE_AGENT, OBJ_MSG_OPEN_STORE, 0);
    const auto* summary = reinterpret_cast<const SectionSummary*>(
        host.RouteViaHub(OID_STORE_AGENT, OBJ_MSG_GET_SECTION_SUMMARY, section));
    return summary != nullptr ? summary->start : StoreTime{};
}

// The recorder with the test camera as its one source, started in a fresh
// installation; Record() records a few seconds of the camera.
class RecorderPlayback : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(camera.Running());
        std::ofstream config(installation.Folder() / "Config.txt");
        config << "[Base]\nVSource = " << Cameras() << "\n";
        // Each source opens a mount of its own, so that no two share the
        // camera's pipeline: its key frames come when its own encoder
        // started. (The camera server's shared pipelines can fail an
        // assertion of its own when several clients come and go at once.)
        static constexpr const char* kMounts[] = {"/h264a", "/pcma", "/l16", "/mpa"};
        for (int c = 0; c < Cameras(); ++c)
            config << "[VSource1-" << c << "]\nType = 2\nName = camera" << c + 1
                   << "\nUrl = " << camera.Url(kMounts[c]) << "\nProtocol = 0\n";
        config.close();
        StartRecorder();
    }
    virtual int Cameras() const { return 1; }
    void StartRecorder() {
        HostOptions options;
        options.installationFolder = installation.Folder();
        options.documentsFolder = installation.Root();
        options.closeMainDialog = [] {};
        m_host = std::make_unique<HostController>(options);
        m_host->StartUp();
        ASSERT_TRUE(m_host->Started());
    }
    void TearDown() override {
        if (!m_host) return;
        m_host->OnSkinCallback(SKIN_MSG_EXIT, 0, 0);
        m_host->TearDown();
        m_host.reset();
    }
    // Records until the store holds `length` of the camera (a loaded machine
    // may take longer to get the camera's pictures going).
    void Record(std::chrono::seconds length) {
        m_host->OnSkinCallback(SKIN_MSG_CLICK, BN_BUTTON6, 0);
        ASSERT_TRUE(m_host->Recording());
        const auto wanted = std::chrono::duration_cast<std::chrono::milliseconds>(length).count();
        EXPECT_TRUE(
            hosttest::WaitFor([&] { return RecordedMs() >= wanted; }, std::chrono::seconds(60)));
        m_host->OnSkinCallback(SKIN_MSG_CLICK, BN_BUTTON6, 0);
        ASSERT_FALSE(m_host->Recording());
    }
    MsgArg RecordedMs() {
        m_host->RouteViaHub(OID_STORE_AGENT, OBJ_MSG_OPEN_STORE, 0);
        if (m_host->RouteViaHub(OID_STORE_AGENT, OBJ_MSG_GET_SECTION_COUNT) < 1) return 0;
        m_host->RouteViaHub(OID_STORE_AGENT, OBJ_MSG_SELECT_SECTION, 0);
        return m_host->RouteViaHub(OID_STORE_AGENT, OBJ_MSG_GET_SECTION_DURATION);
    }

    testsupport::TestCamera camera;
    hosttest::Installation installation;
    std::unique_ptr<HostController> m_host;
};

TEST_F(RecorderPlayback, ARecordingOfTheTestCameraPlaysAndExportsAClip) {
    ASSERT_NO_FATAL_FAILURE(Record(std::chrono::seconds(6)));
    {
        HostController& host = *m_host;

        host.RouteViaHub(OID_STORE_AGENT, OBJ_MSG_OPEN_STORE, 0);
        ASSERT_GE(host.RouteViaHub(OID_STORE_AGENT, OBJ_MSG_GET_SECTION_COUNT), 1);
        host.RouteViaHub(OID_STORE_AGENT, OBJ_MSG_SELECT_SECTION, 0);
        const MsgArg duration = host.RouteViaHub(OID_STORE_AGENT, OBJ_MSG_GET_SECTION_DURATION);
        ASSERT_GT(duration, 2000);

        // Played at x1, then faster: the module plays on.
        host.RouteViaHub(OID_PLAYBACK_AGENT, OBJ_MSG_PLAY);
        EXPECT_EQ(host.RouteViaHub(OID_PLAYBACK_AGENT, OBJ_MSG_GET_RUN_STATE), 3);
        hosttest::WaitFor([] { return false; }, std::chrono::seconds(1));
        host.RouteViaHub(OID_PLAYBACK_AGENT, OBJ_MSG_PLAY_FASTER);
        EXPECT_EQ(host.RouteViaHub(OID_PLAYBACK_AGENT, OBJ_MSG_GET_RUN_STATE), 3);
        host.RouteViaHub(OID_PLAYBACK_AGENT, OBJ_MSG_SEEK, 1000);
        host.RouteViaHub(OID_PLAYBACK_AGENT, OBJ_MSG_PAUSE);
        EXPECT_EQ(host.RouteViaHub(OID_PLAYBACK_AGENT, OBJ_MSG_GET_RUN_STATE), 2);

        // The whole section as a clip, written on the module's own thread.
        host.RouteViaHub(OID_PLAYBACK_AGENT, OBJ_MSG_SEEK, 0);
        host.RouteViaHub(OID_PLAYBACK_AGENT, OBJ_MSG_STOP_ALL);
        host.RouteViaHub(OID_PLAYBACK_AGENT, OBJ_MSG_SET_SEGMENT, 0);
        const fs::path clip = installation.Root() / "clip.avi";
        const std::string path = clip.string();
        host.RouteViaHub(OID_PLAYBACK_AGENT, OBJ_MSG_EXPORT_CLIP,
                         reinterpret_cast<MsgArg>(path.c_str()));
        std::string probed;
        EXPECT_TRUE(hosttest::WaitFor(
            [&] {
                probed = testsupport::RunProgram(
                    {"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                     "stream=codec_name", "-of", "csv=p=0", clip.string()},
                    30);
                return probed.rfind("h264", 0) == 0;
            },
            std::chrono::seconds(30)));
        EXPECT_EQ(probed.rfind("h264", 0), 0u) << probed;
    }
}

TEST_F(RecorderPlayback, TheDialogsFindAndPlayARecordingOfTheTestCamera) {
    ASSERT_NO_FATAL_FAILURE(Record(std::chrono::seconds(5)));
    HostController& host = *m_host;
    const StoreTime start = StartOf(host, 0);
    ASSERT_NE(start.year, 0);

    {
        // The section dialog lists the recording and selects it.
        int leaves = 0;
        DialogDriver driver({{"dialog5008", [&](QWidget* dialog) {
                                  auto* tree = dialog->findChild<QTreeWidget*>("ctl9050");
                                  for (QTreeWidgetItemIterator it(tree); *it != nullptr; ++it)
                                      leaves += (*it)->childCount() == 0 ? 1 : 0;
                                  Click(dialog, "ctl1");
                              }}});
        EXPECT_EQ(host.RouteViaHub(OID_PLAYBACK_AGENT, OBJ_MSG_OPEN_SECTION_DIALOG), 1);
        EXPECT_GE(leaves, 1);
    }
    {
        // The time search chooses the first thumbnail of the recorded day.
        bool filled = false;
        DialogDriver driver({{"dialog5008", [](QWidget* dialog) { Click(dialog, "ctl5049"); }},
                             {"dialog5010", [](QWidget* dialog) { Click(dialog, "ctl1"); }},
                             {"dialog5007", [&](QWidget* dialog) {
                                  auto* thumbnail = dialog->findChild<QWidget*>("ctl5020");
                                  ASSERT_NE(thumbnail, nullptr);
                                  filled = true;
                                  QTest::mouseClick(thumbnail, Qt::LeftButton);
                                  if (dialog->isVisible()) {
                                      filled = false;  // nothing to choose: leave
                                      Click(dialog, "ctl2");
                                  }
                              }}});
        EXPECT_EQ(host.RouteViaHub(OID_PLAYBACK_AGENT, OBJ_MSG_OPEN_SECTION_DIALOG), 2);
        EXPECT_TRUE(filled);
        EXPECT_EQ(driver.seen,
                  (std::vector<std::string>{"dialog5008", "dialog5010", "dialog5007"}));
    }
    {
        // A bookmark two seconds into the recording is alive and jumps there.
        AddBookmarkTwoSecondsIn(host, start);
        std::string status;
        DialogDriver driver({{"dialog5005", ChooseLastBookmark(&status)}});
        host.RouteViaHub(OID_PLAYBACK_AGENT, OBJ_MSG_BOOKMARK_DIALOG);
        EXPECT_EQ(status, "Alive");
    }
}

// The play and pause buttons of the playback screen show what playback does,
// also after a bookmark jump (which pauses) and a slider drag.
TEST_F(RecorderPlayback, ThePlayAndPauseButtonsShowWhatPlaybackDoes) {
    ASSERT_NO_FATAL_FAILURE(Record(std::chrono::seconds(5)));
    HostController& host = *m_host;
    const StoreTime start = StartOf(host, 0);
    ASSERT_NE(start.year, 0);
    AddBookmarkTwoSecondsIn(host, start);
    const auto click = [&](std::int32_t control) {
        host.OnSkinCallback(SKIN_MSG_CLICK, control, 0);
    };
    const auto expectShown = [&](std::int32_t state, const char* after) {
        SCOPED_TRACE(after);
        EXPECT_EQ(host.RouteViaHub(OID_PLAYBACK_AGENT, OBJ_MSG_GET_RUN_STATE), state);
        EXPECT_EQ(host.SendSkin(SKIN_MSG_GET_STATE, BN_BUTTON25), state == PLAY_STATE_PLAYING);
        EXPECT_EQ(host.SendSkin(SKIN_MSG_GET_STATE, BN_BUTTON24), state == PLAY_STATE_PAUSED);
    };
    {
        DialogDriver driver({{"dialog5008", [](QWidget* dialog) { Click(dialog, "ctl1"); }}});
        click(CB_CHECK_BOX0);
    }
    expectShown(PLAY_STATE_PLAYING, "the playback screen opened");
    click(BN_BUTTON26);
    expectShown(PLAY_STATE_PLAYING, "faster");
    {
        std::string status;
        DialogDriver driver({{"dialog5005", ChooseLastBookmark(&status)}});
        click(BN_BUTTON40);
        EXPECT_EQ(status, "Alive");
    }
    expectShown(PLAY_STATE_PAUSED, "a bookmark jump");
    click(BN_BUTTON25);
    expectShown(PLAY_STATE_PLAYING, "play");
    host.OnSkinCallback(SKIN_MSG_TRACK_BEGIN, SD_SLIDER, 500);
    host.OnSkinCallback(SKIN_MSG_TRACK_END, SD_SLIDER, 1500);
    expectShown(PLAY_STATE_PLAYING, "a slider drag while playing");
    click(BN_BUTTON24);
    expectShown(PLAY_STATE_PAUSED, "pause");
    click(BN_BUTTON27);
    expectShown(PLAY_STATE_PAUSED, "a step");
    click(BN_BUTTON23);
    expectShown(PLAY_STATE_STOPPED, "stop");
    click(CB_CHECK_BOX0);
}

// The seconds of the day of the time the playback screen shows
// ("2009-03-05 10:00:02 040"), or -1 when it shows none.
int ShownSecond(HostController& host) {
    const auto* text = reinterpret_cast<const char*>(host.SendSkin(SKIN_MSG_GET_TEXT, TX_TEXT2));
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (text == nullptr ||
        std::sscanf(text, "%d-%d-%d %d:%d:%d", &year, &month, &day, &hour, &minute, &second) != 6)
        return -1;
    return (hour * 60 + minute) * 60 + second;
}

// "Last Frame" on the section still being recorded shows its newest picture:
// pressed again later, it shows as far on as the recording has gone since,
// not the end the section had when it was opened.
TEST_F(RecorderPlayback, LastFrameReachesTheNewestPictureOfTheSectionBeingRecorded) {
    HostController& host = *m_host;
    host.OnSkinCallback(SKIN_MSG_CLICK, BN_BUTTON6, 0);
    ASSERT_TRUE(host.Recording());
    ASSERT_TRUE(hosttest::WaitFor([&] { return RecordedMs() >= 2000; }, std::chrono::seconds(60)));
    {
        // The playback screen, with the section chosen in the section dialog.
        DialogDriver driver({{"dialog5008", [](QWidget* dialog) { Click(dialog, "ctl1"); }}});
        host.OnSkinCallback(SKIN_MSG_CLICK, CB_CHECK_BOX0, 0);
    }
    const auto lastFrame = [&] {
        host.OnSkinCallback(SKIN_MSG_CLICK, BN_BUTTON28, 0);
        int shown = -1;
        hosttest::WaitFor([&] { return (shown = ShownSecond(host)) >= 0; },
                          std::chrono::seconds(10));
        return shown;
    };
    const int opened = lastFrame();
    ASSERT_GE(opened, 0);
    int later = opened;
    EXPECT_TRUE(hosttest::WaitFor(
        [&] {
            hosttest::WaitFor([] { return false; }, std::chrono::seconds(1));
            later = lastFrame();
            return later >= opened + 6;
        },
        std::chrono::seconds(60)))
        << "shown at the open " << opened << " s, later " << later << " s";
    EXPECT_EQ(host.RouteViaHub(OID_PLAYBACK_AGENT, OBJ_MSG_GET_RUN_STATE), PLAY_STATE_PAUSED);
    host.OnSkinCallback(SKIN_MSG_CLICK, CB_CHECK_BOX0, 0);
}

// The section dialog previews the first picture of the recording, while the
// camera is live, after it is gone, and in a recorder started with no source.
TEST_F(RecorderPlayback, TheSectionDialogPreviewsTheRecordingWithAndWithoutTheCamera) {
    ASSERT_NO_FATAL_FAILURE(Record(std::chrono::seconds(5)));
    for (const char* when : {"camera live", "camera gone", "no source"}) {
        SCOPED_TRACE(when);
        if (std::string(when) == "camera gone") {
            camera.Kill();
            hosttest::WaitFor([] { return false; }, std::chrono::seconds(2));
        } else if (std::string(when) == "no source") {
            TearDown();
            std::ofstream(installation.Folder() / "Config.txt") << "[Base]\nVSource = 0\n";
            ASSERT_NO_FATAL_FAILURE(StartRecorder());
        }
        int coloured = -1;
        DialogDriver driver({{"dialog5008", [&](QWidget* dialog) {
                                  auto* pane = dialog->findChild<QWidget*>("ctl5064");
                                  ASSERT_NE(pane, nullptr);
                                  const QImage shot = pane->grab().toImage();
                                  coloured = 0;
                                  for (int y = 0; y < shot.height(); ++y)
                                      for (int x = 0; x < shot.width(); ++x)
                                          coloured += qGray(shot.pixel(x, y)) > 40 ? 1 : 0;
                                  Click(dialog, "ctl2");
                              }}});
        m_host->RouteViaHub(OID_PLAYBACK_AGENT, OBJ_MSG_OPEN_SECTION_DIALOG);
        EXPECT_GT(coloured, 100) << "the preview of channel 1 is black";
    }
}

// The recorder with four sources, all streams of the test camera.
class RecorderPlaybackFourCameras : public RecorderPlayback {
protected:
    int Cameras() const override { return 4; }
};

// Milliseconds since the epoch of a calendar time (UTC taken for both sides).
std::int64_t EpochMs(int year, int month, int day, int hour, int minute, int second, int milli) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<std::int64_t>(timegm(&t)) * 1000 + milli;
}

std::int64_t EpochMs(const StoreTime& t) {
    return EpochMs(t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond);
}

// The time the playback screen shows ("YYYY-MM-DD HH:MM:SS mmm"), -1 for none.
std::int64_t ShownTimeMs(HostController& host) {
    const char* text = reinterpret_cast<const char*>(host.SendSkin(SKIN_MSG_GET_TEXT, TX_TEXT2));
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, milli = 0;
    if (text == nullptr || std::sscanf(text, "%d-%d-%d %d:%d:%d %d", &year, &month, &day, &hour,
                                       &minute, &second, &milli) != 7)
        return -1;
    return EpochMs(year, month, day, hour, minute, second, milli);
}

// Four cameras recorded; while paused, a jump to a bookmark or to a moment
// chosen in the time search leaves the time shown at the moment asked for
// (the latest picture of the four at or before it: the cameras send ten a
// second), never at a key frame after it.
TEST_F(RecorderPlaybackFourCameras, AJumpWhilePausedShowsTheTimeOfTheMomentAskedFor) {
    ASSERT_NO_FATAL_FAILURE(Record(std::chrono::seconds(8)));
    HostController& host = *m_host;
    const StoreTime start = StartOf(host, 0);
    ASSERT_NE(start.year, 0);
    const auto click = [&](std::int32_t control) {
        host.OnSkinCallback(SKIN_MSG_CLICK, control, 0);
    };
    {
        DialogDriver driver({{"dialog5008", [](QWidget* dialog) { Click(dialog, "ctl1"); }}});
        click(CB_CHECK_BOX0);
    }
    click(BN_BUTTON24);
    ASSERT_EQ(host.RouteViaHub(OID_PLAYBACK_AGENT, OBJ_MSG_GET_RUN_STATE), PLAY_STATE_PAUSED);

    for (const std::int64_t offsetMs : {3250, 5630, 4870, 6990}) {
        SCOPED_TRACE("a bookmark " + std::to_string(offsetMs) + " ms into the recording");
        const std::int64_t moment = EpochMs(start) + offsetMs;
        const std::time_t seconds = static_cast<std::time_t>(moment / 1000);
        std::tm t{};
        gmtime_r(&seconds, &t);
        BookmarkRecord mark{};
        std::snprintf(mark.mark, sizeof mark.mark, "moment");
        mark.time = SysTime{static_cast<std::uint16_t>(t.tm_year + 1900),
                            static_cast<std::uint16_t>(t.tm_mon + 1),
                            0,
                            static_cast<std::uint16_t>(t.tm_mday),
                            static_cast<std::uint16_t>(t.tm_hour),
                            static_cast<std::uint16_t>(t.tm_min),
                            static_cast<std::uint16_t>(t.tm_sec),
                            static_cast<std::uint16_t>(moment % 1000)};
        host.RouteViaHub(OID_STORE_AGENT, OBJ_MSG_ADD_BOOKMARK, reinterpret_cast<MsgArg>(&mark));
        std::string status;
        {
            DialogDriver driver({{"dialog5005", ChooseLastBookmark(&status)}});
            click(BN_BUTTON40);
        }
        EXPECT_EQ(status, "Alive");
        EXPECT_EQ(host.RouteViaHub(OID_PLAYBACK_AGENT, OBJ_MSG_GET_RUN_STATE), PLAY_STATE_PAUSED);
        // The jump lands beside the screen: its time follows.
        std::int64_t shown = -1;
        hosttest::WaitFor(
            [&] {
                shown = ShownTimeMs(host);
                return shown <= moment && shown > moment - 500;
            },
            std::chrono::seconds(30));
        EXPECT_LE(shown, moment);
        EXPECT_GT(shown, moment - 500);
    }

    // The time search: the first thumbnail shows the first key frame of
    // channel 1 (of the first hour, minute or second, as the AutoScan may
    // have gone down the tree), and its moment is the time shown.
    std::set<std::int64_t> keyFrames;
    {
        DialogDriver driver(
            {{"dialog5008", [](QWidget* dialog) { Click(dialog, "ctl5049"); }},
             {"dialog5010", [](QWidget* dialog) { Click(dialog, "ctl1"); }},
             {"dialog5007", [&](QWidget* dialog) {
                  for (std::int64_t s = 0; s <= 10; ++s) {
                      const std::time_t at = static_cast<std::time_t>(EpochMs(start) / 1000 + s);
                      std::tm t{};
                      gmtime_r(&at, &t);
                      StoreTime second{static_cast<std::uint16_t>(t.tm_year + 1900),
                                       static_cast<std::uint16_t>(t.tm_mon + 1),
                                       static_cast<std::uint16_t>(t.tm_mday),
                                       static_cast<std::uint16_t>(t.tm_hour),
                                       static_cast<std::uint16_t>(t.tm_min),
                                       static_cast<std::uint16_t>(t.tm_sec),
                                       0};
                      const auto* key = reinterpret_cast<const StoreFrame*>(
                          host.RouteViaHub(OID_STORE_AGENT, OBJ_MSG_GET_KEY_FRAME_AT, 0,
                                           reinterpret_cast<MsgArg>(&second)));
                      if (key != nullptr) keyFrames.insert(EpochMs(key->record.time));
                  }
                  auto* thumbnail = dialog->findChild<QWidget*>("ctl5020");
                  ASSERT_NE(thumbnail, nullptr);
                  QTest::mouseClick(thumbnail, Qt::LeftButton);
                  if (dialog->isVisible()) Click(dialog, "ctl2");
              }}});
        click(BN_BUTTON37);
    }
    EXPECT_EQ(host.RouteViaHub(OID_PLAYBACK_AGENT, OBJ_MSG_GET_RUN_STATE), PLAY_STATE_PAUSED);
    ASSERT_FALSE(keyFrames.empty());
    std::int64_t shown = -1;
    hosttest::WaitFor(
        [&] {
            shown = ShownTimeMs(host);
            return shown == *keyFrames.begin();
        },
        std::chrono::seconds(30));
    EXPECT_EQ(shown, *keyFrames.begin());
    click(CB_CHECK_BOX0);
}

}  // namespace
