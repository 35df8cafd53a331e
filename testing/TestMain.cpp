// Test entry point: the Qt application object exists for the whole run, so the main queue and Qt types behave as
// in the program. Nothing here runs the event loop; tests drain it when they need to.
// The web variant also turns the web engine's sandbox off: it cannot start as root in a container, and those tests
// load only pages they write themselves, from memory or from a server on loopback. The program itself never turns
// the sandbox off.
#include "NoGLDriver.h"

#include <gtest/gtest.h>

#include <cstring>

#if defined(MBW_TEST_MAIN_GUI)
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#if defined(MBW_TEST_MAIN_WEB) && defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer: the engine's own code (not built with it) frees some objects through a base of another
// size, and keeps some allocations until the process ends. Those reports are about the engine; allocations made
// by our code are still checked.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6WebEngineCore.so\nleak:libudev.so\nleak:libfontconfig.so\n";
}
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
#if defined(MBW_TEST_MAIN_WEB)
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
#endif
#if defined(MBW_TEST_OFFSCREEN)
    qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    testing_support::keepGLDriverOut();
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
