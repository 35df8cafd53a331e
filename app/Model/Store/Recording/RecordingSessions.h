#pragma once
// The microphone side of recording: one capturer on the microphone chosen in the audio-recording settings, its
// level fed to the recording panel's meter every 0.05 s, and, while a recording runs, its buffers handed to the
// buffer sink (the recording writer).
//
//   auto sessions = RecordingSessions::create(*store->streamStateAndActions(), recordingSlice(store), writer);
//   sessions->listenForMicrophoneBuffers();          // start of a recording
//   sessions->stopListeningForMicrophoneBuffers();   // its end
//
// The capturer is made again only when the selected microphone changes (another identifier, or its device came
// or went): a change of the preview device or of application audio leaves a running recording alone. While a
// recording runs, the buffer subscription follows the current capturer: a new microphone's capturer takes over
// when its first buffer arrives, and the one it replaces delivers until then, so a change leaves no gap.
//
// A source may hand over its sound ahead of the clock (seconds at a time, during an earlier recording or none): a
// recording that starts listening gets first what the current capturer was given that reaches past the host
// clock's now, so that its movie has the sound from its first frame.
//
// While a recording runs, a microphone that gives no sound (its stream interrupted or failed, or bringing nothing
// but silence; its device unplugged, or not there at all when the recording starts), one the system mutes, or an
// audio server that went away (or runs nowhere when the recording starts) is told at once through
// microphoneReports(), and so is its sound coming back; the recording goes on meanwhile. A capturer whose device
// is plugged in again while its session is down is opened again.
//
// Threads: the selection subscription, the meter timer, capturer changes, both listening operations and the
// reports run on the main thread; buffers reach the sink on the delivering capturer's sample queue. The hand-over
// to a new capturer hops to the main queue, where capturers are made and released; device arrivals and departures
// and the capturer's losses are heard there too.

#include "app/Model/Store/Recording/BufferSink.h"

#include "MBWVideo2/Audio/AudioRecordingState.h"
#include "MBWVideo2/Capture/Devices/AudioDeviceCapturer.h"
#include "MBWVideo2/Capture/StreamStateAndActions.h"
#include "MBWVideo2/Model/Store/UndoableObservableViewModel.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFCaptureDeviceStreams.h"

#include "Platform/Capture/CaptureDeviceRegistry.h"
#include "Platform/Dispatch/TimerSource.h"
#include "Platform/Reactive/AnyCancellable.h"
#include "Platform/Reactive/CancellableSet.h"
#include "Platform/Reactive/PassthroughSubject.h"
#include "Platform/Reactive/Publisher.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace mbw {

// What a running recording hears of its microphone.
struct MicrophoneReport {
    enum class Kind : std::uint8_t {
        soundLost = 1,       // it gives nothing: interrupted, unplugged (or not there), its stream failed or brings
                             // only silence
        audioServerGone = 2, // the audio server went away
        soundBack = 3,       // after any of the others, its sound comes again
        noAudioServer = 4,   // the recording starts while no audio server runs: no sound until one comes
        muted = 5,           // the system mutes it: its sound is silence
    };
    Kind kind = Kind::soundLost;
    // The selected microphone's name; empty when its device was never found (no server, never plugged in).
    QString microphoneName;
    friend bool operator==(const MicrophoneReport&, const MicrophoneReport&) = default;
};

class RecordingSessions : public std::enable_shared_from_this<RecordingSessions> {
    struct Key {};

public:
    // The meter's period.
    static constexpr std::chrono::milliseconds kMeterPeriod{50};

    // Makes the capturer of a microphone stream; null when none can be made.
    using CapturerMaker = std::function<std::shared_ptr<AudioDeviceCapturer>(std::shared_ptr<BaseStreamImpl>)>;

    // Over the store: capturers follow its states; the selection comes from the audio-recording slice.
    template <StreamStateTruth State>
    static std::shared_ptr<RecordingSessions>
    create(const StreamStateAndActions<State>& store,
           const std::shared_ptr<UndoableObservableViewModel<AudioRecordingActions, AudioRecordingState>>& recordingSlice,
           std::weak_ptr<BufferSink> bufferSink) {
        CapturerMaker maker = [provider = store.provider](std::shared_ptr<BaseStreamImpl> mic) {
            return AudioDeviceCapturer::make(provider, std::move(mic));
        };
        return create(recordingSlice->statePublisher(), std::move(maker), std::move(bufferSink));
    }
    // Over any source of audio-recording states (the current one at once, then every new one).
    static std::shared_ptr<RecordingSessions> create(platform::Publisher<AudioRecordingState> recordingStates,
                                                     CapturerMaker makeCapturer, std::weak_ptr<BufferSink> bufferSink);

