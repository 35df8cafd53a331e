// The web-page picker on the offscreen platform: which addresses it takes (typed and from the clipboard), the
// browsers it lists, its grid of the browser's windows on a virtual clock over a window server held in memory, and
// the results its window hands the opener. Browsers are desktop entries of a private XDG tree; the recording
// launcher stands in for starting them.
#include "app/Views/Pickers/tests/URLPickerOpening.h"
#include "testing/QtPrinters.h"
#include "app/Views/Pickers/tests/URLPickerSandbox.h"

#include "app/Logging/AppLogging.h"
#include "app/Views/Helpers/AddToSceneActions.h"
#include "app/Views/Helpers/InputPickers.h"
#include "app/Views/Pickers/IconPicker.h"
#include "app/Views/Pickers/InstallPickers.h"
#include "app/Views/Pickers/PickerGrid.h"
#include "app/Views/Pickers/URLPicker.h"
#include "app/Views/Pickers/URLPickerController.h"
#include "app/Views/Pickers/WindowFinders.h"
#include "app/Views/Pickers/WindowPickerWindow.h"

#include "MBWShared2/Bookmarks/BookmarkedURL.h"
#include "MBWVideo2/Logging/V2Logging.h"
#include "MBWVideo2/Window/Finder/WindowFinder.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/WindowCapture/FakeWindowGrabber.h"
#include "Platform/Workspace/FakeLauncher.h"

#include "testing/ChannelLogCapture.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>

// Readable texts in failure messages.
namespace url_picker_tests {
namespace {

// How long a launch or a reply on another thread may take: far above the usual, which a loaded machine may
// stretch to seconds. A wait ends as soon as it is met.
constexpr int kWorkerWait = 30000;

using namespace mbw;
using namespace std::chrono_literals;

WindowDescriptor searching(const QString& browser, const QString& title) {
    return WindowDescriptor(browser, title, WindowMatchMode::byAppNameExactAndWindowTitlePartial);
}

QStringList idsOf(const std::vector<PossibleApp>& apps) {
    QStringList ids;
    for (const PossibleApp& app : apps)
        ids.append(app.bundleID);
    return ids;
}

class URLPickerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.filePath(QStringLiteral("settings")));
        QSettings().clear();
        platform::ApplicationLauncher::setCurrent(launcher);
        platform::WindowGrabber::setCurrent(windows);
        WindowFinder::resetSharedForTesting();
        QGuiApplication::clipboard()->clear();
        clock.settle();
    }

    void TearDown() override {
        picker.reset();
        for (QWidget* window : QApplication::topLevelWidgets())
            window->close();
        settle();
        WindowFinder::resetSharedForTesting();
        platform::WindowGrabber::setCurrent(nullptr);
        platform::ApplicationLauncher::setCurrent(nullptr);
        InputPickers::shared() = InputPickers::cancelling();
    }

    // Runs queued work and deferred deletions until none is left (a window's deletion releases its controller).
    void settle() {
        for (int round = 0; round < 3; ++round) {
            clock.settle();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        clock.settle();
    }

    static void setClipboard(const QString& text) { QGuiApplication::clipboard()->setText(text); }

    // A picker of its own, shown, reporting into `results`.
    URLPicker& showPicker() {
        picker = std::make_unique<URLPicker>([this](bool accepted, std::optional<ApplicationDescription> app,
                                                    std::optional<WindowDescriptor> window) {
            results.push_back({accepted, std::move(app), std::move(window), false});
        });
        picker->show();
        settle();
        return *picker;
    }

    // What a user does: select the whole field and type over it.
    static void typeOver(QLineEdit* field, const QString& text) {
        field->setFocus();
        field->selectAll();
        if (text.isEmpty())
            QTest::keyClick(field, Qt::Key_Backspace);
        else
            QTest::keyClicks(field, text);
    }

    // Waits until every launch queued so far has run on its worker.
    static bool launchesRan() {
        auto done = std::make_shared<std::atomic<bool>>(false);
        platform::DispatchQueue::global()->asyncBarrier([done] { done->store(true); });
        return QTest::qWaitFor([&] { return done->load(); }, kWorkerWait);
    }

    // A window of a browser in the window server held in memory.
    void addWindow(std::uint32_t id, const QString& owner, std::optional<QString> title) {
        platform::WindowInfo info;
        info.windowID = id;
        info.ownerName = owner;
        info.windowName = std::move(title);
        info.onScreen = true;
        info.layer = 0;
        info.bounds = QRectF(10.0 * id, 10, 320, 200);
        windows->add(info);
    }

    QStringList gridKeys() const { return picker->windowGrid()->keys(); }
    WindowPickerWindow* cell(std::uint32_t id) const {
        return qobject_cast<WindowPickerWindow*>(picker->windowGrid()->cell(QString::number(id)));
    }

    QTemporaryDir folder;
    testing_support::ChannelLogCapture logs{{{&AppLogging::urlPicker, &AppLogging::setUrlPicker},
                                             {&AppLogging::deinit, &AppLogging::setDeinit},
                                             {&V2Logging::appCapturer, &V2Logging::setAppCapturer},
                                             {&Shared2::bookmarks, &Shared2::setBookmarks}}};
    platform::VirtualClock clock;
    std::shared_ptr<platform::FakeLauncher> launcher = std::make_shared<platform::FakeLauncher>();
    std::shared_ptr<platform::FakeWindowGrabber> windows = std::make_shared<platform::FakeWindowGrabber>();
    std::unique_ptr<URLPicker> picker;
    std::vector<Result> results;
};

