// The prompt for the new driver: the three cases in which it shows nothing, the errors it hands back instead of
// showing, its hand-over to the installer sheet, Read More's help page setting, and its registered default.
#include "MBWAudioCaptureAPI/InstallerSheets/MBWHALUpgradeViewController.h"
#include "MBWAudioCaptureAPI/InstallerSheets/tests/FakeDriverInstaller.h"
#include "testing/WidgetShots.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/UserDefaults.h"

#include <QDialog>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace mbw {
namespace {

using test::FakeDriverInstaller;

// A sheet that only records where it was shown.
class RecordingSheet final : public MBWNewHALDriverInstallerViewController {
public:
    // The list belongs to the fixture and must outlive the sheet; it stays readable after the
    // prompt and its sheet are gone.
    explicit RecordingSheet(std::vector<QWidget*>* shownOver) : shownOver_(shownOver) {}
    void setupForUninstall() override {}
    bool isUninstallMode() const override { return false; }
    void presentAsSheet(QWidget* root) override { shownOver_->push_back(root); }
    void checkForDriverUpgradeShowMessageIfNoUpgrade(bool, QWidget*) override {}

private:
    std::vector<QWidget*>* shownOver_;
};

// Replaces everything around the prompt: the installer, the older device, the settings, the main
// window, the sheet and the opening of links. Tests set the fields and then read what was
// recorded.
class UpgradePromptTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion in SetUp skips the test body, so no test runs without its settings
        // file.
        ASSERT_TRUE(folder_.isValid());
        // A settings file in a new folder for each test: nothing carries over between tests, and
        // the user's own settings stay out of it.
        defaults_ = std::make_shared<platform::UserDefaults>(folder_.path() + "/defaults.conf");
        window_.resize(800, 600);
        window_.show();
    }
    // A queued hand-over runs now, while the members it may use still exist.
    void TearDown() override { platform::DispatchQueue::drainMain(); }

    std::unique_ptr<MBWHALUpgradeViewController> makePrompt() {
        MBWHALUpgradeViewController::Environment environment;
        environment.sharedInstaller = installer_;
        // This and mainWindow read the fixture's fields when called, so a later change to a field
        // is seen by a prompt already made.
        environment.olderCaptureDeviceExists = [this] { return olderDevice_; };
        environment.defaults = defaults_;
        environment.makeInstallerSheet = [this] { return std::make_unique<RecordingSheet>(&sheetsShownOver_); };
        environment.mainWindow = [this] { return mainWindow_; };
        environment.openUrl = [this](const QUrl& url) {
            opened_.push_back(url);
            // Reports the link as opened, so readMore's result depends only on the setting.
            return true;
        };
        return std::make_unique<MBWHALUpgradeViewController>(std::move(environment));
    }

    // Declared before defaults_, so it is destroyed after it and the folder still exists while the
    // settings object goes away.
    QTemporaryDir folder_;
    std::shared_ptr<platform::UserDefaults> defaults_;
    std::shared_ptr<FakeDriverInstaller> installer_ = std::make_shared<FakeDriverInstaller>();
    bool olderDevice_ = true;
    QWidget* mainWindow_ = nullptr;
    QWidget window_;
    std::vector<QWidget*> sheetsShownOver_;
    std::vector<QUrl> opened_;
};

TEST_F(UpgradePromptTest, ItRegistersTheDefaultThatAllowsThePromptWithoutWritingIt) {
    auto prompt = makePrompt();
    // The value reads as true through the registered default, while contains is false because
    // nothing was stored. A choice the user stores later can therefore still override it.
    EXPECT_TRUE(defaults_->boolForKey(kShouldPromptUserToInstall));
    EXPECT_FALSE(defaults_->contains(kShouldPromptUserToInstall));
}

