#pragma once
// The capturer of an application stream: a window capturer that also opens the stream's file in the stream's
// application when a scene holding the stream becomes the selected scene (openWhenStartingStream), and asks that
// application to quit when such a scene is left (closeWhenLeavingStream). It acts only on scene changes from the
// lifecycle it was given and when it is destroyed; it has no timers of its own.
//
// Rules it keeps:
// - only local files are opened (a web page is the web-page capturer's, which opens http and https only);
// - an open that failed counts as no open: nothing is recorded, so nothing is closed later;
// - it asks to quit only processes that it launched itself and that still run (the same process, not one that
//   was given the id later), and ends one that is still there kQuitGrace after the request;
// - the file counts as open while a window the stream's descriptor names is shown (OpenDocumentWindows), whoever
//   opened it: that window is reused and nothing is launched. A launched viewer often hands the file to a copy
//   that runs already and exits, so a launched process that ended says nothing about the file. It also counts
//   as open for a while after a picker's "Select" opened it (OpenDocumentWindows::openedLately): its window may
//   not be up yet;
// - what it launched is also kept in a record by stream (LaunchedApplications) that outlives the capturer and the
//   program: while a process launched for the stream runs, the application counts as open, so a capturer made
//   again for the stream (after a scene switch or at the next start) takes it over instead of launching another;
// - after a launch, the window that then shows what was launched is the stream's: the first window of the
//   application (by the owner name its descriptor gives, or owned by a process launched) that came up, or else
//   whose title changed, within kWindowSearchTime. A browser handed an address opens it in a tab of the window it
//   has, titled by the page and never by its address; a viewer shows the file under the document's title. That
//   window is recorded for the stream (LaunchedApplications), counts as the file being open while it is listed and
//   its owner runs (so nothing is launched, raised or focused at a return to the scene), and is the one captured
//   while no window matches the descriptor;
// - a change between two scenes that both hold the stream neither closes nor opens;
// - what it launches does not take the keyboard from this program or come up over its windows (LaunchFocusGuard):
//   the output stays in front, and the program's keys stay its own.
// Membership of a scene goes by the id of the stream the capturer was made for; the flags and the file are read
// from the newest value of the stream, so edits count from the next scene change.
//
// Threads: scene changes are handled on the thread that publishes them; launches run on the launch queue and
// complete there. The record of what was opened is guarded by a lock of its own.

#include "MBWVideo2/Capture/Apps/LaunchedApplications.h"
#include "MBWVideo2/Capture/Apps/ProcessControl.h"
#include "MBWVideo2/Capture/Apps/WindowCapturer.h"
#include "MBWVideo2/Lifecycle/LifecycleEvent.h"
#include "MBWVideo2/Model/Streams/AppStream.h"
#include "MBWVideo2/Window/OpenApp/ForegroundControl.h"
#include "MBWVideo2/Window/OpenApp/NSWorkspaceExtensions.h"

#include <QUuid>

#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

namespace mbw {

class AppCapturer : public WindowCapturer {
public:
    struct Services {
        // Which processes run, and asking them to quit: the system's when null.
        std::shared_ptr<ProcessControl> processes;
        // Where launches run and report back, and where a process that outlives its time to quit is ended: the
        // global queue when null.
        std::shared_ptr<platform::DispatchQueue> launchQueue;
        // What was launched for each stream: the program's shared record when null.
        std::shared_ptr<LaunchedApplications> launched;
        // The desktop's focus and stacking, kept for this program after a launch: the system's when null.
        std::shared_ptr<ForegroundControl> foreground;
    };

    // How long a launched process asked to quit may take before it is ended.
    static constexpr std::chrono::seconds kQuitGrace{5};
    // How long after a launch the window showing it is looked for, and how often.
    static constexpr std::chrono::seconds kWindowSearchTime{20};
    static constexpr std::chrono::milliseconds kWindowSearchPeriod{250};

    // A running capturer that listens to `lifecycle`'s scene changes; null without a stream or a lifecycle.
    static std::shared_ptr<AppCapturer> create(StreamPublisher latest, std::shared_ptr<AppStream> stream,
                                               const std::shared_ptr<StreamLifecycle>& lifecycle,
                                               Options options = {}, Services services = {});
    template <StreamStateTruth State>
    static std::shared_ptr<AppCapturer> create(const platform::Publisher<State>& provider,
                                               std::shared_ptr<AppStream> stream,
                                               const std::shared_ptr<StreamLifecycle>& lifecycle,
                                               Options options = {}, Services services = {}) {
        StreamPublisher latest = latestStreams(provider, stream); // before the stream is moved
        return create(std::move(latest), std::move(stream), lifecycle, std::move(options),
                      std::move(services));
    }

    // The newest value of the stream as an application stream.
    std::shared_ptr<AppStream> appStream() const;
    // Whether the stream's file is to be opened now: the stream asks for it, its file resolves to a URL this
    // capturer opens, and the application (or page) is not open already.
    bool shouldOpenAppFor(const AppStream& stream) const;
    // Whether the stream's file counts as open already: while a window its descriptor names is shown, or a process
    // launched for the stream (by this capturer or an earlier one, in this run or an earlier one) still runs.
    virtual bool isAppForStreamAlreadyOpen(const AppStream& stream) const;
    // Opens the stream's file when shouldOpenAppFor() allows it.
    void openURLInApp(const AppStream& appS);
    // Asks what this capturer opened to quit (when the stream asks for it), then does the window capturer's part.
    void capturerBeingDestroyed() override;

    // What the last successful open launched; absent when nothing is recorded.
    std::optional<RunningApplication> openedApp() const;
    // True from a successful open until a successful close.
    bool weOpenedTheApp() const;

protected:
    AppCapturer(std::shared_ptr<AppStream> stream, Options options, Services services);
    // Subscribes to the lifecycle's events, holding the capturer weakly.
    void listen(const std::shared_ptr<StreamLifecycle>& lifecycle);

    // Whether `url` is something this capturer opens: a local file.
    virtual bool acceptsURL(const QUrl& url) const;
    // The listed window recorded as showing what was launched for the stream; null when none is listed.
    std::shared_ptr<WindowFromUserSession> launchedWindow() const override;

private:
    // Opens `url` in the stream's application; reports through recordOpen() once it is open (on any thread).
    void launch(const QUrl& url, const AppStream& stream);
    // Closes what was opened; true when it is closed (or no longer there), false to keep the record and try again
    // at the next leave. `processes` are the launched processes that were recorded.
    bool quit(const std::vector<ProcessIdentity>& processes);
    // Records a successful open: its processes join those of earlier opens not yet closed, and the application
    // replaces the one recorded. When the capturer was destroyed meanwhile and its stream asks for closing, what
    // was opened is closed at once, so nothing it launched outlives it.
    void recordOpen(std::optional<RunningApplication> application, std::vector<ProcessIdentity> processes);
    void handle(const LifecycleEvent& event);
    // Takes over what was launched for the stream earlier and still runs, so that it is closed as this capturer's
    // own; false when nothing runs.
    bool takeOverRunningLaunch();
    void closeAppIfWeOpenedIt();
    // The window recorded for `stream` that the finder lists (as the very window, of the same process); `refresh`:
    // the list is read afresh first.
    std::shared_ptr<WindowFromUserSession> recordedWindow(const QUuid& stream, bool refresh) const;

    const QUuid creationID_;
    const Services services_;

    mutable std::mutex appMutex_;
    std::optional<RunningApplication> openedApp_;
    std::vector<ProcessIdentity> openedProcesses_;
    bool weOpenedTheApp_ = false;
    bool destroyed_ = false;
};

} // namespace mbw
