/*
 * Plays scripted cameras and microphones for tests: each stream makes its own samples from a timer
 * and hands them to a sink. The backend looks a device up in the registry and makes an Input, the
 * Input starts a Stream through the backend, and the caller gets a handle that ends it. A Stream
 * fires, builds one sample, then arms the timer for the next, reading the device's Behavior afresh
 * at each firing. Ownership runs from handle to stream to input; the links back to the backend and
 * from timers are weak. Locks are taken in the order backend, stream, input.
 */
#include "Platform/Capture/FakeCaptureBackend.h"

#include "Platform/Media/HostClock.h"
#include "Platform/Media/PixelBufferPool.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace platform {

namespace {

// Each numeric frame duration becomes a range with equal ends, so 1/25 s gives the single rate
// 1/25 to 1/25. Without one the format gets no range, and sampleInterval() falls back to 1/30 s.
std::vector<CaptureDeviceFormat> formatsOf(const CaptureDeviceDescription& description) {
    std::vector<CaptureDeviceFormat> formats;
    for (const CaptureFormat& format : description.formats) {
        CaptureDeviceFormat converted{format.width, format.height, format.pixelFormat, {}};
        if (format.frameDuration.isNumeric())
            converted.frameRateRanges.push_back({format.frameDuration, format.frameDuration, MediaTime()});
        formats.push_back(std::move(converted));
    }
    return formats;
}

// The tick count is handed on as nanoseconds, so this relies on Instant counting in them.
MediaTime hostTime(Instant instant) {
    return HostClock::timeFromNanoseconds(instant.time_since_epoch().count());
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------

class FakeCaptureBackend::Input final : public CaptureDeviceInput, public std::enable_shared_from_this<Input> {
public:
    Input(std::weak_ptr<FakeCaptureBackend> backend, CaptureDevicePtr device, std::vector<CaptureDeviceFormat> formats,
          std::size_t active)
        : CaptureDeviceInput(std::move(device)), backend_(std::move(backend)), formats_(std::move(formats)),
          active_(active) {}

    std::vector<CaptureDeviceFormat> formats() const override { return formats_; }
    // The index comes from the Behavior unchecked, so it may lie past the end or the list may be
    // empty; both give no format, and makeFrame() then uses 64 by 36.
    std::optional<CaptureDeviceFormat> activeFormat() const override {
        if (active_ >= formats_.size())
            return std::nullopt;
        return formats_[active_];
    }
    MediaTime activeMinFrameDuration() const override {
        std::lock_guard lock(mutex_);
        return minFrameDuration_;
    }
    // Stores the duration as given, without matching it to the formats' ranges. A running stream
    // picks it up when it next computes an interval; the timer already pending keeps its time.
    std::optional<MediaTime> setActiveMinFrameDuration(MediaTime duration, CaptureError* error) override {
        const auto backend = backend_.lock();
        auto fail = [&](CaptureErrorCode code, const char* text) -> std::optional<MediaTime> {
            if (error)
                *error = CaptureError{code, QString::fromUtf8(text)};
            return std::nullopt;
        };
        if (!backend || !backend->registry_->deviceWithUniqueID(device()->uniqueID()))
            return fail(CaptureErrorCode::DeviceGone, "the device is gone");
        // behavior() takes the backend's lock, so it is asked before this input's own lock is
        // taken.
        if (backend->behavior(device()->uniqueID()).refusesFrameDuration || !duration.isNumeric() ||
            duration <= MediaTime::zero())
            return fail(CaptureErrorCode::ConfigurationRefused, "the device refused the frame duration");
        std::lock_guard lock(mutex_);
        minFrameDuration_ = duration;
        return duration;
    }
    std::unique_ptr<CaptureStream> startStream(CaptureStreamSink sink, CaptureError* error) override {
        const auto backend = backend_.lock();
        if (!backend) {
            if (error)
                *error = CaptureError{CaptureErrorCode::DeviceGone, QStringLiteral("the backend is gone")};
            return nullptr;
        }
        return backend->startStream(shared_from_this(), std::move(sink), error);
    }

    // How long one sample lasts.
    Duration sampleInterval(const Behavior& behavior) const {
        // A microphone is paced by its buffer length alone; the frame duration set on the input
        // plays no part.
        if (device()->hasMediaType(CaptureDeviceMediaType::Audio))
            return behavior.audioBufferDuration;
        // The order of choice is the duration set on the input, then the active format's first
        // range, then 1/30 s. With 1/60 s set on a 1/25 s format, frames come every 1/60 s.
        MediaTime duration = activeMinFrameDuration();
        if (!duration.isNumeric()) {
            const auto format = activeFormat();
            if (format && !format->frameRateRanges.empty())
                duration = format->frameRateRanges.front().minFrameDuration;
        }
        if (!duration.isNumeric() || duration <= MediaTime::zero())
            duration = MediaTime::make(1, 30);
        // At least one tick: an interval rounded to zero would make fire() arm itself for the same
        // instant again and again, and a virtual clock would never get past it.
        return std::max(Duration(1), secondsToDuration(duration.seconds()));
    }

private:
    std::weak_ptr<FakeCaptureBackend> backend_;
    // Fixed when the input is made, so it is read without the lock; a later setBehavior() with
    // other formats reaches only new inputs.
    const std::vector<CaptureDeviceFormat> formats_;
    const std::size_t active_;
    mutable std::mutex mutex_;
    MediaTime minFrameDuration_;
};

// ---------------------------------------------------------------------------------------------------------------

class FakeCaptureBackend::Stream : public std::enable_shared_from_this<Stream> {
public:
    // Arms nothing yet: weak_from_this() is empty until a shared_ptr owns the object, so the timer
    // has to wait for begin(). audio_ reads the member input_, because the parameter has been
    // moved from; input_ must therefore stay declared before audio_.
    Stream(std::weak_ptr<FakeCaptureBackend> backend, std::shared_ptr<Scheduler> scheduler,
           std::shared_ptr<Input> input, CaptureStreamSink sink)
        : backend_(std::move(backend)), scheduler_(std::move(scheduler)), input_(std::move(input)),
          sink_(std::move(sink)), audio_(input_->device()->hasMediaType(CaptureDeviceMediaType::Audio)) {}

    void begin(const Behavior& behavior) {
        std::lock_guard lock(mutex_);
        if (ended_)
            return;
        // The first sample comes one interval after the start, not at once: a default microphone
        // started at 0 ms delivers at 20 ms, then 40 ms.
        next_ = saturatingAdd(scheduler_->now(), input_->sampleInterval(behavior));
        armLocked();
        // Only a muted start is announced; a sink that hears nothing can take the device as not
        // muted.
        if (audio_ && behavior.muted) {
            muted_ = true;
            if (sink_.muted)
                sink_.muted(true);
        }
    }

    void setMuted(bool muted) {
        {
            std::lock_guard lock(mutex_);
            // muted_ is what the sink was last told, so a repeated state is dropped. The zeros in
            // the samples come from Behavior::muted, not from this flag.
            if (ended_ || !audio_ || muted_ == muted)
                return;
            muted_ = muted;
        }
        if (sink_.muted)
            sink_.muted(muted);
    }

    bool ended() const {
        std::lock_guard lock(mutex_);
        return ended_;
    }

    // Waits for a sample being made on another thread; afterwards the sink is never called.
    void stop() {
        std::lock_guard lock(mutex_);
        endLocked();
    }

    // Whichever ending comes first wins: after a stop() or an earlier death the sink gets no
    // failure. The lock is released before the callback, so the sink may call stop() from it.
    void die(const CaptureError& error) {
        {
            std::lock_guard lock(mutex_);
            if (ended_)
                return;
            endLocked();
        }
        if (sink_.failed)
            sink_.failed(error);
    }

    // Takes the Behavior from the caller, since asking the backend for it under the stream's lock
    // would reverse the lock order.
    void setPaused(bool paused, const Behavior& behavior) {
        {
            std::lock_guard lock(mutex_);
            if (ended_ || paused_ == paused)
                return;
            paused_ = paused;
            if (paused) {
                cancelLocked();
            } else {
                // Counts from now, not from the old due time, so the samples missed during the
                // pause don't arrive in a burst. With 40 ms frames, resuming at 1000 ms gives the
                // next one at 1040 ms.
                next_ = saturatingAdd(scheduler_->now(), input_->sampleInterval(behavior));
                armLocked();
            }
        }
        if (sink_.interrupted)
            sink_.interrupted(paused);
    }

    const QString& uniqueID() const { return input_->device()->uniqueID(); }

private:
    // Call with mutex_ held. The timer holds the stream weakly, so a pending one doesn't keep a
    // dropped stream alive, and it carries the generation it was armed with for fire() to compare.
    void armLocked() {
        timer_ = scheduler_->scheduleAt(next_, [weak = weak_from_this(), generation = ++generation_] {
            if (const auto self = weak.lock())
                self->fire(generation);
        });
    }
    void cancelLocked() {
        if (timer_)
            scheduler_->cancel(*timer_);
        timer_.reset();
        ++generation_; // a firing already on its way is stale
    }
    // Call with mutex_ held. Nothing sets ended_ back, so a stream can't be restarted; calling
    // this twice does no harm.
    void endLocked() {
        ended_ = true;
        cancelLocked();
    }

    void fire(std::uint64_t generation) {
        bool died = false;
        // Read before the stream's lock: the backend takes its own lock and then a stream's.
        const auto backend = backend_.lock();
        // With the backend gone the stream keeps running on a default Behavior, as it holds the
        // scheduler and input itself.
        const Behavior behavior = backend ? backend->behavior(uniqueID()) : Behavior{};
        {
            std::lock_guard lock(mutex_);
            // Cancelling can come too late for a timer already firing and waiting for this lock.
            // If it was armed as generation 5 and a pause and resume have moved the counter on to
            // 7, it leaves here without a sample.
            if (ended_ || paused_ || generation != generation_)
                return;
            // This timer is spent; forgetting its id keeps cancelLocked() from cancelling it
            // later.
            timer_.reset();
            ++count_;
            // The sink runs with the lock held, which is what makes stop() wait for a sample in
            // progress. The mutex is not recursive, so the sample callback must not call stop() or
            // otherwise come back into this stream.
            if (audio_)
                sink_.sample(makeAudio(behavior));
            else
                sink_.sample(makeFrame(behavior));
            // With samplesBeforeDeath at 3, the third sample is still delivered and the stream
            // ends right after it. The failure is reported below, once the lock is released.
            if (behavior.samplesBeforeDeath >= 0 && count_ >= behavior.samplesBeforeDeath) {
                endLocked();
                died = true;
            } else {
                // Adds to the planned time, not to the current one, so a late firing doesn't shift
                // those after it: 40, 80, 120 ms stay on that grid.
                next_ = saturatingAdd(next_, input_->sampleInterval(behavior));
                armLocked();
            }
        }
        if (died && sink_.failed)
            sink_.failed(CaptureError{CaptureErrorCode::DeviceGone, QStringLiteral("the device stopped answering")});
    }

    VideoFrame makeFrame(const Behavior& behavior) {
        const auto format = input_->activeFormat();
        const int width = format && format->width > 0 ? format->width : 64;
        const int height = format && format->height > 0 ? format->height : 36;
        // The pool is made with the first frame and reused while the size stays the same.
        if (!pool_ || pool_->width() != width || pool_->height() != height)
            pool_ = std::make_unique<PixelBufferPool>(width, height);
        std::shared_ptr<PixelBuffer> buffer = pool_->create();
        std::memset(buffer->data(), 0x80, buffer->sizeInBytes());
        std::uint8_t* first = buffer->data();
        // Frame 258 is stored as 2, 1, 0, since 258 = 1 * 256 + 2. Three bytes hold the number, so
        // it wraps after 16777215.
        first[0] = std::uint8_t(count_ & 0xff);
        first[1] = std::uint8_t((count_ >> 8) & 0xff);
        first[2] = std::uint8_t((count_ >> 16) & 0xff);
        first[3] = 0xff;
        const MediaTime duration = MediaTime::makeWithSeconds(
            std::chrono::duration<double>(input_->sampleInterval(behavior)).count(), 1'000'000);
        return VideoFrame(std::move(buffer), hostTime(scheduler_->now()), duration);
    }

    AudioBuffer makeAudio(const Behavior& behavior) {
        // The lower bound of 1 keeps a zero or negative setting from dividing by zero in the sine
        // step or giving a buffer without channels.
        const int rate = std::clamp(behavior.sampleRate, 1, AudioFormat::kMaxSampleRate);
        const int channels = std::clamp(behavior.channelCount, 1, AudioFormat::kMaxChannelCount);
        // 48000 Hz for 20 ms is 960 frames, which makes 1920 interleaved floats with two channels.
        // A duration that rounds to no frames still gives one.
        const auto frames = std::int64_t(std::llround(
            double(rate) * std::chrono::duration<double>(behavior.audioBufferDuration).count()));
        std::vector<float> samples(std::size_t(std::max<std::int64_t>(frames, 1)) * std::size_t(channels));
        const double step = 2.0 * std::numbers::pi * 440.0 / double(rate);
        for (std::size_t frame = 0; frame < samples.size() / std::size_t(channels); ++frame) {
            const auto value = behavior.muted ? 0.0f : float(double(behavior.amplitude) * std::sin(phase_));
            // The phase lives in the stream, so the sine runs on unbroken from one buffer to the
            // next, and it advances while muted too. Wrapping at a full turn keeps it small and
            // precise over long runs.
            phase_ = std::fmod(phase_ + step, 2.0 * std::numbers::pi);
            for (int channel = 0; channel < channels; ++channel)
                samples[frame * std::size_t(channels) + std::size_t(channel)] = value;
        }
        return AudioBuffer::fromFloat32(rate, channels, samples, hostTime(scheduler_->now()));
    }

    std::weak_ptr<FakeCaptureBackend> backend_;
    std::shared_ptr<Scheduler> scheduler_;
    std::shared_ptr<Input> input_;
    CaptureStreamSink sink_;
    const bool audio_;
    // Guards the mutable state below. While it is held, no call may take the backend's lock,
    // because startStream() calls ended() with that lock held.
    mutable std::mutex mutex_;
    bool ended_ = false;
    bool paused_ = false;
    bool muted_ = false;
    std::optional<Scheduler::TimerId> timer_;
    std::uint64_t generation_ = 0;
    Instant next_;
    std::int64_t count_ = 0;
    double phase_ = 0.0;
    std::unique_ptr<PixelBufferPool> pool_;
};

namespace {

// What the session holds: stopping it (or dropping it) ends the stream.
class StreamHandle final : public CaptureStream {
public:
    explicit StreamHandle(std::shared_ptr<FakeCaptureBackend::Stream> stream) : stream_(std::move(stream)) {}
    // Ends the stream even if something else still holds a reference to it, such as a firing in
    // progress. No failure is reported for this kind of ending.
    ~StreamHandle() override { stream_->stop(); }
    void stop() override { stream_->stop(); }

private:
    std::shared_ptr<FakeCaptureBackend::Stream> stream_;
};

} // namespace

// ---------------------------------------------------------------------------------------------------------------

FakeCaptureBackend::FakeCaptureBackend(std::shared_ptr<FakeCaptureDeviceRegistry> registry,
                                       std::shared_ptr<Scheduler> scheduler)
    : registry_(std::move(registry)), scheduler_(std::move(scheduler)) {}

FakeCaptureBackend::~FakeCaptureBackend() = default;

// A null registry or scheduler is replaced, so both members are set from here on. The object must
// be owned by a shared_ptr, as inputs and streams get weak_from_this().
std::shared_ptr<FakeCaptureBackend> FakeCaptureBackend::create(std::shared_ptr<FakeCaptureDeviceRegistry> registry,
                                                               std::shared_ptr<Scheduler> scheduler) {
    if (!registry)
        registry = std::make_shared<FakeCaptureDeviceRegistry>();
    if (!scheduler)
        scheduler = Scheduler::defaultScheduler();
    std::shared_ptr<FakeCaptureBackend> backend(new FakeCaptureBackend(std::move(registry), std::move(scheduler)));
    // The backend keeps this subscription in unplugs_, so the callback holds it weakly; a strong
    // reference would be a cycle that keeps the backend alive.
    backend->unplugs_ = backend->registry_->events().sink([weak = std::weak_ptr(backend)](const CaptureDeviceEvent& event) {
        if (event.kind != CaptureDeviceEvent::Kind::Disconnected || !event.device)
            return;
        if (const auto self = weak.lock())
            self->killStreams(event.device->uniqueID());
    });
    return backend;
}

std::shared_ptr<CaptureDeviceInput> FakeCaptureBackend::makeInput(const CaptureDevicePtr& device,
                                                                  CaptureError* error) {
    auto fail = [&](CaptureErrorCode code, QString text) -> std::shared_ptr<CaptureDeviceInput> {
        if (error)
            *error = CaptureError{code, std::move(text)};
        return nullptr;
    };
    if (!device)
        return fail(CaptureErrorCode::DeviceNotFound, QStringLiteral("no device"));
    // The input is built on the registry's own entry for this ID, not on the caller's object, so
    // its description is the listed one.
    const CaptureDevicePtr listed = registry_->deviceWithUniqueID(device->uniqueID());
    if (!listed)
        return fail(CaptureErrorCode::DeviceNotFound, QStringLiteral("not present: ") + device->uniqueID());
    // A busy setting is not looked at here: the input can still be made, and startStream() refuses
    // it later.
    const Behavior behavior = this->behavior(device->uniqueID());
    if (behavior.openFails)
        return fail(CaptureErrorCode::OpenFailed, QStringLiteral("cannot open ") + device->localizedName());
    std::vector<CaptureDeviceFormat> formats =
        behavior.formats.empty() ? formatsOf(listed->description()) : behavior.formats;
    return std::make_shared<Input>(weak_from_this(), listed, std::move(formats), behavior.activeFormatIndex);
}

void FakeCaptureBackend::setBehavior(const QString& uniqueID, Behavior behavior) {
    std::lock_guard lock(mutex_);
    behaviors_[uniqueID] = std::move(behavior);
}

// Returns a copy, so the caller can use it after the lock is released. A device never configured
// gets the defaults.
FakeCaptureBackend::Behavior FakeCaptureBackend::behavior(const QString& uniqueID) const {
    std::lock_guard lock(mutex_);
    const auto found = behaviors_.find(uniqueID);
    return found == behaviors_.end() ? Behavior{} : found->second;
}

// Returns strong references so that callers can work on the streams without the backend's lock,
// leaving sinks free to call the backend. Streams that have ended but are still held may be among
// them.
std::vector<std::shared_ptr<FakeCaptureBackend::Stream>> FakeCaptureBackend::streamsOf(const QString& uniqueID) const {
    std::vector<std::shared_ptr<Stream>> live;
    std::lock_guard lock(mutex_);
    const auto found = streams_.find(uniqueID);
    if (found == streams_.end())
        return live;
    for (const auto& weak : found->second)
        if (auto stream = weak.lock())
            live.push_back(std::move(stream));
    return live;
}

std::unique_ptr<CaptureStream> FakeCaptureBackend::startStream(const std::shared_ptr<Input>& input,
                                                               CaptureStreamSink sink, CaptureError* error) {
    const QString& id = input->device()->uniqueID();
    auto fail = [&](CaptureErrorCode code, QString text) -> std::unique_ptr<CaptureStream> {
        if (error)
            *error = CaptureError{code, std::move(text)};
        return nullptr;
    };
    std::shared_ptr<Stream> stream;
    Behavior behavior;
    {
        // The presence check and the registration are one step: an unplug collects its device's streams under
        // this lock, after taking the device off the list, so it either finds this stream or the check fails.
        // Apart, an unplug between them would leave a stream on a gone device, and the replugged one busy.
        std::lock_guard lock(mutex_);
        if (!registry_->deviceWithUniqueID(id))
            return fail(CaptureErrorCode::DeviceGone, QStringLiteral("the device is gone: ") + id);
        // Looked up directly, because behavior() would lock the same mutex a second time.
        if (const auto found = behaviors_.find(id); found != behaviors_.end())
            behavior = found->second;
        if (behavior.busy)
            return fail(CaptureErrorCode::DeviceBusy, QStringLiteral("another program uses ") + id);
        auto& streams = streams_[id];
        // Clears streams that were dropped or have ended, so stopping the first stream frees the
        // device for a second even while its handle still exists.
        std::erase_if(streams, [](const std::weak_ptr<Stream>& weak) {
            const auto live = weak.lock();
            return !live || live->ended();
        });
        if (!streams.empty())
            return fail(CaptureErrorCode::DeviceBusy, QStringLiteral("already streaming: ") + id);
        stream = std::make_shared<Stream>(weak_from_this(), scheduler_, input, std::move(sink));
        streams.push_back(stream);
        // Counted only past all the checks, so refused starts don't add to startedStreams().
        ++started_[id];
    }
    // An unplug since the registration has ended the stream already; begin() leaves an ended one alone.
    stream->begin(behavior);
    return std::make_unique<StreamHandle>(std::move(stream));
}

void FakeCaptureBackend::killStreams(const QString& uniqueID) {
    for (const auto& stream : streamsOf(uniqueID))
        stream->die(CaptureError{CaptureErrorCode::DeviceGone, QStringLiteral("unplugged: ") + uniqueID});
}

// The Behavior is needed on resuming, where it sets the interval to the next sample. Streams
// already in the asked state ignore the call.
void FakeCaptureBackend::interrupt(const QString& uniqueID, bool interrupted) {
    const Behavior behavior = this->behavior(uniqueID);
    for (const auto& stream : streamsOf(uniqueID))
        stream->setPaused(interrupted, behavior);
}

void FakeCaptureBackend::mute(const QString& uniqueID, bool muted) {
    {
        std::lock_guard lock(mutex_);
        // Stored before the streams are told, so samples begun after the sink hears of the change
        // already follow it. A device without a Behavior gets a default one here.
        behaviors_[uniqueID].muted = muted;
    }
    for (const auto& stream : streamsOf(uniqueID))
        stream->setMuted(muted);
}

int FakeCaptureBackend::runningStreams(const QString& uniqueID) const {
    int running = 0;
    // The list can include ended streams whose handle is still held, hence the check on each.
    for (const auto& stream : streamsOf(uniqueID))
        running += stream->ended() ? 0 : 1;
    return running;
}

int FakeCaptureBackend::startedStreams(const QString& uniqueID) const {
    std::lock_guard lock(mutex_);
    const auto found = started_.find(uniqueID);
    return found == started_.end() ? 0 : found->second;
}

} // namespace platform
