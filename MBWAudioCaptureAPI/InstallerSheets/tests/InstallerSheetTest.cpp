// The installer sheet over a stand-in installer: its three modes, the request it runs and how every request ends
// (the sheet closes and the flag clears, errors presented first), completions from other threads, a sheet that
// goes away mid-request, the upgrade check's outcomes, and the permission check.
#include "MBWAudioCaptureAPI/InstallerSheets/MBWNewHALDriverInstallerViewControllerImpl.h"
#include "MBWAudioCaptureAPI/InstallerSheets/tests/FakeDriverInstaller.h"
#include "testing/WidgetShots.h"

#include "MBWShared2/Alerts/ScriptedAlertPresenter.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <QApplication>
#include <QDialog>
#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace mbw {
namespace {

using test::FakeDriverInstaller;
using Sheet = MBWNewHALDriverInstallerViewControllerImpl;

struct SingleButtonAlert {
    QString title, button, message;
};

// Each test gets a visible root window, a presenter that records errors, and installers whose
// answers it controls. Everything a sheet reports lands in alerts_ or singleButtonAlerts_, so no
// test has to answer a real dialog unless it asks for one.
class InstallerSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        AlertPresenter::setCurrent(alerts_);
        root_.resize(800, 600);
        root_.setWindowTitle("Workspace");
        // The root has to be on screen, because QWidget::isVisible is false for a child whose
        // window is hidden.
        root_.show();
    }
    void TearDown() override {
        // Runs leftover completions while the recording presenter is still current and the
        // fixture's members still exist.
        platform::DispatchQueue::drainMain();
        AlertPresenter::setCurrent(nullptr);
    }

    // Without an argument the sheet gets an empty upgrade check, which is enough for tests that
    // never call checkForDriverUpgradeShowMessageIfNoUpgrade.
    std::unique_ptr<Sheet> makeSheet(UpgradeCheck check = {}) {
        Sheet::Environment environment;
        environment.installers.shared = shared_;
        // Every installer a sheet asks for is also kept in made_. The tests use its size to count
        // the requests started, and its entries to read what was asked and to give the answer.
        environment.installers.makeFresh = [this] {
            auto fresh = std::make_shared<FakeDriverInstaller>();
            made_.push_back(fresh);
            return fresh;
        };
        environment.checkToSeeIfWeNeedToUpgrade = std::move(check);
        environment.showSingleButtonAlert = [this](const QString& title, const QString& button,
                                                   const QString& message) {
            singleButtonAlerts_.push_back({title, button, message});
        };
        return makeDriverInstallerSheet(std::move(environment));
    }

    // Runs main-queue work until `done` holds; the guard is generous and only stops a hung test.
    template <typename Done>
    bool drainUntil(Done done) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            // The limit is looked at only while `done` is still false, so a condition that already
            // holds returns true without draining anything.
            if (std::chrono::steady_clock::now() > giveUp)
                return false;
            platform::DispatchQueue::drainMain();
            std::this_thread::yield();
        }
        return true;
    }

    // The message texts of the alerts in the order they were shown; compared whole, so an extra or
    // missing alert fails a test too.
    std::vector<QString> presentedErrors() const {
        std::vector<QString> texts;
        for (const auto& shown : alerts_->shown())
            texts.push_back(shown.alert.messageText);
        return texts;
    }

    // Tests that run a table of cases replace this presenter for each case and must call
    // setCurrent again, or the sheet would go on reporting to the old one.
    std::shared_ptr<ScriptedAlertPresenter> alerts_ = std::make_shared<ScriptedAlertPresenter>();
    // Answers the questions about the driver, the helper and the permission. The requests go to
    // the installers in made_.
    std::shared_ptr<FakeDriverInstaller> shared_ = std::make_shared<FakeDriverInstaller>();
    std::vector<std::shared_ptr<FakeDriverInstaller>> made_;
    std::vector<SingleButtonAlert> singleButtonAlerts_;
    QWidget root_;
};

