// The manual backup dialog and the progress window, driven offscreen: rows
// moved between the lists with their total, Run with and without a folder,
// the end of a run, the folder kept when the dialog closes.
#include "backup_dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTest>

#include "lexicon/text_ids.h"
#include "text_fit.h"

namespace {

using backup::ManualBackupDialog;
using backup::SectionSizeItem;

// Both times fall in the given hour, so hour 1 runs from 01:05:09 to 01:59:30. The braces refuse a
// narrowing int, hence the casts. A section still being recorded has to be marked on the result
// afterwards.
SectionSizeItem Item(std::int32_t position, int hour, float mib) {
    return SectionSizeItem{position,
                           StoreTime{2024, 2, 7, static_cast<std::uint16_t>(hour), 5, 9, 0},
                           StoreTime{2024, 2, 7, static_cast<std::uint16_t>(hour), 59, 30, 0}, mib};
}

// Reads the cells from the top row down, so comparing the result also checks the row order. Each
// cell must hold an item, as item() gives null for an empty one.
QStringList Column(QTableWidget* list, int column) {
    QStringList cells;
    for (int row = 0; row < list->rowCount(); ++row) cells << list->item(row, column)->text();
    return cells;
}

// Adds whole rows one by one through the selection model. QTableWidget::selectRow could drop the
// rows selected before it, depending on the list's selection mode. The old selection goes first,
// so exactly the given rows are selected.
void Select(QTableWidget* list, std::initializer_list<int> rows) {
    list->clearSelection();
    for (int row : rows) {
        list->selectionModel()->select(list->model()->index(row, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

// A dialog whose hooks write down what they are called with, in place of a real copy, folder
// browser or message box. The hooks hold this, so a rig must stay where it was built.
struct DialogRig {
    DialogRig() {
        ManualBackupDialog::Hooks hooks;
        // An empty answer means the run has started, and any other text is the reason it did not.
        // Nothing is copied here, so a test ends the run itself with RunFinished.
        hooks.run = [this](const std::vector<std::int32_t>& positions, const QString& folder) {
            runs.emplace_back(positions, folder);
            return refuse;
        };
        hooks.keepPath = [this](const QString& folder) { kept << folder; };
        // An empty folder stands for a cancelled browser.
        hooks.pickFolder = [this](QWidget*, const QString& title, const QString&) {
            pickTitles << title;
            return picked;
        };
        hooks.message = [this](const QString& caption, const QString& text) {
            messages << caption + "|" + text;
        };
        // One text is translated and the rest answer null. The messages therefore show both cases:
        // the completion comes from this lookup, while "Backup Failed" is the dialog's own
        // English.
        const auto texts = [](std::int32_t id) -> const char* {
            return id == TXT_BACKUP_COMPLETE ? "備份完成" : nullptr;
        };
        dialog = std::make_unique<ManualBackupDialog>(texts, hooks);
        SectionSizeItem recording = Item(2, 4, 8.0f);
        recording.stillRecording = true;
        // The positions 4, 0, 1, 2 differ from the row numbers 0 to 3, so a test that mixes up row
        // and position fails.
        dialog->SetRows({Item(4, 1, 1.25f), Item(0, 2, 2.5f), Item(1, 3, 4.0f), recording});
        source = dialog->findChild<QTableWidget*>("ctl2002");
        destination = dialog->findChild<QTableWidget*>("ctl2005");
        path = dialog->findChild<QLineEdit*>("ctl2006");
        total = dialog->findChild<QLabel*>("ctl2008");
        run = dialog->findChild<QPushButton*>("ctl1");
    }
    // A real mouse click, which a disabled button ignores. The tests thus also depend on Run being
    // enabled when they press it.
    void Click(const char* name) {
        QTest::mouseClick(dialog->findChild<QPushButton*>(name), Qt::LeftButton);
    }

    std::vector<std::pair<std::vector<std::int32_t>, QString>> runs;
    QString refuse;
    QStringList kept, messages, pickTitles;
    QString picked;
    // Declared after the records above, so it is destroyed before them, and a hook called while it
    // goes still finds them alive. The widget pointers below belong to it.
    std::unique_ptr<ManualBackupDialog> dialog;
    QTableWidget* source;
    QTableWidget* destination;
    QLineEdit* path;
    QLabel* total;
    QPushButton* run;
};

TEST(ManualBackupDialog, RowsMoveBetweenTheListsWithTheirTotal) {
    DialogRig rig;
    rig.dialog->show();
    ASSERT_EQ(rig.source->rowCount(), 4);
    // No column narrower than its given width; wider where its texts need it.
    EXPECT_GE(rig.source->columnWidth(0), 100);
    EXPECT_GE(rig.source->columnWidth(1), 50);
    EXPECT_GE(rig.source->columnWidth(2), 170);
    EXPECT_EQ(Column(rig.source, 0).front(), "2024/02/07");
    // The list shows the position plus one: position 4 reads 5, position 0 reads 1.
    EXPECT_EQ(Column(rig.source, 1), QStringList({"5", "1", "2", "3"}));
    EXPECT_EQ(Column(rig.source, 2).front(), "01:05:09 - 01:59:30");
    EXPECT_EQ(Column(rig.source, 2).back(), "04:05:09 - 04:59:30, still recording");
    EXPECT_EQ(Column(rig.source, 3), QStringList({"1.25", "2.50", "4.00", "8.00"}));
    EXPECT_EQ(rig.total->text(), "0.00");

    // Rows 0, 1 and 3 hold 1.25, 2.50 and 8.00 MiB, which makes the total 11.75. Taking back the
    // 2.50 below leaves 9.25.
    Select(rig.source, {0, 1, 3});
    rig.Click("ctl2003");
    EXPECT_EQ(Column(rig.destination, 1), QStringList({"5", "1", "3"}));
    EXPECT_EQ(Column(rig.source, 1), QStringList({"2"}));
    EXPECT_EQ(rig.total->text(), "11.75");

    Select(rig.destination, {1});
    rig.Click("ctl2004");
    EXPECT_EQ(Column(rig.destination, 1), QStringList({"5", "3"}));
    EXPECT_EQ(Column(rig.source, 1), QStringList({"2", "1"}));  // at the end
    EXPECT_EQ(rig.total->text(), "9.25");

    // Run backs up the destination rows by position, ascending.
    rig.path->setText("/media/usb");
    rig.Click("ctl1");
    ASSERT_EQ(rig.runs.size(), 1u);
    // The list shows 5 and then 3, which are positions 4 and 2; the run gets them sorted as 2, 4.
    EXPECT_EQ(rig.runs[0].first, (std::vector<std::int32_t>{2, 4}));
    EXPECT_EQ(rig.runs[0].second, "/media/usb");
}

// The sections are checked before the folder: with both missing, the message asks for sections.
// The folder's message therefore needs a chosen row first.
TEST(ManualBackupDialog, RunNeedsSectionsAndAFolderAndTellsHowTheRunEnded) {
    DialogRig rig;
    rig.dialog->show();

    // Nothing chosen: nothing runs, with or without a folder.
    for (const char* folder : {"", "/media/usb"}) {
        rig.messages.clear();
        rig.path->setText(folder);
        rig.Click("ctl1");
        EXPECT_TRUE(rig.runs.empty());
        EXPECT_EQ(rig.messages, QStringList({"Warning|Choose the sections to back up"}));
    }

    // Without a folder nothing runs.
    Select(rig.source, {1});
    rig.Click("ctl2003");
    rig.messages.clear();
    // Blanks alone count as no folder.
    rig.path->setText("  ");
    rig.Click("ctl1");
    EXPECT_TRUE(rig.runs.empty());
    EXPECT_EQ(rig.messages, QStringList({"Warning|Please select a path for backup!!"}));

    // With both it runs; Run waits for its end.
    rig.messages.clear();
    rig.path->setText("/media/usb");
    rig.Click("ctl1");
    ASSERT_EQ(rig.runs.size(), 1u);
    EXPECT_EQ(rig.runs[0].first, std::vector<std::int32_t>{0});
    // The hook accepted the run, so Run stays disabled until RunFinished, which the first case
    // below calls.
    EXPECT_FALSE(rig.run->isEnabled());
    EXPECT_TRUE(rig.messages.isEmpty());

    // The counts show in a failure when sections were chosen: 1 of 2 adds a line, 0 of 0 adds
    // none. A success names its folder if it has one.
    struct Case {
        bool ok;
        QString reason;
        int copied, chosen;
        QString message;
        QStringList folders = {};
    } cases[] = {
        {true, "", 2, 2, "Warning|備份完成"},
        {true,
         "",
         2,
         2,
         "Warning|備份完成\nThe copy is in /media/usb/2024-02-07-02-05-09",
         {"/media/usb/2024-02-07-02-05-09"}},
        {false, "cannot write /media/usb/x: No space left on device", 0, 0,
         "Warning|Backup Failed\ncannot write /media/usb/x: No space left on device"},
        {false, "section 3 was not copied: cannot open /r/CBF_V2.mdt: No such file or directory", 1,
         2,
         "Warning|Backup Failed\n1 of 2 sections were copied.\nsection 3 was not copied: cannot "
         "open /r/CBF_V2.mdt: No such file or directory"},
    };
    for (const Case& c : cases) {
        rig.messages.clear();
        rig.dialog->RunFinished(c.ok, c.reason, c.copied, c.chosen, c.folders);
        EXPECT_TRUE(rig.run->isEnabled());
        EXPECT_EQ(rig.messages, QStringList({c.message}));
    }

    // A run that does not start says why, and Run stays available.
    rig.messages.clear();
    // The chosen row and the folder are still in place after the finished runs, so this click
    // passes both checks and reaches the hook.
    rig.refuse = "a backup is still running";
    rig.Click("ctl1");
    EXPECT_TRUE(rig.run->isEnabled());
    EXPECT_EQ(rig.messages, QStringList({"Warning|Backup Failed\na backup is still running"}));
}
// Only a full path is a destination: a relative one would land wherever
// the recorder was started.
TEST(ManualBackupDialog, TheDestinationMustBeAFullPath) {
    const QString notFull = "Warning|The backup path must be a full path that begins with /.";
    const struct {
        const char* typed;
        QString message;  // empty: the backup runs
    } cases[] = {
        {"/media/usb", ""},
        {"  /media/usb ", ""},
        {"relbk", notFull},
        {"./relbk", notFull},
        {"~/relbk", notFull},
        {"media/usb", notFull},
        {"", "Warning|Please select a path for backup!!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // A fresh rig for each path, so the count of runs is 0 or 1 for that path alone.
        DialogRig rig;
        rig.dialog->show();
        Select(rig.source, {0});
        rig.Click("ctl2003");
        rig.path->setText(c.typed);
        rig.Click("ctl1");
        EXPECT_EQ(rig.runs.size(), c.message.isEmpty() ? 1u : 0u);
        if (!rig.runs.empty()) {
            // Also holds for the path typed with blanks around it: the run gets it trimmed.
            EXPECT_EQ(rig.runs[0].second, "/media/usb");
        }
        EXPECT_EQ(rig.messages, c.message.isEmpty() ? QStringList() : QStringList({c.message}));
    }
}

// One unit throughout: the rows, their header and the total say MiB.
TEST(ManualBackupDialog, TheSizeColumnAndTheTotalNameTheirUnit) {
    DialogRig rig;
    for (QTableWidget* list : {rig.source, rig.destination}) {
        EXPECT_EQ(list->horizontalHeaderItem(3)->text(), "Size (MiB)");
    }
    // A language's text with its colon keeps it last.
    for (const auto& [text, header] :
         {std::pair{"Size:", "Size (MiB):"}, std::pair{"大小：", "大小 (MiB)："}}) {
        // The lambda captures this copy, since before C++20 it could not capture the structured
        // binding itself. Declared before the dialog, it outlives it, and so does the pointer that
        // c_str() hands out.
        const std::string kept = text;
        ManualBackupDialog dialog(
            [&](std::int32_t id) { return id == TXT_SIZE ? kept.c_str() : nullptr; }, {});
        EXPECT_EQ(dialog.findChild<QTableWidget*>("ctl2002")->horizontalHeaderItem(3)->text(),
                  QString::fromUtf8(header));
    }
    // Both spellings are collected, so a leftover MB label or a second MiB beside the total fails
    // the comparison.
    const QWidget* bottom = rig.total->parentWidget();
    QStringList units;
    for (const QLabel* label : bottom->findChildren<QLabel*>()) {
        if (label->text() == "MB" || label->text() == "MiB") units << label->text();
    }
    EXPECT_EQ(units, QStringList({"MiB"}));
}

TEST(ManualBackupDialog, TheChosenFolderIsKeptWhenTheDialogCloses) {
    DialogRig rig;
    rig.dialog->SetPath("/srv/old");
    rig.dialog->show();
    rig.picked = "/media/usb/backups";
    rig.Click("ctl2007");
    EXPECT_EQ(rig.pickTitles, QStringList({"Select a Directory.."}));
    EXPECT_EQ(rig.path->text(), "/media/usb/backups");
    rig.picked.clear();  // the browser cancelled
    rig.Click("ctl2007");
    EXPECT_EQ(rig.path->text(), "/media/usb/backups");
    EXPECT_TRUE(rig.kept.isEmpty());
    // Browsing alone kept nothing; closing hands over the path once, as it stands in the field.
    rig.dialog->close();
    EXPECT_EQ(rig.kept, QStringList({"/media/usb/backups"}));
}

TEST(BackupProgressDialog, ShowsCentredOnTopAndKeepsAFailureUp) {
    backup::BackupProgressDialog dialog([](std::int32_t) -> const char* { return nullptr; });
    auto* bar = dialog.findChild<QProgressBar*>("ctl2000");
    auto* text = dialog.findChild<QLabel*>("ctl2001");
    auto* ok = dialog.findChild<QPushButton*>("ctl1");
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(bar->maximum(), 1000);
    EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    dialog.ShowCentred();
    EXPECT_TRUE(dialog.isVisible());
    // A child of a hidden window is never visible, so this check tells something only once the
    // window is up.
    EXPECT_FALSE(ok->isVisible());
    // The range drops from 1000 to 100 when the window shows, so positions are percentages from
    // here on.
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(bar->value(), 0);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Centres are whole pixels, so rounding may shift them slightly on either axis.
    EXPECT_LE((dialog.frameGeometry().center() - screen.center()).manhattanLength(), 2);
    dialog.SetText("Copy /a/CBF_V0.mdt to /b/CBF_V0.mdt");
    dialog.SetPosition(37);
    EXPECT_EQ(bar->value(), 37);

    dialog.ShowFailure("cannot create folder /b: Read-only file system");
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(ok->isVisible());
    EXPECT_EQ(text->text(), "Backup Failed\ncannot create folder /b: Read-only file system");
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());

    // The next run starts clean.
    dialog.ShowCentred();
    // The last run left the button and a failure text behind, so showing the window must reset
    // both.
    EXPECT_FALSE(ok->isVisible());
    EXPECT_EQ(text->text(), "");
}

// In each shipped language, at the size the dialog opens with: both lists
// show every column title and every cell whole, side by side, a section
// still being recorded and a size of thousands of MiB among them.
TEST(ManualBackupDialog, EveryTitleAndCellIsShownWholeInEachLanguage) {
    for (const textfit::Language& language : textfit::ShippedLanguages()) {
        SCOPED_TRACE(language.Name());
        ManualBackupDialog dialog([&language](std::int32_t id) { return language.Text(id); },
                                  ManualBackupDialog::Hooks{});
        // Position 11 reads 12 and position 99 reads 100, so the number column is tried with two
        // and three digits.
        SectionSizeItem recording = Item(11, 23, 1.5f);
        recording.stillRecording = true;
        dialog.SetRows({Item(0, 1, 4321.75f), Item(1, 2, 2.5f), recording, Item(99, 3, 12.0f)});
        auto* source = dialog.findChild<QTableWidget*>("ctl2002");
        auto* destination = dialog.findChild<QTableWidget*>("ctl2005");
        // Rows 0 and 2 move, which leaves two rows in each list. The destination gets the widest
        // cells: 4321.75 and the section still recording.
        Select(source, {0, 2});
        QTest::mouseClick(dialog.findChild<QPushButton*>("ctl2003"), Qt::LeftButton);
        dialog.show();
        // The widths are measured after the window is exposed, when its layout has its opening
        // size.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        for (QTableWidget* list : {source, destination}) {
            SCOPED_TRACE(list->objectName().toStdString());
            EXPECT_EQ(list->rowCount(), 2);
            EXPECT_EQ(textfit::CutTexts(*list), std::vector<std::string>{});
            EXPECT_TRUE(textfit::ColumnsInView(*list));
        }
        EXPECT_TRUE(destination->horizontalHeaderItem(3)->text().contains("(MiB)"));
    }
}

}  // namespace
