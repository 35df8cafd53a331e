#include "MBWVideo2/Capture/Apps/WindowCapturer.h"

#include "MBWShared2/Geometry/Geometry.h"
#include "MBWVideo2/Logging/V2Logging.h"
#include "MBWVideo2/UI/Highlighter/HighlightableSublist.h"
#include "MBWVideo2/UI/Highlighter/Highlighter.h"
#include "MBWVideo2/UI/Highlighter/HighlighterArea.h"
#include "MBWVideo2/Window/Finder/WindowCapturerNotifications.h"
#include "MBWVideo2/Window/Finder/WindowFinder.h"
#include "Platform/Media/HostClock.h"

#include <QUuid>

#include <chrono>
#include <cmath>
#include <numeric>

namespace mbw {
namespace {

std::atomic<int> lastCapNum{0};

std::string captureQueueLabel(const WindowStream& stream) {
    return WindowCapturer::kCaptureQueuePrefix +
           stream.id().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

platform::Instant now() {
    return platform::DispatchQueue::main()->scheduler()->now();
}

std::optional<WindowDescriptor> descriptorOf(const WindowStream& stream) {
    WindowDescriptor descriptor = stream.windowDescriptor();
    if (descriptor.isEmpty())
        return std::nullopt;
    return descriptor;
}

// Runs `work` on the main queue, at once when already there.
void onMain(platform::Work work) {
    if (platform::DispatchQueue::isMainThread())
        work();
    else
        platform::DispatchQueue::main()->async(std::move(work));
}

} // namespace

// ---- MovingAverage

MovingAverage::MovingAverage(int period) : period_(std::max(1, period)) {}

double MovingAverage::addSample(double value) {
    ++sampleCount_;
    const std::size_t slot = std::size_t(sampleCount_ % period_);
    if (samples_.size() > slot)
        samples_[slot] = value;
    else
        samples_.push_back(value);
    return average();
}

double MovingAverage::average() const {
    if (samples_.empty())
        return 0.0;
    const double sum = std::accumulate(samples_.begin(), samples_.end(), 0.0);
    return sum / double(std::min<std::size_t>(samples_.size(), std::size_t(period_)));
}

// ---- LastInfo

WindowCapturer::LastInfo WindowCapturer::LastInfo::fromWindowFromUserSession(
    const std::shared_ptr<WindowFromUserSession>& window) {
    if (!window)
        return {};
    return {window->ownerName(), window->windowName(), window->quad1Bounds(), window->windowID()};
}

QString WindowCapturer::LastInfo::description() const {
    return QStringLiteral("OwnerName: %1, windowName: %2, quad1Bounds: %3, windowID: %4")
        .arg(ownerName.value_or(QStringLiteral("No Owner")), windowName.value_or(QStringLiteral("No Window")),
             rectDescription(quad1Bounds.value_or(QRectF(0, 0, 0, 0))), QString::number(windowID.value_or(0)));
}

// ---- the capturer

double WindowCapturer::capturePeriodForRate(double framesPerSecond) {
    // A rate that gives no usable period polls like a search does rather than spinning or never firing.
    if (!std::isfinite(framesPerSecond) || framesPerSecond <= 0.0)
        return kSearchPeriod;
    return 1.0 / framesPerSecond;
}

WindowCapturer::WindowCapturer(std::shared_ptr<WindowStream> stream, Options options)
    : number_(++lastCapNum),
      queue_(options.queue ? std::move(options.queue) : platform::DispatchQueue::makeSerial(kFrameInfoQueueLabel)),
      capturerQueue_(options.capturerQueue ? std::move(options.capturerQueue)
                                           : platform::DispatchQueue::makeSerial(captureQueueLabel(*stream))),
      stream_(std::move(stream)) {
    // The descriptor is in place before the first attempt, so that attempt already looks for the window.
    descriptor_ = descriptorOf(*stream_);
    lastWindowDescriptorChange_ = now();
    renderFPS_ = stream_->wantedFps();
    highlightArea_ = Highlighter::singleton().registerArea(HighlighterArea::accentColor(), 5.0, 5.0);
    updateWindowDescriptorDebugLine();
}

WindowCapturer::~WindowCapturer() {
    V2Logging::windowCapture()->debug("DEINIT");
}

std::shared_ptr<WindowCapturer> WindowCapturer::create(StreamPublisher latest, std::shared_ptr<WindowStream> stream,
                                                       Options options) {
    if (!stream)
        return nullptr;
    std::shared_ptr<WindowCapturer> capturer(new WindowCapturer(std::move(stream), std::move(options)));
    capturer->start(std::move(latest));
    return capturer;
}

void WindowCapturer::start(StreamPublisher latest) {
    const Weak weak = weak_from_this();
    // The frame information of one attempt after another: equal lists dropped, then at most one a second.
    subscriptions().insert(frameInfoPublisher_.receiveOn(queue_)
                               .removeDuplicates()
                               .throttle(1.0, platform::DispatchQueue::main(), true)
                               .sink([weak](const QStringList& lines) {
                                   const QString joined = lines.join(QStringLiteral(", "));
                                   V2Logging::windowCapture()->verbose("{}", joined);
                                   if (const auto self = weak.lock())
                                       self->debugging()->setDebugLine(QStringLiteral("Frame Info"), joined);
                               }));
    // Holds the capturer weakly: the factory's reference is what keeps it.
    platform::AnyCancellable listener = latest.sink([weak](const std::shared_ptr<BaseStreamImpl>& value) {
        if (const auto self = weak.lock())
            self->onStreamValue(value);
    });
    {
        std::lock_guard lock(mutex_);
        if (isTornDown())
            return; // destroyed meanwhile: the listener ends here
        listener_ = std::move(listener);
    }
    onCapturerQueue([weak] {
        if (const auto self = weak.lock())
            self->resetRenderTimer();
    });
}

void WindowCapturer::onCapturerQueue(platform::Work work) const {
    if (capturerQueue_->isCurrent())
        work();
    else
        capturerQueue_->async(std::move(work));
}

void WindowCapturer::setDebugLine(const QString& context, const QString& line) const {
    debugging()->setDebugLine(context, QStringLiteral("[%1]:").arg(number_) + line);
}

void WindowCapturer::updateWindowDescriptorDebugLine() {
    const std::optional<WindowDescriptor> descriptor = windowDescriptor();
    setDebugLine(QStringLiteral("WD"), QStringLiteral("Using descriptor: ") +
                                           (descriptor ? descriptor->description() : QStringLiteral("Not set")));
}

void WindowCapturer::onStreamValue(const std::shared_ptr<BaseStreamImpl>& value) {
    auto stream = std::dynamic_pointer_cast<WindowStream>(value);
    if (!stream)
        return;
    if (isTornDown()) {
        V2Logging::capture()->debug("Ignoring new stream. Capturer is torn down");
        return;
    }
    onCapturerQueue([weak = weak_from_this(), stream = std::move(stream)] {
        if (const auto self = weak.lock())
            self->adoptStream(stream);
    });
}

void WindowCapturer::adoptStream(const std::shared_ptr<WindowStream>& stream) {
    if (isTornDown()) {
        V2Logging::capture()->debug("Ignoring new stream. Capturer is torn down");
        return;
    }
    bool descriptorChanged = false;
    {
        std::lock_guard lock(mutex_);
        renderFPS_ = stream->wantedFps();
        descriptorChanged = descriptor_ != descriptorOf(*stream);
        stream_ = stream;
    }
    // The new descriptor first, so that an attempt the rate change makes already looks for the new window.
    if (descriptorChanged)
        updateWindowDescriptor(*stream);
    resetRenderTimer();
}

void WindowCapturer::updateWindowDescriptor(const WindowStream& stream) {
    {
        std::lock_guard lock(mutex_);
        std::optional<WindowDescriptor> descriptor = descriptorOf(stream);
        // How often the list is read names no other window: the one shown stays known.
        const bool sameTexts = descriptor && descriptor_ && descriptor->mode == descriptor_->mode &&
                               descriptor->appMatch == descriptor_->appMatch &&
                               descriptor->titleMatch == descriptor_->titleMatch;
        descriptor_ = std::move(descriptor);
        lastWindowDescriptorChange_ = now();
        currentWindow_.reset();
        if (!sameTexts)
            following_.reset();
        hasImage_ = false;
        failingSince_.reset();
        announced_.reset(); // a new search: its outcome is announced again
        ++generation_;
    }
    updateWindowDescriptorDebugLine();
}

void WindowCapturer::setRenderFPS(double framesPerSecond) {
    {
        std::lock_guard lock(mutex_);
        renderFPS_ = framesPerSecond;
    }
    onCapturerQueue([weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->resetRenderTimer();
    });
}

void WindowCapturer::resetRenderTimer() {
    if (isTornDown()) {
        V2Logging::capture()->debug("Ignoring request to reset timer. Capturer is torn down");
        return;
    }
    std::shared_ptr<platform::TimerSource> timer;
    double period = 0.0;
    bool connected = false;
    {
        std::lock_guard lock(mutex_);
        // Teardown on another thread may have taken the timer since the check above: never make a new one then.
        if (isTornDown())
            return;
        connected = connected_;
        period = connected_ ? capturePeriodForRate(renderFPS_) : kSearchPeriod;
        if (period == currentRenderPeriod_) {
            V2Logging::capture()->debug("Ignoring request to reset timer. Target and current periods == {}", period);
            return;
        }
        currentRenderPeriod_ = period;
        if (!renderTimer_) {
            // Timed on the capturer's own queue, as screens are: a busy main thread never holds the picture.
            renderTimer_ = platform::TimerSource::create(capturerQueue_);
            // The attempt is queued, not made in the handler: cancelling the timer waits for a running handler,
            // and a teardown must not wait for a grab.
            renderTimer_->setEventHandler([weak = weak_from_this(), queue = capturerQueue_] {
                queue->async([weak] {
                    if (const auto self = weak.lock())
                        self->captureAnotherImage();
                });
            });
        }
        timer = renderTimer_;
    }
    const platform::Duration step = platform::secondsToDuration(period);
    timer->schedule(platform::saturatingAdd(now(), step), step);
    timer->resume();
    setDebugLine(QStringLiteral("Render Timer"),
                 QStringLiteral("Connected: %1. FPS: %2")
                     .arg(connected ? QStringLiteral("true") : QStringLiteral("false"))
                     .arg(1.0 / period, 0, 'f', 1));
    // A new period starts with an attempt rather than after one period.
    captureAnotherImage();
}

std::shared_ptr<WindowFromUserSession> WindowCapturer::resolveWindowSearchToWindowID() {
    const std::optional<WindowDescriptor> descriptor = windowDescriptor();
    if (!descriptor) {
        setDebugLine(QStringLiteral("Resolving"),
                     QStringLiteral("No window descriptor so did nothing (will result in empty view)"));
        return nullptr;
    }
    std::shared_ptr<WindowFromUserSession> following;
    {
        std::lock_guard lock(mutex_);
        following = following_;
    }
    auto found = WindowFinder::shared()->findPickedWindow(*descriptor, following);
    // What a launch showed, listed as it is now by its number and process: it need not match the descriptor.
    if (!found)
        found = launchedWindow();
    if (found) {
        std::lock_guard lock(mutex_);
        if (descriptor_ == descriptor) // not a window of a descriptor replaced meanwhile
            following_ = found;
    }
    setDebugLine(QStringLiteral("Resolving"), QStringLiteral("WD resolves to: ") +
                                                  (found ? found->description() : QStringLiteral("nil descriptor")) +
                                                  QStringLiteral(")"));
    return found;
}

void WindowCapturer::captureAnotherImage() {
    if (isTornDown()) {
        V2Logging::capture()->debug("Ignoring request to captureAnotherImage. Capturer is torn down");
        return;
    }
    const std::optional<WindowDescriptor> descriptor = windowDescriptor();
    if (descriptor && descriptor->updateContinuously) {
        WindowFinder::shared()->asyncScheduleUpdateOfWindowsList();
    } else if (descriptor && searching()) {
        // Nothing else may be refreshing the list (the hub's timer runs only while some capturer delivers), and a
        // window that was closed and opened again, or opened after the stream was made, is only in a new one.
        // Shared and bounded: however many capturers search, the server is read at most twice a second.
        WindowFinder::shared()->updateWindowsListIfOlderThan(kSearchListAge);
    }
    std::shared_ptr<WindowFromUserSession> found = resolveWindowSearchToWindowID();
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        currentWindow_ = found;
        generation = generation_;
    }
    if (!found) {
        QStringList info = describeFrameBeingSent(nullptr);
        info << QStringLiteral("No current window");
        frameInfoPublisher_.send(info);
        windowHasGoneAway();
        return;
    }
    capturerQueue_->async([weak = weak_from_this(), found = std::move(found), generation] {
        if (const auto self = weak.lock())
            self->captureTask(found, generation);
    });
}

bool WindowCapturer::searching() const {
    std::lock_guard lock(mutex_);
    return !connected_ || !currentWindow_ || failingSince_.has_value();
}

QStringList WindowCapturer::describeFrameBeingSent(const std::shared_ptr<WindowFromUserSession>& window) const {
    platform::Instant changed;
    {
        std::lock_guard lock(mutex_);
        changed = lastWindowDescriptorChange_;
    }
    const double seconds = std::chrono::duration<double>(now() - changed).count();
    return {QStringLiteral("Sending frame: ") + LastInfo::fromWindowFromUserSession(window).description(),
            QStringLiteral("t:") + doubleDescription(std::floor(std::max(0.0, seconds)))};
}

void WindowCapturer::captureTask(const std::shared_ptr<WindowFromUserSession>& window, std::uint64_t generation) {
    if (isTornDown()) {
        V2Logging::capture()->debug("Ignoring request to captureAnotherImage. Capturer is torn down");
        return;
    }
    QStringList info = describeFrameBeingSent(window);
    std::shared_ptr<platform::PixelBuffer> image;
    measureTimeFor(QStringLiteral("get image"), [&] { image = window->currentImage2(); });
    if (isTornDown())
        return; // stopped during the grab: its subscribers are done with it
    if (!image) {
        frameInfoPublisher_.send(info);
        grabFailed(generation);
        return;
    }
    const double frameSeconds = currentRenderPeriod();
    bufferSubject().send(platform::VideoFrame(std::move(image), platform::HostClock::now(),
                                              platform::MediaTime::makeWithSeconds(frameSeconds, 1000)));
    info << QStringLiteral("Sent");
    WindowCapturerNotifications::shared()->activityPublisher().send(shared_from_this());
    frameInfoPublisher_.send(info);
    imageDelivered(generation);
}

void WindowCapturer::measureTimeFor(const QString& msg, const std::function<void()>& work) {
    const auto started = std::chrono::steady_clock::now();
    work();
    const double elapsed =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    const double average = movingAverageCaptureTime_.addSample(elapsed);
    if (movingAverageCaptureTime_.sampleCount() % movingAverageCaptureTime_.period() == 0)
        V2Logging::capture()->debug("{} took {}ms, avg: {}", msg, elapsed, average);
}

void WindowCapturer::imageDelivered(std::uint64_t generation) {
    if (isTornDown())
        return;
    bool wasConnected = true;
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_)
            return; // the search started again since this grab was queued
        failingSince_.reset();
        hasImage_ = true;
        wasConnected = connected_;
        connected_ = true;
    }
    announce(true);
    if (!wasConnected)
        resetRenderTimer();
    // At most one outline update waits for the main thread: a busy one is not handed one per frame when it is back.
    if (outlineQueued_.exchange(true))
        return;
    onMain([weak = weak_from_this()] {
        if (const auto self = weak.lock()) {
            self->outlineQueued_.store(false);
            self->updateHighlightArea();
        }
    });
}

