#pragma once
// Which audio goes into a recording: the microphone, the output device chosen as preview device, and whether the
// audio of other applications is recorded; beside them the live levels of the recording panel's meters.
//
//   AudioRecordingState state = AudioRecordingState::empty();
//   state = recordingStateReducer()(SelectMicrophone{"pulse:alsa_input.usb-Mic"}, state);
//   Json saved = state.toJSON();                       // the "recording" object of "settings.json"
//   AudioRecordingState back = AudioRecordingState::fromJSON(saved, &warnings);
//
// The identifiers are what is saved; each identifier setter resolves its device object at once (the audio device
// model's device for the preview UID, the capture device for the microphone id), so every holder of the state can
// use the selected devices directly. A device that cannot be found leaves the identifier as set and the device
// absent. An empty identifier is an identifier like any other (saved and read back as given) that names no device.
// A microphone that was not there when its identifier was set (read from a document with no audio server, or
// unplugged) is taken when it arrives: MicrophoneArrived, which SelectedMicrophoneFinder dispatches.
//
// Threads: the state is a value that the store reduces and publishes on the main thread. Its AudioRecordingUIState
// is shared by every copy; its levels may be written from any thread and tell their observers on the writer's
// thread.

#include "MBWStash/Audio/AudioDevice/AudioDevice.h"
#include "MBWVideo2/Audio/AudioLevelBallistics.h"
#include "MBWVideo2/Extensions/AVCaptureDeviceExtensions.h"
#include "MBWVideo2/Model/Serialization/JSON.h"

#include "Platform/Reactive/ObservableObject.h"
#include "Platform/Reactive/Published.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

// Compiled once, in AudioRecordingState.cpp: most of the program sees this header.
extern template class platform::Published<mbw::AudioLevel>;

namespace mbw {

// The live microphone and application-audio levels. A reference object shared by every copy of the state that
// made it; each change is announced on objectWillChange() first. Any thread.
class AudioRecordingUIState final : public platform::ObservableObject {
public:
    AudioRecordingUIState() = default;

    AudioLevel micVolume() const { return micVolume_.get(); }
    void setMicVolume(const AudioLevel& level) { micVolume_.set(level); }
    AudioLevel appAudioVolume() const { return appAudioVolume_.get(); }
    void setAppAudioVolume(const AudioLevel& level) { appAudioVolume_.set(level); }

    // The current level at once, then every new one, on the writer's thread (what an AudioLevelView takes).
    platform::Publisher<AudioLevel> micVolumePublisher() const { return micVolume_.publisher(); }
    platform::Publisher<AudioLevel> appAudioVolumePublisher() const { return appAudioVolume_.publisher(); }

private:
    platform::Published<AudioLevel> micVolume_{*this, AudioLevel()};
    platform::Published<AudioLevel> appAudioVolume_{*this, AudioLevel()};
};

class AudioRecordingState {
public:
    // A new level object, app audio off, no microphone, and the preview identifier of the default-output proxy
    // (absent when the audio device model has none), resolved to that device.
    AudioRecordingState();
    // A new state as the default constructor makes it, at every call.
    static AudioRecordingState empty() { return AudioRecordingState(); }
    // What a document read starts from: a new level object, app audio off, every identifier and device absent.
    // It does not ask the audio device model for anything.
    static AudioRecordingState unmapped();

    // Never null.
    const std::shared_ptr<AudioRecordingUIState>& uiState() const { return uiState_; }
    // Null gives a new level object.
    void setUiState(std::shared_ptr<AudioRecordingUIState> uiState);

    bool recordAppAudio() const { return recordAppAudio_; }
    void setRecordAppAudio(bool record) { recordAppAudio_ = record; }

    // The audio device UID of the preview output device. Setting it resolves selectedPreviewDevice() anew.
    const std::optional<QString>& selectedPreviewDeviceID() const { return selectedPreviewDeviceID_; }
    void setSelectedPreviewDeviceID(std::optional<QString> id);
    // The capture device unique id of the microphone. Setting it resolves selectedMicrophone() anew.
    const std::optional<QString>& selectedMicrophoneID() const { return selectedMicrophoneID_; }
    void setSelectedMicrophoneID(std::optional<QString> id);

    // Read-only: follow the identifiers.
    const std::shared_ptr<stash::AudioDevice>& selectedPreviewDevice() const { return selectedPreviewDevice_; }
    const AVCaptureDevicePtr& selectedMicrophone() const { return selectedMicrophone_; }

