#include "app/Model/Store/Recording/RecordingSessions.h"

#include "app/Logging/AppLogging.h"

#include "MBWVideo2/Logging/V2Logging.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <atomic>

namespace mbw {

namespace {

// Which microphone a state selects: its identifier and the device it resolved to.
bool sameMicrophone(const AudioRecordingState& a, const AudioRecordingState& b) {
    return a.selectedMicrophoneID() == b.selectedMicrophoneID() && a.selectedMicrophone() == b.selectedMicrophone();
}

} // namespace

std::shared_ptr<RecordingSessions> RecordingSessions::create(platform::Publisher<AudioRecordingState> recordingStates,
                                                             CapturerMaker makeCapturer,
                                                             std::weak_ptr<BufferSink> bufferSink) {
    auto sessions = std::make_shared<RecordingSessions>(Key{}, std::move(makeCapturer), std::move(bufferSink));
    sessions->start(std::move(recordingStates));
    return sessions;
}

RecordingSessions::RecordingSessions(Key, CapturerMaker makeCapturer, std::weak_ptr<BufferSink> bufferSink)
    : makeCapturer_(std::move(makeCapturer)), bufferSink_(std::move(bufferSink)) {
    MBW_ASSERT_MAIN_QUEUE();
}

RecordingSessions::~RecordingSessions() {
    if (meterTimer_)
        meterTimer_->cancel();
    bufferSubscription_.cancel();
    previousBufferSubscription_.cancel();
    subscriptions_.clear();
}

void RecordingSessions::start(platform::Publisher<AudioRecordingState> recordingStates) {
    std::weak_ptr<RecordingSessions> weak = weak_from_this();
    subscriptions_.insert(recordingStates.sink([weak](const AudioRecordingState& state) {
        if (const auto self = weak.lock())
            self->microphoneSelected(state);
    }));

    const auto main = platform::DispatchQueue::main();
    meterTimer_ = platform::TimerSource::create(main);
    meterTimer_->setEventHandler([weak] {
        if (const auto self = weak.lock())
            self->meterTick();
    });
    meterTimer_->schedule(platform::saturatingAdd(main->scheduler()->now(), kMeterPeriod), kMeterPeriod);
    meterTimer_->resume();
}

void RecordingSessions::microphoneSelected(const AudioRecordingState& state) {
    MBW_ASSERT_MAIN_QUEUE();
    const bool changed = !lastState_ || !sameMicrophone(*lastState_, state);
    lastState_ = state;
    // Other settings (the preview device, application audio) leave the capturer and a running recording alone.
    if (!changed)
        return;
    if (const AVCaptureDevicePtr& device = state.selectedMicrophone()) {
        V2Logging::monitoring()->info("Mic changed to: {}", device->localizedName().toStdString());
        setupMicrophoneCapturer(std::make_shared<AVFAudioCaptureDeviceStream>(device));
    } else {
        setupMicrophoneCapturer(nullptr);
    }
    deviceHasChanged_ = true;
}

void RecordingSessions::setupMicrophoneCapturer(const std::shared_ptr<AVFAudioCaptureDeviceStream>& mic) {
    MBW_ASSERT_MAIN_QUEUE();
    const auto log = AppLogging::recording();
    std::shared_ptr<AudioDeviceCapturer> capturer;
    if (mic) {
        if (const auto device = mic->avfDevice()) {
            log->info("Starting microphone audio monitor for: {}", device->localizedName().toStdString());
            capturer = makeCapturer_(mic);
        }
    }
    if (!capturer)
        log->severe("Could not start microphone session. No actual audio device");

    std::shared_ptr<AudioDeviceCapturer> replaced = std::move(microphoneCapturer_);
    microphoneCapturer_ = std::move(capturer);
    if (!listening_)
        return;
    if (!microphoneCapturer_) {
        stopBuffers();
        return;
    }
    if (previousCapturer_) {
        // A hand-over is pending: the capturer still delivering stays until the newest one delivers; the one that
        // never got going goes now.
        bufferSubscription_.cancel();
    } else if (replaced && bufferSubscription_.isActive()) {
        // The replaced capturer keeps delivering until the new one has its first buffer.
        previousCapturer_ = std::move(replaced);
        previousBufferSubscription_ = std::move(bufferSubscription_);
    }
    subscribeBuffers(microphoneCapturer_);
}

void RecordingSessions::listenForMicrophoneBuffers() {
    MBW_ASSERT_MAIN_QUEUE();
    stopBuffers();
    listening_ = true;
    if (microphoneCapturer_)
        subscribeBuffers(microphoneCapturer_);
    // After subscribing: a buffer that comes meanwhile may reach the sink twice, which the writer drops as an
    // overlap, but none is lost.
    handOverAhead();
}

void RecordingSessions::stopListeningForMicrophoneBuffers() {
    MBW_ASSERT_MAIN_QUEUE();
    listening_ = false;
    stopBuffers();
}

void RecordingSessions::stopBuffers() {
    ++generation_;
    bufferSubscription_.cancel();
    previousBufferSubscription_.cancel();
    previousCapturer_.reset();
}

void RecordingSessions::subscribeBuffers(const std::shared_ptr<AudioDeviceCapturer>& capturer) {
    const std::uint64_t generation = ++generation_;
    std::weak_ptr<RecordingSessions> weak = weak_from_this();
    auto tookOver = std::make_shared<std::atomic<bool>>(false);
    bufferSubscription_ = capturer->audioPublisherForStream().sink(
        [sink = bufferSink_, weak, generation, tookOver](const platform::AudioBuffer& buffer) {
            if (auto target = sink.lock()) {
                target->saveMicrophoneSampleBufferToWriter(buffer);
                // Its owner may have let it go meanwhile; the sink (the renderer) must end on the main queue.
                platform::DispatchQueue::main()->async([target = std::move(target)] {});
            }
            if (!tookOver->exchange(true)) {
                platform::DispatchQueue::main()->async([weak, generation] {
                    if (const auto self = weak.lock())
                        self->takeOver(generation);
                });
            }
        });
}

void RecordingSessions::handOverAhead() {
    const auto sink = bufferSink_.lock();
    if (!sink || !microphoneCapturer_)
        return;
    for (const platform::AudioBuffer& buffer : microphoneCapturer_->audioAheadOfClock())
        sink->saveMicrophoneSampleBufferToWriter(buffer);
}

void RecordingSessions::takeOver(std::uint64_t generation) {
    if (generation != generation_)
        return;
    previousBufferSubscription_.cancel();
    previousCapturer_.reset();
}

void RecordingSessions::meterTick() {
    if (!microphoneCapturer_ || !lastState_)
        return;
    const std::optional<float> level = microphoneCapturer_->averagePowerLevelDB();
    if (!level)
        return;
    const bool reset = deviceHasChanged_;
    lastState_->uiState()->setMicVolume(AudioLevel(*level, reset));
    if (reset)
        deviceHasChanged_ = false;
}

} // namespace mbw
