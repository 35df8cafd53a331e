#pragma once
// One run of the whole application in this process, in a temporary home, as main() makes it: started, quit in its
// event loop, and ended as the process would end, so that a test can start it again.

#include "app/Delegate/AppDelegate.h"
#include "app/Delegate/tests/TemporaryHome.h"
#include "app/Model/Store/GeneralUIState.h"
#include "app/Model/Store/OveltaVidmixStore.h"
#include "app/Model/Store/WorldDocument.h"
#include "app/Views/ViewBasedRendering/UIState/TransientStateHolder.h"
#include "app/Views/Workspace/PresentationWindowController.h"
#include "app/Views/Workspace/WorkspaceController.h"
#include "app/Views/Workspace/WorkspaceSlots.h"
#include "MBWShared2/Alerts/ScriptedAlertPresenter.h"
#include "Platform/Dispatch/DispatchQueue.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace mbw {

namespace shell_run {

// Waits, turning the event loop, until `condition` holds; false after `timeout`. The capture, the renderer and the
// movie writer run in real time here: what is waited for is their result, never a timer of ours. The limit is far
// above the usual second or less: a loaded machine stretches the window manager, the capture and the writer alike.
template <typename Condition>
bool turnUntil(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    return QTest::qWaitFor(condition, int(timeout.count()));
}

// How long the X server and its window manager may take to show a window: far above the usual, which a loaded
// machine may stretch to seconds.
constexpr int kWindowWait = 30000;

// Where a test program's pictures of windows go (SHELL_SCREENSHOTS, set by its build).
inline QString screenshotFolder() {
    const QString folder = QStringLiteral(SHELL_SCREENSHOTS);
    QDir().mkpath(folder);
    return folder;
}

} // namespace shell_run

class ShellRunFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        AlertPresenter::setCurrent(alerts);
    }

    void TearDown() override {
        endProcess();
        AlertPresenter::setCurrent(nullptr);
    }

    // One start of the application, as main() makes it.
    AppDelegate& start() {
        delegate = std::make_unique<AppDelegate>();
        setSharedApplicationDelegate(delegate.get());
        delegate->applicationDidFinishLaunching();
        // The document is read on a thread of its own; the start finishes on the main queue once it has been.
        EXPECT_TRUE(shell_run::turnUntil([this] { return !delegate->documentLoading(); }))
            << "the document's read did not hand over within 60 s";
        platform::DispatchQueue::drainMain();
        return *delegate;
    }

    // What the process keeps between starts goes, as it would with the process.
    void endProcess() {
        if (PresentationWindowController::shared())
            PresentationWindowController::hidePresentation();
        if (const auto workspace = WorkspaceController::shared(); workspace && workspace->window())
            workspace->window()->hide();
        WorkspaceController::setShared(nullptr);
        WorkspaceSlots::programOutput() = nullptr;
        setSharedApplicationDelegate(nullptr);
        if (delegate)
            delegate->undoManager->removeAllActions();
        // The view states hold slices of the store: they go before it.
        TransientStateHolder::shared().streamStates.clear();
        delegate.reset();
        OveltaVidmixStore::setShared(nullptr);
        GeneralUIState::shared()->isPresenting.set(false);
        platform::DispatchQueue::drainMain();
    }

    // Quits as the program does: the request inside the running event loop, which it ends (the windows write
    // their frames as it ends). `during` runs right after the request. The loop's exit status; 2 when it did not
    // end within 30 s.
    int quitInTheEventLoop(const std::function<void()>& during = {}) {
        QTimer request;
        request.setSingleShot(true);
        QObject::connect(&request, &QTimer::timeout, delegate.get(), [&] {
            delegate->terminate();
            if (during)
                during();
        });
        QTimer giveUp;
        giveUp.setSingleShot(true);
        QObject::connect(&giveUp, &QTimer::timeout, qApp, [] { QCoreApplication::exit(2); });
        request.start(0);
        giveUp.start(30000);
        return QCoreApplication::exec();
    }

    // The document the last run saved, when there is one that reads.
    static std::optional<WorldState> savedState() {
        QFile file(WorldDocument::path());
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const auto read = WorldDocument::read(file.readAll());
        return read.parsed ? std::optional<WorldState>(read.state) : std::nullopt;
    }

    shell_tests::TemporaryHome home;
    const std::shared_ptr<ScriptedAlertPresenter> alerts = std::make_shared<ScriptedAlertPresenter>();
    std::unique_ptr<AppDelegate> delegate;
};

} // namespace mbw
