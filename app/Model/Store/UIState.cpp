/*
 * Saves and restores the interface flags as JSON and computes the next state for each UI action.
 * One table pairs every key with its member, and both directions of the JSON conversion loop over
 * it, so they cannot disagree on a key. The reducer does not use the table: it picks the field by
 * the action's type.
 */
#include "app/Model/Store/UIState.h"

#include <array>

namespace mbw {

namespace {

// A new persisted flag needs an entry in the table below; without one it is neither written nor
// read.
struct Flag {
    const char* key;
    bool UIState::*field;
};

// In the order the document holds them.
constexpr std::array<Flag, 5> kFlags{{
    {"debugMode", &UIState::debugMode},
    {"presentationShowing", &UIState::presentationShowing},
    {"scenesListShowing", &UIState::scenesListShowing},
    {"propertiesShowing", &UIState::propertiesShowing},
    {"recordPropertiesShowing", &UIState::recordPropertiesShowing},
}};

} // namespace

Json UIState::toJSON() const {
    Json object = Json::object();
    // Every flag is written, even one still at its default.
    for (const Flag& flag : kFlags)
        object[flag.key] = this->*flag.field;
    return object;
}

UIState UIState::fromJSON(const Json& object, ReadWarnings* warnings) {
    UIState state;
    // Anything but an object, such as an array, gives the untouched defaults and one warning when
    // a list was passed.
    if (!object.is_object()) {
        if (warnings)
            warnings->push_back(QStringLiteral("ui: not an object, the defaults are used"));
        return state;
    }
    for (const Flag& flag : kFlags) {
        // An absent key is normal and stays silent; only a present value of the wrong type warns.
        // So {"propertiesShowing": false, "debugMode": "yes"} hides the properties, leaves
        // debugMode false and adds one warning.
        if (!json::member(object, flag.key))
            continue;
        if (const auto value = json::boolean(object, flag.key))
            state.*flag.field = *value;
        else if (warnings)
            warnings->push_back(QStringLiteral("ui: \"%1\" ignored: not a boolean").arg(QLatin1String(flag.key)));
    }
    return state;
}

QString ui_actions::SetPresentationShowing::payloadDescription() const { return action_text::flag(showing); }
QString ui_actions::SetSceneListShowing::payloadDescription() const { return action_text::flag(showing); }
QString ui_actions::SetPropertiesShowing::payloadDescription() const { return action_text::flag(showing); }
QString ui_actions::SetRecordingSettingsShowing::payloadDescription() const { return action_text::flag(showing); }

const UIStateReducer& uiStateReducer() {
    // Works on a copy and returns it, leaving the given state untouched. The setters store the
    // value they carry, so repeating one changes nothing, while ToggleDebugMode depends on the
    // previous state and two in a row cancel out.
    static const UIStateReducer reducer = [](const UIActions& action, const UIState& state) {
        UIState next = state;
        action.visit([&next](const auto& change) {
            using Case = std::remove_cvref_t<decltype(change)>;
            // The branch is chosen at compile time for each case; a case added to UIActions
            // without a branch here reaches the static_assert and stops the build.
            if constexpr (std::is_same_v<Case, UIActions::SetPresentationShowing>)
                next.presentationShowing = change.showing;
            else if constexpr (std::is_same_v<Case, UIActions::SetSceneListShowing>)
                next.scenesListShowing = change.showing;
            else if constexpr (std::is_same_v<Case, UIActions::SetPropertiesShowing>)
                next.propertiesShowing = change.showing;
            else if constexpr (std::is_same_v<Case, UIActions::SetRecordingSettingsShowing>)
                next.recordPropertiesShowing = change.showing;
            else if constexpr (std::is_same_v<Case, UIActions::ToggleDebugMode>)
                next.debugMode = !next.debugMode;
            else
                static_assert(sizeof(Case) == 0, "every UIActions case is reduced");
        });
        return next;
    };
    return reducer;
}

MBW_ACTION_VALUE_MEMBERS_DEFINED(UIActions)

} // namespace mbw
