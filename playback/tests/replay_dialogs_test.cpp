// The playback dialogs over a real store: sections written by the store's
// own write side into the hub's folder, read back through the hub, the
// engine and the dialogs as the module runs them (offscreen).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>

#include "bookmark_dialogs.h"
#include "dialog_context.h"
#include "hub/messages.h"
#include "hub/settings_record.h"
#include "lexicon/text_ids.h"
#include "platform/disk_space.h"
#include "replay_harness.h"
#include "section_dialogs.h"
#include "store/stream_recorder.h"
#include "text_fit.h"
#include "time_search_dialog.h"

namespace {

namespace fs = std::filesystem;
using replaytest::Harness;

// The month is always March 2009, so tests name just the day and the time. The casts are needed
// because brace initialisation refuses an implicit narrowing from int.
StoreTime At(int day, int hour, int minute, int second, int ms = 0) {
    return StoreTime{2009,
                     3,
                     static_cast<std::uint16_t>(day),
                     static_cast<std::uint16_t>(hour),
                     static_cast<std::uint16_t>(minute),
                     static_cast<std::uint16_t>(second),
                     static_cast<std::uint16_t>(ms)};
}

// Adds by way of the milliseconds since midnight and splits the sum again: 10:01:40.000 plus 2200
// gives 10:01:42.200. Nothing is carried into the day, so the sum must stay before midnight; past
// it the hour would become 24 with the date unchanged.
StoreTime Plus(StoreTime t, int ms) {
    int total = ((t.hour * 60 + t.minute) * 60 + t.second) * 1000 + t.millisecond + ms;
    t.millisecond = static_cast<std::uint16_t>(total % 1000);
    total /= 1000;
    t.second = static_cast<std::uint16_t>(total % 60);
    total /= 60;
    t.minute = static_cast<std::uint16_t>(total % 60);
    t.hour = static_cast<std::uint16_t>(total / 60);
    return t;
}

// The whole folder is one disk with room to spare.
class OneDisk : public platform::DiskSpaceProbe {
public:
    explicit OneDisk(fs::path root) : m_root(std::move(root)) {}
    // The path is ignored: whichever folder is measured, the answer is device 1 with 100 GiB free
    // of 1000 GiB. What the recorder decides about space thus doesn't depend on the machine
    // running the tests.
    bool Measure(const fs::path&, platform::VolumeSpace* out) override {
        out->device = 1;
        out->freeBytes = 100ull << 30;
        out->totalBytes = 1000ull << 30;
        return true;
    }
    std::vector<platform::MountEntry> Mounts() override {
        return {platform::MountEntry{m_root.string(), "ext4", 1, true}};
    }

private:
    fs::path m_root;
};

// Encoded once, on the first call, and shared from then on, since the static outlives each test.
// The returned reference can therefore be kept, and frame payloads may point straight into it.
const replaytest::CodedFrames& Mpeg4() {
    static const replaytest::CodedFrames frames = replaytest::MakeFrames("mpeg4", 10, 176, 144, 5);
    return frames;
}

// Sections written with the store's write side, as the recorder writes them.
class Recording {
public:
    // The clock and the file size are set before Start, so the recorder runs on the test's time
    // from its first step. The clock lambda holds this object's address, so a Recording must not
    // be copied or moved. Calling the recorder here is fine although m_now is declared after it,
    // because every member is initialised before the body runs.
    explicit Recording(const fs::path& folder) : m_disk(folder), m_recorder(folder, m_disk) {
        m_recorder.SetClock([this] { return m_now; });
        // Data files are sized at 4 MiB, which keeps the folders of the tests small.
        m_recorder.SetDataFileSizeProvider([] { return std::uint64_t{4} << 20; });
        m_recorder.Start(false);
    }
    // Stopping here, in the destructor's body, happens while the clock value and the disk are
    // still alive. Readers of the folder should wait until the Recording has gone out of scope.
    ~Recording() { m_recorder.Stop(); }

