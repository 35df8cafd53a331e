// The web-page picker on the test X server with its window manager: "Load in Browser" starts the stand-in browser
// from its desktop entry, and the grid shows the browser's window at the next poll of the virtual clock. With
// VIDMIXER_SCREENSHOTS set to a folder, the picker is saved there ("url-picker.png").
#include "app/Views/Pickers/tests/URLPickerOpening.h"
#include "app/Views/Pickers/tests/URLPickerSandbox.h"

#include "app/Logging/AppLogging.h"
#include "app/Views/Helpers/InputPickers.h"
#include "app/Views/Pickers/InstallPickers.h"
#include "app/Views/Pickers/PickerGrid.h"
#include "app/Views/Pickers/URLPicker.h"
#include "app/Views/Pickers/URLPickerController.h"
#include "app/Views/Pickers/WindowFinders.h"
#include "app/Views/Pickers/WindowPickerWindow.h"

#include "MBWShared2/Bookmarks/BookmarkedURL.h"
#include "MBWVideo2/Logging/V2Logging.h"
#include "MBWVideo2/Window/Finder/WindowFinder.h"

#include "Platform/Dispatch/VirtualClock.h"

#include "testing/ChannelLogCapture.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace url_picker_tests {
namespace {

using namespace mbw;
using namespace std::chrono_literals;

constexpr int kWait = 30000; // far above the usual; a loaded machine holds the server back

// Our own connection to the X server, to close windows as the title bar does and to end the stand-in browsers.
class X11 {
public:
    X11() {
        c_ = xcb_connect(nullptr, nullptr);
        EXPECT_EQ(xcb_connection_has_error(c_), 0) << "needs DISPLAY (scripts/test-services)";
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    }
    ~X11() { xcb_disconnect(c_); }
    X11(const X11&) = delete;
    X11& operator=(const X11&) = delete;

    // Asks the window manager to close the window, as its close button does (_NET_CLOSE_WINDOW).
    void closeAsTheTitleBarDoes(std::uint32_t window) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("_NET_CLOSE_WINDOW");
        event.data.data32[0] = XCB_CURRENT_TIME;
        event.data.data32[1] = 2; // from a pager or the like, as the window manager's own button would
        xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(c_);
    }
    // Ends the client that owns the window.
    void kill(std::uint32_t window) {
        xcb_kill_client(c_, window);
        xcb_flush(c_);
    }

private:
    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return found;
    }

    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = XCB_WINDOW_NONE;
};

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
        settle();
        // Every stand-in browser still showing a window ends, so the next test's screen holds none.
        const WindowDescriptor anyBrowserWindow(kTestBrowserName, std::nullopt,
                                                WindowMatchMode::byAppNameExactAndWindowTitlePartial);
        EXPECT_TRUE(QTest::qWaitFor([&] {
            const auto left = WindowFinder::shared()->findWindowsMatchingDescriptor(anyBrowserWindow, true);
            for (const auto& window : left)
                x11.kill(window->windowID());
            return left.empty();
        }, kWait));
        InputPickers::shared() = InputPickers::cancelling();
        WindowFinder::resetSharedForTesting();
    }

    // Runs queued work, deferred deletions and the window manager's answers (a window's deletion releases its
    // controller).
    void settle() {
        for (int round = 0; round < 3; ++round) {
            clock.settle();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QTest::qWait(20);
        }
        clock.settle();
    }

    // Opens the picker through the openers' entry, on `address` from the clipboard.
    URLPicker* open(const QString& address) {
        QGuiApplication::clipboard()->setText(address);
        openRecording(results, window_);
        if (!window_ || !QTest::qWaitForWindowExposed(window_, kWait))
            return nullptr;
        settle();
        return window_->findChild<URLPicker*>();
    }

    // Starts the stand-in browser through "Load in Browser" and waits for its window (the process and the window
    // manager are other programs: real time), without polling the picker's clock.
    std::shared_ptr<WindowFromUserSession> loadInBrowser(URLPicker& picker) {
        QTest::mouseClick(picker.loadButton(), Qt::LeftButton);
        const WindowDescriptor ofTheBrowser(kTestBrowserName, picker.urlBeingTyped(),
                                            WindowMatchMode::byAppNameExactAndWindowTitlePartial);
        std::shared_ptr<WindowFromUserSession> found;
        (void)QTest::qWaitFor([&] {
            found = WindowFinder::shared()->findFirstWindowMatchingDescriptor(ofTheBrowser, true);
            return found != nullptr;
        }, kWait);
        return found;
    }

    static void save(QWidget* window, const char* name) {
        if (const QByteArray folder = qgetenv("VIDMIXER_SCREENSHOTS"); !folder.isEmpty())
            window->grab().save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + QLatin1String(name));
    }

    QTemporaryDir folder;
    testing_support::ChannelLogCapture logs{{{&AppLogging::urlPicker, &AppLogging::setUrlPicker},
                                             {&AppLogging::deinit, &AppLogging::setDeinit},
                                             {&V2Logging::appCapturer, &V2Logging::setAppCapturer}}};
    platform::VirtualClock clock;
    X11 x11;
    QPointer<QWidget> window_;
    std::vector<Result> results;
};

