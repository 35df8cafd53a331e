// Application and web-page inputs on the test X server under its window manager, with stand-in programs
// (HandOverApp) installed as desktop entries in a private XDG tree, as the desktop's own programs are: a viewer
// whose entry has a reverse-DNS id and no StartupWMClass, its windows' class being its program's name, and a
// browser that titles its window by the page and never by its address; both keep one copy running and hand every
// later file or address over to it (the browser into a tab of its window), raising the window that shows it.
// Launches are real (through the desktop entries) and counted on their way out; windows, the keyboard and the
// stacking are read back from the server.
#include "MBWVideo2/Capture/Apps/AppCapturer.h"
#include "MBWVideo2/Capture/Apps/OpenDocumentWindows.h"
#include "MBWVideo2/Capture/Apps/URLCapturer.h"

#include "AppsTestSupport.h"
#include "MBWVideo2/Window/Finder/WindowCapturerNotifications.h"
#include "MBWVideo2/Window/Finder/WindowFinder.h"
#include "Platform/WindowCapture/tests/X11TestWindows.h"
#include "Platform/Workspace/ApplicationLauncher.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

using mbw::AppCapturer;
using mbw::AppStream;
using mbw::ApplicationDescription;
using mbw::BookmarkedURL;
using mbw::Scene;
using mbw::URLCapturer;
using mbw::URLStream;
using mbw::WindowDescriptor;
using mbw::WindowMatchMode;

namespace {

constexpr int kWait = 60000; // far above the usual: a loaded machine holds the server and the programs back

const QString kViewerID = QStringLiteral("org.example.Reader.desktop");
const QString kBrowserID = QStringLiteral("standin-browser.desktop");
// A viewer run through a wrapper: neither its entry's id nor its program ("env") names its windows' class.
const QString kWrappedID = QStringLiteral("org.example.Wrapped.desktop");

// Where each stand-in keeps its state: made once per process, as the desktop entries name it.
const QTemporaryDir& stateRoot() {
    static const QTemporaryDir root;
    return root;
}
QString stateOf(const QString& program) {
    return stateRoot().path() + QLatin1Char('/') + program;
}

void installStandIns() {
    testing_support::XdgSandbox::instance([](const testing_support::XdgSandbox& s) {
        for (const char* program : {"viewer", "browser", "wrapped"})
            QDir().mkpath(stateOf(QString::fromLatin1(program)));
        // The viewer runs under a name of its own, which its windows' class is made of.
        const QString viewer = stateRoot().path() + QStringLiteral("/standinreader");
        QFile::link(QStringLiteral(HAND_OVER_PROGRAM), viewer);
        testing_support::XdgSandbox::write(
            s.applications() + QLatin1Char('/') + kViewerID,
            "[Desktop Entry]\nType=Application\nName=Stand-in Reader\nExec=" + QFile::encodeName(viewer) + " " +
                stateOf(QStringLiteral("viewer")).toUtf8() + " viewer %f\n");
        testing_support::XdgSandbox::write(
            s.applications() + QLatin1Char('/') + kBrowserID,
            "[Desktop Entry]\nType=Application\nName=Stand-in Browser\nStartupWMClass=StandInBrowser\nExec=" +
                QByteArray(HAND_OVER_PROGRAM) + " " + stateOf(QStringLiteral("browser")).toUtf8() +
                " browser %u StandInBrowser\n");
        testing_support::XdgSandbox::write(
            s.applications() + QLatin1Char('/') + kWrappedID,
            "[Desktop Entry]\nType=Application\nName=Wrapped Reader\nExec=/usr/bin/env " +
                QByteArray(HAND_OVER_PROGRAM) + " " + stateOf(QStringLiteral("wrapped")).toUtf8() + " viewer %f\n");
    });
}

QStringList linesOf(const QString& file) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The real launcher, counting what it is asked to start, by desktop entry file name.
class CountingLauncher final : public platform::ApplicationLauncher {
public:
    std::vector<qint64> launch(const QString& desktopEntryPath, const QList<QUrl>& urls) override {
        {
            std::lock_guard lock(mutex_);
            ++launches_[desktopEntryPath.section(QLatin1Char('/'), -1)];
        }
        return real_.launch(desktopEntryPath, urls);
    }
    int launches(const QString& id) const {
        std::lock_guard lock(mutex_);
        const auto found = launches_.find(id);
        return found == launches_.end() ? 0 : found->second;
    }

private:
    platform::DesktopEntryLauncher real_;
    mutable std::mutex mutex_;
    std::map<QString, int> launches_;
};

// Root window properties, read on a connection of the test's own.
class RootProperties {
public:
    RootProperties() : c_(xcb_connect(nullptr, nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    }
    ~RootProperties() { xcb_disconnect(c_); }

    std::vector<std::uint32_t> windows(const char* property) {
        xcb_intern_atom_reply_t* name =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::uint16_t(std::strlen(property)), property), nullptr);
        std::vector<std::uint32_t> found;
        if (name) {
            xcb_get_property_reply_t* reply = xcb_get_property_reply(
                c_, xcb_get_property(c_, 0, root_, name->atom, XCB_ATOM_WINDOW, 0, 4096), nullptr);
            if (reply && reply->format == 32) {
                const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
                found.assign(values, values + xcb_get_property_value_length(reply) / 4);
            }
            std::free(reply);
        }
        std::free(name);
        return found;
    }
    std::uint32_t activeWindow() {
        const std::vector<std::uint32_t> active = windows("_NET_ACTIVE_WINDOW");
        return active.empty() ? 0 : active.front();
    }
    // Bottom to top; -1 when not managed.
    int stackingIndex(std::uint32_t window) {
        const std::vector<std::uint32_t> stacking = windows("_NET_CLIENT_LIST_STACKING");
        const auto found = std::find(stacking.begin(), stacking.end(), window);
        return found == stacking.end() ? -1 : int(found - stacking.begin());
    }

private:
    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
};