    // count frames 200 ms apart from start on a channel, a key frame every fifth.
    void Frames(const StoreTime& start, int count, std::vector<std::int32_t> channels = {0},
                const replaytest::CodedFrames& coded = Mpeg4()) {
        // The first frame is at start itself, so 25 frames end 4.8 seconds later: a section begun
        // at 10:03:00 has its last frame at 10:03:04.800. Payloads repeat when count exceeds the
        // coded frames; the list must not be empty, as its size is the divisor.
        for (int i = 0; i < count; ++i) {
            const std::vector<std::uint8_t>& payload =
                coded.frames[static_cast<std::size_t>(i) % coded.frames.size()];
            StoreFrame frame{};
            frame.record.payloadLength = static_cast<std::uint32_t>(payload.size());
            frame.record.width = static_cast<std::uint16_t>(coded.width);
            frame.record.height = static_cast<std::uint16_t>(coded.height);
            frame.record.codec = CODEC_MP4V_ES;
            // Five frames of 200 ms make one second, so a section that starts on a full second has
            // a key frame at the start of each further second. The time search tests rely on this
            // to find a picture for every recorded second. With the ten frames of Mpeg4() a
            // repeated payload also keeps its flag, since ten is a multiple of five.
            const bool key = i % 5 == 0;
            // Just two values are used: 0 for a key frame and 1 for the four after it, not a
            // running position.
            frame.record.gopPosition = key ? 0 : 1;
            frame.record.keyFlag = key ? 1 : 0;
            frame.record.time = Plus(start, i * 200);
            frame.payload = payload.data();
            // The recorder's clock moves to the frame's own time before the frame is staged, so
            // the two agree. This also brings the clock forward again after NewSection() has set
            // it back.
            m_now = frame.record.time;
            for (std::int32_t channel : channels) {
                // A failed ASSERT leaves this function but not its caller, which would go on with
                // fewer frames; the test is marked as failed all the same.
                ASSERT_EQ(m_recorder.StageVideo(channel, frame), 0);
                // Written out after every channel's frame, so nothing staged is left waiting when
                // the next frame or section comes.
                m_recorder.WriteAllPending();
            }
        }
    }
    // The next frames begin a section of their own.
    void NewSection() {
        // Midnight of March 1 lies before every time used for frames here, which makes the step a
        // backward one wherever the recording stands. The next call of Frames() sets the clock to
        // its own start.
        m_now = At(1, 0, 0, 0);  // the clock went back: the section is closed
        ASSERT_EQ(m_recorder.CheckNewSection(), 1);
        m_recorder.CheckDiskSpace();
    }

private:
    // The disk is declared before the recorder because members are constructed in this order and
    // the recorder's constructor is given the disk; in destruction the recorder goes first.
    OneDisk m_disk;
    StreamRecorder m_recorder;
    StoreTime m_now = At(5, 10, 0, 0);
};

// Sections of 2009-03-05: 10:00:00, 10:01:05 and 10:01:40 (the same
// minute), 10:03:00; five seconds each on channel 0, the first one on
// channel 1 too.
void WriteLocalSections(const fs::path& folder) {
    // The recorder is stopped when this local goes out of scope, so the folder is complete by the
    // time the function returns.
    Recording recording(folder);
    const StoreTime starts[] = {At(5, 10, 0, 0), At(5, 10, 1, 5), At(5, 10, 1, 40),
                                At(5, 10, 3, 0)};
    bool first = true;
    for (const StoreTime& start : starts) {
        // The first section needs no call, since starting the recorder already leaves it ready for
        // one. Calling it between the others is what separates 10:01:05 from 10:01:40, which would
        // otherwise differ just by a gap in time.
        if (!first) recording.NewSection();
        recording.Frames(start, 25,
                         first ? std::vector<std::int32_t>{0, 1} : std::vector<std::int32_t>{0});
        first = false;
    }
}

// A backup folder: the section list and the section's files side by side,
// recorded on 2009-03-07 from 08:00:00.
fs::path MakeBackupFolder(const fs::path& root) {
    const fs::path source = root / "recorder";
    fs::create_directories(source);
    {
        // The inner block ends the recording before the copying starts, so the files are copied
        // after the recorder has been stopped.
        Recording recording(source);
        recording.Frames(At(7, 8, 0, 0), 25);
    }
    const fs::path backup = root / "backup";
    fs::create_directories(backup);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(source)) {
        const fs::path& path = entry.path();
        // rfind with position 0 can match at the start alone, so this keeps the regular files
        // whose names begin with CBF_. The search goes through subfolders but the copies lie side
        // by side: two files of the same name would make copy_file throw.
        if (!entry.is_regular_file() || path.filename().string().rfind("CBF_", 0) != 0) continue;
        fs::copy_file(path, backup / path.filename());
    }
    return backup;
}

// Dialogs run by the test: each dialog the code runs takes the next action.
class Dialogs {
public:
    // Wires a context to the harness. The lambdas keep the address of this object and of the
    // harness, so Dialogs must stay where it is and the harness must outlive it.
    explicit Dialogs(Harness& harness) {
        context.engine = &harness.Engine();
        context.route = [&harness](std::int32_t c, std::int32_t m, MsgArg p1, MsgArg p2) {
            return harness.Route(c, m, p1, p2);
        };
        context.run = [this](QDialog& dialog) {
            // A dialog nobody planned for fails the test and is rejected at once, instead of
            // waiting for a user who never comes.
            if (m_actions.empty()) {
                ADD_FAILURE() << "no action for " << dialog.objectName().toStdString();
                return int(QDialog::Rejected);
            }
            // The action is taken off the queue before it runs, because it may open further
            // dialogs and come back into this function. Those must find the next action at the
            // front, not the one still running. The names in seen are thus in the order of
            // opening, outer dialogs first.
            auto action = std::move(m_actions.front());
            m_actions.pop_front();
            seen.push_back(dialog.objectName().toStdString());
            return action(dialog);
        };
    }
    // Queue the actions in the order in which the dialogs will open: an outer dialog's action
    // first, then those of the dialogs it opens.
    void Then(std::function<int(QDialog&)> action) { m_actions.push_back(std::move(action)); }
    bool Done() const { return m_actions.empty(); }

