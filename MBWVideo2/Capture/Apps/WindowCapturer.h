#pragma once
// The live picture of one window stream. The stream names no window: its descriptor is matched again at every
// attempt against the window finder's list, so the picture comes back when the window is closed and opened again
// or its title changes. While it searches (no window found, or grabs failing), its attempts see a list at most half
// a second old, whether or not a descriptor asks for continuous updates and whether or not any other capturer
// keeps the list fresh. A repeating timer on the capturer's own serial queue makes the attempts, at the stream's
// rate while the window is found and once a second while it is searched for; each attempt that finds a window
// grabs it on that queue and publishes the picture there. Nothing of a frame's way waits for the main thread.
//
// Only the window the user picked is ever shown: the window shown before, for as long as it lives (its title may
// change), or else one that matches both texts of the descriptor, its application and its title. Another window
// of the same application does not stand in for a closed one: the stream is unavailable until the window, or
// one matching it so, is back (WindowFinder::findPickedWindow()).
//
// Found and gone: the capturer announces on the hub's visibilityChange, on the main thread, only when that
// changes. It is found only once an image of its window was delivered; it is gone when its descriptor stops
// resolving, or when grabs of a window that still resolves have failed for a second (a shorter run of failed
// grabs changes nothing, so a window that cannot be grabbed now and then does not flip the stream's state).
// A new descriptor starts a new search, whose outcome is announced once again.
//
// While found, the window is outlined on the desktop (when the stream asks for it) through the highlighter.
//
// The capturer follows newer values of its stream (rate, descriptor, outline) from the store's states. It is made,
// then started (the first attempt runs with the stream's descriptor in place); its work ends in
// capturerBeingDestroyed(), never in the destructor: the timer stops, the subscriptions end, the outline is
// handed back and the publisher finishes.
//
// Threads: the timer, attempts, grabs, publication, activity reports, stream changes and the found-and-gone
// bookkeeping on capturerQueue(); the notifications and the outline on the main queue (queued there, in the order
// they were decided); frame-information lines pass through queue(). Teardown may run on any thread and never waits
// for a grab: one under way ends without publishing. Accessors may be called from any thread: the state both sides
// read is behind the capturer's lock.

#include "MBWVideo2/Capture/Core/AbstractPublishableCapturer.h"
#include "MBWVideo2/Capture/StreamStateAndActions.h"
#include "MBWVideo2/Composition/Layers/Preview/CapturerInterfaces.h"
#include "MBWVideo2/Model/Streams/WindowStream.h"
#include "MBWVideo2/Window/Finder/WindowFromUserSession.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/Scheduler.h"
#include "Platform/Dispatch/TimerSource.h"
#include "Platform/Reactive/PassthroughSubject.h"

#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace mbw {

class HighlighterArea;

// The mean of the last `period` samples.
class MovingAverage {
public:
    explicit MovingAverage(int period);
    // Stores the value (replacing the oldest once `period` are held) and returns the new mean.
    double addSample(double value);
    double average() const;
    int sampleCount() const { return sampleCount_; }
    int period() const { return period_; }

private:
    std::vector<double> samples_;
    int sampleCount_ = 0;
    int period_;
};