TEST_F(InstallerSheetTest, EachModeSetsItsTextsAndOnlyUninstallSetsTheUninstallFlag) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, since the lambdas in the table capture nothing.
        void (*setup)(Sheet&);
        Sheet::Mode mode;
        QString button, title, intro;
    };
    // The install row has an empty intro, which means that its text is not compared; the other two
    // rows give the exact wording.
    const Case cases[] = {
        {"install", [](Sheet&) {}, Sheet::Mode::install, "Install", "Audio Driver Installer", QString()},
        {"upgrade", [](Sheet& sheet) { sheet.setupForUpgrade(); }, Sheet::Mode::upgrade, "Upgrade",
         "MBW Audio Driver Upgrader", "An upgrade to the app-audio driver is available. Do you wish to install it?"},
        {"uninstall", [](Sheet& sheet) { sheet.setupForUninstall(); }, Sheet::Mode::uninstall, "Uninstall",
         "Audio Driver Uninstaller",
         "This will uninstall the audio driver from your system. Please click the Uninstall button to continue."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto sheet = makeSheet();
        c.setup(*sheet);
        sheet->presentAsSheet(&root_);
        ASSERT_NE(sheet->shownSheet(), nullptr);
        // The sheet belongs to the top-level window of the widget it was given, so window() is
        // compared and not the widget itself.
        EXPECT_EQ(sheet->shownSheet()->parentWidget(), root_.window());
        EXPECT_EQ(sheet->shownSheet()->windowModality(), Qt::WindowModal);
        EXPECT_EQ(sheet->mode(), c.mode);
        EXPECT_EQ(sheet->isUninstallMode(), c.mode == Sheet::Mode::uninstall);
        EXPECT_EQ(sheet->installButton()->text(), c.button);
        EXPECT_EQ(sheet->installerTitle()->text(), c.title);
        if (!c.intro.isEmpty()) {
            EXPECT_EQ(sheet->introText()->text(), c.intro);
        }
        EXPECT_TRUE(sheet->introText()->wordWrap());
        EXPECT_FALSE(sheet->progressIndicator()->isVisible());
        testing_support::shoot(sheet->shownSheet(), QString("sheet-%1").arg(c.name));
    }
}

// Follows one request from click to close: the click creates one installer, the controls show the
// running state, a repeated press is ignored, and the answer closes the sheet without an alert.
TEST_F(InstallerSheetTest, TheUninstallSheetUninstallsWithAFreshInstallerAndNeverInstalls) {
    auto sheet = makeSheet();
    sheet->setupForUninstall();
    sheet->presentAsSheet(&root_);
    QTest::mouseClick(sheet->installButton(), Qt::LeftButton);

    // Asserted and not just expected, because the lines below index made_[0].
    ASSERT_EQ(made_.size(), 1u);
    EXPECT_EQ(made_[0]->calls(), std::vector<QString>{"uninstall"});
    EXPECT_TRUE(shared_->calls().empty()); // requests never go to the shared installer
    EXPECT_TRUE(sheet->installationInProgress());
    EXPECT_FALSE(sheet->installButton()->isEnabled());
    EXPECT_TRUE(sheet->progressIndicator()->isVisible());
    EXPECT_EQ(sheet->progressIndicator()->maximum(), 0); // busy, not a measure
    testing_support::shoot(sheet->shownSheet(), "sheet-uninstall-running");

    // A second press while it runs starts nothing more.
    sheet->installDriver();
    EXPECT_EQ(made_.size(), 1u);

    made_[0]->answer(true);
    // The answer only queues work for the main queue; the flag clears once that work has been run
    // here.
    ASSERT_TRUE(drainUntil([&] { return !sheet->installationInProgress(); }));
    EXPECT_EQ(sheet->shownSheet(), nullptr);
    // With the sheet closed, isVisible would be false in any case. isVisibleTo asks whether the
    // bar would show if the view were shown again, so it proves that the bar itself was hidden.
    EXPECT_FALSE(sheet->progressIndicator()->isVisibleTo(sheet->view()));
    EXPECT_TRUE(alerts_->shown().empty());
}