void WindowCapturer::grabFailed(std::uint64_t generation) {
    if (isTornDown())
        return;
    bool gone = false;
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_)
            return;
        const platform::Instant at = now();
        if (!failingSince_)
            failingSince_ = at;
        gone = at - *failingSince_ >= platform::secondsToDuration(kFailedGrabsUntilGone);
    }
    // A shorter run of failures changes nothing: the window is still listed, and may be grabbed next time.
    if (gone)
        windowHasGoneAway();
}

void WindowCapturer::windowHasGoneAway() {
    std::shared_ptr<HighlighterArea> area;
    {
        std::lock_guard lock(mutex_);
        currentWindow_.reset();
        hasImage_ = false;
        connected_ = false;
        failingSince_.reset();
        ++generation_;
        area = highlightArea_;
    }
    onMain([area = std::move(area)] { hideOutline(area); });
    announce(false);
    resetRenderTimer();
}

void WindowCapturer::announce(bool canMatchSomeWindow) {
    std::shared_ptr<WindowStream> stream;
    {
        std::lock_guard lock(mutex_);
        if (announced_ == canMatchSomeWindow)
            return;
        announced_ = canMatchSomeWindow;
        stream = stream_;
    }
    // Decided here, in the order the grabs came; told on the main thread, in that same order. Not once stopped
    // (the stop runs on the main thread): a late "gone" would follow a new capturer's "found" for the stream.
    onMain([weak = weak_from_this(), stream = std::move(stream), canMatchSomeWindow] {
        const auto self = weak.lock();
        if (!self || self->isTornDown())
            return;
        WindowCapturerNotifications::shared()->visibilityChange().send(
            WindowVisibilityNotification{stream, canMatchSomeWindow});
    });
}

