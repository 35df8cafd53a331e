/*
 * Keeps the recording choices as a value and turns them into JSON, a hash and, through the
 * reducer, the next state. The default constructor, fromJSON and the reducer change identifiers
 * through the two setters, which look the device up again, so identifier and device stay in step.
 * Reading starts from unmapped() and reports bad input as warnings beside a usable state.
 */
#include "MBWVideo2/Audio/AudioRecordingState.h"
#include "MBWVideo2/Model/Serialization/ParsedJSON.h"

#include "MBWStash/Audio/AudioDevice/DefaultSystemOutputAudioDevice.h"
#include "MBWVideo2/Logging/V2Logging.h"
#include "MBWVideo2/Model/Scene/HashCombine.h"

#include <exception>

// The instantiation that the header's extern template declaration counts on; without it, code
// using the published levels could fail to link.
template class platform::Published<mbw::AudioLevel>;

namespace mbw {

namespace {

constexpr const char* kMicrophoneKey = "selectedMicID";
constexpr const char* kPreviewDeviceKey = "selectedPreviewDeviceID";
constexpr const char* kAppAudioKey = "appAudio";

// The text is logged first because the push moves it away. A null list drops only the caller's
// copy; the log line is still written.
void warn(ReadWarnings* warnings, QString text) {
    V2Logging::mapping()->warning("{}", text);
    if (warnings)
        warnings->push_back(std::move(text));
}

// The presence flag goes in before the text so that an absent identifier and an empty one feed
// different input, as they are unequal states.
void hashOptionalText(std::size_t& seed, const std::optional<QString>& text) {
    hashCombine(seed, text ? 1u : 0u);
    if (text)
        hashCombine(seed, std::size_t(qHash(*text, std::size_t(0))));
}

// An identifier key: a string, or null/missing for absent. Anything else is skipped and keeps `fallback`.
std::optional<QString> readIdentifier(const Json& object, const char* key, std::optional<QString> fallback,
                                      ReadWarnings* warnings) {
    const Json* value = json::member(object, key);
    if (!value)
        return fallback;
    // A missing key keeps the fallback while a null clears it. The two come out the same in
    // fromJSON only because its fallbacks are the absent identifiers of an unmapped() state.
    if (value->is_null())
        return std::nullopt;
    if (value->is_string())
        return json::toQt(value->get<std::string>());
    warn(warnings, QStringLiteral("recording: \"%1\" ignored: not a string").arg(QLatin1String(key)));
    return fallback;
}

} // namespace

AudioRecordingState::AudioRecordingState() : uiState_(std::make_shared<AudioRecordingUIState>()) {
    // Resolved as a set identifier is: a first start (no document yet) previews on, and shows, the default output
    // it saves.
    try {
        if (const auto proxy = stash::AudioDevice::proxiedDefaultSystemOutput()) {
            const QString uid = proxy->deviceUID();
            if (!uid.isEmpty())
                setSelectedPreviewDeviceID(uid);
        }
    } catch (const std::exception& error) {
        // A failing device model must not stop a state from being made. If the throw comes from
        // the lookup inside the setter, the identifier is already stored and stays, with no device
        // beside it.
        V2Logging::mapping()->warning("recording: no default-output device to preview on: {}", error.what());
    }
}

AudioRecordingState::AudioRecordingState(Unmapped) : uiState_(std::make_shared<AudioRecordingUIState>()) {}

AudioRecordingState AudioRecordingState::unmapped() { return AudioRecordingState(Unmapped{}); }

void AudioRecordingState::setUiState(std::shared_ptr<AudioRecordingUIState> uiState) {
    uiState_ = uiState ? std::move(uiState) : std::make_shared<AudioRecordingUIState>();
}

void AudioRecordingState::setSelectedPreviewDeviceID(std::optional<QString> id) {
    // The parameter is moved from here, so the lookup below has to read the member. Storing first
    // also keeps the identifier when no device is found.
    selectedPreviewDeviceID_ = std::move(id);
    // An empty identifier is kept as given; it names no device.
    selectedPreviewDevice_ = selectedPreviewDeviceID_ && !selectedPreviewDeviceID_->isEmpty()
                                 ? stash::AudioDevice::deviceForCoreAudioUID(*selectedPreviewDeviceID_)
                                 : nullptr;
}

void AudioRecordingState::setSelectedMicrophoneID(std::optional<QString> id) {
    selectedMicrophoneID_ = std::move(id);
    selectedMicrophone_ = selectedMicrophoneID_ && !selectedMicrophoneID_->isEmpty()
                              ? AVCaptureDeviceExtensions::deviceWithUniqueID(*selectedMicrophoneID_)
                              : nullptr;
}

// Each test that fails leaves the state untouched. The reducer ignores the result, so an arrival
// of some other device yields a state equal to the one before.
bool AudioRecordingState::takeArrivedMicrophone(const AVCaptureDevicePtr& device) {
    if (selectedMicrophone_ || !device || !selectedMicrophoneID_ || selectedMicrophoneID_->isEmpty() ||
        device->uniqueID() != *selectedMicrophoneID_)
        return false;
    selectedMicrophone_ = device;
    return true;
}

std::size_t AudioRecordingState::hashValue() const {
    std::size_t seed = 0;
    // Whether the microphone's device was found is compared by operator== but not hashed: equal
    // states still hash alike, and two states differing only in that share a hash value.
    hashCombine(seed, recordAppAudio_ ? 1u : 0u);
    hashOptionalText(seed, selectedMicrophoneID_);
    hashOptionalText(seed, selectedPreviewDeviceID_);
    return seed;
}

Json AudioRecordingState::toJSON() const {
    Json object = Json::object();
    if (selectedMicrophoneID_)
        object[kMicrophoneKey] = json::toStd(*selectedMicrophoneID_);
    if (selectedPreviewDeviceID_)
        object[kPreviewDeviceKey] = json::toStd(*selectedPreviewDeviceID_);
    // Written even when false, unlike an absent identifier, so an unmapped() state saves as an
    // object with "appAudio" alone.
    object[kAppAudioKey] = recordAppAudio_;
    return object;
}

AudioRecordingState AudioRecordingState::fromJSON(const Json& object, ReadWarnings* warnings) {
    AudioRecordingState state = unmapped();
    if (!object.is_object()) {
        // A null passes silently, as if nothing had been saved; a number, string or array warns.
        // Both give the unmapped state.
        if (!object.is_null())
            warn(warnings, QStringLiteral("recording ignored: not an object"));
        return state;
    }
    state.setSelectedMicrophoneID(readIdentifier(object, kMicrophoneKey, state.selectedMicrophoneID_, warnings));
    state.setSelectedPreviewDeviceID(
        readIdentifier(object, kPreviewDeviceKey, state.selectedPreviewDeviceID_, warnings));
    if (const Json* appAudio = json::member(object, kAppAudioKey)) {
        if (appAudio->is_boolean())
            state.setRecordAppAudio(appAudio->get<bool>());
        else if (!appAudio->is_null())
            warn(warnings, QStringLiteral("recording: \"%1\" ignored: not a boolean").arg(QLatin1String(kAppAudioKey)));
    }
    return state;
}

AudioRecordingState AudioRecordingState::readSettings(QByteArrayView bytes, ReadWarnings* warnings) {
    const json::ParsedText parsed = json::parseBounded(std::string_view(bytes.data(), std::size_t(bytes.size())));
    // Tested before the value, so that text refused for its depth gets this warning and not the
    // general one below.
    if (parsed.tooDeep) {
        warn(warnings, QStringLiteral("recording: the document is nested deeper than %1 levels").arg(json::kMaximumDepth));
        return unmapped();
    }
    if (!parsed.value || !parsed.value->is_object()) {
        warn(warnings, QStringLiteral("recording: the document is not a JSON object"));
        return unmapped();
    }
    // The count covers the whole document, so the number may lie outside "recording", and reading
    // goes on. An "appAudio" of 1e999, for example, arrives as null in fromJSON: app audio stays
    // off and this is the only warning.
    if (parsed.numbersOutOfRange > 0)
        warn(warnings, QStringLiteral("recording: %1 number(s) beyond the range of a double read as null")
                           .arg(parsed.numbersOutOfRange));
    const Json* recording = json::member(*parsed.value, "recording");
    return recording ? fromJSON(*recording, warnings) : unmapped();
}

const RecordingStateReducer& recordingStateReducer() {
    static const RecordingStateReducer reducer = [](const AudioRecordingActions& action,
                                                    const AudioRecordingState& state) {
        AudioRecordingState next = state; // shares the level object
        std::visit(
            [&next](const auto& a) {
                using A = std::decay_t<decltype(a)>;
                // The branch is picked at compile time for each alternative of the variant. The
                // condition in the last branch depends on A, so it fails only when an alternative
                // has no branch: a new action must be given one here before the program builds.
                if constexpr (std::is_same_v<A, SelectMicrophone>)
                    next.setSelectedMicrophoneID(a.id);
                else if constexpr (std::is_same_v<A, SelectPreviewDevice>)
                    next.setSelectedPreviewDeviceID(a.id);
                else if constexpr (std::is_same_v<A, RecordAppAudio>)
                    next.setRecordAppAudio(a.flag);
                else if constexpr (std::is_same_v<A, MicrophoneArrived>)
                    next.takeArrivedMicrophone(a.device);
                else
                    static_assert(sizeof(A) == 0, "every recording action is handled");
            },
            action);
        return next;
    };
    return reducer;
}

} // namespace mbw
