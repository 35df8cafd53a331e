#pragma once
// The workspace's middle pane: the storyboard of all scenes (one tile each, at its desk offset, in a frame of the
// output frame's aspect ratio) or, while the selected scene is shown on the desk, that scene's SceneView with a
// back button. Reports the frame's size (not the window's) as GeneralUIState::workspaceSize. A click on the empty
// frame deselects ("Deselect All"); local files dropped on the storyboard make a new scene. Ctrl+Return opens the
// selected scene on the desk, or the first scene when none is selected. Changing between the storyboard and the
// desk cross-fades them (timed through Platform/Dispatch).
//
// Main thread only; needs the application store.

#include "app/Model/Store/GeneralUIState.h"
#include "app/Model/Store/Slices.h"

#include "MBWVideo2/Composition/Layers/Preview/CapturerInterfaces.h"
#include "MBWVideo2/Composition/Layers/Tree/LayerContext.h"

#include <QAbstractButton>
#include <QGraphicsView>
#include <QWidget>

#include <memory>
#include <vector>

namespace mbw {

class DropTargetOutline;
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
    // The tiles in stacking order. New scenes get theirs a few dozen a turn of the main loop: right after a list of
    // many new scenes, some are still to come.
    std::vector<StoryboardItemView*> tiles() const;
    // The frame of the output frame's aspect ratio, and the storyboard's canvas inside it.
    QWidget* frame() const;
    QGraphicsView* storyboard() const;
    // The back button while the desk is shown, else null.
    QAbstractButton* backButton() const;
    // Files are dragged over the storyboard (not over a tile).
    bool dropActive() const;
    DropTargetOutline* dropOutline() const;
    // What Ctrl+Return does: opens the selected scene on the desk, or the first scene when none is selected.
    void openSelectedScene();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// SceneListActions::DeselectAll on the scene list under the undo name "Deselect All".
void deselectAll(const std::shared_ptr<SceneListSlice>& scenes);

// Sets the storyboard slot of the workspace to this view (with the application's capturer factory).
void installStoryboard();

} // namespace mbw
