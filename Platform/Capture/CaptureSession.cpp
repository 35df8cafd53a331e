/*
 * Moves captured samples from a device's thread to a handler on its own queue, and runs the stream
 * behind them. A start builds a route and a sink: samples go through the route straight to the
 * output, which queues them and drains them in order, while failures, interruptions and mutes hop
 * to the session's queue. Two counters let late work be ignored: the session's generation for
 * stream reports, the output's epoch for queued drains. changeMutex_ is taken before stateMutex_,
 * and callMutex_ before mutex_. A stop that was asked for ends with a flush of the output, made
 * after changeMutex_ is released.
 */
#include "Platform/Capture/CaptureSession.h"

#include <cmath>

namespace platform {

// --- levels

std::vector<AudioChannelLevel> measureAudioLevels(const AudioBuffer& buffer) {
    if (!buffer.format().isValid())
        return {};
    const int channels = buffer.format().channelCount;
    std::vector<double> peak(channels, 0.0);
    std::vector<double> sumOfSquares(channels, 0.0);
    std::vector<std::int64_t> counted(channels, 0);
    const std::vector<float> samples = buffer.toFloat();
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double sample = samples[i];
        if (!std::isfinite(sample))
            continue;
        // Samples are interleaved: with two channels, index 5 gives 5 % 2 = 1, the second channel.
        // The index counts skipped samples too, so a NaN does not shift the channels.
        const std::size_t channel = i % std::size_t(channels);
        peak[channel] = std::max(peak[channel], std::abs(sample));
        sumOfSquares[channel] += sample * sample;
        ++counted[channel];
    }
    std::vector<AudioChannelLevel> levels(channels);
    for (int channel = 0; channel < channels; ++channel) {
        if (counted[channel] == 0)
            continue;
        // A steady 0.5 has a mean square of 0.25, and 10 * log10(0.25) is about -6.02 dB; its peak
        // gives 20 * log10(0.5), the same. Power takes the factor 10, amplitude 20.
        const double meanSquare = sumOfSquares[channel] / double(counted[channel]);
        // log10(0) is -inf, which is what silence reads as.
        levels[channel].averagePowerLevel = float(10.0 * std::log10(meanSquare));
        levels[channel].peakHoldLevel = float(20.0 * std::log10(peak[channel]));
    }
    return levels;
}

// --- output

void CaptureDataOutput::setSampleHandler(Handler handler, std::shared_ptr<DispatchQueue> queue) {
    {
        // This block ends before callMutex_ is taken: drainOnQueue() locks mutex_ while holding
        // callMutex_, so waiting with mutex_ held would deadlock.
        std::lock_guard lock(mutex_);
        if (!handler || !queue) {
            handler = nullptr;
            queue = nullptr;
        }
        handler_ = std::move(handler);
        queue_ = std::move(queue);
        // A drain already queued carries the old epoch and returns without touching the new state,
        // so drainQueued_ is cleared below and the next sample queues its own drain.
        ++epoch_;
        waiting_.clear();
        drainQueued_ = false;
    }
    // Waits for a handler call running elsewhere; from inside the handler the lock is ours already.
    std::lock_guard wait(callMutex_);
}

void CaptureDataOutput::setAlwaysDiscardsLateVideoFrames(bool discard) {
    std::lock_guard lock(mutex_);
    discardLate_ = discard;
}

bool CaptureDataOutput::alwaysDiscardsLateVideoFrames() const {
    std::lock_guard lock(mutex_);
    return discardLate_;
}

std::optional<QSize> CaptureDataOutput::lastFrameSize() const {
    std::lock_guard lock(mutex_);
    return lastFrameSize_;
}

CaptureDataOutput::Statistics CaptureDataOutput::statistics() const {
    std::lock_guard lock(mutex_);
    return statistics_;
}