    replay_ui::DialogContext context;
    std::vector<std::string> seen;

private:
    std::deque<std::function<int(QDialog&)>> m_actions;
};

// The cast is on a reference, so a dialog of another type throws std::bad_cast; a test can't carry
// on quietly with the wrong dialog.
template <typename T>
T& As(QDialog& dialog) {
    return dynamic_cast<T&>(dialog);
}

// The start of the section the store has selected for playback.
StoreTime SelectedStart(Harness& harness) {
    const auto* start = reinterpret_cast<const StoreTime*>(
        harness.Hub(OID_STORE_AGENT, OBJ_MSG_GET_SECTION_START_TIME));
    return start != nullptr ? *start : StoreTime{};
}

// Day and time to the second, as in "05 10:01:40"; year, month and milliseconds are left out, so
// times that differ just in these compare as equal.
std::string Clock(const StoreTime& t) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d %02d:%02d:%02d", t.day, t.hour, t.minute, t.second);
    return text;
}

// Walks the leaves of the tree to check which section each one selects, then opens one and checks
// that the store and the engine agree on it.
TEST(SectionTreeDialog, EveryItemOpensItsOwnSectionWithPreviews) {
    Harness harness(false, WriteLocalSections);
    Dialogs dialogs(harness);
    // The items of the tree with their sections, chosen one after another.
    std::vector<std::pair<std::string, std::int32_t>> leaves;
    bool previewsShown = false;
    dialogs.Then([&](QDialog& dialog) {
        auto& tree = As<replay_ui::SectionTreeDialog>(dialog);
        // Checks inside the actions use EXPECT, because a failed ASSERT returns without a value,
        // which a lambda returning int doesn't allow.
        EXPECT_EQ(tree.Tree()->topLevelItemCount(), 1);
        for (QTreeWidgetItemIterator it(tree.Tree()); *it != nullptr; ++it) {
            // Days and hours have children and are skipped; what remains are the items that stand
            // for one section.
            if ((*it)->childCount() != 0) continue;
            tree.Tree()->setCurrentItem(*it);
            leaves.emplace_back((*it)->text(0).toStdString(), tree.Selected());
            // Section 2 was recorded on channel 0 alone, so the first preview has a picture of the
            // coded width and the second must be empty.
            if (tree.Selected() == 2) {
                previewsShown = !tree.Preview(0)->Picture().isNull() &&
                                tree.Preview(0)->Picture().width() == 176 &&
                                tree.Preview(1)->Picture().isNull();
            }
        }
        // The loop leaves the last leaf, section 3, selected. Choosing 2 afterwards shows that the
        // section opened is the one selected on accepting.
        tree.SelectSection(2);
        tree.accept();
        return int(QDialog::Accepted);
    });
    EXPECT_EQ(replay_ui::OpenPlaylist(dialogs.context), 1);
    // Minute 01 holds two sections, so their labels carry the seconds; minutes 00 and 03 hold one
    // section each and need just the minute.
    const std::vector<std::pair<std::string, std::int32_t>> expected = {
        {"00", 0}, {"01:05", 1}, {"01:40", 2}, {"03", 3}};
    EXPECT_EQ(leaves, expected);
    EXPECT_TRUE(previewsShown);
    EXPECT_EQ(Clock(SelectedStart(harness)), "05 10:01:40");
    EXPECT_EQ(harness.Engine().Sections().selected, 2);
    ASSERT_EQ(harness.Engine().Sections().entries.size(), 4u);
    // The last frame is at 10:03:04.800 and the range shows it cut to whole seconds.
    EXPECT_EQ(harness.Engine().Sections().entries[3].timeRange, "10:03:00 - 10:03:04");
}

