#pragma once
// The "Scenes" panel of the workspace: the document's scenes in their stored order, each row a badge of the scene's
// initials on its colour and its name. Selecting a row selects the scene (no undo step); dragging rows reorders the
// scenes ("Move Scene"); the add and remove buttons add an empty "New Scene" ("Create New Scene") and remove the
// selected one ("Remove Delete Scene"); Delete (or Backspace) and Duplicate, while the list has the focus, remove
// and duplicate the selected scene ("Duplicate"); files dropped on the list become one new scene.
//
// The panel keeps no copy of the scene list: it redraws from every state its slice publishes.
//
//   auto* editor = new ScenesListEditor(sceneListSlice(store), ButtonPosition::trailing, false, parent);
//
// Main thread only.

#include "app/Model/Store/OveltaVidmixStore.h"

#include "Platform/Reactive/CancellableSet.h"

#include <QColor>
#include <QFont>
#include <QSize>
#include <QString>
#include <QWidget>

#include <memory>

class QAbstractButton;
class QAction;
class QListView;
class QPainter;
class QRect;

namespace mbw {

class ListDropOutline;
class SceneListModel;
class SceneListView;

// Where the add and remove buttons go.
enum class ButtonPosition { hidden = 0, below, trailing };

// The badge of a scene's initials ("Main Camera" gives "MC"): white text in the subheadline font on the scene's
// colour, corners of radius 6, padded 5 on every edge and at least 32 wide.
struct SceneInitialIcon {
    QString scene;

    QString text() const;
    static QFont font();
    QSize sizeHint() const;
    // Centred vertically in `row`, from its left edge; the colour at 40 % while `pressed`.
    void paint(QPainter& painter, const QRect& row, const QColor& colour, bool pressed = false) const;
};

class ScenesListEditor final : public QWidget {
    Q_OBJECT
public:
    ScenesListEditor(std::shared_ptr<SceneListSlice> scenes, ButtonPosition showAddRemoveButtons, bool activeDrop,
                     QWidget* parent = nullptr);
    ~ScenesListEditor() override;

    ButtonPosition showAddRemoveButtons() const { return showAddRemoveButtons_; }
    // True while files hover over the list.
    bool activeDrop() const { return activeDrop_; }

    QListView* list() const;
    ListDropOutline* dropOutline() const { return outline_; }
    // None with ButtonPosition::hidden.
    QAbstractButton* addButton() const { return addButton_; }
    QAbstractButton* removeButton() const { return removeButton_; }
    QWidget* titleRow() const { return titleRow_; }
    // The bar under the list; none unless the buttons go below.
    QWidget* footerBar() const { return footerBar_; }
    QAction* deleteAction() const { return deleteAction_; }
    QAction* duplicateAction() const { return duplicateAction_; }

private:
    void showScenes(const SceneList& list);
    void selectionChanged();
    void setActiveDrop(bool active);
    void deleteSelected();
    void duplicateSelected();

    std::shared_ptr<SceneListSlice> scenes_;
    ButtonPosition showAddRemoveButtons_;
    bool activeDrop_;
    SceneListModel* model_ = nullptr;
    SceneListView* list_ = nullptr;
    ListDropOutline* outline_ = nullptr;
    QWidget* titleRow_ = nullptr;
    QWidget* footerBar_ = nullptr;
    QAbstractButton* addButton_ = nullptr;
    QAbstractButton* removeButton_ = nullptr;
    QAction* deleteAction_ = nullptr;
    QAction* duplicateAction_ = nullptr;
    // Set while the list is shown the store's selection, which is no choice of the user's.
    bool showingState_ = false;
    platform::CancellableSet subscriptions_;
};

// The list editor over `scenes` with its buttons trailing, as the workspace shows it.
QWidget* makeScenesListEditor(std::shared_ptr<SceneListSlice> scenes, QWidget* parent);

// Before the workspace is made: this editor and the scene selector into WorkspaceSlots::shared(), and the drop
// handlers into DropHandlers::shared().
void installScenesList();

} // namespace mbw