void WindowCapturer::hideOutline(const std::shared_ptr<HighlighterArea>& area) {
    if (!area)
        return;
    area->opacity.set(0.0);
    if (const auto sublist = area->inSublist())
        sublist->checkVisibility();
}

void WindowCapturer::updateHighlightArea() {
    std::shared_ptr<HighlighterArea> area;
    std::shared_ptr<WindowStream> stream;
    std::optional<WindowDescriptor> descriptor;
    std::shared_ptr<WindowFromUserSession> following;
    {
        std::lock_guard lock(mutex_);
        area = highlightArea_;
        stream = stream_;
        descriptor = descriptor_;
        following = following_;
    }
    if (!stream->highlightWhenCapturing()) {
        if (area && area->opacity.get() > 0.0)
            hideOutline(area);
        setDebugLine(QStringLiteral("Highlighter"), QStringLiteral("Turned off in Stream"));
        return;
    }
    if (!descriptor) {
        hideOutline(area);
        setDebugLine(QStringLiteral("Highlighter"), QStringLiteral("No WD. Made invisible"));
        return;
    }
    // The outline goes around the window shown, never another the descriptor's looser match would find.
    auto found = WindowFinder::shared()->findPickedWindow(*descriptor, following);
    if (!found)
        found = launchedWindow();
    if (!found) {
        hideOutline(area);
        setDebugLine(QStringLiteral("Highlighter"), QStringLiteral("No latest descriptor for WD. Made invisible"));
        return;
    }
    if (!area) {
        setDebugLine(QStringLiteral("Highlighter"), QStringLiteral("No highlightArea - gone. Not visible (*bug*)"));
        return;
    }
    const QRectF rect = found->quad1Bounds().value_or(QRectF(0, 0, 0, 0));
    // Only where the window can be seen: the windows above it cut the outline.
    area->setWindowID(found->windowID());
    if (!equalTo(rect, area->quad1Rect(), 1.0) || !(area->opacity.get() > 0.0)) {
        area->setQuad1Rect(rect);
        setDebugLine(QStringLiteral("Highlighter"),
                     QStringLiteral("Using area ") + rectDescription(rect) + QStringLiteral(" [should be visible]"));
    }
}

