#pragma once
// The add-input toolbar over the storyboard: cameras (a menu button), files, windows, applications opened on a
// document, web pages, the phone button (always disabled here) and the transport bar of the selected movie or
// document input. Inputs go into the selected scene ("Add New Stream").
//
// Main thread only; needs the application store.

#include "app/Model/Store/GeneralUIState.h"
#include "app/Model/Store/Slices.h"

#include <QWidget>

#include <memory>

namespace mbw {

class StoryboardToolbarView : public QWidget {
    Q_OBJECT
public:
    StoryboardToolbarView(std::shared_ptr<SceneListSlice> sceneList, std::shared_ptr<VideoSettingsSlice> settings,
                          std::shared_ptr<RecordingSlice> recordingState, std::shared_ptr<UISlice> uiState,
                          QWidget* parent = nullptr);
    ~StoryboardToolbarView() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Sets the storyboard-toolbar slot of the workspace to this view.
void installStoryboardToolbar();

} // namespace mbw