// Goes between two stores with one harness: a section from the backup of March 7 is opened first,
// then a moment of March 5 in the local recordings. The second part shows that a tree still set to
// import doesn't turn the time search towards the backup.
TEST(SectionTreeDialog, AnImportedFolderPlaysFromThereAndATimeSearchPlaysLocally) {
    testsupport::TempFolder root("replay-backup-");
    const fs::path backup = MakeBackupFolder(root.Path());
    Harness harness(false, WriteLocalSections);
    Dialogs dialogs(harness);
    // Takes the place of the file picker and answers with the backup's section list.
    dialogs.context.pickSectionList = [&](QWidget*) {
        return QString::fromStdString((backup / "CBF_V.sct").string());
    };
    dialogs.Then([&](QDialog& dialog) {
        auto& tree = As<replay_ui::SectionTreeDialog>(dialog);
        tree.Import("/no/list/here");  // not a section list: ignored
        EXPECT_FALSE(tree.Importing());
        tree.UseImport();
        tree.Browse();
        EXPECT_TRUE(tree.Importing());
        EXPECT_EQ(tree.Entries().size(), 1u);
        EXPECT_EQ(tree.Tree()->topLevelItem(0)->text(0).toStdString(), "2009/03/07");
        tree.accept();
        return int(QDialog::Accepted);
    });
    ASSERT_EQ(replay_ui::OpenPlaylist(dialogs.context), 1);
    EXPECT_EQ(Clock(SelectedStart(harness)), "07 08:00:00");

    // Imported again, then the time search chooses a local moment.
    dialogs.Then([&](QDialog& dialog) {
        auto& tree = As<replay_ui::SectionTreeDialog>(dialog);
        tree.UseImport();
        tree.Browse();
        tree.Search();
        // The dialog's own result is passed on, as the search started from it decides how it ends.
        // The two actions queued next run inside this one, while tree.Search() is still at work.
        return dialog.result();
    });
    dialogs.Then([](QDialog& dialog) {
        auto& options = As<replay_ui::SearchOptionDialog>(dialog);
        options.Type()->setCurrentIndex(2);  // all days
        EXPECT_FALSE(options.Days()->isEnabled());
        return int(QDialog::Accepted);
    });
    std::string chosen;
    dialogs.Then([&](QDialog& dialog) {
        auto& search = As<replay_ui::TimeSearchDialog>(dialog);
        EXPECT_EQ(search.Tree()->topLevelItemCount(), 1);
        QTreeWidgetItem* day = search.Tree()->topLevelItem(0);
        EXPECT_EQ(day->text(0).toStdString(), "2009/03/05");
        // The minute 10:01 holds two sections' seconds.
        QTreeWidgetItem* minute = day->child(0)->child(1);
        search.Tree()->setCurrentItem(minute);
        EXPECT_EQ(search.Level(), 5);
        EXPECT_EQ(search.Items(), 10);
        EXPECT_EQ(search.FilledThumbnails(), 10);
        EXPECT_FALSE(search.Choose(10));  // an empty thumbnail
        // Indexes 0 to 4 are the seconds 05 to 09 and index 5 is 10:01:40, so index 6 is 10:01:41.
        const StoreTime time = search.ThumbnailAt(6).frame.record.record.time;
        chosen = Clock(time);
        EXPECT_TRUE(search.Choose(6));
        return dialog.result();
    });
    EXPECT_EQ(replay_ui::OpenPlaylist(dialogs.context), 2);
    EXPECT_TRUE(dialogs.Done());
    EXPECT_EQ(chosen, "05 10:01:41");
    // The chosen second lies inside the section that starts at 10:01:40, so that section is
    // selected and the engine's clock stands 1000 ms into it.
    EXPECT_EQ(Clock(SelectedStart(harness)), "05 10:01:40");
    EXPECT_EQ(harness.Engine().Clock(), 1000u);
    EXPECT_EQ(harness.Engine().ChosenMoment().channel, 0);
}

// A 5-megapixel camera: its pictures are larger than a fixed 6 MiB picture
// buffer could hold, and both previews and thumbnails show them whole.
TEST(SectionTreeDialog, PicturesOfALargeCameraArePreviewedAtTheirSize) {
    const replaytest::CodedFrames large = replaytest::MakeFrames("mpeg4", 1, 2592, 1944, 1);
    // Checked before recording, since Frames() divides by the number of coded frames and takes its
    // payload from them.
    ASSERT_EQ(large.frames.size(), 1u);
    ASSERT_FALSE(large.frames[0].empty());
    Harness harness(false, [&](const fs::path& folder) {
        Recording recording(folder);
        recording.Frames(At(5, 10, 0, 0), 5, {1}, large);
    });
    Dialogs dialogs(harness);
    QSize preview;
    dialogs.Then([&](QDialog& dialog) {
        auto& tree = As<replay_ui::SectionTreeDialog>(dialog);
        // Recorded on channel 1 alone, so the picture is in the second preview and the first stays
        // empty.
        preview = tree.Preview(1)->Picture().size();
        EXPECT_TRUE(tree.Preview(0)->Picture().isNull());
        return int(QDialog::Rejected);
    });
    EXPECT_EQ(replay_ui::OpenPlaylist(dialogs.context), 0);
    EXPECT_EQ(preview, QSize(2592, 1944));

    replay_ui::TimeSearchDialog search(dialogs.context, TimeTreeRequest{1, 2, 0});
    search.Tree()->setCurrentItem(search.Tree()->topLevelItem(0)->child(0)->child(0));
    // The five frames lie between 0 and 800 ms of the same second, which makes a single thumbnail.
    ASSERT_EQ(search.FilledThumbnails(), 1);
    const QImage& thumbnail = search.ThumbnailAt(0).picture;
    EXPECT_EQ(thumbnail.size(), QSize(2592, 1944));
    // The moving test picture, not a blank one.
    EXPECT_NE(thumbnail.pixel(100, 100), thumbnail.pixel(2000, 1500));
}

