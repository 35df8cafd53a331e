#pragma once
// The workspace window's content: a splitter of three panes, left to right:
//   - the scene list editor above the editor of the selected scene (while the scene list is showing);
//   - the storyboard toolbar row, a divider and the storyboard; it takes the width the side panes leave;
//   - the properties of the selected scene and stream (while the properties or the recording settings are showing).
// The panes come from WorkspaceSlots::shared(). The side panes follow the interface slice's flags; the scene editor
// and the properties are made again when the selected scene or its selected stream changes.
//
// Main thread only.

#include "app/Model/Store/GeneralUIState.h"
#include "app/Model/Store/OveltaVidmixStore.h"
#include "app/Model/Store/Slices.h"

#include "Platform/Reactive/CancellableSet.h"

#include <QPointer>
#include <QSplitter>
#include <QUuid>

#include <memory>
#include <optional>
#include <utility>

namespace mbw {

class WorkspaceView final : public QSplitter {
public:
    static constexpr int kSceneListMinimumWidth = 180;
    static constexpr int kPropertiesMinimumWidth = 300;
    static constexpr int kToolbarRowMinimumHeight = 44;
    // On the leading and on the trailing edge of the storyboard toolbar.
    static constexpr int kToolbarPadding = 16;

    WorkspaceView(std::shared_ptr<SceneListSlice> scenes, std::shared_ptr<VideoSettingsSlice> videoSettings,
                  std::shared_ptr<UISlice> uiState, std::shared_ptr<RecordingSlice> audioSettings,
                  QWidget* parent = nullptr);
    ~WorkspaceView() override;

    QWidget* sceneListPane() const { return sceneListPane_; }
    QWidget* storyboardPane() const { return storyboardPane_; }
    QWidget* propertiesPane() const { return propertiesPane_; }
    // The toolbar row and the area the storyboard fills (its size is the workspace size).
    QWidget* toolbarRow() const { return toolbarRow_; }
    QWidget* storyboardArea() const { return storyboardArea_; }
    // The scene editor and the properties now shown.
    QWidget* singleSceneEditor() const { return singleSceneEditor_; }
    QWidget* properties() const { return properties_; }

    const std::shared_ptr<SceneListSlice>& scenes() const { return scenes_; }

private:
    void applyUIState(const UIState& state);
    void followSelection(const SceneList& list);
    // The properties afresh; the scene editor too when `sceneChanged`.
    void remakeSelectionPanes(bool sceneChanged);

    const std::shared_ptr<SceneListSlice> scenes_;
    const std::shared_ptr<VideoSettingsSlice> videoSettings_;
    const std::shared_ptr<UISlice> uiState_;
    const std::shared_ptr<RecordingSlice> audioSettings_;
    // The storyboard toolbar's recording slice, over the application's store.
    std::shared_ptr<RecordingSlice> toolbarRecording_;

    QWidget* sceneListPane_ = nullptr;
    QWidget* storyboardPane_ = nullptr;
    QWidget* propertiesPane_ = nullptr;
    // Inside the pane's scroll area: where the properties go.
    QWidget* propertiesContent_ = nullptr;
    QWidget* toolbarRow_ = nullptr;
    QWidget* storyboardArea_ = nullptr;
    std::shared_ptr<SceneSlice> selectedScene_;
    std::shared_ptr<StreamSlice> selectedStream_;
    QPointer<QWidget> singleSceneEditor_;
    QPointer<QWidget> properties_;
    // (selected scene, its selected stream) the selection panes were made for.
    std::optional<std::pair<std::optional<QUuid>, std::optional<QUuid>>> selection_;

    platform::CancellableSet subscriptions_;
};

} // namespace mbw
