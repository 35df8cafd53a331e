// The first workspace window on an X server of this program's own with two monitors, the main one on the right
// (testing/TwoMonitorDisplay.h), managed by openbox: it opens whole on the main monitor, at its corner.
#include "app/tests/ManagedFrame.h"
#include "app/tests/ShellRunFixture.h"

#include "testing/OwnDisplayMain.h"
#include "testing/OwnOpenbox.h"
#include "testing/TwoMonitorDisplay.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace {

using namespace mbw;
using namespace std::chrono_literals;
using mbw::shell_run::screenshotFolder;
using mbw::shell_run::turnUntil;
using shell_tests::ManagedFrame;
using testing_support::TwoMonitorDisplay;

class WorkspaceOnTwoMonitors : public ShellRunFixture {};

TEST_F(WorkspaceOnTwoMonitors, TheFirstWorkspaceOpensWholeOnTheMainMonitor) {
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), TwoMonitorDisplay::kRight);
    ManagedFrame wm;
    ASSERT_TRUE(wm.isConnected());
    start();
    const auto controller = WorkspaceController::shared();
    ASSERT_TRUE(controller && controller->window());
    QWidget* window = controller->window();
    ASSERT_TRUE(turnUntil([&] { return window->isVisible() && wm.decorated(xcb_window_t(window->winId())); }))
        << "the workspace was never shown and framed";
    const QRect main = QGuiApplication::primaryScreen()->availableGeometry();
    // Once the window manager has put it at the corner, and it rests there.
    turnUntil([&] { return wm.of(xcb_window_t(window->winId())).topLeft() == main.topLeft(); });
    const QRect frame = wm.settled(xcb_window_t(window->winId()));
    EXPECT_TRUE(TwoMonitorDisplay::kRight.contains(frame))
        << frame.x() << ", " << frame.y() << " " << frame.width() << " x " << frame.height();
    EXPECT_EQ(frame.topLeft(), main.topLeft());
    // Both monitors as they lie: a grab of the root takes its place relative to the screen it is asked of.
    QGuiApplication::primaryScreen()
        ->grabWindow(0, -TwoMonitorDisplay::kRight.x(), 0, 3840, 1080)
        .save(screenshotFolder() + QStringLiteral("/workspace-two-monitors.png"));
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (testing_support::onlyListingTests(argc, argv))
        return RUN_ALL_TESTS();
    // Outlives the application, which connects to it.
    TwoMonitorDisplay display;
    if (!display.ok()) {
        std::fprintf(stderr, "two-monitor X server: %s\n", display.error().c_str());
        return 1;
    }
    testing_support::Spawned windowManager;
    if (!testing_support::startOpenbox(windowManager)) {
        std::fprintf(stderr, "openbox did not come up\n");
        return 1;
    }
    return testing_support::runTestsInApplication(argc, argv);
}