// Accepting with nothing to select must end like a cancel: OpenPlaylist answers 0 and no section
// is selected in the store. The viewer mode gets the list dialog, the harness's default mode the
// tree dialog.
TEST(SectionListDialog, AnEmptyStoreListsNothingAndChoosesNothing) {
    Harness harness;
    // Set before the first call of Engine(), which the constructor of Dialogs makes as well.
    harness.hostMode = HOST_MODE_VIEWER;
    harness.Engine();
    Dialogs dialogs(harness);
    dialogs.Then([](QDialog& dialog) {
        auto& list = As<replay_ui::SectionListDialog>(dialog);
        EXPECT_EQ(list.List()->topLevelItemCount(), 0);
        // isHidden() is asked because the dialog was never shown: isVisible() would be false for
        // every button, while this is true just for one hidden on purpose.
        EXPECT_EQ(dialog.findChild<QPushButton*>("ctl5002")->isHidden(), true);
        list.accept();
        return int(QDialog::Accepted);
    });
    EXPECT_EQ(replay_ui::OpenPlaylist(dialogs.context), 0);
    EXPECT_TRUE(harness.Calls(OID_STORE_AGENT, OBJ_MSG_SELECT_SECTION).empty());

    // The tree dialog of the recorder likewise.
    Harness recorder;
    Dialogs treeDialogs(recorder);
    treeDialogs.Then([](QDialog& dialog) {
        auto& tree = As<replay_ui::SectionTreeDialog>(dialog);
        EXPECT_EQ(tree.Tree()->topLevelItemCount(), 0);
        tree.accept();
        EXPECT_EQ(tree.Chosen(), -1);
        return int(QDialog::Accepted);
    });
    EXPECT_EQ(replay_ui::OpenPlaylist(treeDialogs.context), 0);
}

// Guards against using the row number as the section number. After the first row is deleted, row 2
// is the section of 10:03:00, which is number 3 in the store; taking the row for the number would
// open 10:01:40.
TEST(SectionListDialog, ADeletedRowLeavesTheOthersOpeningTheirSections) {
    Harness harness(false, WriteLocalSections);
    harness.hostMode = HOST_MODE_VIEWER;
    harness.Engine();
    Dialogs dialogs(harness);
    dialogs.Then([](QDialog& dialog) {
        auto& list = As<replay_ui::SectionListDialog>(dialog);
        EXPECT_EQ(list.List()->topLevelItemCount(), 4);
        list.DeleteSelected();  // the first row
        EXPECT_EQ(list.List()->topLevelItemCount(), 3);
        list.List()->setCurrentItem(list.List()->topLevelItem(2));
        list.accept();
        return int(QDialog::Accepted);
    });
    EXPECT_EQ(replay_ui::OpenPlaylist(dialogs.context), 1);
    EXPECT_EQ(Clock(SelectedStart(harness)), "05 10:03:00");
}

// Time comes in through Tick() in milliseconds, so the test decides when a step is due. The first
// tick at 10000 starts the scan; 12999 is 2999 ms later and changes nothing, and 13000 completes
// the three seconds.
TEST(TimeSearchDialog, AutoScanStartsAtTheFirstTickAndStepsEveryThreeSeconds) {
    Harness harness(false, WriteLocalSections);
    Dialogs dialogs(harness);
    replay_ui::TimeSearchDialog search(dialogs.context, TimeTreeRequest{0, 0, 0});
    EXPECT_FALSE(search.AutoScan());
    search.Tick(10000);
    EXPECT_TRUE(search.AutoScan());
    QTreeWidgetItem* before = search.Tree()->currentItem();
    search.Tick(12999);
    EXPECT_EQ(search.Tree()->currentItem(), before);
    search.Tick(13000);  // the first hour of the day
    ASSERT_NE(search.Tree()->currentItem(), nullptr);
    EXPECT_EQ(search.Tree()->currentItem()->text(0).toStdString(), "10");
    EXPECT_EQ(search.Level(), 3);
    EXPECT_EQ(search.Items(), 3);  // minutes 00, 01, 03
    search.Next();                 // the minute 10:00 and its five seconds
    EXPECT_EQ(search.Tree()->currentItem()->text(0).toStdString(), "00");
    EXPECT_EQ(search.Items(), 5);
    EXPECT_EQ(search.FilledThumbnails(), 5);
    search.ToggleAutoScan();
    EXPECT_FALSE(search.AutoScan());
    // Seven seconds after the last tick a step would be due; with the scan switched off the item
    // stays.
    search.Tick(20000);
    EXPECT_EQ(search.Tree()->currentItem()->text(0).toStdString(), "00");
}