// Shows the program's output window and waits until the window manager has given it the keyboard.
void showActiveOutput(QWidget& output, RootProperties& root) {
    output.setWindowTitle(QStringLiteral("Output"));
    output.setGeometry(0, 0, 800, 600);
    output.show();
    output.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&output, kWait));
    const auto ours = std::uint32_t(output.winId());
    ASSERT_TRUE(QTest::qWaitFor([&] { return root.activeWindow() == ours; }, kWait));
}

class AppLaunchOnScreen : public ::testing::Test {
protected:
    static void SetUpTestSuite() { installStandIns(); }

    void SetUp() override {
        ASSERT_TRUE(stateRoot().isValid());
        ASSERT_TRUE(files.isValid());
        endStandIns();
        platform::ApplicationLauncher::setCurrent(launcher);
        mbw::WindowFinder::resetSharedForTesting();
        mbw::WindowCapturerNotifications::resetSharedForTesting();
        QFile pdf(files.filePath(QStringLiteral("notes.pdf")));
        ASSERT_TRUE(pdf.open(QIODevice::WriteOnly));
        document = std::make_shared<AppStream>(
            QStringLiteral("Stand-in Reader"),
            ApplicationDescription(std::make_shared<BookmarkedURL>(QUrl::fromLocalFile(pdf.fileName())), kViewerID),
            WindowDescriptor(QStringLiteral("Stand-in Reader"), QStringLiteral("notes.pdf"),
                             WindowMatchMode::byAppNameExactAndWindowTitlePartial));
        page = std::make_shared<URLStream>(
            QStringLiteral("Stand-in Browser"),
            ApplicationDescription(
                std::make_shared<BookmarkedURL>(QUrl(QStringLiteral("https://pages.example.org/show"))), kBrowserID),
            WindowDescriptor(QStringLiteral("Stand-in Browser"), QStringLiteral("Probe page show"),
                             WindowMatchMode::byAppNameExactAndWindowTitlePartial));
    }

