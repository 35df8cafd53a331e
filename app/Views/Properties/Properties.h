#pragma once
// The workspace's right-hand pane: the recording settings (audio, then video) and the properties of the selected
// scene and of its selected input, one above the other; "Nothing selected" when there is neither. It only reads
// the store; the sections it holds dispatch.
//
//   installProperties();   // before the workspace is made: WorkspaceSlots::properties makes this pane
//
// What is shown:
//   recording settings  while recordPropertiesShowing;
//   scene block         while a scene is selected and propertiesShowing: "Scene", and "Stream - <name>" while
//                       the scene has a selected input;
//   "Nothing selected"  when the recording settings are hidden and no scene is selected.
//
// Main thread only.

#include "app/Model/Store/Slices.h"

#include <QWidget>

#include <memory>

class QLabel;

namespace mbw {

class Properties : public QWidget {
    Q_OBJECT
public:
    Properties(std::shared_ptr<SceneListSlice> scenes, std::shared_ptr<SceneSlice> scene,
               std::shared_ptr<StreamSlice> stream, std::shared_ptr<UISlice> uiState,
               std::shared_ptr<RecordingSlice> audioSlice, std::shared_ptr<VideoSettingsSlice> videoSlice,
               QWidget* parent = nullptr);
    ~Properties() override;

    // The blocks and subsections as they stand; null while not made yet. Shown or not: isVisibleTo(this).
    QWidget* recordingBlock() const;
    QWidget* sceneBlock() const;
    QWidget* sceneSubsection() const;
    // Made while the scene has a selected input, gone otherwise.
    QWidget* streamSubsection() const;
    QLabel* placeholder() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Makes WorkspaceSlots::shared().properties this pane.
void installProperties();

} // namespace mbw