// ---- addresses

// Only http and https addresses with a host: a file, a script, an internal page or data is no web page to capture,
// and the input would open it again with every scene.
TEST_F(URLPickerTest, OnlyWebAddressesWithAHostAreTaken) {
    struct Case {
        const char* typed;
        bool taken;
    };
    const Case cases[] = {
        {"https://www.example.org/watch/42", true},
        {"http://example.org/live?channel=2", true},
        {"www.example.org", false}, // a bare host: no scheme is ever added
        {"example.org/watch/42", false},
        {"file:///etc/hostname", false},
        {"file:", false},
        {"javascript:alert(1)", false},
        {"javascript:", false},
        {"about:blank", false},
        {"about:", false},
        {"data:text/html,<p>hi</p>", false},
        {"ftp://example.org/file", false},
        {"https://", false},
    };
    URLPicker& shown = showPicker();
    ASSERT_EQ(shown.selectedApp()->bundleID, kZedBrowserID) << "the built-in address chooses https's default";

    QList<QUrl> taken;
    for (const Case& each : cases) {
        SCOPED_TRACE(each.typed);
        const QString typed = QString::fromUtf8(each.typed);
        typeOver(shown.addressField(), typed);
        EXPECT_EQ(shown.urlBeingTyped(), typed);
        EXPECT_EQ(shown.validURL().has_value(), each.taken);
        EXPECT_EQ(shown.selectButton()->isEnabled(), each.taken);
        QTest::mouseClick(shown.loadButton(), Qt::LeftButton);
        results.clear();
        shown.accept();
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].accepted, true);
        EXPECT_EQ(results[0].app.has_value(), each.taken);
        if (each.taken) {
            taken.append(QUrl(typed));
            EXPECT_EQ(results[0].app->fileToOpen()->url(), QUrl(typed));
            EXPECT_EQ(results[0].app->bundleIDOfAppToUse(), kZedBrowserID);
            EXPECT_EQ(results[0].window, searching(kZedBrowserName, QString()));
        }
    }
    // "Load in Browser" opened exactly the web addresses, in Zed Browser.
    ASSERT_TRUE(launchesRan());
    QList<QUrl> opened;
    for (const auto& request : launcher->requests()) {
        EXPECT_EQ(QFileInfo(request.desktopEntryPath).fileName(), kZedBrowserID);
        opened += request.urls;
    }
    std::sort(opened.begin(), opened.end());
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(opened, taken);
}

