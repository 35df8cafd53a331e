// The program itself, started twice on the test services' X server and window manager in a home of the test's own:
// the later start brings the running copy forward (its workspace, or the alert it waits on) and ends without a
// window of its own; a killed copy leaves a lock the next start takes over; a copy that does not answer is said to
// be running. What the window manager shows is read from the X server.
#include "Platform/WindowCapture/tests/X11TestWindows.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUuid>
#include <QProcessEnvironment>
#include <QRect>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;

// Far above the usual second or two: a loaded machine stretches the program's start and the window manager alike.
constexpr auto kWait = 60s;

bool turnUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = kWait) {
    return QTest::qWaitFor(condition, int(limit.count()));
}

// The window manager's view of the screen, read over a connection of the test's own.
class WindowManagerState : public x11_test::TestWindows {
public:
    bool connected() const { return xcb_connection_has_error(connection()) == 0; }

    // The managed windows of a process, with the given window type when one is named.
    std::vector<xcb_window_t> windowsOf(qint64 pid, const char* type = nullptr) const {
        std::vector<xcb_window_t> found;
        for (const std::uint32_t window : property(root(), atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW)) {
            const auto owner = property(window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
            if (owner.empty() || owner.front() != std::uint32_t(pid))
                continue;
            if (type && !has(window, "_NET_WM_WINDOW_TYPE", type))
                continue;
            found.push_back(window);
        }
        return found;
    }
    // A managed window of the process whose title is `title`.
    std::optional<xcb_window_t> windowTitled(qint64 pid, const QByteArray& title) const {
        for (const xcb_window_t window : windowsOf(pid)) {
            if (text(window, atom("_NET_WM_NAME"), atom("UTF8_STRING")) == title)
                return window;
        }
        return std::nullopt;
    }
    xcb_window_t activeWindow() const {
        const auto active = property(root(), atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
        return active.empty() ? xcb_window_t(XCB_WINDOW_NONE) : active.front();
    }
    // Whether the window manager shows the window as minimised.
    bool hidden(xcb_window_t window) const { return has(window, "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN"); }
    // The last of the windows in the stacking order: the one on top.
    bool onTopOf(xcb_window_t window, xcb_window_t other) const {
        const auto stacking = property(root(), atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
        const auto at = std::find(stacking.begin(), stacking.end(), window);
        const auto otherAt = std::find(stacking.begin(), stacking.end(), other);
        return at != stacking.end() && otherAt != stacking.end() && at > otherAt;
    }

    // A window of another application, made active over everything as a pager would ask. The program's own start
    // may still ask for its window once the window manager has mapped (and already focused) it: the request is made
    // again until the window manager, having handled everything sent before, still shows this one active.
    std::optional<xcb_window_t> makeActiveWindowOfAnother() {
        x11_test::WindowSpec spec;
        spec.rect = QRect(0, 0, 400, 300);
        spec.background = 0x00336699;
        spec.instance = QByteArray("another");
        spec.className = QByteArray("Another");
        const xcb_window_t window = create(spec);
        const bool active = turnUntil([&] {
            activate(window);
            return turnUntil([&] { return activeWindow() == window; }, 5s) && settleWindowManager() &&
                   activeWindow() == window;
        });
        return active ? std::optional(window) : std::nullopt;
    }

private:
    bool has(xcb_window_t window, const char* property, const char* item) const {
        const auto items = this->property(window, atom(property), XCB_ATOM_ATOM);
        return std::find(items.begin(), items.end(), atom(item)) != items.end();
    }
};

const QByteArray kWorkspaceTitle("Storyboard Workspace");

class LaunchOneCopy : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid() && runtime.isValid());
        ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0700), 0);
        ASSERT_TRUE(screen.connected()) << "needs DISPLAY (scripts/test-services)";
    }
    void TearDown() override {
        for (const auto& program : programs) {
            if (program->state() == QProcess::NotRunning)
                continue;
            ::kill(pid_t(program->processId()), SIGCONT);
            program->kill();
            program->waitForFinished(30000);
        }
    }

    // One start of the program, in the test's home and runtime folder, on the test services' display.
    QProcess& start() {
        auto program = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, folder] : {std::pair{"XDG_DATA_HOME", "data"}, std::pair{"XDG_CONFIG_HOME", "config"},
                                           std::pair{"XDG_CACHE_HOME", "cache"}, std::pair{"XDG_STATE_HOME", "state"}})
            environment.insert(QString::fromLatin1(name), home.filePath(QString::fromLatin1(folder)));
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        program->setProcessEnvironment(environment);
        program->setProcessChannelMode(QProcess::SeparateChannels);
        program->start(QStringLiteral(OVELTA_PROGRAM), {});
        EXPECT_TRUE(program->waitForStarted(30000));
        programs.push_back(std::move(program));
        return *programs.back();
    }

    // The program's workspace window, once the window manager shows it.
    std::optional<xcb_window_t> workspaceOf(const QProcess& program) {
        std::optional<xcb_window_t> window;
        turnUntil([&] {
            window = screen.windowTitled(program.processId(), kWorkspaceTitle);
            return window.has_value() || program.state() == QProcess::NotRunning;
        });
        return window;
    }

    // A later start: it ends by itself, successfully, and never shows a window.
    void startsAndEndsAtOnce() {
        QProcess& later = start();
        std::vector<xcb_window_t> shown;
        const bool ended = turnUntil([&] {
            for (const xcb_window_t window : screen.windowsOf(later.processId()))
                shown.push_back(window);
            return later.state() == QProcess::NotRunning;
        });
        ASSERT_TRUE(ended) << "the later start did not end; it wrote: " << later.readAllStandardError().toStdString();
        EXPECT_EQ(later.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(later.exitCode(), 0) << later.readAllStandardError().toStdString();
        EXPECT_TRUE(shown.empty()) << "the later start showed a window of its own";
    }

    QString documentFolder() const { return home.filePath(QStringLiteral("data/Ovelta Vidmixer")); }

    void writeDocument(const QByteArray& bytes) {
        const QString folder = documentFolder();
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile file(folder + QStringLiteral("/settings.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QTemporaryDir home;
    QTemporaryDir runtime;
    WindowManagerState screen;
    std::vector<std::unique_ptr<QProcess>> programs;
};

// The running copy is hidden under another application's window; the later start brings its workspace back and
// makes it the active window, and ends.
TEST_F(LaunchOneCopy, ALaterStartBringsTheWorkspaceForwardAndEnds) {
    QProcess& first = start();
    const auto workspace = workspaceOf(first);
    ASSERT_TRUE(workspace) << "the first start showed no workspace";
    // Its own start makes it active; only then is it minimised and another window put over it.
    ASSERT_TRUE(turnUntil([&] { return screen.activeWindow() == *workspace; }));
    // Asked again should the program's own start show it once more meanwhile.
    ASSERT_TRUE(turnUntil([&] {
        screen.iconify(*workspace);
        return turnUntil([&] { return screen.hidden(*workspace); }, 5s) && screen.settleWindowManager() &&
               screen.hidden(*workspace);
    })) << "the window manager did not minimise it";
    const auto other = screen.makeActiveWindowOfAnother();
    ASSERT_TRUE(other) << "another window could not be made active";

    startsAndEndsAtOnce();

    EXPECT_TRUE(turnUntil([&] { return screen.activeWindow() == *workspace; }))
        << "the running copy's workspace is not the active window";
    EXPECT_FALSE(screen.hidden(*workspace));
    EXPECT_TRUE(screen.onTopOf(*workspace, *other));
    EXPECT_EQ(first.state(), QProcess::Running);
}

// The running copy waits for the answer to an alert (its document could not be read): the later start shows no
// alert of its own, and the waiting one comes forward.
TEST_F(LaunchOneCopy, ALaterStartWhileTheFirstWaitsOnAnAlertBringsTheAlertForward) {
    writeDocument("this is not a workspace");
    QProcess& first = start();
    std::optional<xcb_window_t> alert;
    ASSERT_TRUE(turnUntil([&] {
        const auto dialogs = screen.windowsOf(first.processId(), "_NET_WM_WINDOW_TYPE_DIALOG");
        if (!dialogs.empty())
            alert = dialogs.front();
        return alert.has_value();
    })) << "the first start showed no alert";
    ASSERT_TRUE(turnUntil([&] { return screen.activeWindow() == *alert; }));
    const auto other = screen.makeActiveWindowOfAnother();
    ASSERT_TRUE(other) << "another window could not be made active";

    startsAndEndsAtOnce();

    EXPECT_TRUE(turnUntil([&] { return screen.activeWindow() == *alert; })) << "the waiting alert is not active";
    EXPECT_EQ(first.state(), QProcess::Running);
}

// A copy killed outright leaves its lock file; the next start runs as the one copy, and a start after it finds it.
TEST_F(LaunchOneCopy, AKilledCopysLockIsTakenOverByTheNextStart) {
    QProcess& killed = start();
    ASSERT_TRUE(workspaceOf(killed));
    ASSERT_FALSE(QDir(runtime.path()).entryList({QStringLiteral("*.lock")}, QDir::Files).isEmpty())
        << "no lock in the runtime folder";
    killed.kill();
    ASSERT_TRUE(killed.waitForFinished(30000));
    ASSERT_FALSE(QDir(runtime.path()).entryList({QStringLiteral("*.lock")}, QDir::Files).isEmpty())
        << "the kill should leave the lock file behind";

    QProcess& next = start();
    const auto workspace = workspaceOf(next);
    ASSERT_TRUE(workspace) << "the start after the kill did not run; it wrote: "
                           << next.readAllStandardError().toStdString();
    // Its own start makes it active; only then does another window go over it.
    ASSERT_TRUE(turnUntil([&] { return screen.activeWindow() == *workspace; }));
    const auto other = screen.makeActiveWindowOfAnother();
    ASSERT_TRUE(other) << "another window could not be made active";

    startsAndEndsAtOnce();
    EXPECT_TRUE(turnUntil([&] { return screen.activeWindow() == *workspace; }));

    ::kill(pid_t(next.processId()), SIGTERM);
    EXPECT_TRUE(next.waitForFinished(60000));
    EXPECT_EQ(next.exitCode(), 0);
}

// A copy that holds the lock but cannot answer (stopped here): the later start says that one is running (in a box,
// and on its standard error) instead of starting a second copy.
TEST_F(LaunchOneCopy, ACopyThatDoesNotAnswerIsSaidToBeRunning) {
    QProcess& stopped = start();
    ASSERT_TRUE(workspaceOf(stopped));
    ASSERT_EQ(::kill(pid_t(stopped.processId()), SIGSTOP), 0);

    QProcess& later = start();
    QByteArray written;
    EXPECT_TRUE(turnUntil([&] {
        written += later.readAllStandardError();
        return written.contains("is already running, but it did not come forward");
    })) << "it wrote: " << written.toStdString();
    EXPECT_TRUE(screen.windowTitled(later.processId(), kWorkspaceTitle) == std::nullopt);
    ::kill(pid_t(stopped.processId()), SIGCONT);
}

// A document at the bounds the program opens: 1000 scenes of 10 inputs, with names near the longest length kept,
// one of them of a kind no version knows (a load read whole keeps a copy of the document beside it,
// and a quit saves over it).
QByteArray largestDocument() {
    const QString longName = QString(990, QLatin1Char('n'));
    QJsonArray scenes;
    for (int s = 0; s < 1000; ++s) {
        QJsonArray inputs;
        // The first scene's last input is the unknown one: 10,000 inputs in all, the most that are opened.
        for (int i = 0; i < (s == 0 ? 9 : 10); ++i) {
            const QJsonObject descriptor{{QStringLiteral("mode"), 0}, {QStringLiteral("app"), QStringLiteral("none")},
                                         {QStringLiteral("title"), QStringLiteral("never there")}};
            const QJsonObject payload{
                {QStringLiteral("name"), QStringLiteral("%1 %2").arg(longName).arg(s * 10 + i)},
                {QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
                {QStringLiteral("offset"), QStringLiteral("[0.1,0.2]")},
                {QStringLiteral("scale"), QStringLiteral("[0.25,0.25]")},
                {QStringLiteral("size"), QStringLiteral("[400,300]")},
                {QStringLiteral("descriptor"), descriptor}};
            inputs.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("WindowStream")},
                                      {QStringLiteral("payload"), payload}});
        }
        if (s == 0)
            inputs.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("HologramStream")},
                                      {QStringLiteral("payload"), QJsonObject{}}});
        scenes.append(QJsonObject{{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
                                  {QStringLiteral("name"), QStringLiteral("Scene %1").arg(s + 1)},
                                  {QStringLiteral("offsetOnDesk"),
                                   QStringLiteral("[%1,%2]").arg(310 * (s % 10)).arg(195 * (s / 10))},
                                  {QStringLiteral("inputs"), inputs}});
    }
    const QJsonObject document{{QStringLiteral("scenes"), QJsonObject{{QStringLiteral("scenes"), scenes}}}};
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

