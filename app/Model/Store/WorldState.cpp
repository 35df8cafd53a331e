#include "app/Model/Store/WorldState.h"

#include "MBWShared2/Screens/Screens.h"
#include "MBWVideo2/Model/Scene/SceneDocument.h"

namespace mbw {

namespace {

constexpr const char* kScenesKey = "scenes";
constexpr const char* kUIKey = "ui";
constexpr const char* kRecordingKey = "recording";
constexpr const char* kRenderKey = "render";

void warn(ReadWarnings* warnings, const QString& text) {
    if (warnings)
        warnings->push_back(text);
}

// False, with a warning, when the value to read is not an object.
bool isObject(const Json& object, const char* what, ReadWarnings* warnings) {
    if (object.is_object())
        return true;
    warn(warnings, QStringLiteral("%1 is not a JSON object: the defaults are used").arg(QLatin1String(what)));
    return false;
}

// The member under `key` when it is an object; a member of another kind is named in a warning and ignored.
const Json* objectMember(const Json& object, const char* key, ReadWarnings* warnings) {
    const Json* value = json::member(object, key);
    if (value && !value->is_object()) {
        warn(warnings, QStringLiteral("\"%1\" ignored: not an object").arg(QLatin1String(key)));
        return nullptr;
    }
    return value;
}

} // namespace

WorldState::StateErrors::StateErrors(Case which, QString message)
    : which_(which), message_(std::move(message)), what_(message_.toStdString()) {}

WorldState::WorldState() = default;

WorldState::WorldState(SceneList scenes) : scenes(std::move(scenes)) {}

bool operator==(const WorldState& a, const WorldState& b) {
    return a.scenes == b.scenes && a.recording == b.recording && a.ui == b.ui && a.renderSettings == b.renderSettings;
}

QString WorldState::description() const {
    return QStringLiteral("WorldState(scene: ") + scenes.description() + QLatin1Char(')');
}

std::shared_ptr<BaseStreamImpl> WorldState::latestOf(const std::optional<QUuid>& streamUUID) const {
    return scenes.findStreamWithID(streamUUID);
}

std::shared_ptr<BaseStreamImpl> WorldState::latestOf(const BaseStreamImpl& stream) const {
    return scenes.findStreamWithID(stream.id());
}

Json WorldState::toJSON() const {
    // Each screen stream writes its screen's description: one reading of the screen list serves all of them, where a
    // reading per stream asked the X server once for each.
    const ScreenListSnapshot screens;
    Json object = Json::object();
    object[kScenesKey] = SceneDocument::sceneListToJSON(scenes);
    object[kUIKey] = ui.toJSON();
    object[kRecordingKey] = recording.toJSON();
    object[kRenderKey] = renderSettings.toJSON();
    return object;
}

WorldState WorldState::fromJSON(const Json& object, ReadWarnings* warnings) {
    // Every screen stream of the document is matched against one reading of the screen list.
    const ScreenListSnapshot screens;
    WorldState state;
    if (!isObject(object, "the settings", warnings))
        return state;
    if (const Json* value = objectMember(object, kScenesKey, warnings))
        state.scenes = SceneDocument::sceneListFromJSON(*value, warnings);
    if (const Json* value = objectMember(object, kUIKey, warnings))
        state.ui = UIState::fromJSON(*value, warnings);
    // Only an object is read: without one the recording choices stay those of a new state (previewing on the
    // default output), where the reader's own fallback would leave no preview device at all.
    if (const Json* value = objectMember(object, kRecordingKey, warnings))
        state.recording = AudioRecordingState::fromJSON(*value, warnings);
    if (const Json* value = objectMember(object, kRenderKey, warnings))
        state.renderSettings = VideoRecordingState::fromJSON(*value, warnings);
    return state;
}

QString ScenesState::description() const {
    return QStringLiteral("ScenesState(scenes: ") + scenes.description() + QLatin1Char(')');
}

Json ScenesState::toJSON() const {
    const ScreenListSnapshot screens;
    Json object = Json::object();
    object[kScenesKey] = SceneDocument::sceneListToJSON(scenes);
    return object;
}

ScenesState ScenesState::fromJSON(const Json& object, ReadWarnings* warnings) {
    const ScreenListSnapshot screens;
    ScenesState state;
    if (!isObject(object, "the scenes state", warnings))
        return state;
    if (const Json* value = objectMember(object, kScenesKey, warnings))
        state.scenes = SceneDocument::sceneListFromJSON(*value, warnings);
    return state;
}

} // namespace mbw