// Runs the three endings of an install through the same steps. A failure without an error still
// has to tell the user something, so the last row expects the sheet's own general text.
TEST_F(InstallerSheetTest, EveryWayAnInstallEndsClosesTheSheetAndClearsTheFlag) {
    struct Case {
        const char* name;
        bool success;
        std::optional<MBWError> error;
        std::vector<QString> presented;
    };
    const Case cases[] = {
        {"success", true, std::nullopt, {}},
        {"failure", false, MBWError::errorWithMessage("The helper tool said no"), {"The helper tool said no"}},
        {"failure without a reason", false, std::nullopt, {"The audio driver could not be changed."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new presenter for each case, so that shown() holds just this case's alerts and index 0
        // is its first.
        alerts_ = std::make_shared<ScriptedAlertPresenter>();
        AlertPresenter::setCurrent(alerts_);
        made_.clear();
        bool inProgressWhileAlertShown = false;
        bool sheetOpenWhileAlertShown = false;
        auto sheet = makeSheet();
        // Takes down the sheet's state at the moment the alert appears. Afterwards the sheet is
        // closed in every case, and the order of alert and close could no longer be seen.
        alerts_->setOnShow([&](const Alert&) {
            inProgressWhileAlertShown = sheet->installationInProgress();
            sheetOpenWhileAlertShown = sheet->shownSheet() != nullptr;
        });
        sheet->presentAsSheet(&root_);
        QTest::mouseClick(sheet->installButton(), Qt::LeftButton);
        ASSERT_EQ(made_.size(), 1u);
        EXPECT_EQ(made_[0]->calls(), std::vector<QString>{"install"});

        made_[0]->answer(c.success, c.error);
        ASSERT_TRUE(drainUntil([&] { return !sheet->installationInProgress(); }));
        EXPECT_EQ(presentedErrors(), c.presented);
        EXPECT_EQ(sheet->shownSheet(), nullptr);
        EXPECT_TRUE(sheet->installButton()->isEnabled());
        // Only for failures: a success shows no alert, so the two flags were never set and shown()
        // has no element 0.
        if (!c.success) {
            // The error comes first, over the sheet, then the sheet closes.
            EXPECT_TRUE(inProgressWhileAlertShown);
            EXPECT_TRUE(sheetOpenWhileAlertShown);
            EXPECT_TRUE(alerts_->shown()[0].onMainThread);
        }
    }
}

TEST_F(InstallerSheetTest, ACompletionFromAnotherThreadTouchesTheSheetOnlyOnTheMainQueue) {
    auto sheet = makeSheet();
    sheet->presentAsSheet(&root_);
    sheet->installDriver();
    ASSERT_EQ(made_.size(), 1u);

    // The thread holds its own reference to the installer. Joining it at once means the completion
    // has already returned, so the checks that follow do not depend on timing: whatever is still
    // to happen waits in the main queue.
    std::thread other([installer = made_[0]] { installer->answer(false, MBWError::errorWithMessage("No sink")); });
    other.join();
    // Answered, but nothing has reached the sheet before the main queue ran.
    EXPECT_TRUE(sheet->installationInProgress());
    EXPECT_NE(sheet->shownSheet(), nullptr);

    ASSERT_TRUE(drainUntil([&] { return !sheet->installationInProgress(); }));
    ASSERT_EQ(alerts_->shown().size(), 1u);
    EXPECT_TRUE(alerts_->shown()[0].onMainThread);
    EXPECT_EQ(sheet->shownSheet(), nullptr);
}

// The request outlives its sheet here. The completion must not reach the destroyed object, yet the
// user still has to learn of a failure.
TEST_F(InstallerSheetTest, ASheetDestroyedWhileItsRequestRunsIsLeftAloneButAFailureIsStillPresented) {
    struct Case {
        const char* name;
        bool success;
        std::size_t presented;
    };
    for (const Case c : {Case{"success", true, 0u}, Case{"failure", false, 1u}}) {
        SCOPED_TRACE(c.name);
        alerts_ = std::make_shared<ScriptedAlertPresenter>();
        AlertPresenter::setCurrent(alerts_);
        made_.clear();
        auto sheet = makeSheet();
        sheet->presentAsSheet(&root_);
        sheet->installDriver();
        ASSERT_EQ(made_.size(), 1u);
        // A QPointer turns null when its object is deleted, so it can still be asked after the
        // sheet has gone.
        QPointer<QDialog> dialog = sheet->view();
        sheet.reset();

        std::thread other([installer = made_[0], c] {
            // Both cases pass an error. In the success case it must be ignored, which is why that
            // row expects 0 alerts.
            installer->answer(c.success, MBWError::errorWithMessage("Lost the helper"));
        });
        other.join();
        // For the success row this holds at once, with 0 alerts shown and 0 expected, so the drain
        // after it is what runs the queued completion and gives a wrong alert the chance to
        // appear.
        ASSERT_TRUE(drainUntil([&] { return alerts_->shownCount() == c.presented; }));
        platform::DispatchQueue::drainMain();
        // Deferred deletions are handled only when asked for by type or by an event loop, and no
        // loop runs here. Without this, a dialog released through deleteLater would still exist at
        // the next check.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(dialog.isNull()); // the dialog went with its sheet
        EXPECT_EQ(alerts_->shownCount(), c.presented);
    }
}

TEST_F(InstallerSheetTest, CancelClosesTheSheetWithoutARequest) {
    auto sheet = makeSheet();
    sheet->presentAsSheet(&root_);
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(sheet->shownSheet(), nullptr);
    // No installer was ever made, so no request can have been sent.
    EXPECT_TRUE(made_.empty());
    // Closing what is already closed is harmless.
    sheet->dismissOurViewControllerSafely();
    sheet->presentAsSheet(nullptr); // no window: nothing shown
    EXPECT_EQ(sheet->shownSheet(), nullptr);
}

// Each row gives the state and the check's answer, then the outcome: whether the check ran at all,
// and which of upgrade sheet, up-to-date alert and error appeared.
TEST_F(InstallerSheetTest, TheUpgradeCheckShowsOnlyWhatItsOutcomeCallsFor) {
    struct Case {
        const char* name;
        bool driverInstalled;
        bool showMessage;
        bool shouldUpgrade;
        std::optional<MBWError> error;
        bool answerOnAnotherThread;
        // What is expected.
        bool checked;
        bool upgradeSheet;
        bool upToDate;
        std::vector<QString> errors;
    };
    const MBWError versionError = MBWError::errorWithMessage("Could not read the daemon's version");
    // The rows without a driver answer "upgrade" on purpose: the check must not even be asked, so
    // that answer has no effect. The two up-to-date rows differ only in showMessage, which decides
    // between one alert and silence. In the failed row the error replaces the up-to-date alert,
    // although showMessage is true and shouldUpgrade is false.
    const Case cases[] = {
        {"no driver, with the flag", false, true, true, std::nullopt, false, false, false, false, {}},
        {"no driver, without the flag", false, false, true, std::nullopt, false, false, false, false, {}},
        {"up to date, with the flag", true, true, false, std::nullopt, false, true, false, true, {}},
        {"up to date, without the flag", true, false, false, std::nullopt, false, true, false, false, {}},
        {"upgrade due", true, false, true, std::nullopt, false, true, true, false, {}},
        {"upgrade due, answered elsewhere", true, true, true, std::nullopt, true, true, true, false, {}},
        {"check failed", true, true, false, versionError, true, true, false, false, {versionError.localizedDescription()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts_ = std::make_shared<ScriptedAlertPresenter>();
        AlertPresenter::setCurrent(alerts_);
        singleButtonAlerts_.clear();
        shared_->installed = c.driverInstalled;
        bool checked = false;
        auto sheet = makeSheet([&](UpgradeCheckCompletion done) {
            checked = true;
            if (c.answerOnAnotherThread)
                std::thread([&] { done(c.shouldUpgrade, c.error); }).join();
            else
                done(c.shouldUpgrade, c.error);
        });
        sheet->checkForDriverUpgradeShowMessageIfNoUpgrade(c.showMessage, &root_);
        platform::DispatchQueue::drainMain();

        EXPECT_EQ(checked, c.checked);
        EXPECT_EQ(sheet->shownSheet() != nullptr, c.upgradeSheet);
        EXPECT_EQ(presentedErrors(), c.errors);
        // The size is asserted, since the next block reads element 0.
        ASSERT_EQ(singleButtonAlerts_.size(), c.upToDate ? 1u : 0u);
        if (c.upToDate) {
            EXPECT_EQ(singleButtonAlerts_[0].title, "All up to date");
            EXPECT_EQ(singleButtonAlerts_[0].button, "OK");
            EXPECT_EQ(singleButtonAlerts_[0].message, "No upgrade necessary. You have the most recent version");
        }
        if (c.upgradeSheet) {
            EXPECT_EQ(sheet->mode(), Sheet::Mode::upgrade);
            EXPECT_EQ(sheet->installButton()->text(), "Upgrade");
            testing_support::shoot(sheet->shownSheet(), "sheet-upgrade-offered");
            // Upgrade only changes the texts: its button installs.
            made_.clear();
            sheet->installDriver();
            ASSERT_EQ(made_.size(), 1u);
            EXPECT_EQ(made_[0]->calls(), std::vector<QString>{"install"});
            // Ends the request before the next case destroys this sheet.
            made_[0]->answer(true);
            platform::DispatchQueue::drainMain();
        }
    }
}

// Leaves showSingleButtonAlert unset, so the sheet falls back to its default alert, a real message
// box that has to be answered for the test to go on.
TEST_F(InstallerSheetTest, TheProgramsUpToDateMessageIsASingleButtonAlert) {
    Sheet::Environment environment;
    environment.installers.shared = shared_;
    environment.checkToSeeIfWeNeedToUpgrade = [](UpgradeCheckCompletion done) { done(false, std::nullopt); };
    auto sheet = makeDriverInstallerSheet(std::move(environment)); // the program's alert
    QString text, informative;
    QStringList buttons;
    bool answered = false;
    // The alert runs modally: read it and answer it from inside its own loop.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // With no message box open `answered` stays false, and the assertion after the drain
        // reports it.
        if (!box)
            return;
        text = box->text();
        informative = box->informativeText();
        for (QAbstractButton* button : box->buttons())
            buttons << button->text();
        testing_support::shoot(box, "alert-up-to-date");
        answered = true;
        // Ends the modal loop, so everything worth reading is taken before this.
        box->buttons().first()->click();
    });
    sheet->checkForDriverUpgradeShowMessageIfNoUpgrade(true, &root_);
    platform::DispatchQueue::drainMain();
    ASSERT_TRUE(answered);
    EXPECT_EQ(text, "All up to date");
    EXPECT_EQ(informative, "No upgrade necessary. You have the most recent version");
    EXPECT_EQ(buttons, QStringList{"OK"});
}

TEST_F(InstallerSheetTest, AnUpgradeFoundAfterTheSheetWentShowsNothing) {
    UpgradeCheckCompletion later;
    // Keeps the completion instead of answering, so the test can answer after the sheet is gone.
    auto sheet = makeSheet([&](UpgradeCheckCompletion done) { later = std::move(done); });
    sheet->checkForDriverUpgradeShowMessageIfNoUpgrade(true, &root_);
    // Proves that the check was started; otherwise the silence expected below would mean nothing.
    ASSERT_TRUE(later);
    sheet.reset();
    later(true, std::nullopt);
    platform::DispatchQueue::drainMain();
    EXPECT_TRUE(singleButtonAlerts_.empty());
    EXPECT_TRUE(alerts_->shown().empty());
    // The sheet can no longer be asked what it shows, so all top-level windows are searched. The
    // root stays visible but is no QDialog, so it does not count.
    for (QWidget* window : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QDialog*>(window) && window->isVisible());
}

// The helper's error and the permission are independent: the error is presented when there is one,
// but it does not change the answer. The last row shows it, with one alert and still true.
TEST_F(InstallerSheetTest, HavePermissionPresentsTheHelpersErrorAndStillAnswersThePermission) {
    struct Case {
        const char* name;
        std::optional<MBWError> helperError;
        bool permission;
        std::size_t presented;
    };
    const Case cases[] = {
        {"helper reachable", std::nullopt, true, 0u},
        {"helper unreachable", MBWError::errorWithMessage("No system bus"), false, 1u},
        {"helper check failed, permission anyway", MBWError::errorWithMessage("No system bus"), true, 1u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts_ = std::make_shared<ScriptedAlertPresenter>();
        AlertPresenter::setCurrent(alerts_);
        // Set on the shared installer, because the permission check asks that one and makes no new
        // installer.
        shared_->helperError = c.helperError;
        shared_->permission = c.permission;
        auto sheet = makeSheet();
        EXPECT_EQ(sheet->havePermission(), c.permission);
        EXPECT_EQ(alerts_->shownCount(), c.presented);
    }
}

} // namespace
} // namespace mbw
