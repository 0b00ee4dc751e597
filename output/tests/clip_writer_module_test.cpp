// XO_ClipWriter.so as the hub binds it: the dispatcher, window pictures and
// the two snapshot paths.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <string>

#include "hub/messages.h"
#include "hub/output_records.h"
#include "picture_check.h"
#include "test_support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using output_test::DecodeJpeg;

using output_test::Arg;

// Drives the started module through Send, with real widgets as the windows to capture. The caller
// of Window owns the widget and has to keep it alive while its address is in a message.
class ClipWriterModule : public output_test::ClipWriterTest {
protected:
    // A shown top-level window of one colour.
    static std::unique_ptr<QWidget> Window(int width, int height, Qt::GlobalColor colour) {
        auto window = std::make_unique<QWidget>();
        // The fixed size lets the tests compare the captured picture's size exactly.
        window->setFixedSize(width, height);
        // Without this Qt need not paint the palette's colour over the widget's background.
        window->setAutoFillBackground(true);
        QPalette palette = window->palette();
        palette.setColor(QPalette::Window, colour);
        window->setPalette(palette);
        window->show();
        return window;
    }

    testsupport::TempFolder m_folder{"output-module-"};
};

// The answer is 0 and not the -1 of a refused write. The arguments 1 and 2 are no valid addresses,
// so a handler that took them for pointers would be noticed.
TEST_F(ClipWriterModule, UnknownAndUnusedMessagesAnswerNothing) {
    for (std::int32_t message :
         {static_cast<std::int32_t>(XO_MSG_UNUSED), 30000, 30022, 29999, 0, -1})
        EXPECT_EQ(Send(message, 1, 2), 0) << message;
}

// Before the module starts and after it ends, a write reports failure and
// writes nothing.
TEST_F(ClipWriterModule, WritesBeforeInitAndAfterExitFail) {
    const auto frame = output_test::VerticalGradient(16, 8);
    const Yuy2FrameRecord record{frame.data(), 16, 8};
    const std::string path = (m_folder / "down.jpg").string();
    // The fixture hands over a module that is already running, so it is stopped first.
    ASSERT_EQ(Send(XO_MSG_EXIT), 0);
    EXPECT_EQ(Send(XO_MSG_SAVE_YUY2_JPEG, Arg(path.c_str()), Arg(&record)), -1);
    // A capture answers with the address of a picture, so its failure is 0 and not -1.
    EXPECT_EQ(Send(XO_MSG_CAPTURE_WINDOW), 0);
    EXPECT_FALSE(fs::exists(path));
    // The same write with the same arguments succeeds after the restart, which shows that the
    // refusal came from the stopped module alone.
    ASSERT_EQ(Send(XO_MSG_INIT), 0);
    EXPECT_EQ(Send(XO_MSG_SAVE_YUY2_JPEG, Arg(path.c_str()), Arg(&record)), 0);
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(ClipWriterModule, CameraFramesAreSavedOrRefused) {
    const auto frame = output_test::VerticalGradient(640, 480);
    // Only four bytes stand behind the oversized record, so the size has to be refused before any
    // pixel is read.
    const std::vector<std::uint8_t> huge(4, 0);
    // The bound is 2048 x 1536 = 3145728 pixels, and 2049 x 1536 is 3147264. In the negative case
    // the product of the sides is a positive 307200, so each side has to be checked and not just
    // the product.
    const struct {
        const char* name;
        Yuy2FrameRecord record;
        MsgArg result;
    } cases[] = {
        {"vga.jpg", {frame.data(), 640, 480}, 0},
        {"too-many-pixels.jpg", {huge.data(), 2049, 1536}, -1},  // one column past the bound
        {"no-pixels.jpg", {nullptr, 640, 480}, -1},
        {"no-width.jpg", {frame.data(), 0, 480}, -1},
        {"negative.jpg", {frame.data(), -640, -480}, -1},
    };
    for (const auto& c : cases) {
        const std::string path = (m_folder / c.name).string();
        EXPECT_EQ(Send(XO_MSG_SAVE_YUY2_JPEG, Arg(path.c_str()), Arg(&c.record)), c.result)
            << c.name;
        // A refused frame must not leave an empty or partial file either.
        EXPECT_EQ(fs::exists(path), c.result == 0) << c.name;
    }
    const auto picture = DecodeJpeg(m_folder / "vga.jpg");
    ASSERT_EQ(picture.width, 640);
    ASSERT_EQ(picture.height, 480);
    // The first and last rows show that the picture is upright and uses the full range; the
    // tolerance of 2 is for JPEG loss.
    EXPECT_NEAR(picture.At(320, 0)[0], 0, 2);
    EXPECT_NEAR(picture.At(320, 479)[0], 254, 2);

    // A missing record or path, or a folder that does not exist.
    const Yuy2FrameRecord vga{frame.data(), 640, 480};
    // The folder is not created on the way: the write fails.
    const std::string nowhere = (m_folder / "missing" / "a.jpg").string();
    EXPECT_EQ(Send(XO_MSG_SAVE_YUY2_JPEG, Arg(nowhere.c_str()), Arg(&vga)), -1);
    EXPECT_EQ(Send(XO_MSG_SAVE_YUY2_JPEG, 0, Arg(&vga)), -1);
    EXPECT_EQ(Send(XO_MSG_SAVE_YUY2_JPEG, Arg(nowhere.c_str()), 0), -1);
}

// The module answers a capture with the address of its picture. As the next capture replaces that
// picture, each one is examined before the next message is sent and not touched afterwards.
TEST_F(ClipWriterModule, ACaptureReplacesThePreviousOne) {
    const auto red = Window(64, 48, Qt::red);
    const auto blue = Window(32, 24, Qt::blue);
    const auto* first =
        reinterpret_cast<const QImage*>(Send(XO_MSG_CAPTURE_WINDOW, Arg(red.get())));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->size(), QSize(64, 48));
    EXPECT_EQ(first->pixelColor(10, 10), QColor(Qt::red));
    const auto* second =
        reinterpret_cast<const QImage*>(Send(XO_MSG_CAPTURE_WINDOW, Arg(blue.get())));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->size(), QSize(32, 24));
    EXPECT_EQ(second->pixelColor(10, 10), QColor(Qt::blue));

    // Window 0 is the whole screen.
    const auto* screen = reinterpret_cast<const QImage*>(Send(XO_MSG_CAPTURE_WINDOW, 0));
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->size(), QGuiApplication::primaryScreen()->size());

    // The snapshot saves the window it captures, not an older picture.
    const std::string path = (m_folder / "blue.jpg").string();
    // The last picture taken was that of the whole screen, so a width of 32 can come only from a
    // new capture.
    ASSERT_EQ(Send(XO_MSG_SNAPSHOT_WINDOW, Arg(path.c_str()), Arg(blue.get())), 0);
    const auto picture = DecodeJpeg(path);
    ASSERT_EQ(picture.width, 32);
    // The decoded channels are in the order red, green, blue, so index 2 is the blue one.
    EXPECT_NEAR(picture.At(16, 12)[2], 255, 3);
    EXPECT_NEAR(picture.At(16, 12)[0], 0, 3);
}

