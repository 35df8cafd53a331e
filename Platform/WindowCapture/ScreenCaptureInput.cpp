#include "Platform/WindowCapture/ScreenCaptureInput.h"

#include "Platform/Dispatch/TimerSource.h"
#include "Platform/Media/HostClock.h"

#include <algorithm>

namespace platform {

namespace {

Duration toDuration(MediaTime time) {
    return secondsToDuration(time.seconds());
}

} // namespace

// One running stream: its timer and where its frames go. Shared by the session's handle and the timer's handler
// (weakly).
class ScreenCaptureInput::Stream : public std::enable_shared_from_this<Stream> {
public:
    Stream(std::weak_ptr<ScreenCaptureInput> input, std::uint32_t displayID, std::shared_ptr<DispatchQueue> queue,
           std::shared_ptr<ScreenSource> source, CaptureStreamSink sink)
        : input_(std::move(input)), displayID_(displayID), queue_(std::move(queue)), source_(std::move(source)),
          sink_(std::move(sink)), timer_(TimerSource::create(queue_)) {}

    void start(MediaTime duration) {
        timer_->setEventHandler([weak = weak_from_this()] {
            if (const auto self = weak.lock())
                self->grabOnce();
        });
        reschedule(duration);
        timer_->resume();
    }

    // The next grab one new duration from now, then on that grid; while the display is away, the grabs that
    // look for it keep their own slower pace, and the new duration applies once it is back.
    void reschedule(MediaTime duration) {
        // Under the lock, so that a rate change and the display going away at once leave the pace that fits.
        std::lock_guard lock(mutex_);
        duration_ = duration;
        if (!away_)
            schedulePeriod(toDuration(duration));
    }

    // Waits for a grab running on another thread; none starts afterwards.
    void stop() { timer_->cancel(); }

private:
    void grabOnce() {
        const auto input = input_.lock();
        if (!input)
            return;
        const Instant at = queue_->scheduler()->now();
        std::shared_ptr<PixelBuffer> picture = source_->grab(displayID_, input->capturesCursor());
        if (!picture) {
            if (!source_->displayBounds(displayID_))
                setAway(true);
            return;
        }
        setAway(false);
        MediaTime duration;
        {
            std::lock_guard lock(mutex_);
            duration = duration_;
        }
        sink_.sample(VideoFrame(std::move(picture), HostClock::timeFromNanoseconds(at.time_since_epoch().count()),
                                duration));
    }

    // With mutex_ held. The timer never calls back while its own lock is held, so the order is safe.
    void schedulePeriod(Duration period) { timer_->schedule(saturatingAdd(queue_->scheduler()->now(), period), period); }

    // A display switched off, unplugged or not answering interrupts the stream rather than ending it: the
    // session and its capturer stay, the last frame stays shown, and the picture comes back by itself when the
    // display does (its id is the same when it is plugged in again).
    void setAway(bool away) {
        {
            std::lock_guard lock(mutex_);
            if (away_ == away)
                return;
            away_ = away;
            schedulePeriod(away ? toDuration(kAwayRetryPeriod) : toDuration(duration_));
        }
        if (sink_.interrupted)
            sink_.interrupted(away);
    }