    void TearDown() override {
        for (const auto& capturer : capturers)
            capturer->capturerBeingDestroyed();
        capturers.clear();
        launchQueue->sync([] {});
        endStandIns();
        platform::ApplicationLauncher::setCurrent(nullptr);
        mbw::WindowCapturerNotifications::resetSharedForTesting();
        mbw::WindowFinder::resetSharedForTesting();
    }

    // Ends the copies that stayed (the test's own, by the ids they wrote) and forgets what they wrote.
    static void endStandIns() {
        for (const char* program : {"viewer", "browser", "wrapped"}) {
            const QString folder = stateOf(QString::fromLatin1(program));
            for (const QString& line : linesOf(folder + QStringLiteral("/primary.pid"))) {
                const pid_t pid = pid_t(line.toInt());
                if (pid <= 0)
                    continue;
                x11_test::TestWindows screen;
                const std::vector<std::uint32_t> itsWindows = windowsOfProcess(screen, pid);
                if (::kill(pid, SIGTERM) == 0) {
                    EXPECT_TRUE(QTest::qWaitFor([&] { return ::kill(pid, 0) != 0; }, kWait))
                        << "the stand-in " << pid << " did not end";
                }
                // The next copy is given the same window ids: the server must have taken the old windows away,
                // and the window manager let go of them, before it starts.
                EXPECT_TRUE(QTest::qWaitFor(
                    [&] {
                        return std::none_of(itsWindows.begin(), itsWindows.end(),
                                            [&](std::uint32_t w) { return exists(screen, w); });
                    },
                    kWait))
                    << "the windows of the stand-in " << pid << " stay\n" << screen.describeWindows();
                EXPECT_TRUE(screen.settleWindowManager());
            }
            for (const char* file : {"primary.pid", "primary.sock", "launches", "windows"})
                QFile::remove(folder + QLatin1Char('/') + QString::fromLatin1(file));
        }
    }

    // The managed windows that name the process.
    static std::vector<std::uint32_t> windowsOfProcess(const x11_test::TestWindows& screen, pid_t pid) {
        std::vector<std::uint32_t> found;
        for (const std::uint32_t window :
             screen.property(screen.root(), screen.atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW)) {
            const std::vector<std::uint32_t> named = screen.property(window, screen.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
            if (!named.empty() && named.front() == std::uint32_t(pid))
                found.push_back(window);
        }
        return found;
    }
    static bool exists(const x11_test::TestWindows& screen, std::uint32_t window) {
        xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
            screen.connection(), xcb_get_window_attributes(screen.connection(), window), nullptr);
        std::free(reply);
        return reply != nullptr;
    }

    // The scene comes on screen: its capturers are made, as the factory makes them, and told.
    void enter(const Scene& scene, const std::optional<Scene>& previous) {
        for (const auto& stream : scene.streams) {
            streamValues.emplace_back(
                std::make_unique<platform::PassthroughSubject<std::shared_ptr<mbw::BaseStreamImpl>>>());
            auto& latest = *streamValues.back();
            AppCapturer::Services services{mbw::ProcessControl::system(), launchQueue, launched, {}};
            if (const auto web = std::dynamic_pointer_cast<URLStream>(stream))
                capturers.push_back(URLCapturer::create(latest, web, lifecycle, {}, services));
            else
                capturers.push_back(
                    AppCapturer::create(latest, std::dynamic_pointer_cast<AppStream>(stream), lifecycle, {}, services));
            latest.send(stream);
        }
        lifecycle->sceneChanged(previous, scene);
        launchQueue->sync([] {});
    }
    // The scene is left, and its capturers dropped.
    void leave(const Scene& scene, const Scene& next) {
        lifecycle->sceneChanged(scene, next);
        for (const auto& capturer : capturers)
            capturer->capturerBeingDestroyed();
        capturers.clear();
        launchQueue->sync([] {});
    }

