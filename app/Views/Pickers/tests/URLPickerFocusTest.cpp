// The web-page picker opened while another window has the keyboard, on an X server of this program's own under an
// openbox that gives new windows no focus (focusNew off, a private configuration): the picker comes in front and
// takes the keyboard only because it asks to. (The test services' openbox focuses every new window.)
#include "app/Views/Pickers/tests/URLPickerOpening.h"

#include "app/Views/Pickers/InstallPickers.h"
#include "app/Views/Pickers/URLPicker.h"
#include "app/Views/Pickers/WindowFinders.h"

#include "MBWVideo2/Window/Finder/WindowFinder.h"

#include "Platform/Dispatch/VirtualClock.h"

#include "testing/OwnDisplayMain.h"
#include "testing/OwnOpenbox.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace url_picker_tests {
namespace {

using namespace mbw;

constexpr int kWait = 30000; // far above the usual; a loaded machine holds the server back

class URLPickerOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.filePath(QStringLiteral("settings")));
        QSettings().clear();
        WindowFinder::resetSharedForTesting();
        installURLPicker();
        clock.settle();
    }

    void TearDown() override {
        for (QWidget* window : QApplication::topLevelWidgets())
            window->close();
        clock.settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        InputPickers::shared() = InputPickers::cancelling();
        WindowFinder::resetSharedForTesting();
    }

    QTemporaryDir folder;
    platform::VirtualClock clock;
    QPointer<QWidget> window_;
    std::vector<Result> results;
};

// Opened while another window of the program has the keyboard, the picker comes in front and takes it: the address
// can be typed at once.
TEST_F(URLPickerOnScreen, OpensInFrontAndTakesTheKeyboard) {
    QWidget other;
    other.setWindowTitle(QStringLiteral("Another window"));
    other.resize(900, 700);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other, kWait));

    QGuiApplication::clipboard()->setText(QStringLiteral("http://pages.example.org/front"));
    openRecording(results, window_);
    ASSERT_TRUE(window_ && QTest::qWaitForWindowExposed(window_, kWait));
    EXPECT_TRUE(QTest::qWaitForWindowActive(window_, kWait));
    EXPECT_EQ(QApplication::activeWindow(), window_.data());
}

} // namespace
} // namespace url_picker_tests

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (testing_support::onlyListingTests(argc, argv))
        return RUN_ALL_TESTS();
    // Outlives the application, which connects to it.
    testing_support::OwnDisplay display;
    if (!display.ok()) {
        std::fprintf(stderr, "cannot start an X server\n");
        return 1;
    }
    QTemporaryDir folder;
    const QString config = folder.filePath(QStringLiteral("rc.xml"));
    QFile file(config);
    if (!folder.isValid() || !file.open(QIODevice::WriteOnly) ||
        file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n"
                   "  <focus><focusNew>no</focusNew></focus>\n"
                   "</openbox_config>\n") < 0) {
        std::fprintf(stderr, "cannot write the openbox configuration\n");
        return 1;
    }
    file.close();
    testing_support::Spawned windowManager;
    if (!testing_support::startOpenbox(windowManager, QFile::encodeName(config).toStdString())) {
        std::fprintf(stderr, "openbox did not come up\n");
        return 1;
    }
    return testing_support::runTestsInApplication(argc, argv);
}
