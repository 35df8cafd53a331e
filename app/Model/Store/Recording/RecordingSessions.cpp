#include "app/Model/Store/Recording/RecordingSessions.h"

#include "app/Logging/AppLogging.h"

#include "MBWVideo2/Logging/V2Logging.h"

#include "Platform/Capture/AudioServerWatch.h"
#include "Platform/Capture/LinuxCaptureDeviceRegistry.h"
#include "Platform/Dispatch/DispatchQueue.h"

#include <atomic>
#include <limits>
#include <utility>

namespace mbw {

namespace {

// The Linux registry no longer follows the server: it reports every microphone gone when the server goes, after it
// has let go of it.
bool linuxAudioServerGone() {
    const auto registry =
        std::dynamic_pointer_cast<platform::LinuxCaptureDeviceRegistry>(platform::CaptureDeviceRegistry::current());
    return registry && !registry->followsAudioServer();
}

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
    : makeCapturer_(std::move(makeCapturer)), bufferSink_(std::move(bufferSink)), audioServerGone_(linuxAudioServerGone) {
    MBW_ASSERT_MAIN_QUEUE();
}

RecordingSessions::~RecordingSessions() {
    if (meterTimer_)
        meterTimer_->cancel();
    bufferSubscription_.cancel();
    previousBufferSubscription_.cancel();
    lossSubscription_.cancel();
    muteSubscription_.cancel();
    subscriptions_.clear();
}

void RecordingSessions::start(platform::Publisher<AudioRecordingState> recordingStates) {
    std::weak_ptr<RecordingSessions> weak = weak_from_this();
    const auto main = platform::DispatchQueue::main();
    // Before the first selection: a microphone that leaves at once is heard of.
    subscriptions_.insert(platform::CaptureDeviceRegistry::current()->events().receiveOn(main).sink(
        [weak](const platform::CaptureDeviceEvent& event) {
            if (const auto self = weak.lock())
                self->captureDeviceChanged(event);
        }));
    // A server that comes while a recording has no device for its microphone: a turn later (after the selected
    // microphone's finder has given the state the device it found, if any), what the recording hears is told anew.
    if (auto* watch = dynamic_cast<platform::AudioServerWatch*>(platform::CaptureDeviceRegistry::current().get())) {
        subscriptions_.insert(
            watch->audioServerStatus().receiveOn(main).sink([weak](platform::AudioServerStatus status) {
                if (status != platform::AudioServerStatus::running)
                    return;
                platform::DispatchQueue::main()->async([weak] {
                    if (const auto self = weak.lock(); self && !self->microphoneCapturer_)
                        self->tellSound();
                });
            }));
    }
    subscriptions_.insert(recordingStates.sink([weak](const AudioRecordingState& state) {
        if (const auto self = weak.lock())
            self->microphoneSelected(state);
    }));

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

void RecordingSessions::captureDeviceChanged(const platform::CaptureDeviceEvent& event) {
    MBW_ASSERT_MAIN_QUEUE();
    if (!lastState_ || !event.device || !lastState_->selectedMicrophoneID() ||
        event.device->uniqueID() != *lastState_->selectedMicrophoneID())
        return;
    // Without a capturer the device was never found: its arrival reaches the state first (the selected microphone's
    // finder), and its sound is told once it reaches the recording.
    if (!microphoneCapturer_)
        return;
    if (event.kind == platform::CaptureDeviceEvent::Kind::Disconnected) {
        deviceAway_ = true;
        reopenOnLoss_ = false;
        if (audioServerGone_ && audioServerGone_())
            serverGone_ = true;
    } else {
        deviceAway_ = false;
        // A stream that outlives its device picks it up again by itself; one that ended with it is opened again.
        const auto session = microphoneCapturer_ ? microphoneCapturer_->session() : nullptr;
        if (microphoneCapturer_ && (!session || !session->isRunning())) {
            AppLogging::recording()->info("The microphone {} is back: opening it again",
                                          event.device->localizedName().toStdString());
            microphoneCapturer_->regetDeviceAndSetupStream();
        } else if (microphoneCapturer_) {
            reopenOnLoss_ = true;
        }
    }
    tellSound();
}

void RecordingSessions::followLoss() {
    lossSubscription_.cancel();
    muteSubscription_.cancel();
    capturerLost_ = false;
    capturerMuted_ = false;
    reopenOnLoss_ = false;
    if (!microphoneCapturer_)
        return;
    std::weak_ptr<RecordingSessions> weak = weak_from_this();
    // On the main queue, the current value at once.
    lossSubscription_ = microphoneCapturer_->deviceLostPublisher().sink([weak](const bool& lost) {
        if (const auto self = weak.lock()) {
            self->capturerLost_ = lost;
            if (lost && self->reopenOnLoss_ && !self->deviceAway_ && self->microphoneCapturer_) {
                // The stream of before the return ended: the device is here, so this is no loss to tell yet. A
                // new stream that cannot open is told as lost.
                self->reopenOnLoss_ = false;
                AppLogging::recording()->info("The microphone's stream of before its return ended: opening it again");
                if (!self->microphoneCapturer_->regetDeviceAndSetupStream())
                    self->tellSound();
                return;
            }
            self->tellSound();
        }
    });
    muteSubscription_ = microphoneCapturer_->deviceMutedPublisher().sink([weak](const bool& muted) {
        if (const auto self = weak.lock()) {
            self->capturerMuted_ = muted;
            self->tellSound();
        }
    });
}

bool RecordingSessions::microphoneIsSelected() const {
    return lastState_ && lastState_->selectedMicrophoneID() && !lastState_->selectedMicrophoneID()->isEmpty();
}

void RecordingSessions::tellSound() {
    MBW_ASSERT_MAIN_QUEUE();
    // A selected microphone without a device (none found yet: no server, not plugged in) gives nothing either.
    const bool absent = !microphoneCapturer_ && microphoneIsSelected();
    const bool lost = absent || capturerLost_ || deviceAway_;
    if (!lost)
        serverGone_ = false;
    if (!listening_ || (!microphoneCapturer_ && !absent))
        return;
    const auto log = AppLogging::recording();
    const AVCaptureDevicePtr& device = lastState_ ? lastState_->selectedMicrophone() : nullptr;
    const QString name = device ? device->localizedName()
                         : microphoneCapturer_ ? microphoneCapturer_->stream()->name()
                                               : QString();
    using Kind = MicrophoneReport::Kind;
    if (lost || capturerMuted_) {
        Kind kind = Kind::muted;
        if (lost) {
            const bool noServer = serverGone_ || (absent && audioServerGone_ && audioServerGone_());
            kind = !noServer ? Kind::soundLost : starting_ ? Kind::noAudioServer : Kind::audioServerGone;
            // Once told there is none, the server's absence is that, until the sound is back.
            if (told_ && told_->kind == Kind::noAudioServer && kind == Kind::audioServerGone)
                kind = Kind::noAudioServer;
        }
        // Told already, unless it is another microphone's now.
        if (told_ && told_->kind == kind && told_->microphoneName == name)
            return;
        told_ = MicrophoneReport{kind, name};
        switch (kind) {
        case Kind::audioServerGone:
            log->warning("The audio server stopped during the recording: it goes on without sound");
            break;
        case Kind::noAudioServer:
            log->warning("No audio server runs: the recording starts without sound");
            break;
        case Kind::muted:
            log->warning("The microphone {} is muted in the system: the recording has silence from it",
                         name.toStdString());
            break;
        case Kind::soundLost:
        case Kind::soundBack:
            log->warning("No sound from the microphone {} during the recording: it goes on without it",
                         name.toStdString());
            break;
        }
        reports_->send(*told_);
        return;
    }
    if (!told_ || awaitingSound_)
        return;
    told_.reset();
    log->info("The microphone {} is heard again", name.toStdString());
    reports_->send(MicrophoneReport{Kind::soundBack, name});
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
    // Another microphone: whether its device is away is heard from now on. A loss told of the one before ends only
    // once the new one's sound reaches the recording: a new capturer counts as giving sound until it is heard
    // otherwise, and one that cannot be opened is heard of only a turn later.
    deviceAway_ = false;
    awaitingSound_ = listening_ && told_ && microphoneCapturer_;
    followLoss();
    if (!listening_)
        return;
    if (!microphoneCapturer_) {
        stopBuffers();
        tellSound();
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
    told_.reset();
    awaitingSound_ = false;
    if (microphoneCapturer_)
        subscribeBuffers(microphoneCapturer_);
    // After subscribing: a buffer that comes meanwhile may reach the sink twice, which the writer drops as an
    // overlap, but none is lost.
    handOverAhead();
    // A microphone already silent (or muted, or not there at all) is told at the start.
    starting_ = true;
    tellSound();
    starting_ = false;
}

void RecordingSessions::stopListeningForMicrophoneBuffers() {
    MBW_ASSERT_MAIN_QUEUE();
    listening_ = false;
    told_.reset();
    awaitingSound_ = false;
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
    // The current capturer's first buffer has reached the recording.
    if (std::exchange(awaitingSound_, false))
        tellSound();
}

void RecordingSessions::meterTick() {
    if (!microphoneCapturer_ || !lastState_)
        return;
    // A microphone that gives nothing reads as silence: its session keeps the level of the last sound it had.
    const std::optional<float> level = capturerLost_ || deviceAway_
                                           ? std::optional<float>(-std::numeric_limits<float>::infinity())
                                           : microphoneCapturer_->averagePowerLevelDB();
    if (!level)
        return;
    const bool reset = deviceHasChanged_;
    lastState_->uiState()->setMicVolume(AudioLevel(*level, reset));
    if (reset)
        deviceHasChanged_ = false;
}

} // namespace mbw
