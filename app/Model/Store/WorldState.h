#pragma once
// The application's one root state: the scene document, the audio-recording choices, the interface flags and the
// render settings. A value, copied on every change and compared field by field; the whole of "settings.json"
// (file handling in WorldDocument.h).

#include "app/Model/Store/UIState.h"
#include "app/Model/Store/VideoRecordingState.h"

#include "MBWVideo2/Audio/AudioRecordingState.h"
#include "MBWVideo2/Model/Scene/SceneList.h"
#include "MBWVideo2/Model/Serialization/JSON.h"

#include <QString>
#include <QUuid>

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace mbw {

class WorldState {
public:
    // Thrown by loadFromAppStorage().
    class StateErrors : public std::exception {
    public:
        enum class Case { FileDoesNotExist };
        StateErrors(Case which, QString message);
        Case which() const { return which_; }
        const QString& message() const { return message_; }
        const char* what() const noexcept override { return what_.c_str(); }

    private:
        Case which_;
        QString message_;
        std::string what_;
    };

    // The empty scene list, AudioRecordingState::empty(), and the UIState and VideoRecordingState defaults.
    WorldState();
    explicit WorldState(SceneList scenes);

    SceneList scenes;
    AudioRecordingState recording;
    UIState ui;
    VideoRecordingState renderSettings;

    friend bool operator==(const WorldState& a, const WorldState& b);

    // "WorldState(scene: " + the scene list's description + ")".
    QString description() const;

    // ---- What capturers and compositions ask of a state, from `scenes` alone.
    std::optional<Scene> selectedScene() const { return scenes.selectedScene(); }
    std::shared_ptr<BaseStreamImpl> latestOf(const std::optional<QUuid>& streamUUID) const;
    // The stream the state now holds under the same id: capturers holding an older copy get the current one.
    std::shared_ptr<BaseStreamImpl> latestOf(const BaseStreamImpl& stream) const;

    // ---- JSON: "scenes", "ui", "recording", "render", each the nested value's own object. Reading starts from
    // the defaults; an absent key keeps its default ("recording" then is AudioRecordingState::empty(), whose
    // preview device is the default-output proxy; a present {} reads as the state with nothing set).
    Json toJSON() const;
    static WorldState fromJSON(const Json& object, ReadWarnings* warnings = nullptr);

    // ---- The state as one string value: compact JSON text, absent when no text can be made; reading maps the
    // text onto the default state.
    std::optional<QString> encodeSingleValue() const;
    static WorldState decodeSingleValue(const QString& text);

    // ---- "settings.json" in the application's data folder (WorldDocument.h).
    // Never throws; a failure is a severe line on the store channel and leaves the previous document in place.
    void saveToAppStorage() const;
    // Throws StateErrors(FileDoesNotExist, "Could not find settings: " + path) when there is no usable document.
    static WorldState loadFromAppStorage();
};

// Only a scene list; nothing in the application keeps one.
struct ScenesState {
    SceneList scenes;

    ScenesState() = default;
    explicit ScenesState(SceneList scenes) : scenes(std::move(scenes)) {}

    friend bool operator==(const ScenesState& a, const ScenesState& b) { return a.scenes == b.scenes; }
    // Combines nothing: every value hashes alike.
    std::size_t hash() const { return 0; }
    QString description() const;

    Json toJSON() const;
    static ScenesState fromJSON(const Json& object, ReadWarnings* warnings = nullptr);
    std::optional<QString> encodeSingleValue() const;
    static ScenesState decodeSingleValue(const QString& text);
};

} // namespace mbw