TEST_F(UpgradePromptTest, ItShowsNothingAndAnswersYesWhenThereIsNothingToOffer) {
    struct Case {
        const char* name;
        bool newDriverInstalled;
        bool olderDevice;
        bool shouldPrompt;
        bool shown;
    };
    // Columns: new driver installed, older device present, prompting allowed, prompt shown. Only
    // false, true, true leads to a prompt; each of the other rows has one condition that stops it.
    const Case cases[] = {
        {"new driver installed", true, true, true, false},
        {"no older capture device", false, false, true, false},
        {"told not to prompt", false, true, false, false},
        {"older device only", false, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        installer_->installed = c.newDriverInstalled;
        olderDevice_ = c.olderDevice;
        // The stored false in the third row has to win over the default of true that the prompt
        // registers when it is made.
        defaults_->setValue(kShouldPromptUserToInstall, c.shouldPrompt);
        auto prompt = makePrompt();
        // Starts with an empty text, so any error the prompt writes can be seen.
        MBWError error(MBWError::kDomain, 0, QString());
        // True means that nothing went wrong, not that a prompt appeared: the rows that show
        // nothing expect it as well.
        EXPECT_TRUE(prompt->promptToInstallNewAudioDriver(&error, &window_));
        EXPECT_TRUE(error.localizedDescription().isEmpty());
        EXPECT_EQ(prompt->shownPrompt() != nullptr, c.shown);
        EXPECT_EQ(prompt->usableViewController() == &window_, c.shown);
        if (c.shown) {
            EXPECT_EQ(prompt->shownPrompt()->windowModality(), Qt::WindowModal);
            testing_support::shoot(prompt->shownPrompt(), "prompt-new-driver");
        }
    }
}

TEST_F(UpgradePromptTest, WithoutAPlaceToShowItTheErrorIsHandedBackAndNothingShown) {
    QMainWindow emptyMain;
    QMainWindow fullMain;
    // The main window takes ownership of its central widget, so it is not deleted here.
    auto* content = new QWidget;
    fullMain.setCentralWidget(content);
    struct Case {
        const char* name;
        QWidget* mainWindow;
        bool useMainWindow;
        QWidget* viewController;
        bool result;
        QString error;
    };
    const Case cases[] = {
        {"no view controller", nullptr, false, nullptr, false,
         "No 'viewController'. Cannot show the upgrade prompt!"},
        {"no main window", nullptr, true, nullptr, false,
         "No [NSApplication sharedApplication].mainWindow. Cannot show the upgrade prompt!"},
        {"a main window without content", &emptyMain, true, nullptr, false,
         "No 'mainWindow.contentViewController'. Cannot show the upgrade prompt!"},
        {"the main window's content", &fullMain, true, content, true, QString()},
    };
    // With the driver missing and olderDevice_ left at true, the prompt is due in every row, so
    // only the place to show it can make the call fail.
    installer_->installed = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mainWindow_ = c.mainWindow;
        auto prompt = makePrompt();
        MBWError error(MBWError::kDomain, 0, QString());
        // Leaving the view out makes the prompt look for the main window's content. Passing null
        // explicitly does not fall back to it and gives the 'viewController' error instead.
        const bool result = c.useMainWindow ? prompt->promptToInstallNewAudioDriver(&error)
                                            : prompt->promptToInstallNewAudioDriver(&error, nullptr);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(error.localizedDescription(), c.error);
        EXPECT_EQ(prompt->shownPrompt() != nullptr, c.result);
        if (c.result) {
            EXPECT_EQ(prompt->usableViewController(), c.viewController);
        }
    }
}

TEST_F(UpgradePromptTest, InstallClosesThePromptThenShowsTheInstallerSheetOverTheSameView) {
    installer_->installed = false;
    auto prompt = makePrompt();
    // The error pointer may be null when the caller does not want the text.
    ASSERT_TRUE(prompt->promptToInstallNewAudioDriver(nullptr, &window_));
    QTest::mouseClick(prompt->installButton(), Qt::LeftButton);
    EXPECT_EQ(prompt->shownPrompt(), nullptr);
    // The click only queues the hand-over; the drain that follows runs it.
    EXPECT_TRUE(sheetsShownOver_.empty()); // not while the prompt is still going
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(sheetsShownOver_, std::vector<QWidget*>{&window_});
    EXPECT_NE(prompt->installerSheet(), nullptr);
}

TEST_F(UpgradePromptTest, CancelOnlyClosesThePromptAndAPromptGoneBeforeTheHandOverShowsNoSheet) {
    installer_->installed = false;
    auto prompt = makePrompt();
    ASSERT_TRUE(prompt->promptToInstallNewAudioDriver(nullptr, &window_));
    QTest::mouseClick(prompt->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(prompt->shownPrompt(), nullptr);
    platform::DispatchQueue::drainMain();
    EXPECT_TRUE(sheetsShownOver_.empty());

    // The same prompt can be shown again after Cancel.
    ASSERT_TRUE(prompt->promptToInstallNewAudioDriver(nullptr, &window_));
    prompt->installDriver();
    // Destroyed between the queuing and the running of the hand-over, which must then notice that
    // its prompt is gone and create no sheet.
    prompt.reset();
    platform::DispatchQueue::drainMain();
    EXPECT_TRUE(sheetsShownOver_.empty());
}

TEST_F(UpgradePromptTest, ReadMoreOpensTheHelpPageOnlyForAWebHostSetting) {
    struct Case {
        const char* name;
        std::optional<QString> host;
        QString opened;
    };
    const Case cases[] = {
        {"unset", std::nullopt, QString()},
        {"empty", QString(), QString()},
        {"https host", "https://help.example.org", "https://help.example.org/mbw-audio-capture"},
        {"http host with a slash", "http://help.example.org/", "http://help.example.org/mbw-audio-capture"},
        {"a local file", "file:///etc", QString()},
        {"no scheme", "help.example.org", QString()},
        {"a script", "javascript:alert(1)//", QString()},
        {"a host with a query", "https://help.example.org?x", QString()},
        {"a host with a fragment", "https://help.example.org/#top", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        opened_.clear();
        // The cases share one settings object, so the unset row removes the key instead of relying
        // on its being absent.
        if (c.host)
            defaults_->setValue(kMBWAudioDriverHelpHost, *c.host);
        else
            defaults_->removeObject(kMBWAudioDriverHelpHost);
        auto prompt = makePrompt();
        EXPECT_EQ(prompt->readMore(), !c.opened.isEmpty());
        if (c.opened.isEmpty()) {
            EXPECT_TRUE(opened_.empty());
        } else {
            ASSERT_EQ(opened_.size(), 1u);
            EXPECT_EQ(opened_[0].toString(), c.opened);
        }
    }
}

} // namespace
} // namespace mbw
