// Entry point of the web view tests: a QApplication on the offscreen platform, with the web engine's sandbox off.
// The sandbox cannot start as root in a container; these tests load only pages they write themselves, from
// memory or from a server on loopback. The program itself never turns the sandbox off.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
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
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