TEST_F(URLPickerOnScreen, LoadInBrowserShowsTheBrowsersWindowAtTheNextPollAndSelectReportsTheSearch) {
    const QString address = QStringLiteral("http://pages.example.org/live");
    URLPicker* picker = open(address);
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(picker->selectedApp());
    EXPECT_EQ(picker->selectedApp()->bundleID, kTestBrowserID);

    const auto browser = loadInBrowser(*picker);
    ASSERT_NE(browser, nullptr) << "the stand-in browser's window did not appear";
    EXPECT_EQ(browser->windowName(), address) << "the browser was given the address";
    EXPECT_EQ(logs.count("Open app testbrowser.desktop, with file: " + address.toStdString()), 1);
    EXPECT_TRUE(picker->windowGrid()->keys().isEmpty()) << "nothing before the poll";

    clock.advance(500ms);
    const QString key = QString::number(browser->windowID());
    ASSERT_EQ(picker->windowGrid()->keys(), QStringList{key});
    auto* cell = qobject_cast<WindowPickerWindow*>(picker->windowGrid()->cell(key));
    ASSERT_NE(cell, nullptr);
    EXPECT_FALSE(cell->isPlaceholder()) << "the poll grabs the browser's window";
    settle();
    save(window_, "url-picker.png");

    QTest::mouseClick(picker->selectButton(), Qt::LeftButton);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].windowVisible);
    EXPECT_TRUE(results[0].accepted);
    ASSERT_TRUE(results[0].app);
    EXPECT_EQ(results[0].app->fileToOpen()->url(), QUrl(address));
    EXPECT_EQ(results[0].app->bundleIDOfAppToUse(), kTestBrowserID);
    // The search of the grid, not the window shown in it: every window of the browser.
    EXPECT_EQ(results[0].window,
              WindowDescriptor(kTestBrowserName, QString(), WindowMatchMode::byAppNameExactAndWindowTitlePartial));
    settle();
    EXPECT_FALSE(window_);
    EXPECT_EQ(logs.count("URLPicker - bye"), 1);
}

TEST_F(URLPickerOnScreen, CancelReportsNothingChosenAfterTheWindowClosed) {
    URLPicker* picker = open(QStringLiteral("http://pages.example.org/cancel"));
    ASSERT_NE(picker, nullptr);
    QTest::mouseClick(picker->cancelButton(), Qt::LeftButton);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].windowVisible);
    EXPECT_FALSE(results[0].accepted);
    EXPECT_FALSE(results[0].app);
    EXPECT_FALSE(results[0].window);
    settle();
    EXPECT_EQ(logs.count("URLPicker - bye"), 1);
}

TEST_F(URLPickerOnScreen, ATitleBarCloseReportsNothingAndEndsTheSearch) {
    URLPicker* picker = open(QStringLiteral("http://pages.example.org/close"));
    ASSERT_NE(picker, nullptr);
    const QPointer<AllMatchingWindowsFinder> finder = picker->pickedWindow();
    ASSERT_TRUE(finder->isPolling());

    x11.closeAsTheTitleBarDoes(std::uint32_t(window_->winId()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window_ || !window_->isVisible(); }, kWait));
    EXPECT_TRUE(!finder || !finder->isPolling());
    EXPECT_TRUE(results.empty());
    settle();
    EXPECT_FALSE(window_);
    EXPECT_EQ(logs.count("URLPicker - bye"), 1);
    EXPECT_GE(logs.count("Stopping URLPicker View"), 1);
    EXPECT_EQ(logs.count("BYE"), 0) << "nothing closed it but the window manager";
}

} // namespace
} // namespace url_picker_tests
