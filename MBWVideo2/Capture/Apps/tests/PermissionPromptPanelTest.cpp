// The permission panel over a stand-in permission authority; its re-checks timed by a virtual clock on the main
// queue.
#include "MBWVideo2/Capture/Apps/PermissionPromptPanel.h"

#include "Platform/Capture/FakeCaptureDeviceRegistry.h"
#include "Platform/Permissions/FakePermissionAuthority.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using mbw::AskAuthorizationStatus;
using mbw::ObservablePermission;
using mbw::PermissionPromptPanel;
using platform::CaptureAuthorization::authorized;
using platform::CaptureAuthorization::denied;
using platform::CaptureAuthorization::notDetermined;
using platform::CaptureMediaType;
using namespace std::chrono_literals;

namespace {

// The expected colours come from the code under test, so a match shows which status a dot stands
// for and not that the colour is a given shade. StatusColours checks that the three differ.
const QColor gray = ObservablePermission::colorFor(AskAuthorizationStatus::notDetermined);
const QColor green = ObservablePermission::colorFor(AskAuthorizationStatus::authorized);
const QColor red = ObservablePermission::colorFor(AskAuthorizationStatus::denied);

// Installs a fake permission authority, a fake camera registry and a virtual clock in place of the
// process-wide ones. A test sets the authority's answers, builds a panel, moves time with
// advance() and then looks at the panel or at how often the authority was read.
class PermissionPanel : public ::testing::Test {
protected:
    void SetUp() override {
        platform::PermissionAuthority::setCurrent(authority);
        // A machine with a camera, unless a test takes it away.
        cameras->add(platform::FakeCaptureDeviceRegistry::camera(QStringLiteral("cam"), QStringLiteral("Camera")));
        platform::CaptureDeviceRegistry::setCurrent(cameras);
        platform::DispatchQueue::main()->setScheduler(clock);
        // Runs whatever is still queued on the main queue, so that no leftover block runs in the
        // middle of the test and adds to its counts.
        platform::DispatchQueue::drainMain();
    }
    void TearDown() override {
        // Drained while the fakes are still installed, so a queued block that asks the authority
        // or the registry still finds them. The setCurrent(nullptr) calls have to come after this.
        platform::DispatchQueue::drainMain();
        platform::DispatchQueue::main()->setScheduler(nullptr);
        platform::PermissionAuthority::setCurrent(nullptr);
        platform::CaptureDeviceRegistry::setCurrent(nullptr);
    }

    // Moves the virtual clock and drains the main queue from the clock's callback, so re-checks
    // that fall due run before this returns and no real time is spent waiting.
    void advance(platform::Duration by) {
        clock->advance(by, [] { platform::DispatchQueue::drainMain(); });
    }
    void grantAll() {
        authority->setCaptureStatus(CaptureMediaType::video, authorized);
        authority->setScreenRecordingAllowed(true);
    }
    // A running total since the authority was made. Tests compare two readings of it and never
    // rely on its absolute value.
    std::size_t cameraReads() const { return authority->captureStatusReadCount(CaptureMediaType::video); }

