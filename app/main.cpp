// Entry point: the application object, the names under which settings and window frames are kept, the one copy
// per user and display (a later start brings the running copy forward and ends), the one application delegate, and the quit requests that come from outside (SIGINT, SIGTERM, the session's logout), which
// all take the delegate's one quit path. Launching finishes on the event loop's first turn.
#include "app/Delegate/AppDelegate.h"
#include "app/Delegate/SingleInstance.h"
#include "app/Model/Store/WorldDocument.h"
#include "app/Views/Pickers/InstallPickers.h"
#include "app/Views/Properties/Properties.h"
#include "app/Views/Scene/ScenesListEditor.h"
#include "app/Views/Scene/SingleSceneEditor.h"
#include "app/Views/Storyboard/StoryboardToolbarView.h"
#include "app/Views/Storyboard/StoryboardView.h"
#include "app/Views/ViewBasedRendering/UIState/TransientStateHolder.h"
#include "app/Views/Workspace/PresentationWindowController.h"
#include "app/Views/Workspace/WorkspaceController.h"
#include "app/Views/Workspace/WorkspaceSlots.h"

#include "MBWShared2/Analytics/GoogleAnalyticsNew.h"
#include "MBWShared2/Serial/Serial.h"
#include "MBWVideo2/Capture/Assets/ParkedMoviePlayers.h"
#include "MBWVideo2/Utils/MediaFiles.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Movie/MoviePlayer.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <exception>
#include <memory>
#include <cstdio>
#include <cstdlib>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// The write end of the signal pipe. A signal handler may only write to it.
int signalWriteEnd = -1;

extern "C" void onQuitSignal(int signal) {
    const auto byte = static_cast<unsigned char>(signal);
    // Nothing to do when the pipe is full: a quit request is pending already.
    [[maybe_unused]] const ssize_t written = ::write(signalWriteEnd, &byte, 1);
}

// SIGINT and SIGTERM reach the main thread through a socket pair and become quit requests there.
bool forwardQuitSignals(QObject* context, std::function<void()> quit) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0)
        return false;
    signalWriteEnd = ends[1];
    auto* notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [readEnd = ends[0], quit = std::move(quit)] {
        unsigned char bytes[16];
        while (::read(readEnd, bytes, sizeof bytes) > 0) {
        }
        quit();
    });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0;
}

// The settings files QSettings would read for these names that are there but are not plain files (a FIFO, a
// device, a folder): reading one blocks or fails, and the program would hang before its first window.
QStringList unusableSettingsFiles(const QString& organisation, const QString& application) {
    QStringList unusable;
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation)) {
        for (const QString& path : {folder + QLatin1Char('/') + organisation + QLatin1Char('/') + application +
                                        QStringLiteral(".conf"),
                                    folder + QLatin1Char('/') + organisation + QStringLiteral(".conf")}) {
            const QFileInfo file(path);
            if (file.exists() && !file.isFile())
                unusable.append(path);
        }
    }
    return unusable;
}

