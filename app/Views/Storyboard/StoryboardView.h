#pragma once
// The workspace's middle pane: the storyboard of all scenes (one tile each, at its desk offset, in a frame of the
// output frame's aspect ratio) or, while the selected scene is shown on the desk, that scene's SceneView with a
// back button. Reports the frame's size (not the window's) as GeneralUIState::workspaceSize. A click on the empty
// frame deselects ("Deselect All"); local files dropped on the storyboard make a new scene.
//
// Main thread only; needs the application store.

#include "app/Model/Store/GeneralUIState.h"
#include "app/Model/Store/Slices.h"

#include "MBWVideo2/Composition/Layers/Preview/CapturerInterfaces.h"
#include "MBWVideo2/Composition/Layers/Tree/LayerContext.h"

#include <QWidget>

#include <memory>

namespace mbw {

class SceneView;
class StoryboardItemView;

class StoryboardView : public QWidget {
    Q_OBJECT
public:
    StoryboardView(std::shared_ptr<SceneListSlice> scenes, std::shared_ptr<VideoSettingsSlice> settings,
                   std::shared_ptr<UISlice> uiState, bool showToolbar, LayerContext context,
                   std::shared_ptr<CapturerFactory> factory, std::shared_ptr<WindowEventData> editorData,
                   QWidget* parent = nullptr);
    ~StoryboardView() override;

    bool showingDesk() const;
    // The desk while it is shown, else null.
    SceneView* desk() const;
    // The tiles in stacking order.
    std::vector<StoryboardItemView*> tiles() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Sets the storyboard slot of the workspace to this view (with the application's capturer factory).
void installStoryboard();

} // namespace mbw
