#pragma once
// The panes of the workspace and of the controller strip that other parts of the application provide: the
// storyboard, the scene list and scene editor, the properties, the storyboard toolbar and the strip's scene
// selector. Each slot is a maker; until its provider installs one, the default stands in (the middle pane shows the
// program output, the strip one plain button per scene, the side panes a placeholder).
//
// Main thread only.

#include "app/Model/Store/OveltaVidmixStore.h"
#include "app/Model/Store/Slices.h"

#include "MBWVideo2/Model/Scene/RenderingPreview.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace mbw {

struct WorkspaceSlots {
    // The storyboard (scenes, settings, interface state); owns its widget under `parent`.
    std::function<QWidget*(std::shared_ptr<SceneListSlice>, std::shared_ptr<VideoSettingsSlice>,
                           std::shared_ptr<UISlice>, QWidget* parent)>
        storyboard;
    // The add-input toolbar over the storyboard.
    std::function<QWidget*(std::shared_ptr<SceneListSlice>, std::shared_ptr<VideoSettingsSlice>,
                           std::shared_ptr<RecordingSlice>, std::shared_ptr<UISlice>, QWidget* parent)>
        storyboardToolbar;
    // The scene list editor, with its add and remove buttons trailing.
    std::function<QWidget*(std::shared_ptr<SceneListSlice>, QWidget* parent)> scenesListEditor;
    // The editor of one scene.
    std::function<QWidget*(std::shared_ptr<SceneSlice>, std::shared_ptr<VideoSettingsSlice>, QWidget* parent)>
        singleSceneEditor;
    // The properties: scene list, scene, selected stream, interface state, audio and video settings.
    std::function<QWidget*(std::shared_ptr<SceneListSlice>, std::shared_ptr<SceneSlice>, std::shared_ptr<StreamSlice>,
                           std::shared_ptr<UISlice>, std::shared_ptr<RecordingSlice>,
                           std::shared_ptr<VideoSettingsSlice>, QWidget* parent)>
        properties;
    // The strip's scene buttons.
    std::function<QWidget*(std::shared_ptr<SceneListSlice>, QWidget* parent)> sceneSelector;

    // The slots in force. Providers replace single makers before the workspace is made.
    static WorkspaceSlots& shared();
    // The stand-ins: the program output, an empty toolbar, plain texts, one push button per scene.
    static WorkspaceSlots defaults();
    // The program output of the running renderer, shown by the default storyboard; none without a renderer.
    static std::shared_ptr<RenderingPreviewObservable>& programOutput();
};

} // namespace mbw