// SIGTERM while the document is still being read (a logout, a service manager stopping the session): the program
// ends at once and successfully, shows no workspace, and leaves the document's folder as it was: nothing saved over
// the document, no copy of it kept beside, no save left unfinished.
TEST_F(LaunchOneCopy, SigtermWhileTheDocumentIsReadEndsAtOnceAndLeavesItAsItWas) {
    const QByteArray document = largestDocument();
    ASSERT_LT(document.size(), 16 << 20);
    writeDocument(document);
    const QString file = documentFolder() + QStringLiteral("/settings.json");

    QProcess& program = start();
    QByteArray written;
    ASSERT_TRUE(turnUntil([&] {
        written += program.readAllStandardError();
        return written.contains("Reading the saved workspace") || program.state() == QProcess::NotRunning;
    })) << "the program did not say it reads the document; it wrote: " << written.toStdString();
    ASSERT_EQ(program.state(), QProcess::Running) << written.toStdString();
    ASSERT_EQ(::kill(pid_t(program.processId()), SIGTERM), 0);

    bool workspaceShown = false;
    const bool ended = turnUntil([&] {
        workspaceShown = workspaceShown || screen.windowTitled(program.processId(), kWorkspaceTitle).has_value();
        return program.state() == QProcess::NotRunning;
    });
    written += program.readAllStandardError();
    ASSERT_TRUE(ended) << "it did not end on SIGTERM; it wrote: " << written.toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << written.toStdString();
    EXPECT_FALSE(workspaceShown) << "the read had finished before the quit: the test's document is read too fast";
    EXPECT_EQ(QDir(documentFolder())
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                  .join(QLatin1Char(' '))
                  .toStdString(),
              "settings.json");
    QFile read(file);
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    EXPECT_TRUE(read.readAll() == document) << "the document was changed";
}

} // namespace