    static bool shown(const WindowDescriptor& descriptor) {
        return mbw::OpenDocumentWindows::shownWindow(descriptor) != nullptr;
    }
    static int windowsOf(const QString& application) {
        const WindowDescriptor anyWindow(application, std::nullopt,
                                         WindowMatchMode::byAppNameExactAndWindowTitlePartial);
        return int(mbw::WindowFinder::shared()->findWindowsMatchingDescriptor(anyWindow, true).size());
    }

    QTemporaryDir files;
    std::shared_ptr<CountingLauncher> launcher = std::make_shared<CountingLauncher>();
    std::shared_ptr<platform::DispatchQueue> launchQueue = platform::DispatchQueue::makeSerial("launch.test");
    std::shared_ptr<mbw::LaunchedApplications> launched = std::make_shared<mbw::LaunchedApplications>();
    std::shared_ptr<apps_test::TestLifecycle> lifecycle = std::make_shared<apps_test::TestLifecycle>();
    std::vector<std::unique_ptr<platform::PassthroughSubject<std::shared_ptr<mbw::BaseStreamImpl>>>> streamValues;
    std::vector<std::shared_ptr<AppCapturer>> capturers;
    std::shared_ptr<AppStream> document;
    std::shared_ptr<URLStream> page;
    Scene other{QStringLiteral("other"), {}};
};

// An input's document and page, each opened when its scene is first selected, whether their programs run already
// (showing another document and page: the launched copies hand over and exit) or not. The page's input names its
// address, which the browser's window never shows. Each input finds the window its launch showed, and switching
// away and back, again and again, finds it again and launches nothing: no new window, no new tab, nothing raised,
// and the keyboard stays with the output.
TEST_F(AppLaunchOnScreen, ReturningToTheSceneReusesTheWindowsItsLaunchesShowed) {
    struct Case {
        const char* name;
        bool running; // the programs run before the scene is selected
        // Closing on leaving: what the launch started is quit, but a program that handed over is not ours to end.
        bool close;
    };
    const Case cases[] = {{"the programs start with the launch and are kept", false, false},
                          {"the programs run already", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        launcher = std::make_shared<CountingLauncher>();
        SetUp();
        const auto web = std::make_shared<URLStream>(
            QStringLiteral("Stand-in Browser"),
            ApplicationDescription(std::make_shared<BookmarkedURL>(QUrl(QStringLiteral("https://pages.example.org/show"))),
                                   kBrowserID),
            WindowDescriptor(QStringLiteral("Stand-in Browser"), QStringLiteral("pages.example.org/show"),
                             WindowMatchMode::byAppNameExactAndWindowTitlePartial));
        document->setCloseWhenLeavingStream(c.close);
        web->setCloseWhenLeavingStream(c.close);
        const QString viewerLog = stateOf(QStringLiteral("viewer")) + QStringLiteral("/windows");
        const QString browserLog = stateOf(QStringLiteral("browser")) + QStringLiteral("/windows");
        // What a program showed or raised, leaving out when a window got the keyboard.
        const auto shownLines = [](const QString& log) {
            QStringList lines = linesOf(log);
            lines.removeIf([](const QString& line) { return line.contains(QLatin1String("focus ")); });
            return lines;
        };
        int before = 0;
        if (c.running) {
            QFile other(files.filePath(QStringLiteral("other.pdf")));
            ASSERT_TRUE(other.open(QIODevice::WriteOnly));
            ApplicationDescription(std::make_shared<BookmarkedURL>(QUrl::fromLocalFile(other.fileName())), kViewerID)
                .open();
            ApplicationDescription(std::make_shared<BookmarkedURL>(QUrl(QStringLiteral("https://pages.example.org/start"))),
                                   kBrowserID)
                .open();
            ASSERT_TRUE(QTest::qWaitFor([&] { return shownLines(viewerLog).size() == 1; }, kWait)) << "no viewer";
            ASSERT_TRUE(QTest::qWaitFor([&] { return shownLines(browserLog).size() == 1; }, kWait)) << "no browser";
            before = 1;
        }

        QWidget output;
        RootProperties root;
        ASSERT_NO_FATAL_FAILURE(showActiveOutput(output, root));
        const auto ours = std::uint32_t(output.winId());

        const Scene show(QStringLiteral("show"), {document, web});
        enter(show, std::nullopt);
        ASSERT_EQ(launcher->launches(kViewerID), before + 1);
        ASSERT_EQ(launcher->launches(kBrowserID), before + 1);
        const auto windowsFound = [&] {
            return capturers.size() == 2 && capturers[0]->currentWindow() && capturers[1]->currentWindow();
        };
        ASSERT_TRUE(QTest::qWaitFor(windowsFound, kWait)) << "an input never shows its window";
        const std::uint32_t documentWindow = capturers[0]->currentWindow()->windowID();
        const std::uint32_t pageWindow = capturers[1]->currentWindow()->windowID();
        const QStringList viewerShown = shownLines(viewerLog);
        const QStringList browserShown = shownLines(browserLog);
        ASSERT_EQ(browserShown.size(), 1 + before) << browserShown.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(browserShown.back().contains(QLatin1String("Probe page show")));

        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            leave(show, other);
            enter(show, other);
            ASSERT_TRUE(QTest::qWaitFor(windowsFound, kWait)) << "an input does not find its window again";
            EXPECT_EQ(capturers[0]->currentWindow()->windowID(), documentWindow);
            EXPECT_EQ(capturers[1]->currentWindow()->windowID(), pageWindow);
        }
        EXPECT_EQ(launcher->launches(kViewerID), before + 1);
        EXPECT_EQ(launcher->launches(kBrowserID), before + 1);
        EXPECT_EQ(shownLines(viewerLog), viewerShown) << "the viewer was given the document again";
        EXPECT_EQ(shownLines(browserLog), browserShown) << "the browser was given the page again";
        EXPECT_EQ(windowsOf(QStringLiteral("Stand-in Browser")), 1);
        EXPECT_TRUE(QTest::qWaitFor([&] { return root.activeWindow() == ours; }, kWait))
            << "the keyboard stays with " << root.activeWindow();
    }
}

