#pragma once
// Which panels and windows are shown, and debug mode: the "ui" object of "settings.json", changed only by
// uiStateReducer() in answer to UIActions.

#include "app/Model/Store/ActionEnum.h"

#include "MBWVideo2/Model/Serialization/JSON.h"

#include <functional>

namespace mbw {

struct UIState {
    bool debugMode = false;
    bool scenesListShowing = true;
    bool propertiesShowing = true;
    bool recordPropertiesShowing = true;
    bool presentationShowing = false;

    friend bool operator==(const UIState&, const UIState&) = default;

    // "debugMode", "presentationShowing", "scenesListShowing", "propertiesShowing", "recordPropertiesShowing".
    Json toJSON() const;
    // The defaults, then each key that is present and a real boolean; anything else keeps its default with a
    // warning. Never fails.
    static UIState fromJSON(const Json& object, ReadWarnings* warnings = nullptr);
};

namespace ui_actions {
struct SetPresentationShowing {
    static constexpr const char* caseName = "setPresentationShowing";
    bool showing = false;
    QString payloadDescription() const;
};
struct SetSceneListShowing {
    static constexpr const char* caseName = "setSceneListShowing";
    bool showing = false;
    QString payloadDescription() const;
};
struct SetPropertiesShowing {
    static constexpr const char* caseName = "setPropertiesShowing";
    bool showing = false;
    QString payloadDescription() const;
};
struct SetRecordingSettingsShowing {
    static constexpr const char* caseName = "setRecordingSettingsShowing";
    bool showing = false;
    QString payloadDescription() const;
};
struct ToggleDebugMode {
    static constexpr const char* caseName = "toggleDebugMode";
    QString payloadDescription() const { return {}; }
};
} // namespace ui_actions

class UIActions : public ActionEnum<ui_actions::SetPresentationShowing, ui_actions::SetSceneListShowing,
                                    ui_actions::SetPropertiesShowing, ui_actions::SetRecordingSettingsShowing,
                                    ui_actions::ToggleDebugMode> {
public:
    using SetPresentationShowing = ui_actions::SetPresentationShowing;
    using SetSceneListShowing = ui_actions::SetSceneListShowing;
    using SetPropertiesShowing = ui_actions::SetPropertiesShowing;
    using SetRecordingSettingsShowing = ui_actions::SetRecordingSettingsShowing;
    using ToggleDebugMode = ui_actions::ToggleDebugMode;
    using ActionEnum::ActionEnum;
    MBW_ACTION_VALUE_MEMBERS(UIActions)

    MBW_ACTION_CASE(SetPresentationShowing, setPresentationShowing)
    MBW_ACTION_CASE(SetSceneListShowing, setSceneListShowing)
    MBW_ACTION_CASE(SetPropertiesShowing, setPropertiesShowing)
    MBW_ACTION_CASE(SetRecordingSettingsShowing, setRecordingSettingsShowing)
    MBW_ACTION_CASE_WITHOUT_PAYLOAD(ToggleDebugMode, toggleDebugMode)
};

using UIStateReducer = std::function<UIState(const UIActions&, const UIState&)>;
// Made once on first use. Any thread; the store calls it on the main thread.
const UIStateReducer& uiStateReducer();

} // namespace mbw
