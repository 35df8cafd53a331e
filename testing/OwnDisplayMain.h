#pragma once
// The two ends of a test program's main() that starts an X server of its own (testing/OwnXvfb.h) before Qt:
//
//   ::testing::InitGoogleTest(&argc, argv);
//   if (testing_support::onlyListingTests(argc, argv)) return RUN_ALL_TESTS();
//   ... the display (and a window manager), kept alive ...
//   return testing_support::runTestsInApplication(argc, argv);

#include "NoGLDriver.h"

#include <QApplication>
#include <QByteArray>

#include <gtest/gtest.h>

#include <cstring>

namespace testing_support {

// Whether the tests are only being listed (the build does that with no display): no server is wanted then.
inline bool onlyListingTests(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0)
            return true;
    return ::testing::GTEST_FLAG(list_tests);
}

// Runs the tests under a QApplication on the display DISPLAY names, through X.
inline int runTestsInApplication(int& argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    keepGLDriverOut();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

} // namespace testing_support