class WindowCapturer : public AbstractPublishableCapturer<platform::VideoFrame, AVFCGImagePublishableCapturer>,
                       public std::enable_shared_from_this<WindowCapturer> {
public:
    // Each new value of the captured stream, null when the state no longer holds it.
    using StreamPublisher = platform::Publisher<std::shared_ptr<BaseStreamImpl>>;

    static constexpr const char* kCaptureQueuePrefix = "com.mossbrookware.window.capture.";
    static constexpr const char* kFrameInfoQueueLabel = "com.mossbrookware.window.capture";
    // How long grabs of a window that still resolves may fail before it counts as gone.
    static constexpr double kFailedGrabsUntilGone = 1.0;
    // Seconds between attempts while searching.
    static constexpr double kSearchPeriod = 1.0;
    // While searching, an attempt matches against a window list no older than this: a window that appears is
    // found within one and a half search periods.
    static constexpr double kSearchListAge = kSearchPeriod / 2;

    struct Options {
        // Where grabs run and images are published: a serial queue of the capturer's own, labelled with the
        // stream's id, when null.
        std::shared_ptr<platform::DispatchQueue> capturerQueue;
        // Where frame information is gathered: a serial queue of the capturer's own when null.
        std::shared_ptr<platform::DispatchQueue> queue;
    };

    // The facts of one window record, for the frame-information lines.
    struct LastInfo {
        std::optional<QString> ownerName;
        std::optional<QString> windowName;
        std::optional<QRectF> quad1Bounds;
        std::optional<std::uint32_t> windowID;

        static LastInfo fromWindowFromUserSession(const std::shared_ptr<WindowFromUserSession>& window);
        // "OwnerName: Viewer, windowName: Notes, quad1Bounds: (10.0, 800.0, 300.0, 100.0), windowID: 7".
        QString description() const;
        bool operator==(const LastInfo&) const = default;
    };

    // The stream's latest value in each state the provider publishes.
    template <StreamStateTruth State>
    static StreamPublisher latestStreams(const platform::Publisher<State>& provider,
                                         std::shared_ptr<BaseStreamImpl> stream) {
        return provider.map(
            [stream](const State& state) { return std::shared_ptr<BaseStreamImpl>(state.latestOf(*stream)); });
    }

    // A running capturer: its timer's start and its first attempt are queued on capturerQueue(). Null without a
    // stream.
    static std::shared_ptr<WindowCapturer> create(StreamPublisher latest, std::shared_ptr<WindowStream> stream,
                                                  Options options = {});
    template <StreamStateTruth State>
    static std::shared_ptr<WindowCapturer> create(const platform::Publisher<State>& provider,
                                                  std::shared_ptr<WindowStream> stream, Options options = {}) {
        StreamPublisher latest = latestStreams(provider, stream); // before the stream is moved
        return create(std::move(latest), std::move(stream), std::move(options));
    }

    // Seconds between attempts at `framesPerSecond`: 1 / rate, fractional rates included (29.97 gives
    // 1/29.97 s, 0.5 gives 2 s); a rate at or below 0, not a number or infinite gives the search period.
    static double capturePeriodForRate(double framesPerSecond);

    ~WindowCapturer() override;

    // publisherForStream() (the base's): the captured pictures, delivered on capturerQueue(); finishes when the
    // capturer is destroyed.

    // Stops the timer and the subscriptions, hands back the outline, finishes the publisher.
    void capturerBeingDestroyed() override;

    // The newest value of the stream the capturer serves.
    std::shared_ptr<WindowStream> stream() const;
    // The descriptor in use; absent when the stream's is empty.
    std::optional<WindowDescriptor> windowDescriptor() const;
    // The record the descriptor resolved to at the last attempt; null while none is.
    std::shared_ptr<WindowFromUserSession> currentWindow() const;
    // Whether an image of the current window was delivered since it was found.
    bool hasImage() const;
    // Whether the capturer counts its window as found (a new capturer starts out so, at the fast rate).
    bool connected() const;
    double renderFPS() const;
    // Stores the rate at once and restarts the timer on capturerQueue() when the period changes. Any thread.
    void setRenderFPS(double framesPerSecond);
    // Seconds between attempts as things stand: the stream's rate while connected, 1 s otherwise.
    double targetRenderPeriod() const;
    // Seconds between attempts of the running timer; 0 before it started.
    double currentRenderPeriod() const;
    // The outline; null once handed back.
    std::shared_ptr<HighlighterArea> highlightArea() const;
    // 1 for the first window capturer of the process, then counting up; shown in debug lines.
    int capturerNumber() const { return number_; }
    const std::shared_ptr<platform::DispatchQueue>& capturerQueue() const { return capturerQueue_; }
    const std::shared_ptr<platform::DispatchQueue>& queue() const { return queue_; }
    bool isTornDown() const { return tornDown_.load(std::memory_order_acquire); }

    // The window to show for the descriptor in the finder's current list, without forcing a refresh: the one
    // shown before while it is listed, else the first that matches the descriptor as picked (both its texts);
    // writes the "Resolving" line. Null when there is none or no descriptor.
    std::shared_ptr<WindowFromUserSession> resolveWindowSearchToWindowID();

protected:
    WindowCapturer(std::shared_ptr<WindowStream> stream, Options options);
    // Follows the stream's new values and starts the timer. The makers call it once, right after construction.
    void start(StreamPublisher latest);
    // Writes a debug line under `context`, prefixed with "[<capturer number>]:".
    void setDebugLine(const QString& context, const QString& line) const;
    // A listed window known by other means to be the stream's (what an application capturer launched showed),
    // shown while the descriptor names no window: neither its title nor its owner's name need match it. Null: none.
    // Asked at every attempt that finds no other window: it must not read more than the window list.
    virtual std::shared_ptr<WindowFromUserSession> launchedWindow() const { return nullptr; }

private:
    using Weak = std::weak_ptr<WindowCapturer>;

    void onStreamValue(const std::shared_ptr<BaseStreamImpl>& value);
    // Runs `work` on capturerQueue(), at once when already there.
    void onCapturerQueue(platform::Work work) const;
    // The rest up to the outline run on capturerQueue().
    void adoptStream(const std::shared_ptr<WindowStream>& stream);
    void updateWindowDescriptor(const WindowStream& stream);
    void updateWindowDescriptorDebugLine();
    void resetRenderTimer();
    void captureAnotherImage();
    void captureTask(const std::shared_ptr<WindowFromUserSession>& window, std::uint64_t generation);
    // No window found at the last attempt, or grabs of the found one failing.
    bool searching() const;
    void imageDelivered(std::uint64_t generation);
    void grabFailed(std::uint64_t generation);
    void windowHasGoneAway();
    // Queues the notification on the main queue when the outcome changed.
    void announce(bool canMatchSomeWindow);
    // Main queue.
    void updateHighlightArea();
    static void hideOutline(const std::shared_ptr<HighlighterArea>& area);
    void tearDownTimersAndListeners();
    void removeHighlighter();
    void measureTimeFor(const QString& msg, const std::function<void()>& work);
    QStringList describeFrameBeingSent(const std::shared_ptr<WindowFromUserSession>& window) const;

    const int number_;
    const std::shared_ptr<platform::DispatchQueue> queue_;
    const std::shared_ptr<platform::DispatchQueue> capturerQueue_;
    platform::PassthroughSubject<QStringList> frameInfoPublisher_;
    std::atomic<bool> tornDown_{false};
    std::atomic<bool> outlineQueued_{false};
    MovingAverage movingAverageCaptureTime_{5}; // capturerQueue() only

    mutable std::mutex mutex_;
    std::shared_ptr<WindowStream> stream_;
    std::optional<WindowDescriptor> descriptor_;
    platform::Instant lastWindowDescriptorChange_;
    std::shared_ptr<WindowFromUserSession> currentWindow_;
    // The window last resolved, kept while it is away so that it is known again, retitled or not, when it comes
    // back; a descriptor with other texts or another mode forgets it.
    std::shared_ptr<WindowFromUserSession> following_;
    // Bumped whenever the search starts again (new descriptor, window gone): results of grabs queued before are
    // ignored.
    std::uint64_t generation_ = 0;
    bool hasImage_ = false;
    bool connected_ = true;
    // What was last announced; absent until the first outcome of a search.
    std::optional<bool> announced_;
    // When the current run of failed grabs began.
    std::optional<platform::Instant> failingSince_;
    double renderFPS_ = 0.0;
    double currentRenderPeriod_ = 0.0;
    std::shared_ptr<platform::TimerSource> renderTimer_;
    platform::AnyCancellable listener_;
    std::shared_ptr<HighlighterArea> highlightArea_;
};

} // namespace mbw