// The workspace folder that names this copy's document; empty when it cannot be told.
QString workspaceFolder() {
    try {
        return mbw::WorldDocument::folder();
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const auto bundle = platform::Bundle::main();
    const QString name = bundle.displayName().value_or(bundle.identifier());
    // Window frames and other settings of the interface: QSettings under these names.
    QCoreApplication::setOrganizationName(name);
    QCoreApplication::setApplicationName(name);
    QCoreApplication::setApplicationVersion(bundle.version());

    // Before anything reads the settings or the document: a second copy would show and save the same ones.
    mbw::SingleInstance instance(
        mbw::SingleInstance::defaultPlace(name, mbw::SingleInstance::currentDisplay(), workspaceFolder()));
    switch (instance.claim()) {
    case mbw::SingleInstance::Claim::thisCopy:
        // Until the delegate is made, only a box of main()'s own can be showing.
        instance.onAnotherStart = [] {
            if (QWidget* box = QApplication::activeModalWidget()) {
                box->raise();
                box->activateWindow();
            }
            return true;
        };
        if (!instance.problem().isEmpty())
            std::fprintf(stderr, "%s: a later start cannot reach this one: %s\n", qPrintable(name),
                         qPrintable(instance.problem()));
        break;
    case mbw::SingleInstance::Claim::unguarded:
        std::fprintf(stderr, "%s: runs without checking for another copy: %s\n", qPrintable(name),
                     qPrintable(instance.problem()));
        break;
    case mbw::SingleInstance::Claim::otherCameForward:
        std::fprintf(stderr, "%s is already running; its window was brought forward\n", qPrintable(name));
        return 0;
    case mbw::SingleInstance::Claim::otherDidNotAnswer: {
        const QString message =
            QStringLiteral("%1 is already running, but it did not come forward. Switch to its window, or end it and "
                           "start %1 again.")
                .arg(name);
        std::fprintf(stderr, "%s\n", qPrintable(message));
        QMessageBox::information(nullptr, name, message);
        return 1;
    }
    }
    if (const QStringList unusable = unusableSettingsFiles(name, name); !unusable.isEmpty()) {
        const QString message = QStringLiteral("%1 cannot start: its settings file %2 is not a regular file. Move it "
                                               "away and start again.")
                                    .arg(name, unusable.join(QStringLiteral(", ")));
        std::fprintf(stderr, "%s\n", qPrintable(message));
        QMessageBox::critical(nullptr, name, message);
        return 1;
    }
    // The workspace closing is a quit request like any other, and the delegate decides when the loop ends.
    QApplication::setQuitOnLastWindowClosed(false);

    auto& defaults = *platform::UserDefaults::standard();
    mbw::Serial::registerDefaults(defaults);
    mbw::GoogleAnalyticsNew::registerDefaults(defaults);

    // The add-input toolbar over the storyboard, in place of the empty stand-in.
    mbw::installStoryboardToolbar();

    auto owned = std::make_unique<mbw::AppDelegate>();
    mbw::AppDelegate& delegate = *owned;
    mbw::setSharedApplicationDelegate(&delegate);
    instance.onAnotherStart = [&delegate] { return delegate.bringToFront(); };

    if (!forwardQuitSignals(&delegate, [&delegate] { delegate.terminate(); }))
        std::fprintf(stderr, "%s: SIGINT and SIGTERM will end the program without saving\n", qPrintable(name));
    // Logout: the session ends the program; the quit path saves first.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &delegate,
                     [&delegate](QSessionManager&) { delegate.terminate(); }, Qt::DirectConnection);

    // The middle pane of the workspace, made when launching finishes.
    mbw::installStoryboard();
    mbw::installScenesList();
    mbw::installSingleSceneEditor();
    mbw::installProperties();
    mbw::installPickers();
    QTimer::singleShot(0, &delegate, [&delegate] { delegate.applicationDidFinishLaunching(); });
    const int status = app.exec();

    // Everything the run made goes now, windows first, while the libraries and the logging it calls on its way
    // out still exist: left to the end of the process, the windows' slots would outlive them.
    instance.onAnotherStart = nullptr;
    mbw::setSharedApplicationDelegate(nullptr);
    mbw::PresentationWindowController::hidePresentation();
    mbw::WorkspaceController::setShared(nullptr);
    mbw::WorkspaceSlots::programOutput() = nullptr;
    // The view states hold slices of the store: they go before it, not at the end of the process.
    mbw::TransientStateHolder::shared().streamStates.clear();
    owned.reset();
    mbw::OveltaVidmixStore::setShared(nullptr);
    // The players of movies whose scenes went a moment ago, which nobody will take up now, nor those of capturers
    // the main queue still drops.
    mbw::ParkedMoviePlayers::shared().shutDown();
    platform::DispatchQueue::drainMain();
    // A read of a user's picture or document (given up earlier, or a page still being drawn) may still be inside
    // Qt's image code or the PDF library, whose state the libraries' ends at exit would take away under it. All is
    // saved by now, and every log line written: end without them. So may the read of a workspace document that a
    // quit stopped before it was read whole: nothing was saved over it.
    // So may the decode thread of a movie player let go just now (a parked one, or a dropped capturer's), which closes
    // its file and audio stream on its own shortly after.
    if (mbw::mediaReadsStillRun() || mbw::WorldDocument::loadsStoppedUnfinished() ||
        !platform::MoviePlayer::waitForDecodeThreadsToEnd(std::chrono::seconds(1))) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
