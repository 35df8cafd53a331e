#include "MBWVideo2/Capture/Devices/AbstractAVSessionBasedCapturer.h"

#include "MBWVideo2/Logging/V2Logging.h"

namespace mbw {

AbstractAVSessionBasedCapturer::AbstractAVSessionBasedCapturer(std::string queueName,
                                                               std::shared_ptr<platform::DispatchQueue> queue)
    : sampleBufferQueue_(queue ? std::move(queue) : platform::DispatchQueue::makeSerial(std::move(queueName))) {}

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
    sessionEvents_ = session->events().sink([name = inputName.toStdString()](const platform::CaptureSessionEvent& event) {
        if (event.kind == platform::CaptureSessionEvent::Kind::RuntimeError && event.error)
            V2Logging::avfCapture()->error("Capture of {} stopped: {}", name, event.error->message.toStdString());
    });

    V2Logging::avfCapture()->info("Making '{}' the input to our session", inputName);
    if (!input || !session->addInput(input)) {
        V2Logging::avfCapture()->emergency("The session for {} refused its input '{}'", captureDescription(),
                                           inputName);
        tearDownSession();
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
}

void AbstractAVSessionBasedCapturer::capturerBeingDestroyed() {
    tearDownSession();
    AbstractCapturer::capturerBeingDestroyed();
}

} // namespace mbw