TEST_F(URLPickerTest, TheClipboardIsReadOnceWhenThePickerOpensAndNeverLogged) {
    struct Case {
        std::optional<const char*> clipboard;
        QString field;
    };
    const QString builtIn = QLatin1String(URLPicker::kBuiltInAddress);
    const Case cases[] = {
        {std::nullopt, builtIn},
        {"https://example.org/watch/7", QStringLiteral("https://example.org/watch/7")},
        {"http://Example.ORG/a%20b?x=1", QStringLiteral("http://example.org/a%20b?x=1")},
        {"www.example.org/clip", builtIn},
        {"file:///etc/hostname", builtIn},
        {"javascript:alert('clip')", builtIn},
        {"about:blank", builtIn},
        {"my private clip notes", builtIn},
        {"https://", builtIn},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.clipboard.value_or("(nothing)"));
        QGuiApplication::clipboard()->clear();
        if (each.clipboard)
            setClipboard(QString::fromUtf8(*each.clipboard));
        picker = std::make_unique<URLPicker>(nullptr);
        // Read when the picker was made, not again when it shows.
        setClipboard(QStringLiteral("https://later.example.org/"));
        picker->show();
        settle();
        EXPECT_EQ(picker->urlBeingTyped(), each.field);
        EXPECT_EQ(picker->addressField()->text(), each.field);
        picker.reset();
    }
    for (const std::string& line : logs.texts()) {
        EXPECT_EQ(line.find("clip"), std::string::npos) << line;
        EXPECT_EQ(line.find("hostname"), std::string::npos) << line;
    }
}

