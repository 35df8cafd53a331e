#include "MBWVideo2/Capture/Devices/AVFAbstractPublishableCapturer.h"

#include "MBWVideo2/Logging/V2Logging.h"

#include "Platform/Media/HostClock.h"
#include "Platform/Reactive/PassthroughSubject.h"

#include <chrono>
#include <mutex>

namespace mbw {

namespace {

// Whether `buffer` still has sound after the host time `now`.
bool reachesPast(const platform::AudioBuffer& buffer, platform::MediaTime now) {
    return buffer.presentationTime() + buffer.duration() > now;
}

} // namespace

// What the output's handler needs: the subjects and the last size. Shared with the handler.
struct AVFAbstractPublishableCapturer::Delivery {
    platform::PassthroughSubject<platform::VideoFrame> frames;
    platform::PassthroughSubject<platform::AudioBuffer> audio;
    const bool dumpFirstFrameInfo;
    mutable std::mutex mutex;
    std::optional<QSizeF> lastSize;
    QString capturerDescription; // for the first frame's log line, as of the latest set-up
    std::vector<platform::AudioBuffer> audioAhead; // the audio buffers that end after the clock's now

    // Keeps `buffer` while it ends after the clock's now, and lets go of those that no longer do. Bounded by the
    // length of the sound kept, not the number of buffers: a source seconds ahead may hand that over in blocks as
    // small as its server's quantum, and a count kept only the oldest of them, which soon no longer reach past now.
    void keepAhead(const platform::AudioBuffer& buffer) {
        const platform::MediaTime now = platform::HostClock::now();
        std::lock_guard lock(mutex);
        std::erase_if(audioAhead, [&](const platform::AudioBuffer& kept) { return !reachesPast(kept, now); });
        if (!buffer.presentationTime().isNumeric() || !reachesPast(buffer, now))
            return;
        double kept = buffer.duration().seconds();
        for (const platform::AudioBuffer& ahead : audioAhead)
            kept += ahead.duration().seconds();
        if (kept <= std::chrono::duration<double>(kMaxAudioAhead).count())
            audioAhead.push_back(buffer);
    }

    explicit Delivery(bool dump) : dumpFirstFrameInfo(dump) {}

    void receive(const platform::CaptureSample& sample) {
        if (const auto* frame = std::get_if<platform::VideoFrame>(&sample)) {
            if (!frame->isNull()) {
                if (dumpFirstFrameInfo) {
                    const int width = frame->width();
                    const int height = frame->height();
                    const QString capturer = description();
                    platform::DispatchQueue::once([&] {
                        V2Logging::capture()->info("Format of first frame for device {} is BGRA {} x {}", capturer,
                                                   width, height);
                    });
                }
                std::lock_guard lock(mutex);
                lastSize = QSizeF(frame->width(), frame->height());
            }
            frames.send(*frame);
        } else if (const auto* buffer = std::get_if<platform::AudioBuffer>(&sample)) {
            keepAhead(*buffer);
            audio.send(*buffer);
        }
    }

    QString description() const {
        std::lock_guard lock(mutex);
        return capturerDescription;
    }

    void finish() {
        frames.complete();
        audio.complete();
    }
};

AVFAbstractPublishableCapturer::AVFAbstractPublishableCapturer(std::string queueName, bool dumpFirstFrameInfo,
                                                               std::shared_ptr<platform::DispatchQueue> queue)
    : AbstractAVSessionBasedCapturer(std::move(queueName), std::move(queue)),
      delivery_(std::make_shared<Delivery>(dumpFirstFrameInfo)) {}

AVFAbstractPublishableCapturer::~AVFAbstractPublishableCapturer() {
    delivery_->finish();
}

platform::Publisher<platform::VideoFrame> AVFAbstractPublishableCapturer::publisherForStream() {
    return delivery_->frames;
}

platform::Publisher<platform::AudioBuffer> AVFAbstractPublishableCapturer::audioPublisherForStream() {
    return delivery_->audio;
}

std::vector<platform::AudioBuffer> AVFAbstractPublishableCapturer::audioAheadOfClock() const {
    const platform::MediaTime now = platform::HostClock::now();
    std::vector<platform::AudioBuffer> ahead;
    std::lock_guard lock(delivery_->mutex);
    for (const platform::AudioBuffer& buffer : delivery_->audioAhead)
        if (reachesPast(buffer, now))
            ahead.push_back(buffer);
    return ahead;
}

std::optional<QSizeF> AVFAbstractPublishableCapturer::lastSeenSampleBufferSize() const {
    std::lock_guard lock(delivery_->mutex);
    return delivery_->lastSize;
}

void AVFAbstractPublishableCapturer::captureOutput(const platform::CaptureSample& sample) {
    delivery_->receive(sample);
}

void AVFAbstractPublishableCapturer::addApplicableOutputToSession() {
    {
        // Read here, on the set-up's thread: the handler has no capturer to ask.
        const QString description = captureDescription();
        std::lock_guard lock(delivery_->mutex);
        delivery_->capturerDescription = description;
    }
    const auto output = this->output();
    if (!output)
        return;
    output->setSampleHandler([delivery = delivery_](const platform::CaptureSample& sample) { delivery->receive(sample); },
                             sampleBufferQueue());
}

void AVFAbstractPublishableCapturer::addVideoOutputDroppingLateFrames() {
    const auto session = this->session();
    if (!session) {
        V2Logging::avfCapture()->warning("No session - will not hook up video data output for {}",
                                         captureDescription());
        return;
    }
    if (!session->output()) {
        auto output = platform::CaptureDataOutput::make(platform::CaptureDataOutput::Media::Video);
        output->setAlwaysDiscardsLateVideoFrames(true);
        session->addOutput(output);
        setOutput(std::move(output));
    }
    AVFAbstractPublishableCapturer::addApplicableOutputToSession();
}

void AVFAbstractPublishableCapturer::capturerBeingDestroyed() {
    delivery_->finish();
    AbstractAVSessionBasedCapturer::capturerBeingDestroyed();
}

} // namespace mbw
