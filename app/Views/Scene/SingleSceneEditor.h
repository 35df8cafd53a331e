#pragma once
// The editor of the selected scene, in the workspace's left pane under the scene list: a header with the scene's
// name (click to edit) and colour, the list of its inputs (one StreamRow each) in which an input is selected,
// dragged to another place, deleted, or added by dropping files on it, and a footer with the add-input menu and a
// remove button. With no scene selected it shows "Nothing selected" in place of the list and disables header and
// footer.
//
// Every change goes to the store as an action of the scene; the editor keeps no copy of the scene and redraws from
// each published state. Adding and removing inputs act on the store's selected scene at that moment
// (currentSceneSlice()): a new input is refused, with an alert, when the scene shows its source already; otherwise
// it is sized for the output frame, appended and selected as one "New Stream" step. The Delete and Backspace keys
// remove the selected input while the list has the focus.
//
//   WorkspaceSlots::shared().singleSceneEditor = ...;   // installSingleSceneEditor() does this
//
// Main thread only.

#include "app/Model/Store/OveltaVidmixStore.h"
#include "app/Model/Store/Slices.h"

#include <QWidget>

#include <memory>

class QAbstractButton;
class QAction;
class QLabel;
class QListView;
class QMessageBox;

namespace mbw {

class AddInputToSceneButton;
class EditableText;
class ListDropOutline;
class ObservableStreamFactories;
class StreamRow;
class WrappedColorWell;

class SingleSceneEditor final : public QWidget {
    Q_OBJECT
public:
    static const QString kNothingSelected;

    // `factories`: the add-input list; ObservableStreamFactories::shared() when null.
    SingleSceneEditor(std::shared_ptr<SceneSlice> scene, std::shared_ptr<VideoSettingsSlice> settings,
                      QWidget* parent = nullptr, std::shared_ptr<ObservableStreamFactories> factories = nullptr);
    ~SingleSceneEditor() override;

    // A new slice of the store's selected scene on every call; with none selected it shows Scene::empty() and
    // drops what is dispatched on it. Null without a store.
    static std::shared_ptr<SceneSlice> currentSceneSlice();

    // Into the store's selected scene, sized for the output frame and selected ("New Stream"), unless the scene
    // shows the stream's source already: then the refusal alert, and nothing is dispatched.
    void addStreamToScene(const StreamRef& stream);
    // Out of the store's selected scene ("Remove Stream").
    void removeStreamFromCurrentScene(const QUuid& uuid);

    // ---- What the editor shows.
    QWidget* header() const;
    // Null while the scene is the placeholder.
    EditableText* nameField() const;
    WrappedColorWell* colourWell() const;
    QListView* inputsList() const;
    QLabel* placeholder() const;
    // The row of the input at `index` of the list; null when there is none.
    StreamRow* row(int index) const;
    QWidget* footer() const;
    AddInputToSceneButton* addButton() const;
    QAbstractButton* removeButton() const;
    // The list's Delete command (Delete and Backspace while the list has the focus).
    QAction* deleteAction() const;
    // The last refusal's text; whether its alert is up; the alert while it is up.
    QString errorMessage() const;
    bool showErrorMessage() const;
    QMessageBox* errorAlert() const;
    // True while dragged files hover over the list; the outline it lights.
    bool dropActive() const;
    ListDropOutline* dropOutline() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Sets the scene-editor slot of the workspace to this editor.
void installSingleSceneEditor();

} // namespace mbw