TEST_F(URLPickerTest, LoggedAddressesCarryNeitherUserNorQuery) {
    const QString address = QStringLiteral("https://viewer:hunter2@example.org/watch?token=s3cret#t=5");
    setClipboard(address);
    URLPicker& shown = showPicker();
    ASSERT_EQ(shown.urlBeingTyped(), address);
    QTest::mouseClick(shown.loadButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !launcher->requests().empty(); }, kWorkerWait))
        << "no launch was asked for";
    // The browser gets the whole address; the log only where it goes.
    EXPECT_EQ(launcher->requests().front().urls, QList<QUrl>{QUrl(address)});
    shown.cancel();
    EXPECT_EQ(logs.count("Open app zed.desktop, with file: https://example.org/watch"), 1);
    for (const std::string& line : logs.texts()) {
        for (const char* secret : {"viewer", "hunter2", "token", "s3cret"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
}

// ---- browsers

TEST_F(URLPickerTest, BrowsersComeDefaultFirstOnceEachAndTheUsersChoiceStays) {
    setClipboard(QStringLiteral("https://example.org/"));
    URLPicker& shown = showPicker();
    // https: its default first; Zed's entry in the user's and the system's folder is listed once.
    EXPECT_EQ(idsOf(shown.possibleApps()), (QStringList{kZedBrowserID, kTestBrowserID}));
    EXPECT_EQ(idsOf(shown.browserList()->apps()), idsOf(shown.possibleApps()));
    ASSERT_TRUE(shown.selectedApp());
    EXPECT_EQ(shown.selectedApp()->bundleID, kZedBrowserID);
    EXPECT_EQ(shown.pickedWindow()->windowDescriptor(), searching(kZedBrowserName, QString()));
    EXPECT_TRUE(shown.pickedWindow()->isPolling());
    const PossibleApp zed = shown.possibleApps()[0];
    const PossibleApp test = shown.possibleApps()[1];

    // Not an address: only the field changes.
    typeOver(shown.addressField(), QStringLiteral("www.example.org"));
    EXPECT_EQ(idsOf(shown.possibleApps()), (QStringList{kZedBrowserID, kTestBrowserID}));
    EXPECT_EQ(shown.selectedApp(), zed);

    // The user picks a browser: the search follows it.
    Q_EMIT shown.browserList()->picked(test);
    EXPECT_EQ(shown.selectedApp(), test);
    EXPECT_EQ(shown.pickedWindow()->windowDescriptor(), searching(kTestBrowserName, QString()));

    // Another address lists its own browsers and keeps the user's, listed or not.
    Q_EMIT shown.browserList()->picked(zed);
    typeOver(shown.addressField(), QStringLiteral("http://example.org/live"));
    EXPECT_EQ(idsOf(shown.possibleApps()), QStringList{kTestBrowserID});
    EXPECT_EQ(shown.selectedApp(), zed);
    EXPECT_EQ(shown.pickedWindow()->windowDescriptor(), searching(kZedBrowserName, QString()));
}

TEST_F(URLPickerTest, AnHttpAddressChoosesTheOnlyBrowserForHttp) {
    setClipboard(QStringLiteral("http://example.org/live"));
    URLPicker& shown = showPicker();
    EXPECT_EQ(idsOf(shown.possibleApps()), QStringList{kTestBrowserID});
    ASSERT_TRUE(shown.selectedApp());
    EXPECT_EQ(shown.selectedApp()->name, kTestBrowserName);
    EXPECT_TRUE(shown.selectButton()->isEnabled());
}

// ---- the grid of the browser's windows

TEST_F(URLPickerTest, TheGridShowsTheBrowsersWindowsFromTheNextPollAndNarrowsToATitle) {
    addWindow(1, kZedBrowserName, QStringLiteral("News - Zed"));
    addWindow(2, kZedBrowserName, QStringLiteral("Videos - Zed"));
    addWindow(3, QStringLiteral("Zed Browser Helper"), QStringLiteral("Videos"));
    addWindow(4, QStringLiteral("Other"), QStringLiteral("Zed Browser"));
    URLPicker& shown = showPicker();
    ASSERT_EQ(shown.selectedApp()->bundleID, kZedBrowserID);

    clock.advance(499ms);
    EXPECT_TRUE(gridKeys().isEmpty()) << "nothing before the first poll";
    clock.advance(1ms);
    // In the window list's order: the longer title first.
    EXPECT_EQ(gridKeys(), (QStringList{QStringLiteral("2"), QStringLiteral("1")}));
    EXPECT_EQ(shown.windowGrid()->columns(), 2);
    ASSERT_NE(cell(1), nullptr);
    EXPECT_FALSE(cell(1)->isPlaceholder()) << "each listed window is grabbed at the poll";

    // Every keystroke restarts the search; the grid follows at the next poll.
    typeOver(shown.titleField(), QStringLiteral("vid"));
    EXPECT_EQ(shown.title(), QStringLiteral("vid"));
    EXPECT_EQ(shown.pickedWindow()->windowDescriptor(), searching(kZedBrowserName, QStringLiteral("vid")));
    EXPECT_EQ(gridKeys().size(), 2);
    clock.advance(500ms);
    EXPECT_EQ(gridKeys(), QStringList{QStringLiteral("2")});
    EXPECT_EQ(shown.windowGrid()->columns(), 1);

    // A click takes the window's whole title.
    ASSERT_NE(cell(2), nullptr);
    QTest::mouseClick(cell(2), Qt::LeftButton);
    EXPECT_EQ(shown.titleField()->text(), QStringLiteral("Videos - Zed"));
    EXPECT_EQ(shown.pickedWindow()->windowDescriptor(), searching(kZedBrowserName, QStringLiteral("Videos - Zed")));
    EXPECT_TRUE(cell(2)->isSelected());

    // A new title shows in the cell at the next poll, still selected.
    windows->retitle(2, QStringLiteral("Videos - Zed (playing)"));
    clock.advance(500ms);
    ASSERT_NE(cell(2), nullptr);
    EXPECT_EQ(cell(2)->window()->windowName(), QStringLiteral("Videos - Zed (playing)"));
    EXPECT_TRUE(cell(2)->isSelected());

    // A window without a title clears the field, and every window of the browser comes back.
    addWindow(5, kZedBrowserName, std::nullopt);
    typeOver(shown.titleField(), QString());
    clock.advance(500ms);
    ASSERT_EQ(gridKeys().size(), 3);
    QTest::mouseClick(cell(5), Qt::LeftButton);
    EXPECT_EQ(shown.titleField()->text(), QString());
    EXPECT_EQ(shown.pickedWindow()->windowDescriptor(), searching(kZedBrowserName, QString()));
    EXPECT_TRUE(cell(5)->isSelected());
    EXPECT_FALSE(cell(2)->isSelected());
}

// ---- the window and its results

class URLPickerWindowTest : public URLPickerTest {
protected:
    void SetUp() override {
        URLPickerTest::SetUp();
        installURLPicker();
    }

    // Opens the picker through the openers' entry; its results go to `results`.
    QWidget* open() {
        openRecording(results, window_);
        if (!window_)
            return nullptr;
        EXPECT_TRUE(QTest::qWaitForWindowActive(window_));
        settle();
        return window_;
    }
    URLPicker* shownPicker() const { return window_ ? window_->findChild<URLPicker*>() : nullptr; }

    QPointer<QWidget> window_;
};

// "Load in Browser" and then "Select", with the handler the add-input menu gives: the page opens once, in one tab,
// whether "Select" comes while the browser still starts or once its window shows. Only a "Select" long after a
// load that never showed a window opens the page again.
TEST_F(URLPickerTest, LoadInBrowserThenSelectOpensThePageOnce) {
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
        std::size_t launches;
    };
    const Case cases[] = {
        {"at once", [] {}, 1},
        {"once the browser shows the page",
         [this] {
             clock.advance(30s);
             addWindow(7, kZedBrowserName, QStringLiteral("Example Domain - Zed"));
         },
         1},
        {"long after a load that showed nothing", [this] { clock.advance(30s); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        launcher = std::make_shared<platform::FakeLauncher>();
        platform::ApplicationLauncher::setCurrent(launcher);
        windows->removeAll();
        setClipboard(QStringLiteral("https://example.org/"));
        std::vector<std::shared_ptr<BaseStreamImpl>> added;
        picker = std::make_unique<URLPicker>([&added](bool accepted, std::optional<ApplicationDescription> app,
                                                      std::optional<WindowDescriptor> window) {
            AddToSceneActions::urlPickerResultHandler(
                accepted, app, window, URLFactory(),
                [&added](const std::shared_ptr<BaseStreamImpl>& stream) { added.push_back(stream); });
        });
        picker->show();
        settle();
        ASSERT_EQ(picker->selectedApp()->bundleID, kZedBrowserID);
        QTest::mouseClick(picker->loadButton(), Qt::LeftButton);
        ASSERT_TRUE(launchesRan());
        ASSERT_EQ(launcher->requests().size(), 1u);
        c.meanwhile();
        QTest::mouseClick(picker->selectButton(), Qt::LeftButton);
        ASSERT_TRUE(launchesRan());
        EXPECT_EQ(launcher->requests().size(), c.launches);
        EXPECT_EQ(added.size(), 1u);
    }
}

// "Select" alone, while the browser shows other pages: a window tells that the page is open only by a title that
// names it; without a title any window of the browser would do, and the page would never open.
TEST_F(URLPickerTest, SelectOpensThePageWhileTheBrowserShowsOtherPages) {
    struct Case {
        const char* name;
        const char* address; // one per case: a launch of another stays remembered for a while
        const char* title;   // typed into the title field
        const char* shown;   // the title of the browser's window
        std::size_t launches;
    };
    const Case cases[] = {
        {"no title given", "https://example.org/untitled", "", "Inbox - Zed", 1},
        {"a title the window does not show", "https://example.org/titled", "Example Domain", "Inbox - Zed", 1},
        {"a title the window shows", "https://example.org/shown", "Example Domain", "Example Domain - Zed", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        launcher = std::make_shared<platform::FakeLauncher>();
        platform::ApplicationLauncher::setCurrent(launcher);
        windows->removeAll();
        addWindow(7, kZedBrowserName, QString::fromLatin1(c.shown));
        setClipboard(QString::fromLatin1(c.address));
        std::vector<std::shared_ptr<BaseStreamImpl>> added;
        picker = std::make_unique<URLPicker>([&added](bool accepted, std::optional<ApplicationDescription> app,
                                                      std::optional<WindowDescriptor> window) {
            AddToSceneActions::urlPickerResultHandler(
                accepted, app, window, URLFactory(),
                [&added](const std::shared_ptr<BaseStreamImpl>& stream) { added.push_back(stream); });
        });
        picker->show();
        settle();
        ASSERT_EQ(picker->selectedApp()->bundleID, kZedBrowserID);
        if (*c.title)
            typeOver(picker->titleField(), QString::fromLatin1(c.title));
        settle();
        QTest::mouseClick(picker->selectButton(), Qt::LeftButton);
        ASSERT_TRUE(launchesRan());
        EXPECT_EQ(launcher->requests().size(), c.launches);
        EXPECT_EQ(added.size(), 1u);
    }
}

TEST_F(URLPickerWindowTest, EachWayOfEndingReportsOnceAfterTheWindowClosed) {
    struct Case {
        const char* action;
        bool reports;
        bool accepted;
        std::optional<QString> title; // of the descriptor; none: no description either
    };
    const Case cases[] = {
        {"Cancel", true, false, std::nullopt},
        {"Escape in the address field", true, false, std::nullopt},
        {"Escape in the title field", true, false, std::nullopt},
        {"Select", true, true, QString()},
        {"Return", true, true, QString()},
        {"double click", true, true, QStringLiteral("Videos - Zed")},
        {"double click without an address", true, false, std::nullopt},
        {"Return without an address", false, false, std::nullopt},
        {"title bar", false, false, std::nullopt},
    };
    addWindow(2, kZedBrowserName, QStringLiteral("Videos - Zed"));
    for (const Case& each : cases) {
        SCOPED_TRACE(each.action);
        const std::string action = each.action;
        results.clear();
        logs.clear();
        ASSERT_NE(open(), nullptr);
        URLPicker* shown = shownPicker();
        ASSERT_NE(shown, nullptr);
        const QPointer<AllMatchingWindowsFinder> finder = shown->pickedWindow();
        clock.advance(500ms);
        if (action.find("without an address") != std::string::npos)
            typeOver(shown->addressField(), QStringLiteral("about:blank"));

        if (action == "Cancel") {
            QTest::mouseClick(shown->cancelButton(), Qt::LeftButton);
        } else if (action == "Escape in the address field") {
            shown->addressField()->setFocus();
            QTest::keyClick(shown->addressField(), Qt::Key_Escape);
        } else if (action == "Escape in the title field") {
            shown->titleField()->setFocus();
            QTest::keyClick(shown->titleField(), Qt::Key_Escape);
        } else if (action == "Select") {
            QTest::mouseClick(shown->selectButton(), Qt::LeftButton);
        } else if (action.rfind("Return", 0) == 0) {
            QTest::keyClick(shown->addressField(), Qt::Key_Return);
        } else if (action.rfind("double click", 0) == 0) {
            auto* target = qobject_cast<WindowPickerWindow*>(shown->windowGrid()->cell(QStringLiteral("2")));
            ASSERT_NE(target, nullptr);
            QTest::mouseDClick(target, Qt::LeftButton);
        } else if (action == "title bar") {
            window_->close();
        }

        if (each.reports) {
            ASSERT_EQ(results.size(), 1u);
            EXPECT_FALSE(results[0].windowVisible) << "the window closes before the opener hears";
            EXPECT_EQ(results[0].accepted, each.accepted);
            EXPECT_EQ(results[0].app.has_value(), each.title.has_value());
            if (each.title) {
                EXPECT_EQ(results[0].app->bundleIDOfAppToUse(), kZedBrowserID);
                EXPECT_EQ(results[0].app->fileToOpen()->url(), QUrl(QLatin1String(URLPicker::kBuiltInAddress)));
                EXPECT_EQ(results[0].window, searching(kZedBrowserName, *each.title));
            } else {
                EXPECT_FALSE(results[0].window);
            }
            // Once: a late click on the closing window reports nothing more.
            QTest::mouseClick(shown->cancelButton(), Qt::LeftButton);
            EXPECT_EQ(results.size(), 1u);
        } else {
            EXPECT_TRUE(results.empty());
            if (action == "title bar")
                EXPECT_FALSE(window_->isVisible());
            else
                window_->close();
        }
        ASSERT_TRUE(finder);
        EXPECT_FALSE(finder->isPolling()) << "the search ends with the picker";
        settle();
        EXPECT_FALSE(window_) << "the window goes when it closes";
        settle();
        EXPECT_EQ(logs.count("URLPicker - bye"), 1);
        EXPECT_TRUE(results.size() <= 1u);
    }
}

TEST_F(URLPickerWindowTest, TwoPickersReportToTheirOwnOpeners) {
    std::vector<int> heard;
    const auto opener = [&heard](int which) {
        return [&heard, which](bool, std::optional<ApplicationDescription>, std::optional<WindowDescriptor>) {
            heard.push_back(which);
        };
    };
    InputPickers::shared().showURLPicker(opener(1));
    InputPickers::shared().showURLPicker(opener(2));
    std::vector<URLPicker*> pickers;
    for (QWidget* each : shownPickerWindows())
        pickers.push_back(each->findChild<URLPicker*>());
    ASSERT_EQ(pickers.size(), 2u);
    settle();
    pickers[0]->cancel();
    pickers[1]->cancel();
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, (std::vector<int>{1, 2}));
    settle();
    EXPECT_EQ(logs.count("URLPicker - bye"), 2);
}

TEST_F(URLPickerWindowTest, TheWindowKeepsItsFrameAndItsMinimumSize) {
    QWidget* window = open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->minimumSize(), QSize(600, 500));
    window->resize(500, 400);
    EXPECT_EQ(window->size(), QSize(600, 500));
    window->setGeometry(QRect(60, 70, 700, 560));
    const QSize size = window->size();
    window->close();
    settle();

    window = open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->size(), size);
    EXPECT_TRUE(QSettings().contains(QLatin1String(URLPickerController::kFrameAutosaveName)));
}

} // namespace
} // namespace url_picker_tests