void CaptureDataOutput::deliver(CaptureSample sample) {
    const bool video = std::holds_alternative<VideoFrame>(sample);
    if (video != (media_ == Media::Video))
        return;
    std::shared_ptr<DispatchQueue> queue;
    std::uint64_t epoch = 0;
    std::vector<CaptureSample> replaced; // released outside the lock
    {
        std::lock_guard lock(mutex_);
        if (!handler_)
            return;
        // With frame 1 waiting for a busy queue, frame 2 replaces it and frame 3 replaces that:
        // dropped rises by 2 and only frame 3 waits. A frame already taken by the drain is not
        // affected.
        if (video && discardLate_ && !waiting_.empty()) {
            statistics_.dropped += std::int64_t(waiting_.size());
            replaced.swap(waiting_);
        }
        waiting_.push_back(std::move(sample));
        // One drain empties the whole list, so a second is not queued while one is pending or
        // running.
        if (drainQueued_)
            return;
        drainQueued_ = true;
        queue = queue_;
        epoch = epoch_;
    }
    // The queue holds the output weakly, so a drain for a released output does nothing. This needs
    // an output owned by a shared_ptr, else the weak pointer is empty and nothing is delivered.
    queue->async([weak = weak_from_this(), epoch] {
        if (const auto self = weak.lock())
            self->drainOnQueue(epoch);
    });
}

void CaptureDataOutput::drainOnQueue(std::uint64_t epoch) {
    // Held for the whole drain, handler calls included; this is what flush() and
    // setSampleHandler() wait on. It is recursive so that the handler may call either.
    std::lock_guard call(callMutex_);
    for (;;) {
        CaptureSample next;
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            if (epoch != epoch_)
                return; // detached or flushed since: whoever did it reset the queue state
            if (waiting_.empty()) {
                // Cleared under the same lock as the empty check: a sample added afterwards sees
                // false and queues a new drain instead of being stranded.
                drainQueued_ = false;
                return;
            }
            next = std::move(waiting_.front());
            waiting_.erase(waiting_.begin());
            // A copy, so the handler may replace itself through setSampleHandler() without
            // destroying the function being run.
            handler = handler_;
            ++statistics_.delivered;
            if (const auto* frame = std::get_if<VideoFrame>(&next); frame && !frame->isNull())
                lastFrameSize_ = QSize(frame->width(), frame->height());
        }
        try {
            handler(next);
        } catch (...) {
            // A throwing handler loses this sample only.
        }
    }
}

// Unlike setSampleHandler(), this keeps the handler and queue, so later samples are delivered
// again. The samples thrown away are not counted in dropped.
void CaptureDataOutput::flush() {
    std::vector<CaptureSample> dropped;
    {
        std::lock_guard lock(mutex_);
        ++epoch_;
        dropped.swap(waiting_);
        drainQueued_ = false;
    }
    std::lock_guard wait(callMutex_);
}

// --- session

struct CaptureSession::Route {
    // Null when the session has no output; the stream then runs for its levels alone.
    std::shared_ptr<CaptureDataOutput> output;
    mutable std::mutex mutex;
    std::vector<AudioChannelLevel> levels;
};

CaptureSession::CaptureSession(std::shared_ptr<DispatchQueue> eventQueue)
    : queue_(eventQueue ? std::move(eventQueue) : DispatchQueue::makeSerial("com.mbw.capture.session")),
      events_(std::make_shared<PassthroughSubject<CaptureSessionEvent>>()) {}

std::shared_ptr<CaptureSession> CaptureSession::create(std::shared_ptr<DispatchQueue> eventQueue) {
    return std::shared_ptr<CaptureSession>(new CaptureSession(std::move(eventQueue)));
}

CaptureSession::~CaptureSession() {
    std::shared_ptr<CaptureDataOutput> output;
    {
        std::lock_guard change(changeMutex_);
        stopLocked(false);
        output = output_;
    }
    if (output)
        output->flush();
}

void CaptureSession::post(CaptureSessionEvent event) {
    // The subject is captured, not the session, so events posted before the session is dropped are
    // still sent.
    queue_->async([events = events_, event = std::move(event)] { events->send(event); });
}

bool CaptureSession::addInput(std::shared_ptr<CaptureDeviceInput> input) {
    std::lock_guard change(changeMutex_);
    // input_ and output_ are written with both mutexes held, so either one is enough for reading.
    if (!input || input_)
        return false;
    std::lock_guard lock(stateMutex_);
    // No restart is needed: a session without an input cannot be running.
    input_ = std::move(input);
    return true;
}

