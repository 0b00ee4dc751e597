// Test main: the host's objects need the user interface's event loop.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "host/host_windows.h"
#include "test_support/qt_pool.h"

int main(int argc, char** argv) {
    // The host's tests run without a screen.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    DismissBoxesWithoutScreen(application);
    ::testing::InitGoogleTest(&argc, argv);
    return testsupport::EndQtPoolThreads(RUN_ALL_TESTS());
}