    // Takes `device` as the selected microphone when the identifier names it and no device was found for it yet;
    // a microphone already found is kept (its capture follows it if it goes and comes back). True when taken.
    bool takeArrivedMicrophone(const AVCaptureDevicePtr& device);

    // App audio, then the microphone id, then the preview id, and whether the microphone's device was found: a
    // state that found it records sound, so a microphone found later is a change the store publishes. The level
    // object and the device objects themselves do not count, so a change of the live levels never makes two states
    // unequal, nor does a device looked up again.
    friend bool operator==(const AudioRecordingState& a, const AudioRecordingState& b) {
        return a.recordAppAudio_ == b.recordAppAudio_ && a.selectedMicrophoneID_ == b.selectedMicrophoneID_ &&
               a.selectedPreviewDeviceID_ == b.selectedPreviewDeviceID_ &&
               (a.selectedMicrophone_ == nullptr) == (b.selectedMicrophone_ == nullptr);
    }
    // The three saved fields in that order (equal states hash alike); an identifier feeds a 0 when absent, else a 1
    // and the text.
    std::size_t hashValue() const;

    // ---- The "recording" object of "settings.json": "selectedMicID", "selectedPreviewDeviceID", "appAudio", in
    // this order. An absent identifier is left out; the levels and the devices are never written.
    Json toJSON() const;
    // Starts from unmapped() and takes each key that is present and readable, resolving the devices as the setters
    // do. Never throws: a value of the wrong JSON kind is skipped with a warning, a null is taken as absent, and
    // anything but an object gives unmapped() with a warning.
    static AudioRecordingState fromJSON(const Json& object, ReadWarnings* warnings = nullptr);

    // The "recording" object of the bytes of a whole "settings.json"; unmapped() with a warning when the bytes are
    // not a JSON object or nest deeper than json::kMaximumDepth (refused unparsed), and without one when the
    // document has no "recording" key. A number beyond the range of a double anywhere in it reads as null.
    static AudioRecordingState readSettings(QByteArrayView bytes, ReadWarnings* warnings = nullptr);

private:
    struct Unmapped {};
    explicit AudioRecordingState(Unmapped);

    std::shared_ptr<AudioRecordingUIState> uiState_;
    bool recordAppAudio_ = false;
    std::optional<QString> selectedPreviewDeviceID_;
    std::optional<QString> selectedMicrophoneID_;
    std::shared_ptr<stash::AudioDevice> selectedPreviewDevice_;
    AVCaptureDevicePtr selectedMicrophone_;
};

// ---- The actions of the recording settings panel.

// The capture device to record from; absent for none.
struct SelectMicrophone {
    std::optional<QString> id;
    friend bool operator==(const SelectMicrophone&, const SelectMicrophone&) = default;
};
// The output device to preview on (an audio device UID); absent for none.
struct SelectPreviewDevice {
    std::optional<QString> id;
    friend bool operator==(const SelectPreviewDevice&, const SelectPreviewDevice&) = default;
};
struct RecordAppAudio {
    bool flag = false;
    friend bool operator==(const RecordAppAudio&, const RecordAppAudio&) = default;
};
// A capture device arrived: the selected microphone's device when the identifier names it and none was found yet
// (takeArrivedMicrophone). No choice of the user's: dispatched unnamed, it makes no undo step, and the saved
// identifiers stay as they are.
struct MicrophoneArrived {
    AVCaptureDevicePtr device;
    friend bool operator==(const MicrophoneArrived&, const MicrophoneArrived&) = default;
};
using AudioRecordingActions = std::variant<SelectMicrophone, SelectPreviewDevice, RecordAppAudio, MicrophoneArrived>;

// A pure function from (action, state) to the next state: a copy sharing the level object, with the one field the
// action names set through its setter (an identifier set again is resolved afresh), or the arrived microphone
// taken.
using RecordingStateReducer = std::function<AudioRecordingState(const AudioRecordingActions&, const AudioRecordingState&)>;
// The process's one reducer value, made on first use. Any thread; the store calls it on the main thread.
const RecordingStateReducer& recordingStateReducer();

} // namespace mbw

template <>
struct std::hash<mbw::AudioRecordingState> {
    std::size_t operator()(const mbw::AudioRecordingState& state) const noexcept { return state.hashValue(); }
};