void CaptureSession::removeInput(const std::shared_ptr<CaptureDeviceInput>& input) {
    std::shared_ptr<CaptureDataOutput> output;
    {
        std::lock_guard change(changeMutex_);
        if (!input || input != input_)
            return;
        // Without an input there is nothing to run: the session stops.
        stopLocked(true);
        std::lock_guard lock(stateMutex_);
        input_.reset();
        output = output_;
    }
    if (output)
        output->flush();
}

std::shared_ptr<CaptureDeviceInput> CaptureSession::input() const {
    std::lock_guard lock(stateMutex_);
    return input_;
}

bool CaptureSession::addOutput(std::shared_ptr<CaptureDataOutput> output) {
    std::lock_guard change(changeMutex_);
    if (!output || output_)
        return false;
    // The running stream's route holds the output it started with, so a new output takes effect
    // only through a restart.
    reconfigureLocked([&] {
        std::lock_guard lock(stateMutex_);
        output_ = std::move(output);
    });
    return true;
}

void CaptureSession::removeOutput(const std::shared_ptr<CaptureDataOutput>& output) {
    {
        std::lock_guard change(changeMutex_);
        if (!output || output != output_)
            return;
        reconfigureLocked([&] {
            std::lock_guard lock(stateMutex_);
            output_.reset();
        });
    }
    output->flush();
}

std::shared_ptr<CaptureDataOutput> CaptureSession::output() const {
    std::lock_guard lock(stateMutex_);
    return output_;
}

void CaptureSession::reconfigureLocked(const std::function<void()>& change) {
    bool wasRunning;
    {
        std::lock_guard lock(stateMutex_);
        wasRunning = running_;
    }
    // The device is released before anything is built anew: a camera refuses a second stream.
    stopLocked(false);
    change();
    // startLocked() returns an error on failure, so this branch is the failed restart: its
    // RuntimeError is already posted, and Stopped follows because the stop above was silent.
    if (wasRunning && startLocked(false))
        post({CaptureSessionEvent::Kind::Stopped, std::nullopt});
}

std::optional<CaptureError> CaptureSession::startRunning() {
    std::lock_guard change(changeMutex_);
    return startLocked();
}

std::optional<CaptureError> CaptureSession::startLocked(bool announce) {
    std::shared_ptr<CaptureDeviceInput> input;
    std::shared_ptr<CaptureDataOutput> output;
    std::uint64_t generation;
    {
        std::lock_guard lock(stateMutex_);
        if (running_)
            return std::nullopt;
        input = input_;
        output = output_;
        // Marks this stream's reports. From 0, a start makes it 1 and a stop 2, so a failure
        // queued with 1 is ignored after the stop.
        generation = ++generation_;
        muted_ = false;
    }
    if (!input) {
        CaptureError error{CaptureErrorCode::DeviceNotFound, QStringLiteral("the session has no input")};
        post({CaptureSessionEvent::Kind::RuntimeError, error});
        return error;
    }
    auto route = std::make_shared<Route>();
    route->output = output;
    // The device's threads only queue work for the session: they never hold it, so it is never released there.
    const std::weak_ptr<CaptureSession> weak = weak_from_this();
    const std::shared_ptr<DispatchQueue> queue = queue_;
    CaptureStreamSink sink;
    sink.sample = [route](CaptureSample sample) {
        // Measured before the sample is moved on, and outside the lock so that readers wait only
        // for the assignment.
        if (const auto* audio = std::get_if<AudioBuffer>(&sample)) {
            std::vector<AudioChannelLevel> levels = measureAudioLevels(*audio);
            std::lock_guard lock(route->mutex);
            route->levels = std::move(levels);
        }
        if (route->output)
            route->output->deliver(std::move(sample));
    };
    sink.failed = [weak, queue, generation](CaptureError error) {
        queue->async([weak, generation, error = std::move(error)] {
            if (const auto self = weak.lock())
                self->handleFailure(generation, error);
        });
    };
    sink.interrupted = [weak, queue, generation](bool interrupted) {
        queue->async([weak, generation, interrupted] {
            if (const auto self = weak.lock())
                self->handleInterruption(generation, interrupted);
        });
    };
    sink.muted = [weak, queue, generation](bool muted) {
        queue->async([weak, generation, muted] {
            if (const auto self = weak.lock())
                self->handleMute(generation, muted);
        });
    };
    CaptureError error;
    std::unique_ptr<CaptureStream> stream = input->startStream(std::move(sink), &error);
    if (!stream) {
        post({CaptureSessionEvent::Kind::RuntimeError, error});
        return error;
    }
    {
        std::lock_guard lock(stateMutex_);
        stream_ = std::move(stream);
        route_ = std::move(route);
        running_ = true;
        // muted_ is left as it is: handleMute() may have set it while the stream was starting.
        interrupted_ = false;
    }
    if (announce)
        post({CaptureSessionEvent::Kind::Started, std::nullopt});
    return std::nullopt;
}