void WindowCapturer::removeHighlighter() {
    std::shared_ptr<HighlighterArea> area;
    {
        std::lock_guard lock(mutex_);
        area = std::exchange(highlightArea_, nullptr);
    }
    if (area)
        Highlighter::singleton().unregisterArea(area);
}

void WindowCapturer::tearDownTimersAndListeners() {
    tornDown_.store(true, std::memory_order_release);
    removeHighlighter();
    frameInfoPublisher_.complete();
    subscriptions().clear();
    std::shared_ptr<platform::TimerSource> timer;
    platform::AnyCancellable listener;
    {
        std::lock_guard lock(mutex_);
        timer = std::exchange(renderTimer_, nullptr);
        listener = std::move(listener_);
    }
    if (timer)
        timer->cancel();
    listener.cancel();
}

void WindowCapturer::capturerBeingDestroyed() {
    tearDownTimersAndListeners();
    AbstractPublishableCapturer::capturerBeingDestroyed();
}

std::shared_ptr<WindowStream> WindowCapturer::stream() const {
    std::lock_guard lock(mutex_);
    return stream_;
}

std::optional<WindowDescriptor> WindowCapturer::windowDescriptor() const {
    std::lock_guard lock(mutex_);
    return descriptor_;
}

std::shared_ptr<WindowFromUserSession> WindowCapturer::currentWindow() const {
    std::lock_guard lock(mutex_);
    return currentWindow_;
}

bool WindowCapturer::hasImage() const {
    std::lock_guard lock(mutex_);
    return hasImage_;
}

bool WindowCapturer::connected() const {
    std::lock_guard lock(mutex_);
    return connected_;
}

double WindowCapturer::renderFPS() const {
    std::lock_guard lock(mutex_);
    return renderFPS_;
}

double WindowCapturer::targetRenderPeriod() const {
    std::lock_guard lock(mutex_);
    return connected_ ? capturePeriodForRate(renderFPS_) : kSearchPeriod;
}

double WindowCapturer::currentRenderPeriod() const {
    std::lock_guard lock(mutex_);
    return currentRenderPeriod_;
}

std::shared_ptr<HighlighterArea> WindowCapturer::highlightArea() const {
    std::lock_guard lock(mutex_);
    return highlightArea_;
}

} // namespace mbw
