#include "MBWVideo2/Capture/Devices/AbstractAVSessionBasedCapturer.h"

#include "MBWVideo2/Logging/V2Logging.h"

#include "Platform/Reactive/CurrentValueSubject.h"

namespace mbw {

// Whether the device gives nothing, for the session set up last. The value changes on the main queue only, in the
// order the events were queued there, so an event of an older session, or one overtaken by a newer one, never
// wins over what came after it.
struct AbstractAVSessionBasedCapturer::Loss : std::enable_shared_from_this<Loss> {
    std::mutex mutex;
    std::uint64_t session = 0; // guarded by mutex: the session whose events count
    platform::CurrentValueSubject<bool> lost{false};
    platform::CurrentValueSubject<bool> muted{false};

    // A new session's number: the events of earlier ones count no more.
    std::uint64_t begin() {
        std::lock_guard lock(mutex);
        return ++session;
    }
    std::uint64_t current() {
        std::lock_guard lock(mutex);
        return session;
    }

    // On the main queue: the value `decide` gives, unless a session came after `of`.
    void report(std::uint64_t of, std::function<bool()> decide) { reportTo(&Loss::lost, of, std::move(decide)); }
    void reportMuted(std::uint64_t of, std::function<bool()> decide) { reportTo(&Loss::muted, of, std::move(decide)); }
    // A session torn down on purpose was muted no more.
    void unmute() {
        platform::DispatchQueue::main()->async([weak = weak_from_this(), of = current()] {
            const auto self = weak.lock();
            if (self && self->current() == of && self->muted.value())
                self->muted.send(false);
        });
    }

    void reportTo(platform::CurrentValueSubject<bool> Loss::*subject, std::uint64_t of, std::function<bool()> decide) {
        platform::DispatchQueue::main()->async([weak = weak_from_this(), subject, of, decide = std::move(decide)] {
            const auto self = weak.lock();
            if (!self)
                return;
            {
                std::lock_guard lock(self->mutex);
                if (of != self->session)
                    return;
            }
            const bool value = decide();
            if (((*self).*subject).value() != value)
                ((*self).*subject).send(value);
        });
    }
};

AbstractAVSessionBasedCapturer::AbstractAVSessionBasedCapturer(std::string queueName,
                                                               std::shared_ptr<platform::DispatchQueue> queue)
    : sampleBufferQueue_(queue ? std::move(queue) : platform::DispatchQueue::makeSerial(std::move(queueName))),
      loss_(std::make_shared<Loss>()) {}

AbstractAVSessionBasedCapturer::~AbstractAVSessionBasedCapturer() {
    tearDownSession();
}

std::shared_ptr<platform::CaptureSession> AbstractAVSessionBasedCapturer::session() const {
    std::lock_guard lock(mutex_);
    return session_;
}

std::shared_ptr<platform::CaptureDataOutput> AbstractAVSessionBasedCapturer::output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

void AbstractAVSessionBasedCapturer::setOutput(std::shared_ptr<platform::CaptureDataOutput> output) {
    std::lock_guard lock(mutex_);
    output_ = std::move(output);
}

QString AbstractAVSessionBasedCapturer::captureDescription() const {
    return QStringLiteral("AbstractAVSessionBasedCapturer");
}

std::optional<platform::CaptureError> AbstractAVSessionBasedCapturer::setupSimpleSessionWithSingleInput(
    std::shared_ptr<platform::CaptureDeviceInput> input) {
    // The old session first lets go of the device; a camera refuses a second stream while it still has one.
    tearDownSession();

    const QString inputName = input && input->device() ? input->device()->localizedName() : QStringLiteral("nil");
    const auto session = platform::CaptureSession::create();
    {
        std::lock_guard lock(mutex_);
        session_ = session;
    }
    // Runtime errors (a device pulled while streaming, a stream that fails) end the stream; say so in the log.
    // They, and interruptions, mean the device gives nothing until the session runs again.
    const std::uint64_t number = loss_->begin();
    sessionEvents_ = session->events().sink([name = inputName.toStdString(), loss = loss_, number,
                                             weakSession = std::weak_ptr(session)](
                                                const platform::CaptureSessionEvent& event) {
        using Kind = platform::CaptureSessionEvent::Kind;
        switch (event.kind) {
        case Kind::RuntimeError:
            if (event.error)
                V2Logging::avfCapture()->error("Capture of {} stopped: {}", name, event.error->message.toStdString());
            loss->report(number, [] { return true; });
            break;
        case Kind::Interrupted:
            loss->report(number, [] { return true; });
            break;
        case Kind::InterruptionEnded:
            loss->report(number, [] { return false; });
            break;
        case Kind::Started:
            // An interruption reported meanwhile may have been queued ahead of the start: the session knows.
            loss->report(number, [weakSession] {
                const auto running = weakSession.lock();
                return !running || !running->isRunning() || running->isInterrupted();
            });
            [[fallthrough]];
        case Kind::Muted:
        case Kind::Unmuted:
            // A mute the stream started with may come before its start or after it: the session knows.
            loss->reportMuted(number, [weakSession] {
                const auto running = weakSession.lock();
                return running && running->isMuted();
            });
            break;
        case Kind::Stopped:
            break;
        }
    });

    V2Logging::avfCapture()->info("Making '{}' the input to our session", inputName);
    if (!input || !session->addInput(input)) {
        V2Logging::avfCapture()->emergency("The session for {} refused its input '{}'", captureDescription(),
                                           inputName);
        tearDownSession();
        markDeviceLost();
        return platform::CaptureError{platform::CaptureErrorCode::OpenFailed,
                                      QStringLiteral("the session refused the input")};
    }
    addApplicableOutputToSession();
    if (session->isRunning())
        return std::nullopt;
    if (std::optional<platform::CaptureError> error = session->startRunning()) {
        V2Logging::avfCapture()->emergency("Failed to start capture of device: {}, {}", inputName, error->message);
        // A session that cannot stream is no session: levels read none, and a later set-up starts afresh.
        tearDownSession();
        markDeviceLost();
        return error;
    }
    V2Logging::avfCapture()->debug("Session running");
    return std::nullopt;
}

void AbstractAVSessionBasedCapturer::tearDownSession() {
    std::shared_ptr<platform::CaptureSession> session;
    {
        std::lock_guard lock(mutex_);
        session = std::move(session_);
        session_.reset();
    }
    if (!session)
        return;
    session->stopRunning();
    if (const auto output = session->output()) {
        output->setSampleHandler(nullptr, nullptr);
        session->removeOutput(output);
    }
    if (const auto input = session->input())
        session->removeInput(input);
    sessionEvents_.cancel();
    // What the torn-down session still reports counts no more.
    loss_->begin();
    loss_->unmute();
}

platform::Publisher<bool> AbstractAVSessionBasedCapturer::deviceLostPublisher() const {
    return loss_->lost;
}

bool AbstractAVSessionBasedCapturer::deviceLost() const {
    return loss_->lost.value();
}

platform::Publisher<bool> AbstractAVSessionBasedCapturer::deviceMutedPublisher() const {
    return loss_->muted;
}

bool AbstractAVSessionBasedCapturer::deviceMuted() const {
    return loss_->muted.value();
}

void AbstractAVSessionBasedCapturer::markDeviceLost() {
    loss_->report(loss_->current(), [] { return true; });
}

void AbstractAVSessionBasedCapturer::capturerBeingDestroyed() {
    tearDownSession();
    AbstractCapturer::capturerBeingDestroyed();
}

} // namespace mbw