void CaptureSession::stopRunning() {
    std::shared_ptr<CaptureDataOutput> output;
    {
        std::lock_guard change(changeMutex_);
        stopLocked(true);
        output = output_;
    }
    // Outside the change lock: a handler that stops the session itself must not wait for us.
    if (output)
        output->flush();
}

void CaptureSession::stopLocked(bool announce) {
    std::unique_ptr<CaptureStream> stream;
    bool wasRunning;
    {
        std::lock_guard lock(stateMutex_);
        // Taking the stream out under the lock means a second stop finds null, so stop() runs once
        // per stream.
        stream = std::move(stream_);
        route_.reset();
        wasRunning = running_;
        running_ = false;
        interrupted_ = false;
        muted_ = false;
        ++generation_; // what the old stream still reports is stale
    }
    if (stream)
        stream->stop();
    if (announce && wasRunning)
        post({CaptureSessionEvent::Kind::Stopped, std::nullopt});
}

void CaptureSession::handleFailure(std::uint64_t generation, const CaptureError& error) {
    // Waits for a start in progress, so a failure reported while the stream starts is judged after
    // running_ is set.
    std::lock_guard change(changeMutex_);
    {
        std::lock_guard lock(stateMutex_);
        if (generation != generation_ || !running_)
            return;
    }
    post({CaptureSessionEvent::Kind::RuntimeError, error});
    // The samples taken before the failure still go out: only a stop asked for drops them.
    stopLocked(true);
}

void CaptureSession::handleInterruption(std::uint64_t generation, bool interrupted) {
    {
        std::lock_guard lock(stateMutex_);
        if (generation != generation_ || !running_ || interrupted_ == interrupted)
            return;
        interrupted_ = interrupted;
    }
    post({interrupted ? CaptureSessionEvent::Kind::Interrupted : CaptureSessionEvent::Kind::InterruptionEnded,
          std::nullopt});
}

void CaptureSession::handleMute(std::uint64_t generation, bool muted) {
    {
        std::lock_guard lock(stateMutex_);
        // A stream tells a mute it starts with while it is being started, before the session counts as running.
        if (generation != generation_ || muted_ == muted)
            return;
        muted_ = muted;
    }
    post({muted ? CaptureSessionEvent::Kind::Muted : CaptureSessionEvent::Kind::Unmuted, std::nullopt});
}

bool CaptureSession::isMuted() const {
    std::lock_guard lock(stateMutex_);
    return running_ && muted_;
}

bool CaptureSession::isRunning() const {
    std::lock_guard lock(stateMutex_);
    return running_;
}

bool CaptureSession::isInterrupted() const {
    std::lock_guard lock(stateMutex_);
    return interrupted_;
}

std::vector<AudioChannelLevel> CaptureSession::audioChannelLevels() const {
    std::shared_ptr<Route> route;
    {
        std::lock_guard lock(stateMutex_);
        // The copy keeps the route alive if the session stops meanwhile, and the two locks are
        // never held together.
        route = route_;
    }
    if (!route)
        return {};
    std::lock_guard lock(route->mutex);
    return route->levels;
}

} // namespace platform