    RecordingSessions(Key, CapturerMaker makeCapturer, std::weak_ptr<BufferSink> bufferSink);
    ~RecordingSessions();
    RecordingSessions(const RecordingSessions&) = delete;
    RecordingSessions& operator=(const RecordingSessions&) = delete;

    // Opens a capturer on the stream's device, or (no stream, no device) logs that there is none and keeps none.
    // While listening, the buffers move over to it. Main thread.
    void setupMicrophoneCapturer(const std::shared_ptr<AVFAudioCaptureDeviceStream>& mic);
    // From now on the current capturer's buffers go to the sink, whatever capturer that becomes. Main thread.
    void listenForMicrophoneBuffers();
    // No more buffers reach the sink once this returns. Main thread.
    void stopListeningForMicrophoneBuffers();

    // Main thread.
    const std::shared_ptr<AudioDeviceCapturer>& microphoneCapturer() const { return microphoneCapturer_; }
    bool isListening() const { return listening_; }

    // While listening, each change of what the recording hears: the microphone gives no sound, the system mutes
    // it, the audio server went away, or the sound is back after any of them. A loss or a mute already there when
    // listening starts is told at once, a missing server then as none running. A selected microphone whose device
    // is not there counts as giving no sound. After another microphone is chosen (or the selected one's device
    // found) during a told loss, its sound is told back once its first buffer has reached the sink; a loss of its
    // own is told with its name. A loss outweighs a mute.
    // Nothing while not listening, nor without a selected microphone. Main thread.
    platform::Publisher<MicrophoneReport> microphoneReports() const { return *reports_; }
    // Whether the audio server is gone, asked when the selected microphone's device leaves, and when a recording
    // starts without a device for it. By default the Linux registry's answer (with any other registry: never).
    // Main thread.
    void setAudioServerGoneCheck(std::function<bool()> check) { audioServerGone_ = std::move(check); }

private:
    void start(platform::Publisher<AudioRecordingState> recordingStates);
    void microphoneSelected(const AudioRecordingState& state);
    void meterTick();
    // Ends every buffer subscription and lets a capturer waiting to be replaced go.
    void stopBuffers();
    // Subscribes the sink to `capturer`; a hand-over pending ends when its first buffer comes.
    void subscribeBuffers(const std::shared_ptr<AudioDeviceCapturer>& capturer);
    void takeOver(std::uint64_t generation);
    // Hands the current capturer's buffers that reach past the clock to the sink.
    void handOverAhead();
    // Follows whether the current capturer's device gives nothing, and whether it is muted.
    void followLoss();
    // A microphone is selected (an identifier naming one), whether or not its device was found.
    bool microphoneIsSelected() const;
    void captureDeviceChanged(const platform::CaptureDeviceEvent& event);
    // Tells what changed since the last report of this recording, if anything.
    void tellSound();

    CapturerMaker makeCapturer_;
    std::weak_ptr<BufferSink> bufferSink_;
    platform::CancellableSet subscriptions_;
    std::shared_ptr<platform::TimerSource> meterTimer_;
    std::optional<AudioRecordingState> lastState_;
    std::shared_ptr<AudioDeviceCapturer> microphoneCapturer_;
    bool deviceHasChanged_ = false;

    // The recording's buffer subscription, and the one it replaces with its capturer until the new capturer's
    // first buffer. `generation_` names the newest subscription; a hand-over for an older one is ignored.
    bool listening_ = false;
    std::uint64_t generation_ = 0;
    platform::AnyCancellable bufferSubscription_;
    platform::AnyCancellable previousBufferSubscription_;
    std::shared_ptr<AudioDeviceCapturer> previousCapturer_;

    // What the recording hears. The current capturer's device gives nothing; the selected microphone's device is
    // away; the audio server went (kept until the sound is back).
    std::shared_ptr<platform::PassthroughSubject<MicrophoneReport>> reports_ =
        std::make_shared<platform::PassthroughSubject<MicrophoneReport>>();
    platform::AnyCancellable lossSubscription_;
    platform::AnyCancellable muteSubscription_;
    std::function<bool()> audioServerGone_;
    bool capturerLost_ = false;
    bool capturerMuted_ = false;
    // The recording's first report is being decided: a server missing then runs nowhere yet.
    bool starting_ = false;
    bool deviceAway_ = false;
    // The device came back while the capturer's stream still ran: that stream may yet end with the device it had
    // (its end is told from the session's thread, and can come after the return). Its end then opens it again.
    bool reopenOnLoss_ = false;
    bool serverGone_ = false;
    // The loss last told in this recording; none when its sound was last told as there.
    std::optional<MicrophoneReport> told_;
    // A loss was told, and the microphone changed since: the new one's sound is told once its first buffer reached
    // the recording.
    bool awaitingSound_ = false;
};

} // namespace mbw
