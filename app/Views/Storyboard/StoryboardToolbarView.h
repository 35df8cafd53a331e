#pragma once
// The add-input toolbar over the storyboard: a picture or movie file, the cameras (one button, or a menu when
// there are several), the phone button (always disabled, its tooltip saying why: no phone is captured through it
// on this system), a window of a running application, an application opened on a document, a web page, then the
// transport bar of the selected scene's selected input. Inputs go into the selected scene ("Add New Stream"), sized
// for the output frame; a camera, application or web page whose source the scene holds already is refused with an
// alert instead (a file may be added twice). Every control is disabled while no scene is selected.
//
//   WorkspaceSlots::shared().storyboardToolbar = ...;   // installStoryboardToolbar() does this
//
// Main thread only: the slices, the factory list and the pickers deliver there.

#include "app/Model/Store/GeneralUIState.h"
#include "app/Model/Store/Slices.h"

#include <QWidget>

#include <memory>

class QMessageBox;

namespace mbw {

class ObservableStreamFactories;
class StoryboardToolbarButton;
class TransportView;
class WrappedMenuButton;

class StoryboardToolbarView : public QWidget {
    Q_OBJECT
public:
    // The refusal of an input the selected scene already holds.
    static const QString kAlreadyInSceneMessage;
    // The tooltip of the phone button, which stays disabled: why it does nothing.
    static const QString kNoPhoneTip;

    // `factories`: the add-input list the cameras come from; ObservableStreamFactories::shared() when null.
    StoryboardToolbarView(std::shared_ptr<SceneListSlice> sceneList, std::shared_ptr<VideoSettingsSlice> settings,
                          std::shared_ptr<RecordingSlice> recordingState, std::shared_ptr<UISlice> uiState,
                          QWidget* parent = nullptr, std::shared_ptr<ObservableStreamFactories> factories = nullptr);
    ~StoryboardToolbarView() override;

    // ---- What the toolbar shows.
    bool sceneSelected() const;
    // The add-input buttons, left to right, without the camera control: files, phone, window, application, web page.
    std::vector<StoryboardToolbarButton*> buttons() const;
    // The camera control: the single camera's button, or the menu of two and more cameras; null when not shown.
    StoryboardToolbarButton* cameraButton() const;
    WrappedMenuButton* cameraMenu() const;
    TransportView* transport() const;
    // The last refusal's text, and the alert that shows it while it is shown (null otherwise).
    QString errorMessage() const;
    QMessageBox* errorAlert() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Sets the storyboard-toolbar slot of the workspace to this view.
void installStoryboardToolbar();

} // namespace mbw
