#include "MBWVideo2/Capture/Apps/WindowCapturer.h"

#include "MBWVideo2/Logging/V2Logging.h"
#include "Platform/Capture/FrameRateCap.h"
#include "Platform/Media/HostClock.h"

#include <QUuid>

#include <atomic>

namespace mbw {
namespace {

std::atomic<int> lastCapturerNumber{0};

std::string queueLabel(const WindowStream& stream) {
    return "com.mossbrookware.window.capture." + stream.id().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

} // namespace

double WindowCapturer::capturePeriodForRate(double framesPerSecond) {
    return platform::frameDurationForRate(framesPerSecond).seconds();
}

WindowCapturer::WindowCapturer(std::shared_ptr<WindowStream> stream, Options options)
    : number_(++lastCapturerNumber),
      source_(options.source ? std::move(options.source) : std::make_shared<DesktopWindowSource>()),
      queue_(options.queue ? std::move(options.queue) : platform::DispatchQueue::makeSerial(queueLabel(*stream))),
      stream_(std::move(stream)) {
    descriptor_ = stream_->windowDescriptor();
    renderFPS_ = stream_->wantedFps();
    updateDescriptorLine(descriptor_);
}

void WindowCapturer::setDebugLine(const QString& context, const QString& line) const {
    debugging()->setDebugLine(context, QStringLiteral("[%1]:%2").arg(number_).arg(line));
}

void WindowCapturer::updateDescriptorLine(const WindowDescriptor& descriptor) const {
    setDebugLine(QStringLiteral("WD"),
                 QStringLiteral("Using descriptor: ") +
                     (descriptor.isEmpty() ? QStringLiteral("Not set") : descriptor.description()));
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
    const std::weak_ptr<WindowCapturer> weak = weak_from_this();
    auto timer = platform::TimerSource::create(queue_);
    timer->setEventHandler([weak] {
        if (const auto self = weak.lock())
            self->captureAnotherImage();
    });
    {
        std::lock_guard lock(mutex_);
        timer_ = timer;
    }
    // The subscription holds the capturer weakly: the factory's reference is what keeps it.
    platform::AnyCancellable listener = latest.sink([weak](const std::shared_ptr<BaseStreamImpl>& value) {
        if (const auto self = weak.lock())
            self->adoptStream(value);
    });
    {
        std::lock_guard lock(mutex_);
        if (tornDown_)
            return; // destroyed from another thread meanwhile: the listener ends here
        listener_ = std::move(listener);
    }
    queue_->async([weak] {
        if (const auto self = weak.lock())
            self->resetRenderTimer(true);
    });
}

void WindowCapturer::adoptStream(const std::shared_ptr<BaseStreamImpl>& value) {
    auto stream = std::dynamic_pointer_cast<WindowStream>(value);
    if (!stream)
        return;
    bool rateChanged = false;
    {
        std::lock_guard lock(mutex_);
        if (tornDown_) {
            V2Logging::capture()->debug("Ignoring new stream. Capturer is torn down");
            return;
        }
        if (stream->id() != stream_->id())
            return; // only newer values of the same stream
        const double fps = stream->wantedFps();
        rateChanged = !(fps == renderFPS_);
        renderFPS_ = fps;
        if (stream->windowDescriptor() != descriptor_) {
            descriptor_ = stream->windowDescriptor();
            ++descriptorGeneration_;
            currentWindow_.reset();
            hasImage_ = false;
            updateDescriptorLine(descriptor_);
        }
        stream_ = std::move(stream);
    }
    if (rateChanged) {
        queue_->async([weak = weak_from_this()] {
            if (const auto self = weak.lock())
                self->resetRenderTimer(true);
        });
    }
}

void WindowCapturer::resetRenderTimer(bool attemptNow) {
    std::shared_ptr<platform::TimerSource> timer;
    double period = 0.0;
    {
        std::lock_guard lock(mutex_);
        if (tornDown_) {
            V2Logging::capture()->debug("Ignoring request to reset timer. Capturer is torn down");
            return;
        }
        period = connected_ ? capturePeriodForRate(renderFPS_) : 1.0;
        if (period == currentRenderPeriod_) {
            V2Logging::capture()->debug("Ignoring request to reset timer. Target and current periods == {}", period);
            return;
        }
        currentRenderPeriod_ = period;
        timer = timer_;
        setDebugLine(QStringLiteral("Render Timer"),
                     QStringLiteral("Connected: %1. FPS: %2")
                         .arg(connected_ ? QStringLiteral("true") : QStringLiteral("false"))
                         .arg(1.0 / period, 0, 'f', 1));
    }
    const platform::Duration step = platform::secondsToDuration(period);
    timer->schedule(platform::saturatingAdd(queue_->scheduler()->now(), step), step);
    timer->resume();
    if (attemptNow)
        captureAnotherImage();
}

void WindowCapturer::captureAnotherImage() {
    WindowDescriptor descriptor;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (tornDown_) {
            V2Logging::capture()->debug("Ignoring request to captureAnotherImage. Capturer is torn down");
            return;
        }
        descriptor = descriptor_;
        generation = descriptorGeneration_;
    }
    // The source decides what an empty descriptor finds: no desktop window, but the one page of a web page.
    const std::optional<platform::WindowInfo> found = source_->find(descriptor);
    std::shared_ptr<const platform::PixelBuffer> pixels = found ? source_->grab(*found) : nullptr;
    setDebugLine(QStringLiteral("Resolving"),
                 found ? QStringLiteral("WD resolves to: %1 (%2)")
                             .arg(found->ownerName.value_or(QString()), found->windowName.value_or(QString()))
                       : QStringLiteral("WD resolves to: nil descriptor"));

    bool connectionChanged = false;
    {
        std::lock_guard lock(mutex_);
        if (tornDown_ || generation != descriptorGeneration_)
            return;
        const bool wasConnected = connected_;
        currentWindow_ = found;
        hasImage_ = pixels != nullptr;
        connected_ = pixels != nullptr;
        connectionChanged = connected_ != wasConnected;
    }
    if (pixels) {
        const double frameSeconds = currentRenderPeriod();
        bufferSubject().send(platform::VideoFrame(std::move(pixels), platform::HostClock::now(),
                                                  platform::MediaTime::makeWithSeconds(frameSeconds, 1000)));
    }
    if (connectionChanged)
        resetRenderTimer(false);
}

void WindowCapturer::capturerBeingDestroyed() {
    std::shared_ptr<platform::TimerSource> timer;
    platform::AnyCancellable listener;
    {
        std::lock_guard lock(mutex_);
        tornDown_ = true;
        timer = std::move(timer_);
        listener = std::move(listener_);
    }
    if (timer)
        timer->cancel();
    listener.cancel();
    AbstractPublishableCapturer::capturerBeingDestroyed();
}

std::shared_ptr<WindowStream> WindowCapturer::stream() const {
    std::lock_guard lock(mutex_);
    return stream_;
}

std::optional<platform::WindowInfo> WindowCapturer::currentWindow() const {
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

double WindowCapturer::targetRenderPeriod() const {
    std::lock_guard lock(mutex_);
    return connected_ ? capturePeriodForRate(renderFPS_) : 1.0;
}

double WindowCapturer::currentRenderPeriod() const {
    std::lock_guard lock(mutex_);
    return currentRenderPeriod_;
}

bool WindowCapturer::isTornDown() const {
    std::lock_guard lock(mutex_);
    return tornDown_;
}

} // namespace mbw
