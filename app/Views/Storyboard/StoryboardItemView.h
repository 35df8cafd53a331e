#pragma once
// The tile of one scene on the storyboard, 300 x 185 points (its desk state's fit rectangle): a plate in the
// scene's colour, the scene's live preview (its desk state's preview layer), the selection outline while the scene
// is the selected one, the drop outline while files hover over it, and in the middle the scene's name (editable in
// place, each keystroke renames the scene) above an arrow button ("Edit") that opens the scene on the desk.
//
// A click selects the scene (no undo step); a drag moves the tile and ends in one "Move Item" step; local files
// dropped on it become inputs of its scene. The tile places itself by its scene's desk offset from the storyboard's
// centre (the origin of the storyboard's scene). Transient geometry lives in the scene's desk state, which outlives
// the tile.
//
// Main thread only; needs the application store (OveltaVidmixStore::shared()).

#include "app/Model/Store/GeneralUIState.h"
#include "app/Model/Store/Slices.h"
#include "app/Views/Helpers/Constants.h"
#include "app/Views/ViewBasedRendering/UIState/DeskViewState.h"

#include "Platform/Reactive/CancellableSet.h"

#include <QAbstractButton>
#include <QGraphicsObject>

#include <memory>
#include <optional>

class QGraphicsProxyWidget;

namespace mbw {

class DropTargetOutline;
class EditableText;
class SelectionBorderItem;
class ViewWithLayerWrapper;

// A round icon button of the storyboard (a tile's arrow, the desk's back button), 48 x 48: the named template image
// in the constants' white, in the accent colour while the pointer is over it.
class StoryboardIconButton final : public QAbstractButton {
    Q_OBJECT
public:
    StoryboardIconButton(QString imageName, std::shared_ptr<ObservableConstants> constants, QWidget* parent = nullptr);
    ~StoryboardIconButton() override;

    bool hovering() const { return hovering_; }
    QColor tint() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    const QString imageName_;
    std::shared_ptr<ObservableConstants> constants_;
    bool hovering_ = false;
    platform::CancellableSet subscriptions_;
};

class StoryboardItemView : public QGraphicsObject {
    Q_OBJECT
public:
    // The dark plate behind the caption reaches this far beyond the name and the button.
    static constexpr double kCaptionPlateMargin = 20.0;
    static constexpr double kPlateCornerRadius = 5.0;

    // `editorData`: whether the storyboard's window is the key window (the selection outline's colour).
    StoryboardItemView(std::shared_ptr<SceneSlice> sceneSlice, std::shared_ptr<WindowEventData> editorData,
                       QGraphicsItem* parent = nullptr);
    ~StoryboardItemView() override;

    const std::shared_ptr<SceneSlice>& sceneSlice() const { return sceneSlice_; }
    const std::shared_ptr<SceneDeskViewState>& state() const { return state_; }
    // From the storyboard's centre to the tile's: the scene's desk offset plus a move under way.
    QSizeF offset() const;
    // Files are dragged over the tile.
    bool dropActive() const { return active_; }
    // The tile's place in the storyboard's stack at rest (later scenes higher). While the tile is dragged it is
    // drawn above every tile at rest, and back in its place when the drag ends.
    void setStackOrder(double order);
    bool isDragged() const { return dragging_; }

    EditableText* nameText() const { return name_; }
    StoryboardIconButton* showSceneButton() const { return button_; }
    SelectionBorderItem* selectionBorder() const { return selectionBorder_; }
    DropTargetOutline* dropOutline() const { return dropOutline_; }
    ViewWithLayerWrapper* preview() const { return preview_; }
    QGraphicsProxyWidget* caption() const { return caption_; }

    // Opens the tile's scene on the desk: what the arrow button does. No undo step.
    void showScene();

    QRectF boundingRect() const override;
    // The caption's widget asks for another size (a new name, editing begun or ended).
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

protected:
    bool sceneEvent(QEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    void dragEnterEvent(QGraphicsSceneDragDropEvent* event) override;
    void dragLeaveEvent(QGraphicsSceneDragDropEvent* event) override;
    void dropEvent(QGraphicsSceneDragDropEvent* event) override;

private:
    // Brings the tile in line with its scene and the store: size, place, colour, name and selection.
    void evaluate();
    void selectionUpdate(const std::optional<QUuid>& selectedSceneID);
    void placeCaption();
    // The caption's size from what its name and button ask for now, then its place.
    void fitCaption();
    QSizeF tileSize() const;
    // Drops a drag that will see no release; the desk state outlives the tile.
    void abandonDrag();
    // Whether the tile is being dragged: above the tiles at rest while it is.
    void setDragging(bool dragging);

    const std::shared_ptr<ObservableConstants> constants_;
    const std::shared_ptr<SceneSlice> sceneSlice_;
    const std::shared_ptr<SceneDeskViewState> state_;
    const std::shared_ptr<WindowEventData> editorData_;
    bool active_ = false;

    QColor plateColor_;
    QSizeF size_;
    ViewWithLayerWrapper* preview_ = nullptr;
    SelectionBorderItem* selectionBorder_ = nullptr;
    DropTargetOutline* dropOutline_ = nullptr;
    QGraphicsObject* captionPlate_ = nullptr;
    QGraphicsProxyWidget* caption_ = nullptr;
    EditableText* name_ = nullptr;
    StoryboardIconButton* button_ = nullptr;

    // A press on the tile itself: where it went down (scene coordinates), and whether the pointer has moved since.
    std::optional<QPointF> pressedAt_;
    bool dragging_ = false;
    double stackOrder_ = 0;
    // The store's selected scene as last heard, once heard: reading it from the store's state copied the whole
    // workspace at each change of the tile.
    std::optional<std::optional<QUuid>> selectedSceneID_;

    platform::CancellableSet subscriptions_;
};

} // namespace mbw
