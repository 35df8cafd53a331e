// The web-page picker on a system without any web browser: a private XDG tree with no desktop entry at all, made
// before GIO first looks. The empty browser list says why at once, and "Load in Browser" and Return say it again.
#include "app/Views/Pickers/URLPicker.h"
#include "app/Views/Pickers/WindowPickerWindow.h"

#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Workspace/FakeLauncher.h"
#include "Platform/Workspace/tests/XdgSandbox.h"

#include "testing/WidgetShots.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace url_picker_no_browser_tests {
namespace {

using namespace mbw;

// The initializer runs during static initialization, so the sandbox is registered before main
// starts the tests. The second callback is empty because this tree holds no entry whose lookup
// could be checked.
[[maybe_unused]] const bool registered = [] {
    testing_support::registerBeforeAnyTest([] { testing_support::XdgSandbox::instance(nullptr); }, [] {});
    return true;
}();

class NoBrowser : public ::testing::Test {
protected:
    // The settings path and the fake launcher are in place before the picker is built, so neither
    // its constructor nor a later click reaches the user's own settings or starts a real program.
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.filePath(QStringLiteral("settings")));
        platform::ApplicationLauncher::setCurrent(launcher);
        picker = std::make_unique<URLPicker>(
            [this](bool accepted, std::optional<ApplicationDescription>, std::optional<WindowDescriptor>) {
                results.push_back(accepted);
            });
        picker->resize(700, 600);
        picker->show();
        clock.settle();
        // setFocus() gives a field the keyboard focus only in the active window, so the tests that
        // type wait for activation here.
        ASSERT_TRUE(QTest::qWaitForWindowActive(picker.get(), 5000)) << "the picker becoming the active window";
    }
    void TearDown() override {
        // The picker goes first, while the results its callback writes to, the clock and the fake
        // launcher are all still there. Work it leaves queued is then settled before the launcher
        // is taken away. After a SetUp that failed early the picker is null, and resetting it does
        // nothing.
        picker.reset();
        clock.settle();
        platform::ApplicationLauncher::setCurrent(nullptr);
    }

    QTemporaryDir folder;
    platform::VirtualClock clock;
    std::shared_ptr<platform::FakeLauncher> launcher = std::make_shared<platform::FakeLauncher>();
    std::unique_ptr<URLPicker> picker;
    // One entry for each time the picker reports back, false for a cancel, so an empty list means
    // it neither accepted nor cancelled.
    std::vector<bool> results;
};

TEST_F(NoBrowser, TheEmptyBrowserListSaysWhyAtOnceAndLoadAndReturnSayItAgain) {
    const auto saysNoBrowser = [&] {
        return picker->messageLabel()->isVisible() &&
               picker->messageLabel()->text().contains(QStringLiteral("No web browser is installed"));
    };
    // Both conditions are asserted first: with an invalid address, an empty list would not show
    // that browsers are missing.
    ASSERT_TRUE(picker->validURL()) << "the built-in address is a web address";
    ASSERT_TRUE(picker->possibleApps().empty());
    EXPECT_FALSE(picker->selectButton()->isEnabled());
    EXPECT_TRUE(saysNoBrowser()) << "opened with an empty list: " << picker->messageLabel()->text().toStdString();
    testing_support::shoot(picker.get(), QStringLiteral("url-picker-no-browser"));

    picker->loadButton()->click();
    EXPECT_TRUE(saysNoBrowser()) << picker->messageLabel()->text().toStdString();
    EXPECT_TRUE(launcher->requests().empty());

    // Another web address finds no browser either, and says so; Return, which selects nothing, says it again.
    picker->addressField()->setFocus();
    QTest::keyClicks(picker->addressField(), QStringLiteral("x"));
    EXPECT_TRUE(saysNoBrowser());
    // Backspace takes back the x just typed, so Return acts on the earlier address.
    QTest::keyClick(picker->addressField(), Qt::Key_Backspace);
    QTest::keyClick(picker->addressField(), Qt::Key_Return);
    EXPECT_TRUE(saysNoBrowser());
    EXPECT_TRUE(results.empty()) << "nothing to select";
}

TEST_F(NoBrowser, AnAddressThatIsNoWebAddressSaysWhatIsWanted) {
    picker->addressField()->setFocus();
    // With everything selected, the typed text replaces the built-in address instead of being
    // inserted into it.
    picker->addressField()->selectAll();
    QTest::keyClicks(picker->addressField(), QStringLiteral("file:///etc/hosts"));
    picker->loadButton()->click();
    EXPECT_TRUE(picker->messageLabel()->text().contains(QStringLiteral("http://")))
        << picker->messageLabel()->text().toStdString();
}

} // namespace
} // namespace url_picker_no_browser_tests
