// The application picker in its own window on the test X server: opened from the installed opener on a file, its
// "Open with" starts the test editor from its desktop entry, and the preview shows the editor's window for that file
// at the next poll of the search (on a virtual clock). With VIDMIXER_SCREENSHOTS set to a folder, the picker with
// its preview is saved there ("app-picker.png").
#include "app/Views/Pickers/tests/AppPickerSandbox.h"

#include "app/Views/Pickers/AppPicker.h"
#include "app/Views/Pickers/IconPicker.h"
#include "app/Views/Pickers/InstallPickers.h"

#include "app/Views/Helpers/InputPickers.h"

#include "MBWVideo2/Window/Finder/WindowFinder.h"
#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/WindowCapture/WindowGrabber.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QPushButton>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

namespace app_picker_screen_tests {
namespace {

// Far above the usual, which a loaded machine may stretch to seconds; a wait ends as soon as it is met. The window
// manager shows a window; another program starts and shows its own.
constexpr int kWindowWait = 30000;
constexpr int kProgramWait = 60000;

using namespace std::chrono_literals;
using namespace app_picker_tests;

[[maybe_unused]] const bool registered = [] {
    registerPickerSandbox(QStringLiteral(APP_PICKER_TEST_EDITOR));
    return true;
}();

const QColor kEditorWindow(0x2a, 0x7f, 0x62);

class AppPickerOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        mbw::WindowFinder::resetSharedForTesting();
        mbw::installAppPicker();
    }
    void TearDown() override {
        // The editor started by the test goes with it.
        for (const platform::WindowInfo& info : platform::WindowGrabber::current()->windows())
            if (info.windowName && info.windowName->startsWith(pattern) && info.processID)
                ::kill(pid_t(*info.processID), SIGTERM);
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->findChild<mbw::AppPicker*>())
                delete window;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        mbw::InputPickers::shared() = mbw::InputPickers::cancelling();
        clock.settle();
        mbw::WindowFinder::resetSharedForTesting();
    }

    static mbw::AppPicker* shownPicker() {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* picker = window->findChild<mbw::AppPicker*>(); picker && window->isVisible())
                return picker;
        return nullptr;
    }

    static void saveScreenshot(QWidget* window, const char* name) {
        if (const QByteArray folder = qgetenv("VIDMIXER_SCREENSHOTS"); !folder.isEmpty())
            window->grab().save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + QLatin1String(name));
    }

    platform::VirtualClock clock;
    Documents documents;
    const QString pattern = QStringLiteral("notes-") + QUuid::createUuid().toString(QUuid::Id128).left(8);
};

// Opened on a file, the picker's window is wide enough for the whole title of the applications' section and more
// than one column of them, without the user widening it.
TEST_F(AppPickerOnScreen, OpensWideEnoughForTheApplicationsSection) {
    const QUrl notes = documents.make(pattern + QStringLiteral(".txt"));
    mbw::InputPickers::shared().showAppPicker({notes, std::nullopt}, [](bool, auto, auto) {});
    mbw::AppPicker* picker = shownPicker();
    ASSERT_NE(picker, nullptr);
    QWidget* window = picker->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, kWindowWait));
    QTest::qWait(300);
    clock.settle();
    QCoreApplication::processEvents();
    clock.settle();

    const QLabel* title = nullptr;
    for (const auto* label : picker->findChildren<QLabel*>(QStringLiteral("sectionHeader")))
        if (label->text() == QStringLiteral("Select app to open file with"))
            title = label;
    ASSERT_NE(title, nullptr);
    EXPECT_GE(title->contentsRect().width(), title->fontMetrics().horizontalAdvance(title->text()));
    const auto* icons = picker->findChild<mbw::IconPicker*>();
    ASSERT_NE(icons, nullptr);
    EXPECT_GE(icons->columns(), 2) << "window " << window->width() << " wide";
    EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(window->frameGeometry()));
    saveScreenshot(window, "app-picker-first-open.png");
}

TEST_F(AppPickerOnScreen, OpenWithStartsTheEditorAndThePreviewShowsItsWindowForTheFile) {
    const QUrl notes = documents.make(pattern + QStringLiteral(".txt"));
    std::vector<std::pair<bool, std::optional<mbw::WindowDescriptor>>> results;
    std::optional<mbw::ApplicationDescription> chosen;
    mbw::InputPickers::shared().showAppPicker({notes, std::nullopt}, [&](bool accepted, auto app, auto window) {
        results.emplace_back(accepted, window);
        chosen = app;
    });
    mbw::AppPicker* picker = shownPicker();
    ASSERT_NE(picker, nullptr);
    QWidget* window = picker->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, kWindowWait));
    window->resize(980, 720);
    ASSERT_TRUE(picker->selectedApp());
    EXPECT_EQ(picker->selectedApp()->bundleID, kEditorID) << "the default for plain text";

    QPushButton* openWith = nullptr;
    for (auto* button : picker->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("Open with Test Editor"))
            openWith = button;
    ASSERT_NE(openWith, nullptr);
    openWith->click();

    // The editor is another program: its window comes, and is painted, when it comes; each poll is stepped on the
    // clock, and the live preview follows.
    const auto centre = [&] {
        const std::optional<QImage>& preview = picker->pickedWindow().dropPreviewImage();
        return preview ? preview->pixelColor(preview->width() / 2, preview->height() / 2) : QColor();
    };
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            clock.advance(500ms);
            return picker->isShowingPreview() && centre() == kEditorWindow;
        },
        kProgramWait))
        << "no window of the test editor titled " << pattern.toStdString();
    QTest::qWait(50);
    saveScreenshot(window, "app-picker.png");

    picker->selectButton()->click();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].first);
    EXPECT_EQ(results[0].second, mbw::WindowDescriptor(kEditorName, pattern,
                                                       mbw::WindowMatchMode::byAppNameExactAndWindowTitlePartial));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->bundleIDOfAppToUse(), kEditorID);
    EXPECT_EQ(chosen->fileToOpen()->url(), notes);
}

} // namespace
} // namespace app_picker_screen_tests
