#include "MBWVideo2/Capture/Apps/AppCapturer.h"

#include "MBWShared2/Apps/BundleExtensions.h"
#include "MBWVideo2/Capture/Apps/OpenDocumentWindows.h"
#include "MBWVideo2/Logging/V2Logging.h"
#include "MBWVideo2/Window/Finder/WindowFinder.h"
#include "MBWVideo2/Window/Finder/WindowFromUserSession.h"
#include "MBWVideo2/Window/OpenApp/LaunchFocusGuard.h"

#include <QFileInfo>

#include <algorithm>
#include <map>

namespace mbw {
namespace {

std::optional<QString> sceneName(const std::optional<Scene>& scene) {
    return scene ? std::optional<QString>(scene->name) : std::nullopt;
}

bool holds(const std::optional<Scene>& scene, const QUuid& id) {
    return scene && std::any_of(scene->streams.begin(), scene->streams.end(),
                                [&](const StreamRef& stream) { return stream && stream->id() == id; });
}

// The titles of the windows listed now, by window.
using Titles = std::map<std::uint32_t, std::optional<QString>>;

Titles listedTitles() {
    const std::shared_ptr<WindowFinder> finder = WindowFinder::shared();
    finder->updateWindowsList();
    Titles titles;
    for (const auto& record : finder->descriptions())
        titles[record->windowID()] = record->windowName();
    return titles;
}

// The processes a launch started, known once it completes; read by the focus guard's checks meanwhile, which may run
// on another thread of the launch queue.
class LaunchedProcesses {
public:
    void set(std::vector<qint64> ids) {
        std::lock_guard lock(mutex_);
        ids_ = std::move(ids);
    }
    std::vector<qint64> get() const {
        std::lock_guard lock(mutex_);
        return ids_;
    }
    // Whether the listed window `window` is owned by one of them.
    bool ownWindow(std::uint32_t window) const {
        const std::vector<qint64> ids = get();
        if (ids.empty())
            return false;
        const std::shared_ptr<WindowFinder> finder = WindowFinder::shared();
        // A window that just came up is not on a list read before it.
        for (const bool refresh : {false, true}) {
            if (refresh)
                finder->updateWindowsList();
            for (const auto& record : finder->descriptions()) {
                if (record->windowID() == window)
                    return record->processID() &&
                           std::find(ids.begin(), ids.end(), *record->processID()) != ids.end();
            }
        }
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<qint64> ids_;
};

// Looks, after a launch, for the window that shows what was launched, and records it for the stream. Holds no
// capturer: the window is the stream's also when the scene was left before it came up.
struct LaunchedWindowSearch : std::enable_shared_from_this<LaunchedWindowSearch> {
    QUuid stream;
    WindowDescriptor descriptor;
    std::shared_ptr<ProcessControl> processes;
    std::shared_ptr<LaunchedApplications> launched;
    std::shared_ptr<platform::DispatchQueue> queue;
    Titles before;
    std::shared_ptr<LaunchedProcesses> launchedProcesses = std::make_shared<LaunchedProcesses>();
    platform::Instant until;

    void schedule() {
        queue->asyncAfter(AppCapturer::kWindowSearchPeriod, [self = shared_from_this()] { self->check(); });
    }

    void check() {
        if (!found())
            if (queue->scheduler()->now() < until)
                schedule();
    }