// The picker's "Load in Browser" and then "Select": the page opens once, whether "Select" comes while the browser
// still starts or once its window shows.
TEST_F(AppLaunchOnScreen, APageLoadedFromThePickerIsNotOpenedAgainBySelect) {
    page->appDescription().open();
    EXPECT_FALSE(mbw::OpenDocumentWindows::openUnlessShown(page->appDescription(), page->windowDescriptor()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(page->windowDescriptor()); }, kWait)) << "no browser window";
    EXPECT_FALSE(mbw::OpenDocumentWindows::openUnlessShown(page->appDescription(), page->windowDescriptor()));
    EXPECT_EQ(launcher->launches(kBrowserID), 1);
}

// The picker's "Select" opens the page, and its scene is selected before the browser's window is up: the page is
// not opened a second time.
TEST_F(AppLaunchOnScreen, ASceneSelectedRightAfterTheSelectDoesNotOpenThePageAgain) {
    // An address of its own: the "Select" of another test a moment ago counts as under way for it.
    const auto fresh = std::make_shared<URLStream>(
        QStringLiteral("Stand-in Browser"),
        ApplicationDescription(std::make_shared<BookmarkedURL>(QUrl(QStringLiteral("https://pages.example.org/next"))),
                               kBrowserID),
        WindowDescriptor(QStringLiteral("Stand-in Browser"), QStringLiteral("Probe page next"),
                         WindowMatchMode::byAppNameExactAndWindowTitlePartial));
    EXPECT_TRUE(mbw::OpenDocumentWindows::openUnlessShown(fresh->appDescription(), fresh->windowDescriptor()));
    enter(Scene(QStringLiteral("show"), {fresh}), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(fresh->windowDescriptor()); }, kWait)) << "no browser window";
    EXPECT_EQ(launcher->launches(kBrowserID), 1);
}

