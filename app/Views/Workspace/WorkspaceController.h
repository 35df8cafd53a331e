#pragma once
// The workspace window: scene list and scene editor on the left, the add-input toolbar above the storyboard in the
// middle, the properties on the right, in a splitter; the main menu and the workspace toolbar on the window. One
// per process, made on first show and kept (WorkspaceController::shared()).
//
// Main thread only.

#include "app/Views/Workspace/GeneralWindowController.h"
#include "app/Views/Workspace/WorkspaceView.h"

#include "app/Model/Store/GeneralUIState.h"
#include "app/Model/Store/OveltaVidmixStore.h"
#include "app/Model/Store/Slices.h"

#include "MBWVideo2/Capture/Factory/MBWCapturerFactory.h"

#include <QWidget>

#include <memory>

class QMenu;
class QScreen;

namespace mbw {

class WorkspaceController final : public GeneralWindowController {
    Q_OBJECT

public:
    // The one workspace controller; null before the first show, kept afterwards.
    static std::shared_ptr<WorkspaceController> shared();
    static void setShared(std::shared_ptr<WorkspaceController> controller);

    // Shows the workspace, making it on first use; later calls bring the same window to the front.
    static void showWorkspace(const std::shared_ptr<OveltaVidmixStore>& store,
                              const std::shared_ptr<VideoSettingsSlice>& videoSettings,
                              const std::shared_ptr<platform::UndoManager>& undoManager,
                              const std::shared_ptr<GeneralUIState>& generalUIState,
                              const std::shared_ptr<MBWCapturerFactory<WorldState>>& capturerFactory);
    static std::shared_ptr<WorkspaceController> makeWorkspaceController(
        const std::shared_ptr<OveltaVidmixStore>& store, const std::shared_ptr<VideoSettingsSlice>& videoSettings,
        const std::shared_ptr<platform::UndoManager>& undoManager,
        const std::shared_ptr<MBWCapturerFactory<WorldState>>& capturerFactory);

    // The workspace window's size before it has a saved frame: room for the first-run storyboard beside a scene
    // list `sceneListWidth` wide, within `screen`.
    static QSize firstWorkspaceSize(const QScreen* screen, int sceneListWidth = WorkspaceView::kSceneListMinimumWidth);

    WorkspaceController();
    ~WorkspaceController() override;

    // What sheets are shown over: the window's content.
    QWidget* uselessViewController() const;
    // The capturer factory the workspace's views are given.
    const std::shared_ptr<MBWCapturerFactory<WorldState>>& capturerFactory() const { return capturerFactory_; }

private:
    std::shared_ptr<MBWCapturerFactory<WorldState>> capturerFactory_;
};

// The storyboard's context menu: "Deselect All Scenes" (only with a selected scene), "Layout Workspace",
// "Clear all Scenes". A new menu owned by `parent`.
QMenu* workspaceContextMenu(const std::shared_ptr<SceneListSlice>& scenes, QWidget* parent = nullptr);

// Esc on `view` (and its children, while focused) leaves the desk view: SceneListActions::ShowDesk, no undo step.
void onESCToExitDeskView(QWidget* view);

} // namespace mbw
