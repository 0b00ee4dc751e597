// Test main for code that uses the user-interface thread's event loop.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "test_support/qt_pool.h"

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return testsupport::EndQtPoolThreads(RUN_ALL_TESTS());
}