TEST_F(ClipWriterModule, ASnapshotWithAPathIsWrittenThere) {
    const auto window = Window(640, 480, Qt::green);
    const std::string path = (m_folder / "window.jpg").string();
    ASSERT_EQ(Send(XO_MSG_SNAPSHOT_WINDOW, Arg(path.c_str()), Arg(window.get())), 0);
    const auto picture = DecodeJpeg(path);
    ASSERT_EQ(picture.width, 640);
    ASSERT_EQ(picture.height, 480);
    // The point lies far from the top-left corner, so a picture filled only in part would fail.
    EXPECT_NEAR(picture.At(600, 400)[1], 255, 3);
    EXPECT_NEAR(picture.At(600, 400)[0], 0, 3);

    const std::string nowhere = (m_folder / "missing" / "window.jpg").string();
    EXPECT_EQ(Send(XO_MSG_SNAPSHOT_WINDOW, Arg(nowhere.c_str()), Arg(window.get())), -1);
}

// An empty path opens the Save dialog in the snapshot folder with the
// default name of the current time; OK writes there, Cancel writes nothing.
TEST_F(ClipWriterModule, ASnapshotWithoutAPathAsksWhereItGoes) {
    const auto window = Window(640, 480, Qt::green);
    const fs::path folder = m_folder / "pic";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms(0755));
    // The folder is sent with a trailing slash, while the dialog reports it without one; hence the
    // later comparison with folder.string().
    const std::string folderText = folder.string() + "/";
    Send(XO_MSG_SET_SNAPSHOT_FOLDER, Arg(folderText.c_str()));
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms(0700));  // made private

    // Cancel has to come first: after the accepted pass "chosen.jpg" exists, and the check that
    // nothing was written would fail.
    for (const bool accept : {false, true}) {
        QString proposed, directory, filter, suffix;
        // Send does not return while the dialog is open, so the checks are queued beforehand and
        // run in the dialog's own event loop. They store what they see in the variables above,
        // which are compared once Send is back.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            directory = dialog->directory().absolutePath();
            filter = dialog->selectedNameFilter();
            suffix = dialog->defaultSuffix();
            const QList<QLineEdit*> edits = dialog->findChildren<QLineEdit*>();
            ASSERT_FALSE(edits.isEmpty());
            proposed = edits.first()->text();
            if (accept) {
                edits.first()->setText(QStringLiteral("chosen"));  // the suffix is added
                // QFileDialog::accept is protected, so it is called by its name through the
                // meta-object.
                QMetaObject::invokeMethod(dialog, "accept");
            } else {
                QMetaObject::invokeMethod(dialog, "reject");
            }
        });
        static const char kEmpty[] = "";
        // Cancel also answers 0, as the user's choice is not a failure.
        ASSERT_EQ(Send(XO_MSG_SNAPSHOT_WINDOW, Arg(kEmpty), Arg(window.get())), 0);
        EXPECT_EQ(directory.toStdString(), folder.string());
        EXPECT_EQ(filter, QStringLiteral("JPEG Files (*.jpg)"));
        EXPECT_EQ(suffix, QStringLiteral("jpg"));
        // The name is eight digits, an underscore, a two-digit number and two numbers of one or
        // two digits, so an ending such as "_09-5-7.jpg" is valid.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{8}_\\d{2}-\\d{1,2}-\\d{1,2}\\.jpg$"))
                        .match(proposed)
                        .hasMatch())
            << proposed.toStdString();
        EXPECT_EQ(fs::exists(folder / "chosen.jpg"), accept);
    }
    EXPECT_EQ(DecodeJpeg(folder / "chosen.jpg").width, 640);
}

}  // namespace
