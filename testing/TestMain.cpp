// Test entry point: the Qt application object exists for the whole run, so the main queue and Qt types behave as
// in the program. Nothing here runs the event loop; tests drain it when they need to.
#include <gtest/gtest.h>

#if defined(MBW_TEST_MAIN_GUI)
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