// Channel 0 was recorded in three different minutes, its sibling in the first section alone, so
// the number of minutes shows whose recordings the tree holds.
TEST(TimeSearchDialog, AnotherChannelRebuildsTheTreeFromItsOwnRecordings) {
    Harness harness(false, WriteLocalSections);
    Dialogs dialogs(harness);
    replay_ui::TimeSearchDialog search(dialogs.context, TimeTreeRequest{0, 2, 0});
    search.Tick(0);
    ASSERT_TRUE(search.AutoScan());
    QTreeWidgetItem* hour = search.Tree()->topLevelItem(0)->child(0);
    EXPECT_EQ(hour->childCount(), 3);
    // The day's first recording holds channels 1 and 2.
    ASSERT_EQ(search.ChannelCombo()->count(), 2);
    // The entries count from 1 while channels count from 0, so channel 1 reads "2".
    EXPECT_EQ(search.ChannelCombo()->itemText(1).toStdString(), "2");

    search.ChangeChannel(1);
    EXPECT_FALSE(search.AutoScan());
    // Fetched again, because the rebuilt tree has new items and the old pointer must not be used.
    hour = search.Tree()->topLevelItem(0)->child(0);
    ASSERT_EQ(hour->childCount(), 1);
    EXPECT_EQ(hour->child(0)->text(0).toStdString(), "00");
    search.Tree()->setCurrentItem(hour->child(0));
    ASSERT_EQ(search.FilledThumbnails(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(search.ThumbnailAt(i).frame.record.record.channel, 1);
}

// Bookmarks: (mark, time) with the local sections; day 9 was recorded over.
void AddBookmark(Harness& harness, const char* mark, const StoreTime& t) {
    BookmarkRecord record{};
    std::snprintf(record.mark, sizeof record.mark, "%s", mark);
    record.time = SysTime{t.year, t.month, 0, t.day, t.hour, t.minute, t.second, 0};
    harness.Hub(OID_STORE_AGENT, OBJ_MSG_ADD_BOOKMARK, reinterpret_cast<MsgArg>(&record));
}

// Reads from index 0 until the store answers with no record, which is the loop's one way out. The
// marks come in the store's order.
std::vector<std::string> Marks(Harness& harness) {
    std::vector<std::string> marks;
    for (std::int32_t i = 0;; ++i) {
        const auto* record = reinterpret_cast<const BookmarkRecord*>(
            harness.Hub(OID_STORE_AGENT, OBJ_MSG_GET_BOOKMARK, i));
        if (record == nullptr) return marks;
        marks.emplace_back(record->mark);
    }
}

TEST(BookmarkDialog, DeadBookmarksCannotBeChosenAndAnAliveOneJumps) {
    Harness harness(false, WriteLocalSections);
    harness.Finish();  // the local recordings open, as the recorder has them
    // Five marks point at 10:01:42 on day 5, inside the section of 10:01:40. Mark "c", row 2,
    // points at day 9, where nothing is recorded.
    for (const char* mark : {"a", "b", "c", "d", "e", "f"})
        AddBookmark(harness, mark, At(mark[0] == 'c' ? 9 : 5, 10, 1, 42));
    Dialogs dialogs(harness);
    dialogs.Then([](QDialog& dialog) {
        auto& bookmarks = As<replay_ui::BookmarkDialog>(dialog);
        QTableWidget* list = bookmarks.List();
        EXPECT_EQ(list->rowCount(), 6);
        EXPECT_EQ(list->item(2, 3)->text().toStdString(), "Dead");
        EXPECT_EQ(list->item(2, 1)->text().toStdString(), "2009/03/09 10:01:42");
        list->selectRow(2);
        EXPECT_FALSE(bookmarks.OkButton()->isEnabled());
        list->selectRow(3);
        EXPECT_EQ(list->item(3, 3)->text().toStdString(), "Alive");
        EXPECT_TRUE(bookmarks.OkButton()->isEnabled());
        bookmarks.accept();
        return dialog.result();
    });
    // The log is emptied here so that the seeks found below come from the jump.
    harness.ClearLog();
    replay_ui::RunBookmarkDialog(dialogs.context);
    ASSERT_TRUE(harness.WaitLanded());
    // The section of 10:01:40 shown from 2 s on.
    EXPECT_EQ(Clock(SelectedStart(harness)), "05 10:01:40");
    const auto seeks = harness.Calls(OID_STORE_AGENT, OBJ_MSG_SEEK_ALL);
    ASSERT_FALSE(seeks.empty());
    // The bookmark's 10:01:42 less the section's start of 10:01:40 is 2000 ms.
    EXPECT_EQ(seeks.back().p1, 2000);
}

// The bookmark states are the string tables' texts in the language chosen
// (built-in English only without string tables, as above).
TEST(BookmarkDialog, TheStatesComeFromTheStringTables) {
    Harness harness(false, WriteLocalSections);
    harness.Finish();
    AddBookmark(harness, "kept", At(5, 10, 1, 42));
    AddBookmark(harness, "overwritten", At(9, 10, 1, 42));
    // Static, because the hub's answer is a bare pointer to the text; the lambdas can also use
    // them without a capture.
    static const char kAlive[] = "有效", kDead[] = "失效";
    // Returning true means the call is answered here, with zero for a text other than these two;
    // false lets the harness handle the call as usual.
    harness.intercept = [](const replaytest::Call& call, MsgArg* answer) {
        if (call.category != OID_STRINGTABLE_AGENT || call.message != OBJ_MSG_GET_TEXT)
            return false;
        *answer = call.p2 == TXT_BOOKMARK_ALIVE  ? reinterpret_cast<MsgArg>(kAlive)
                  : call.p2 == TXT_BOOKMARK_DEAD ? reinterpret_cast<MsgArg>(kDead)
                                                 : 0;
        return true;
    };
    Dialogs dialogs(harness);
    dialogs.Then([](QDialog& dialog) {
        QTableWidget* list = As<replay_ui::BookmarkDialog>(dialog).List();
        EXPECT_EQ(list->item(0, 3)->text(), QString::fromUtf8(kAlive));
        EXPECT_EQ(list->item(1, 3)->text(), QString::fromUtf8(kDead));
        return int(QDialog::Rejected);
    });
    replay_ui::RunBookmarkDialog(dialogs.context);
}

// Rows 1 and 4 must be deleted as 4, then 1. The other way round, deleting row 1 would move "r5"
// up to index 3, and index 4 would then hit "r6".
TEST(BookmarkDialog, SelectedRowsAreDeletedFromTheLastOn) {
    Harness harness(false, WriteLocalSections);
    for (const char* mark : {"r1", "r2", "r3", "r4", "r5", "r6"})
        AddBookmark(harness, mark, At(5, 10, 0, 1));
    Dialogs dialogs(harness);
    dialogs.Then([](QDialog& dialog) {
        auto& bookmarks = As<replay_ui::BookmarkDialog>(dialog);
        QTableWidget* list = bookmarks.List();
        list->clearSelection();
        // Added through the selection model with Select, so that the second row joins the first
        // instead of replacing it.
        list->selectionModel()->select(list->model()->index(1, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        list->selectionModel()->select(list->model()->index(4, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        bookmarks.DeleteSelected();
        EXPECT_EQ(list->rowCount(), 4);
        return int(QDialog::Rejected);
    });
    harness.ClearLog();
    replay_ui::RunBookmarkDialog(dialogs.context);
    const auto deletes = harness.Calls(OID_STORE_AGENT, OBJ_MSG_DELETE_BOOKMARK);
    ASSERT_EQ(deletes.size(), 2u);
    EXPECT_EQ(deletes[0].p1, 4);
    EXPECT_EQ(deletes[1].p1, 1);
    EXPECT_EQ(Marks(harness), (std::vector<std::string>{"r1", "r3", "r4", "r6"}));
    EXPECT_TRUE(harness.Calls(OID_STORE_AGENT, OBJ_MSG_SEEK_ALL).empty());
}

// Bytes count here, not characters. The 45 letters are cut to 39; in the other text the character
// takes bytes 39 to 41, so it is dropped whole and 38 remain, as keeping its first byte would
// leave broken UTF-8.
TEST(BookmarkDialog, MarksAreCutTo39BytesAtACharacterBoundary) {
    Harness harness(false, WriteLocalSections);
    AddBookmark(harness, "old", At(5, 10, 0, 1));
    Dialogs dialogs(harness);
    // 38 ASCII bytes and a three-byte character across byte 39.
    const QString straddling = QString(38, 'x') + QString::fromUtf8("\xE6\x99\x82") + "tail";
    dialogs.Then([&](QDialog& dialog) {
        auto& bookmarks = As<replay_ui::BookmarkDialog>(dialog);
        // Opens the edit dialog that the second action answers. The new bookmark goes to the end,
        // so row 0 is still "old" when the edit after it opens the third.
        bookmarks.AddBookmark();
        bookmarks.List()->selectRow(0);
        bookmarks.EditSelected();
        return int(QDialog::Rejected);
    });
    dialogs.Then([](QDialog& dialog) {  // the edit dialog of Add
        As<replay_ui::BookmarkEditDialog>(dialog).MarkEdit()->setText(QString(45, 'm'));
        return int(QDialog::Accepted);
    });
    dialogs.Then([&](QDialog& dialog) {  // the edit dialog of Edit
        auto& edit = As<replay_ui::BookmarkEditDialog>(dialog);
        EXPECT_EQ(edit.MarkEdit()->text().toStdString(), "old");
        edit.MarkEdit()->setText(straddling);
        return int(QDialog::Accepted);
    });
    replay_ui::RunBookmarkDialog(dialogs.context);
    EXPECT_EQ(Marks(harness),
              (std::vector<std::string>{std::string(38, 'x'), std::string(39, 'm')}));
    EXPECT_EQ(dialogs.seen, (std::vector<std::string>{"dialog5005", "dialog5006", "dialog5006"}));
}

// In each shipped language, as the dialogs open: the bookmark list shows
// every title and cell whole and side by side, and the edit dialog of a new
// bookmark its label and its whole time, seconds included.
TEST(BookmarkDialog, TitlesTimesAndMarksAreShownWholeInEachLanguage) {
    Harness harness(false, WriteLocalSections);
    harness.Finish();
    // One bookmark inside a recording and one outside, so that both state words are measured in
    // each language.
    AddBookmark(harness, "Back door opened at night", At(5, 10, 1, 42));
    AddBookmark(harness, "overwritten", At(9, 10, 1, 42));
    for (const textfit::Language& language : textfit::ShippedLanguages()) {
        SCOPED_TRACE(language.Name());
        // Replaced on every pass, so that the dialogs built in it get their texts from this pass's
        // language.
        harness.intercept = [&language](const replaytest::Call& call, MsgArg* answer) {
            if (call.category != OID_STRINGTABLE_AGENT || call.message != OBJ_MSG_GET_TEXT)
                return false;
            *answer = reinterpret_cast<MsgArg>(language.Text(static_cast<std::int32_t>(call.p2)));
            return true;
        };
        Dialogs dialogs(harness);
        dialogs.Then([](QDialog& dialog) {
            dialog.show();
            // The measuring waits until the window is on screen, as sizes aren't settled in a
            // dialog that was never shown.
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
            QTableWidget* list = As<replay_ui::BookmarkDialog>(dialog).List();
            EXPECT_EQ(list->rowCount(), 2);
            EXPECT_EQ(textfit::CutTexts(*list), std::vector<std::string>{});
            EXPECT_TRUE(textfit::ColumnsInView(*list));
            dialog.hide();
            return int(QDialog::Rejected);
        });
        replay_ui::RunBookmarkDialog(dialogs.context);

        BookmarkRecord record{};
        // The 5 isn't part of the text: the expected date is made from 2026, 12 and 18.
        record.time = SysTime{2026, 12, 5, 18, 10, 33, 0, 0};
        replay_ui::BookmarkEditDialog edit(dialogs.context, record);
        edit.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&edit));
        auto* label = edit.findChild<QLabel*>("ctl5042");
        auto* time = edit.findChild<QLabel*>("ctl9028");
        ASSERT_NE(label, nullptr);
        ASSERT_NE(time, nullptr);
        EXPECT_EQ(label->text(), QString::fromUtf8(language.Text(TXT_TIME)));
        EXPECT_EQ(time->text(), QString("2026/12/18 10:33:00"));
        EXPECT_TRUE(textfit::LabelWhole(*label));
        EXPECT_TRUE(textfit::LabelWhole(*time));
    }
}

// The slider runs opposite to the volume: 80 is shown as 100 - 80 = 20, and moving it to 30 sets
// 100 - 30 = 70.
TEST(VolumePopup, TheSliderSetsTheVolumeFromTheTopAndMuteIsPassedOn) {
    Harness harness;
    SettingsRecord settings{};
    settings.System.Volume = 80;
    std::vector<std::pair<std::int32_t, MsgArg>> audio;
    harness.intercept = [&](const replaytest::Call& call, MsgArg* answer) {
        if (call.category == OID_SETTING_AGENT && call.message == OBJ_MSG_GET_SETTINGS) {
            *answer = reinterpret_cast<MsgArg>(&settings);
            return true;
        }
        // Audio calls are noted and then passed on. The exact list expected below also shows that
        // opening the popup sends nothing.
        if (call.category == OID_AUDIO_AGENT) audio.emplace_back(call.message, call.p1);
        return false;
    };
    Dialogs dialogs(harness);
    replay_ui::VolumePopup popup(dialogs.context, 300, 400);
    EXPECT_EQ(popup.Slider()->value(), 20);
    // QRect::bottom() is the last row inside the rectangle, hence the + 1: the popup stands on the
    // given point, with its left edge at 300.
    EXPECT_EQ(popup.geometry().bottom() + 1, 400);
    EXPECT_EQ(popup.geometry().left(), 300);
    popup.Slider()->setValue(30);
    // Emitted by hand, because setValue() doesn't count as a user letting go of the handle.
    emit popup.Slider()->sliderReleased();
    popup.Mute()->setChecked(true);
    EXPECT_EQ(settings.System.Volume, 70);
    const std::vector<std::pair<std::int32_t, MsgArg>> expected = {{OBJ_MSG_SET_VOLUME, 70},
                                                                   {OBJ_MSG_MUTE_PLAYBACK, 1}};
    EXPECT_EQ(audio, expected);
}

}  // namespace