    // gtest builds a new fixture object for each test, so statuses and counts start afresh there.
    // The cases looped over inside one test share these objects.
    std::shared_ptr<platform::FakePermissionAuthority> authority =
        std::make_shared<platform::FakePermissionAuthority>();
    std::shared_ptr<platform::VirtualScheduler> clock = std::make_shared<platform::VirtualScheduler>();
    std::shared_ptr<platform::FakeCaptureDeviceRegistry> cameras =
        std::make_shared<platform::FakeCaptureDeviceRegistry>();
};

TEST_F(PermissionPanel, IsNeededUnlessCameraAndScreenAreBothGranted) {
    struct Case {
        const char* name;
        int camera;
        bool screen;
        bool needed;
    };
    for (const Case& c :
         {Case{"both granted", authorized, true, false}, Case{"screen missing", authorized, false, true},
          Case{"camera denied", denied, true, true}, Case{"camera undecided", notDetermined, true, true}}) {
        SCOPED_TRACE(c.name);
        authority->setCaptureStatus(CaptureMediaType::video, c.camera);
        authority->setScreenRecordingAllowed(c.screen);
        // Taken again in each pass, because the four cases share one authority and its count is
        // never reset.
        const std::size_t requests = authority->requestCount(CaptureMediaType::video);
        EXPECT_EQ(PermissionPromptPanel::doWeNeedToPrompt(), c.needed);
        // Only reads: the camera is never asked for.
        EXPECT_EQ(authority->requestCount(CaptureMediaType::video), requests);
    }
}

TEST_F(PermissionPanel, WithTheCameraGrantedItProceeds) {
    authority->setCaptureStatus(CaptureMediaType::video, authorized);
    // The screen stays refused on purpose: that makes doWeNeedToPrompt() true, yet the button
    // depends on the camera alone and still says "Proceed".
    authority->setScreenRecordingAllowed(false);
    int proceeded = 0;
    PermissionPromptPanel panel([&] { ++proceeded; });
    // Replaces the real quit, so a wrong call fails the test and leaves the test process running.
    panel.setTerminate([] {
        ADD_FAILURE() << "must not quit";
        return true;
    });
    EXPECT_TRUE(panel.cameraOK());
    EXPECT_EQ(panel.bottomButton()->text(), QStringLiteral("Proceed"));
    EXPECT_EQ(panel.restartNote(), nullptr);
    panel.show();
    panel.bottomButton()->click();
    EXPECT_EQ(proceeded, 1);
    EXPECT_FALSE(panel.isVisible());
    EXPECT_EQ(panel.result(), QDialog::Accepted);
}

TEST_F(PermissionPanel, WithoutTheCameraItQuitsAndProceedsOnlyWhenQuittingIsRefused) {
    struct Case {
        const char* name;
        bool terminates;
        int proceeded;
    };
    authority->setCaptureStatus(CaptureMediaType::video, denied);
    // The click first asks the terminate callback. If it returns true, the program is taken to be
    // quitting and the action is not run, giving 0. If it returns false, the panel falls back to
    // the action, giving 1.
    for (const Case& c : {Case{"quits", true, 0}, Case{"refused", false, 1}}) {
        SCOPED_TRACE(c.name);
        int proceeded = 0;
        int terminations = 0;
        PermissionPromptPanel panel([&] { ++proceeded; });
        panel.setTerminate([&] {
            ++terminations;
            return c.terminates;
        });
        EXPECT_FALSE(panel.cameraOK());
        EXPECT_EQ(panel.bottomButton()->text(), QStringLiteral("Quit App"));
        // An assertion and not an expectation, because the next check dereferences the note, which
        // is null whenever the camera is in order.
        ASSERT_NE(panel.restartNote(), nullptr);
        EXPECT_EQ(panel.restartNote()->text(),
                  QStringLiteral("You will need to restart the app after changing camera permissions"));
        panel.bottomButton()->click();
        EXPECT_EQ(terminations, 1);
        EXPECT_EQ(proceeded, c.proceeded);
    }
}

// An undecided camera on a machine that has none is nothing to wait for: the panel lets the program go on (a
// refused screen alone must not leave only "Quit App"). A machine with a camera still has to decide.
TEST_F(PermissionPanel, AnUndecidedCameraOnAMachineWithoutOneProceeds) {
    authority->setCaptureStatus(CaptureMediaType::video, notDetermined);
    authority->setScreenRecordingAllowed(false);
    EXPECT_FALSE(PermissionPromptPanel::noCameraToAsk());
    // With the camera from SetUp still registered, the undecided status keeps cameraOK() false.
    EXPECT_FALSE(PermissionPromptPanel([] {}).cameraOK());

    // The status stays undecided; only the registry changes. That alone turns "Quit App" into
    // "Proceed".
    cameras->clear();
    EXPECT_TRUE(PermissionPromptPanel::noCameraToAsk());
    int proceeded = 0;
    PermissionPromptPanel panel([&] { ++proceeded; });
    panel.setTerminate([] {
        ADD_FAILURE() << "must not quit";
        return true;
    });
    EXPECT_EQ(panel.bottomButton()->text(), QStringLiteral("Proceed"));
    EXPECT_EQ(panel.restartNote(), nullptr);
    panel.bottomButton()->click();
    EXPECT_EQ(proceeded, 1);

    // The registry is still empty here, so noCameraToAsk() needs both conditions: no camera and no
    // decision yet. A refusal counts as a decision.
    authority->setCaptureStatus(CaptureMediaType::video, denied);
    EXPECT_FALSE(PermissionPromptPanel::noCameraToAsk());
}

TEST_F(PermissionPanel, APanelWithoutAnActionOnlyCloses) {
    grantAll();
    // Built without a callback, so the click has to cope with an empty action and still close the
    // window.
    PermissionPromptPanel panel;
    panel.show();
    panel.bottomButton()->click();
    EXPECT_FALSE(panel.isVisible());
}

TEST_F(PermissionPanel, DotsFollowThePermissionsEverySecondWhileTheButtonKeepsItsCaption) {
    authority->setCaptureStatus(CaptureMediaType::video, denied);
    authority->setScreenRecordingAllowed(true);
    PermissionPromptPanel panel;
    panel.show();
    // Nothing is checked before the first tick.
    EXPECT_EQ(panel.cameraPermission()->color(), gray);
    EXPECT_EQ(panel.screenPermission()->color(), gray);
    advance(1s);
    EXPECT_EQ(panel.cameraPermission()->color(), red);
    EXPECT_EQ(panel.screenPermission()->color(), green);

    authority->setCaptureStatus(CaptureMediaType::video, authorized);
    // A changed status reaches the dot only at a tick. The first tick came at 1 s; 999 ms later
    // the clock is at 1.999 s and the dot is still red, and one more millisecond brings the second
    // tick at 2 s.
    advance(999ms);
    EXPECT_EQ(panel.cameraPermission()->color(), red);
    advance(1ms);
    EXPECT_EQ(panel.cameraPermission()->color(), green);
    // The camera is granted by now, but the caption was settled when the panel was built with the
    // camera denied. This agrees with the note that a camera change needs a restart.
    EXPECT_EQ(panel.bottomButton()->text(), QStringLiteral("Quit App"));
    panel.reject();
}

TEST_F(PermissionPanel, StatusColours) {
    struct Case {
        AskAuthorizationStatus status;
        QColor color;
    };
    // Restricted has no constant of its own above: it must share the red of denied, since in both
    // cases the camera cannot be used.
    for (const Case& c : {Case{AskAuthorizationStatus::authorized, green}, Case{AskAuthorizationStatus::denied, red},
                          Case{AskAuthorizationStatus::restricted, red},
                          Case{AskAuthorizationStatus::notDetermined, gray}}) {
        EXPECT_EQ(ObservablePermission::colorFor(c.status), c.color) << mbw::debugName(c.status);
    }
    // Without these checks the dot tests would also pass if colorFor() gave one colour for every
    // status.
    EXPECT_NE(green, red);
    EXPECT_NE(green, gray);
    EXPECT_NE(red, gray);
}

TEST_F(PermissionPanel, TheRechecksStopWhenThePanelCloses) {
    struct Case {
        const char* name;
        std::function<void(PermissionPromptPanel&)> close;
    };
    grantAll();
    for (const Case& c : {Case{"proceed", [](PermissionPromptPanel& p) { p.bottomButton()->click(); }},
                          Case{"window closed", [](PermissionPromptPanel& p) { p.close(); }},
                          Case{"rejected", [](PermissionPromptPanel& p) { p.reject(); }}}) {
        SCOPED_TRACE(c.name);
        PermissionPromptPanel panel;
        panel.show();
        // Read after show(), so anything the opening itself reads is left out of the difference.
        const std::size_t before = cameraReads();
        const std::size_t screenBefore = authority->screenProbeCount();
        advance(2s);
        // Two seconds bring two ticks, and each tick reads each permission once.
        EXPECT_EQ(cameraReads() - before, 2u);
        EXPECT_EQ(authority->screenProbeCount() - screenBefore, 2u);

        c.close(panel);
        EXPECT_FALSE(panel.cameraPermission()->isChecking());
        EXPECT_FALSE(panel.screenPermission()->isChecking());
        const std::size_t atClose = cameraReads();
        const std::size_t screenAtClose = authority->screenProbeCount();
        // Ten more ticks would fall due in this time if either re-check were still running.
        advance(10s);
        EXPECT_EQ(cameraReads(), atClose);
        EXPECT_EQ(authority->screenProbeCount(), screenAtClose);
        // The timers must be gone from the clock itself; a tick that still fires but is ignored
        // would leave an entry here.
        EXPECT_EQ(clock->pendingCount(), 0u);
    }
}

TEST_F(PermissionPanel, TheRechecksEndWithAPanelThatWasNeverClosed) {
    grantAll();
    {
        // Neither shown nor closed, so none of the closing paths runs and the end of the block
        // must stop the re-checks through destruction alone.
        PermissionPromptPanel panel;
        advance(1s);
    }
    const std::size_t reads = cameraReads();
    // Five ticks would fall due here. One that outlived the panel would raise the count or stay
    // pending on the clock.
    advance(5s);
    EXPECT_EQ(cameraReads(), reads);
    EXPECT_EQ(clock->pendingCount(), 0u);
}

} // namespace