    const std::weak_ptr<ScreenCaptureInput> input_;
    const std::uint32_t displayID_;
    const std::shared_ptr<DispatchQueue> queue_;
    const std::shared_ptr<ScreenSource> source_;
    const CaptureStreamSink sink_;
    const std::shared_ptr<TimerSource> timer_;
    std::mutex mutex_;
    MediaTime duration_;
    bool away_ = false;
};

namespace {

class StreamHandle final : public CaptureStream {
public:
    explicit StreamHandle(std::shared_ptr<ScreenCaptureInput::Stream> stream) : stream_(std::move(stream)) {}
    ~StreamHandle() override { stream_->stop(); }
    void stop() override { stream_->stop(); }

private:
    std::shared_ptr<ScreenCaptureInput::Stream> stream_;
};

CaptureDevicePtr displayDevice(std::uint32_t displayID, QSize size) {
    CaptureDeviceDescription description;
    description.uniqueID = QStringLiteral("display:%1").arg(displayID);
    description.localizedName = QStringLiteral("Display %1").arg(displayID);
    description.mediaTypes = {CaptureDeviceMediaType::Video};
    description.formats = {CaptureFormat{size.width(), size.height(), MediaTime(), 0}};
    description.activeFormat = description.formats.front();
    return CaptureDevice::make(std::move(description));
}

} // namespace

std::shared_ptr<ScreenCaptureInput> ScreenCaptureInput::make(std::uint32_t displayID,
                                                             std::shared_ptr<DispatchQueue> queue,
                                                             std::shared_ptr<ScreenSource> source) {
    if (!source)
        source = ScreenSource::current();
    const std::optional<QRect> bounds = source->displayBounds(displayID);
    if (!bounds)
        return nullptr;
    if (!queue)
        queue = DispatchQueue::makeSerial("com.mbw.capture.screen");
    return std::shared_ptr<ScreenCaptureInput>(
        new ScreenCaptureInput(displayID, bounds->size(), std::move(queue), std::move(source)));
}

ScreenCaptureInput::ScreenCaptureInput(std::uint32_t displayID, QSize size, std::shared_ptr<DispatchQueue> queue,
                                       std::shared_ptr<ScreenSource> source)
    : CaptureDeviceInput(displayDevice(displayID, size)), displayID_(displayID), size_(size),
      queue_(std::move(queue)), source_(std::move(source)) {}

ScreenCaptureInput::~ScreenCaptureInput() = default;

bool ScreenCaptureInput::capturesCursor() const {
    std::lock_guard lock(mutex_);
    return capturesCursor_;
}

void ScreenCaptureInput::setCapturesCursor(bool captures) {
    std::lock_guard lock(mutex_);
    capturesCursor_ = captures;
}

std::vector<CaptureDeviceFormat> ScreenCaptureInput::formats() const {
    return {*activeFormat()};
}

std::optional<CaptureDeviceFormat> ScreenCaptureInput::activeFormat() const {
    CaptureDeviceFormat format;
    format.width = size_.width();
    format.height = size_.height();
    format.pixelFormat = std::uint32_t(PixelFormat::Bgra32);
    // Any duration from one nanosecond up: a continuous range.
    format.frameRateRanges = {FrameRateRange{MediaTime::make(1, MediaTime::kMaxTimescale),
                                             MediaTime::positiveInfinity(), MediaTime()}};
    return format;
}

MediaTime ScreenCaptureInput::activeMinFrameDuration() const {
    std::lock_guard lock(mutex_);
    return minFrameDuration_;
}

std::optional<MediaTime> ScreenCaptureInput::setActiveMinFrameDuration(MediaTime duration, CaptureError* error) {
    if (!duration.isNumeric() || duration <= MediaTime::zero()) {
        if (error)
            *error = CaptureError{CaptureErrorCode::ConfigurationRefused,
                                  QStringLiteral("a frame duration must be a positive time")};
        return std::nullopt;
    }
    std::vector<std::shared_ptr<Stream>> running;
    {
        std::lock_guard lock(mutex_);
        minFrameDuration_ = duration;
        std::erase_if(streams_, [](const auto& weak) { return weak.expired(); });
        for (const auto& weak : streams_) {
            if (auto stream = weak.lock())
                running.push_back(std::move(stream));
        }
    }
    for (const auto& stream : running)
        stream->reschedule(duration);
    return duration;
}

std::unique_ptr<CaptureStream> ScreenCaptureInput::startStream(CaptureStreamSink sink, CaptureError* error) {
    if (!source_->displayBounds(displayID_)) {
        if (error)
            *error = CaptureError{CaptureErrorCode::DeviceNotFound, QStringLiteral("the display is gone")};
        return nullptr;
    }
    auto stream = std::make_shared<Stream>(weak_from_this(), displayID_, queue_, source_, std::move(sink));
    MediaTime duration;
    {
        std::lock_guard lock(mutex_);
        duration = minFrameDuration_;
        streams_.push_back(stream);
    }
    stream->start(duration);
    return std::make_unique<StreamHandle>(std::move(stream));
}

} // namespace platform