// The viewer shows another document whose name holds the input's title text (the file's name without its
// extension, as the picker gives it): that window is not the input's document, so the document is opened.
TEST_F(AppLaunchOnScreen, AWindowOfAnotherDocumentDoesNotCountAsTheInputsOwn) {
    struct Case {
        const char* shown; // the viewer's document already open
        const char* file;  // the input's
        const char* title;
    };
    const Case cases[] = {
        {"report-2021.pdf", "1.pdf", "1"},
        {"Manual.pdf", "a.pdf", "a"},
        {"notes-final.pdf", "notes.pdf", "notes"},
        {"a.pdf", "[a].pdf", "[a]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TearDown();
        launcher = std::make_shared<CountingLauncher>();
        SetUp();
        const auto streamFor = [&](const char* name, const QString& title) {
            QFile file(files.filePath(QString::fromLatin1(name)));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            return std::make_shared<AppStream>(
                QStringLiteral("Stand-in Reader"),
                ApplicationDescription(std::make_shared<BookmarkedURL>(QUrl::fromLocalFile(file.fileName())),
                                       kViewerID),
                WindowDescriptor(QStringLiteral("Stand-in Reader"), title,
                                 WindowMatchMode::byAppNameExactAndWindowTitlePartial));
        };
        const auto shownDocument = streamFor(c.shown, QString::fromLatin1(c.shown));
        shownDocument->appDescription().open();
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown(shownDocument->windowDescriptor()); }, kWait))
            << "no viewer window\n" << x11_test::TestWindows().describeWindows(".pdf");

        const auto input = streamFor(c.file, QString::fromLatin1(c.title));
        enter(Scene(QStringLiteral("show"), {input}), std::nullopt);
        EXPECT_EQ(launcher->launches(kViewerID), 2);
        const WindowDescriptor itsWindow(QStringLiteral("Stand-in Reader"),
                                         QString::fromLatin1(c.file) + QStringLiteral(" - "),
                                         WindowMatchMode::byAppNameExactAndWindowTitlePartial);
        EXPECT_TRUE(QTest::qWaitFor([&] { return shown(itsWindow); }, kWait))
            << "the input's document is not shown\n" << x11_test::TestWindows().describeWindows(".pdf");
    }
}

// The output has the keyboard when an input opens its document, at the selection of its scene or at the picker's
// "Select": the viewer's window comes up and asks for the keyboard, and the keyboard goes back to the output,
// which stays above the viewer.
TEST_F(AppLaunchOnScreen, ALaunchedViewerTakesNeitherTheKeyboardNorTheFront) {
    struct Case {
        const char* name;
        const char* file; // one per case: a launch of the other is under way for a while
        std::function<void(const std::shared_ptr<AppStream>&)> open;
    };
    const Case cases[] = {
        {"its scene is selected", "notes.pdf",
         [this](const std::shared_ptr<AppStream>& stream) {
             enter(Scene(QStringLiteral("show"), {stream}), std::nullopt);
         }},
        {"the picker's Select", "slides.pdf",
         [](const std::shared_ptr<AppStream>& stream) {
             EXPECT_TRUE(mbw::OpenDocumentWindows::openUnlessShown(stream->appDescription(),
                                                                   stream->windowDescriptor()));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        launcher = std::make_shared<CountingLauncher>();
        SetUp();
        QFile file(files.filePath(QString::fromLatin1(c.file)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const auto stream = std::make_shared<AppStream>(
            QStringLiteral("Stand-in Reader"),
            ApplicationDescription(std::make_shared<BookmarkedURL>(QUrl::fromLocalFile(file.fileName())), kViewerID),
            WindowDescriptor(QStringLiteral("Stand-in Reader"), QString::fromLatin1(c.file),
                             WindowMatchMode::byAppNameExactAndWindowTitlePartial));

        QWidget output;
        RootProperties root;
        ASSERT_NO_FATAL_FAILURE(showActiveOutput(output, root));
        const auto ours = std::uint32_t(output.winId());

        c.open(stream);
        ASSERT_TRUE(QTest::qWaitFor([&] { return launcher->launches(kViewerID) == 1; }, kWait));
        const QString windows = stateOf(QStringLiteral("viewer")) + QStringLiteral("/windows");
        // The viewer's window came up and was given the keyboard (or was refused it for ten seconds).
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const QStringList lines = linesOf(windows);
                return std::any_of(lines.begin(), lines.end(),
                                   [](const QString& line) { return line.contains(QLatin1String("focus ")); });
            },
            kWait))
            << "the viewer's window did not come up";
        const auto viewer = mbw::OpenDocumentWindows::shownWindow(stream->windowDescriptor());
        ASSERT_TRUE(viewer);
        EXPECT_TRUE(QTest::qWaitFor([&] { return root.activeWindow() == ours; }, kWait))
            << "the keyboard stays with the viewer: " << root.activeWindow();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return root.stackingIndex(ours) > root.stackingIndex(viewer->windowID()); }, kWait))
            << "the viewer is above the output";
    }
}

