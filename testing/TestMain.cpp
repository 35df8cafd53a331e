// Test entry point: the Qt application object exists for the whole run, so the main queue and Qt types behave as
// in the program. Nothing here runs the event loop; tests drain it when they need to.
#include <gtest/gtest.h>

#include <cstring>

#if defined(MBW_TEST_MAIN_GUI)
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The build lists the tests with no display and no environment: no application object for that.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0)
            return RUN_ALL_TESTS();
    }
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
#if defined(MBW_TEST_OFFSCREEN)
    qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