    bool found() {
        const std::shared_ptr<WindowFinder> finder = WindowFinder::shared();
        finder->updateWindowsList();
        std::optional<WindowFinder::FilterParams> application;
        std::optional<WindowFinder::FilterParams> whole;
        try {
            if (descriptor.appMatch && !descriptor.appMatch->isEmpty())
                application.emplace(WindowDescriptor(descriptor.appMatch, std::nullopt, descriptor.mode));
            whole.emplace(descriptor);
        } catch (const RegularExpressionError&) {
            return true; // nothing could ever match: stop looking
        }
        const WindowFinder::MatchPredicate ofApplication =
            application ? finder->fullTitlePartialWindowMatch(*application) : WindowFinder::MatchPredicate();
        const WindowFinder::MatchPredicate asDescribed =
            application ? finder->fullTitlePartialWindowMatch(*whole) : WindowFinder::MatchPredicate();
        const std::vector<qint64> processIDs = launchedProcesses->get();
        const auto belongs = [&](const WindowFromUserSession& record) {
            const std::optional<qint64> owner = record.processID();
            if (owner && std::find(processIDs.begin(), processIDs.end(), *owner) != processIDs.end())
                return true;
            return ofApplication && ofApplication(record);
        };
        // A window that came up first, then one that shows what the descriptor names, then one whose title changed
        // (a tab opened in a window that was there).
        std::shared_ptr<WindowFromUserSession> cameUp;
        std::shared_ptr<WindowFromUserSession> described;
        std::shared_ptr<WindowFromUserSession> retitled;
        for (const auto& record : finder->descriptions()) {
            if (!record->processID() || !belongs(*record))
                continue;
            const auto earlier = before.find(record->windowID());
            const bool isNew = earlier == before.end();
            const bool changed = isNew || earlier->second != record->windowName();
            if (isNew && !cameUp)
                cameUp = record;
            if (changed && asDescribed && asDescribed(*record) && !described)
                described = record;
            if (changed && !retitled)
                retitled = record;
        }
        const std::shared_ptr<WindowFromUserSession> window = cameUp ? cameUp : described ? described : retitled;
        if (!window)
            return false;
        const std::optional<ProcessIdentity> owner = processes->identify(*window->processID());
        if (!owner)
            return false; // its owner ended meanwhile: another window may still come
        launched->addWindow(stream, LaunchedApplications::Window{window->windowID(), *owner});
        V2Logging::appCapturer()->info("Window {} shows what was launched for stream {}", window->windowID(),
                                       stream.toString(QUuid::WithoutBraces).toUpper());
        return true;
    }
};

} // namespace

AppCapturer::AppCapturer(std::shared_ptr<AppStream> stream, Options options, Services services)
    : WindowCapturer(stream, std::move(options)), creationID_(stream->id()), services_([&] {
          Services given = std::move(services);
          if (!given.processes)
              given.processes = ProcessControl::system();
          if (!given.launchQueue)
              given.launchQueue = platform::DispatchQueue::global();
          if (!given.launched)
              given.launched = LaunchedApplications::shared();
          if (!given.foreground)
              given.foreground = ForegroundControl::system();
          return given;
      }()) {}

std::shared_ptr<AppCapturer> AppCapturer::create(StreamPublisher latest, std::shared_ptr<AppStream> stream,
                                                 const std::shared_ptr<StreamLifecycle>& lifecycle, Options options,
                                                 Services services) {
    if (!stream || !lifecycle)
        return nullptr;
    std::shared_ptr<AppCapturer> capturer(new AppCapturer(std::move(stream), std::move(options), std::move(services)));
    capturer->start(std::move(latest));
    capturer->listen(lifecycle);
    return capturer;
}

void AppCapturer::listen(const std::shared_ptr<StreamLifecycle>& lifecycle) {
    const std::weak_ptr<AppCapturer> weak = std::static_pointer_cast<AppCapturer>(shared_from_this());
    subscriptions().insert(lifecycle->lifecycleEvents()->sink([weak](const LifecycleEvent& event) {
        if (const auto self = weak.lock())
            self->handle(event);
    }));
}

std::shared_ptr<AppStream> AppCapturer::appStream() const {
    return std::dynamic_pointer_cast<AppStream>(stream());
}

void AppCapturer::handle(const LifecycleEvent& event) {
    const auto* change = event.as<LifecycleEvent::SceneChanged>();
    if (!change)
        return;
    const std::shared_ptr<AppStream> current = appStream();
    if (!current)
        return;
    V2Logging::appCapturer()->verbose("Scene changed from {} -> id: {}. We are capturing stream: {}",
                                      optionalDescription(sceneName(change->previous)),
                                      optionalDescription(sceneName(change->current)),
                                      creationID_.toString(QUuid::WithoutBraces).toUpper());
    const bool leaving = holds(change->previous, creationID_);
    const bool entering = holds(change->current, creationID_);
    // The stream stays on screen: closing and opening again would only make the application flicker.
    if (leaving && entering)
        return;
    if (leaving)
        closeAppIfWeOpenedIt();
    if (entering) {
        if (takeOverRunningLaunch())
            V2Logging::appCapturer()->info("The application launched for stream {} still runs: not launched again",
                                           creationID_.toString(QUuid::WithoutBraces).toUpper());
        openURLInApp(*current);
    }
}

bool AppCapturer::takeOverRunningLaunch() {
    const std::optional<LaunchedApplications::Launch> launch =
        services_.launched->running(creationID_, *services_.processes);
    if (!launch)
        return false;
    std::lock_guard lock(appMutex_);
    if (!openedApp_) {
        RunningApplication application{launch->bundleIdentifier, launch->desktopEntryPath,
                                       launch->processes.front().processIdentifier, {}};
        for (const ProcessIdentity& process : launch->processes)
            application.processIdentifiers.push_back(process.processIdentifier);
        openedApp_ = std::move(application);
    }
    for (const ProcessIdentity& process : launch->processes) {
        if (std::find(openedProcesses_.begin(), openedProcesses_.end(), process) == openedProcesses_.end())
            openedProcesses_.push_back(process);
    }
    weOpenedTheApp_ = true;
    return true;
}

std::shared_ptr<WindowFromUserSession> AppCapturer::recordedWindow(const QUuid& stream, bool refresh) const {
    // Listed with the number and the process it was recorded with: that process runs (a pid the system gave
    // another program since would have to own a window of that very number too).
    const std::vector<LaunchedApplications::Window> windows =
        refresh ? services_.launched->windows(stream, *services_.processes) : services_.launched->recordedWindows(stream);
    if (windows.empty())
        return nullptr;
    const std::shared_ptr<WindowFinder> finder = WindowFinder::shared();
    if (refresh)
        finder->updateWindowsList();
    const WindowFinder::Records listed = finder->descriptions();
    for (const LaunchedApplications::Window& window : windows) {
        for (const auto& record : listed) {
            if (record->windowID() == window.windowID && record->processID() == window.owner.processIdentifier)
                return record;
        }
    }
    return nullptr;
}

std::shared_ptr<WindowFromUserSession> AppCapturer::launchedWindow() const {
    return recordedWindow(creationID_, false);
}

bool AppCapturer::isAppForStreamAlreadyOpen(const AppStream& stream) const {
    if (services_.launched->running(stream.id(), *services_.processes))
        return true;
    // The window a launch showed it in: a browser's, whose title names the page and not its address, or a viewer's
    // that runs on after the launched copy handed the file over.
    if (const auto window = recordedWindow(stream.id(), true)) {
        V2Logging::appCapturer()->info("Stream {} shows in its window {} already: not opened again",
                                       stream.id().toString(QUuid::WithoutBraces).toUpper(), window->windowID());
        return true;
    }
    const std::shared_ptr<BookmarkedURL>& file = stream.appDescription().fileToOpen();
    // Opened by a picker's "Select" a moment ago: its window may not be up yet.
    if (file && file->url() &&
        OpenDocumentWindows::openedLately(*file->url(), stream.appDescription().bundleIDOfAppToUse())) {
        V2Logging::appCapturer()->info("Stream {} is being opened already: not opened again",
                                       stream.id().toString(QUuid::WithoutBraces).toUpper());
        return true;
    }
    if (const auto window = OpenDocumentWindows::shownWindow(stream.windowDescriptor(),
                                                             file && file->url() && file->url()->isLocalFile())) {
        V2Logging::appCapturer()->info("Stream {} shows its window {} already: not opened again",
                                       stream.id().toString(QUuid::WithoutBraces).toUpper(), window->windowID());
        return true;
    }
    return false;
}

bool AppCapturer::acceptsURL(const QUrl& url) const {
    return url.isLocalFile();
}

bool AppCapturer::shouldOpenAppFor(const AppStream& stream) const {
    if (!stream.openWhenStartingStream())
        return false;
    const std::shared_ptr<BookmarkedURL>& file = stream.appDescription().fileToOpen();
    if (!file || !file->url() || !acceptsURL(*file->url()))
        return false;
    return !isAppForStreamAlreadyOpen(stream);
}

void AppCapturer::openURLInApp(const AppStream& appS) {
    if (!shouldOpenAppFor(appS))
        return;
    const QUrl url = *appS.appDescription().fileToOpen()->url();
    const QString& bundleID = appS.appDescription().bundleIDOfAppToUse();
    const std::optional<QString> appName = BundleExtensions::nameOfAppWithBundleID(bundleID, nullptr);
    V2Logging::appCapturer()->info("Open app {}, with file: {}", bundleID, loggableURL(url));
    const QString fileName = QFileInfo(url.path()).fileName();
    debugging()->setDebugLine(QStringLiteral("app"),
                              QStringLiteral("Open ") +
                                  optionalDescription(fileName.isEmpty() ? std::nullopt : std::optional(fileName)) +
                                  QStringLiteral(" using ") + optionalDescription(appName));
    launch(url, appS);
}

void AppCapturer::launch(const QUrl& url, const AppStream& stream) {
    // The request holds the capturer until it completes, so a launch that ends after the capturer was dropped is
    // still recorded, and closed when the stream asks for that.
    const auto self = std::static_pointer_cast<AppCapturer>(shared_from_this());
    // Which windows were there, under which titles, before the launch: the one that then comes up or changes shows it.
    auto search = std::make_shared<LaunchedWindowSearch>();
    search->stream = creationID_;
    search->descriptor = stream.windowDescriptor();
    search->processes = services_.processes;
    search->launched = services_.launched;
    search->queue = services_.launchQueue;
    search->before = listedTitles();
    // The launched program's windows are those of its application, and those of the processes it started however
    // they are named (a program run through a wrapper names its windows after nothing its entry says).
    LaunchFocusGuard::WindowTest ofApplication = OpenDocumentWindows::applicationWindows(stream.windowDescriptor());
    LaunchFocusGuard::WindowTest launchedWindow;
    if (ofApplication)
        launchedWindow = [ofApplication, processes = search->launchedProcesses](std::uint32_t window) {
            return processes->ownWindow(window) || ofApplication(window);
        };
    LaunchFocusGuard::watch(services_.foreground, launchedWindow, services_.launchQueue);
    NSWorkspaceExtensions::openApp(
        url, stream.appDescription().bundleIDOfAppToUse(),
        [self, search](std::optional<RunningApplication> application, std::optional<OpenAppError> error) {
            if (error || !application) {
                V2Logging::appCapturer()->info("Open failed: {}",
                                               error ? error->message : QStringLiteral("no application"));
                return;
            }
            std::vector<ProcessIdentity> processes;
            for (const qint64 id : application->processIdentifiers) {
                if (const auto process = self->services_.processes->identify(id))
                    processes.push_back(*process);
            }
            search->launchedProcesses->set(application->processIdentifiers);
            search->until = search->queue->scheduler()->now() + kWindowSearchTime;
            self->recordOpen(std::move(application), std::move(processes));
            search->check();
        },
        services_.launchQueue);
}

void AppCapturer::recordOpen(std::optional<RunningApplication> application, std::vector<ProcessIdentity> processes) {
    if (application)
        services_.launched->add(creationID_, application->bundleIdentifier, application->desktopEntryPath, processes);
    bool closeNow = false;
    {
        std::lock_guard lock(appMutex_);
        openedApp_ = std::move(application);
        // Added to what earlier launches recorded: a launch that reports back after another is no less ours.
        for (ProcessIdentity& process : processes) {
            if (std::find(openedProcesses_.begin(), openedProcesses_.end(), process) == openedProcesses_.end())
                openedProcesses_.push_back(std::move(process));
        }
        weOpenedTheApp_ = true;
        closeNow = destroyed_;
    }
    if (closeNow)
        closeAppIfWeOpenedIt();
}

bool AppCapturer::quit(const std::vector<ProcessIdentity>& processes) {
    bool allGone = true;
    for (const ProcessIdentity& process : processes) {
        // One that already ended, or whose id now belongs to another program, is not ours to signal.
        if (!services_.processes->isRunning(process))
            continue;
        if (!services_.processes->terminate(process)) {
            allGone = false;
            continue;
        }
        // Some programs (browsers among them) ignore the request: ours is ended once its time is up, and only
        // while it is still the very process launched.
        services_.launchQueue->asyncAfter(kQuitGrace, [control = services_.processes, process] {
            if (control->isRunning(process) && control->kill(process))
                V2Logging::appCapturer()->info("Process {} did not quit when asked: ended",
                                               process.processIdentifier);
        });
    }
    return allGone;
}

void AppCapturer::closeAppIfWeOpenedIt() {
    const std::shared_ptr<AppStream> current = appStream();
    if (!current)
        return;
    std::vector<ProcessIdentity> processes;
    {
        std::lock_guard lock(appMutex_);
        if (!weOpenedTheApp_ || !current->closeWhenLeavingStream() || !openedApp_)
            return;
        processes = openedProcesses_;
    }
    if (!quit(processes))
        return; // refused: the record stays, the next leave or the destruction asks again
    services_.launched->remove(creationID_, processes);
    std::lock_guard lock(appMutex_);
    // What was just closed leaves the record; what a newer open added meanwhile stays.
    std::erase_if(openedProcesses_, [&](const ProcessIdentity& process) {
        return std::find(processes.begin(), processes.end(), process) != processes.end();
    });
    if (openedProcesses_.empty()) {
        openedApp_.reset();
        weOpenedTheApp_ = false;
    }
}

void AppCapturer::capturerBeingDestroyed() {
    {
        std::lock_guard lock(appMutex_);
        destroyed_ = true;
    }
    closeAppIfWeOpenedIt();
    subscriptions().clear();
    WindowCapturer::capturerBeingDestroyed();
}

std::optional<RunningApplication> AppCapturer::openedApp() const {
    std::lock_guard lock(appMutex_);
    return openedApp_;
}

bool AppCapturer::weOpenedTheApp() const {
    std::lock_guard lock(appMutex_);
    return weOpenedTheApp_;
}

} // namespace mbw