// A viewer whose windows are named after nothing its entry says (it runs through env, and its class is its own
// program's name): its window is still the input's, known by the process the launch started, and it gives the
// keyboard back to the output like any launched application's window.
TEST_F(AppLaunchOnScreen, AWindowNamedAfterNothingInItsEntryIsKnownByTheLaunchedProcess) {
    const auto wrapped = std::make_shared<AppStream>(
        QStringLiteral("Wrapped Reader"),
        ApplicationDescription(std::make_shared<BookmarkedURL>(QUrl::fromLocalFile(files.filePath(QStringLiteral("notes.pdf")))),
                               kWrappedID),
        WindowDescriptor(QStringLiteral("Wrapped Reader"), QStringLiteral("notes.pdf"),
                         WindowMatchMode::byAppNameExactAndWindowTitlePartial));
    wrapped->setCloseWhenLeavingStream(false);
    QWidget output;
    RootProperties root;
    ASSERT_NO_FATAL_FAILURE(showActiveOutput(output, root));
    const auto ours = std::uint32_t(output.winId());

    const Scene show(QStringLiteral("show"), {wrapped});
    enter(show, std::nullopt);
    ASSERT_EQ(launcher->launches(kWrappedID), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return capturers.size() == 1 && capturers[0]->currentWindow(); }, kWait))
        << "the input never shows its window";
    const auto shownWindow = capturers[0]->currentWindow();
    EXPECT_FALSE(shownWindow->ownerName() == QStringLiteral("Wrapped Reader")) << "the stand-in is named after its entry";
    const QString log = stateOf(QStringLiteral("wrapped")) + QStringLiteral("/windows");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QStringList lines = linesOf(log);
            return std::any_of(lines.begin(), lines.end(),
                               [](const QString& line) { return line.contains(QLatin1String("focus ")); });
        },
        kWait))
        << "the viewer's window did not ask for the keyboard";
    EXPECT_TRUE(QTest::qWaitFor([&] { return root.activeWindow() == ours; }, kWait))
        << "the keyboard stays with the viewer: " << root.activeWindow();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return root.stackingIndex(ours) > root.stackingIndex(shownWindow->windowID()); }, kWait))
        << "the viewer is above the output";

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        leave(show, other);
        enter(show, other);
        ASSERT_TRUE(QTest::qWaitFor([&] { return capturers.size() == 1 && capturers[0]->currentWindow(); }, kWait));
        EXPECT_EQ(capturers[0]->currentWindow()->windowID(), shownWindow->windowID());
    }
    EXPECT_EQ(launcher->launches(kWrappedID), 1);
}

} // namespace
