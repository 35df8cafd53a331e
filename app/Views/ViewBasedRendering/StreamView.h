#pragma once
// One input of a scene, live on the desk: its picture at the stream's offset and scale within the canvas, the
// selection border, the eight resize handles while selected, the debug overlay in debug mode, and a dimming cover
// with "<name> Unavailable" while the stream is not connected. A click selects the stream in its scene (no undo
// step); a drag moves it (one "Move Item" step, dispatched once, at release); a handle drag resizes it through the
// view state ("Change scale"). The stream's context menu is the shell's.
//
// Every stream view of a desk lies over the whole canvas; the item places its own picture. Only the picture takes
// the mouse (shape()), so a click beside it reaches what lies below. The view builds itself again on the main queue
// after its stream, view state, render settings, window or the store's state changed, bringing the view state in
// line first (canvas and picture size, fitted frame, selection), each only when it really changed.
//
// Main thread only; needs the application store (OveltaVidmixStore::shared()).

#include "app/Model/Store/GeneralUIState.h"
#include "app/Model/Store/Slices.h"
#include "app/Views/ViewBasedRendering/UIState/StreamViewState.h"

#include "MBWVideo2/Composition/Layers/Tree/LayerContext.h"
#include "Platform/Reactive/CancellableSet.h"

#include <QGraphicsObject>

#include <memory>

namespace mbw {

class Resizer;
class SelectionBorderItem;
class StreamViewDebug;

class StreamView : public QGraphicsObject {
    Q_OBJECT
public:
    // `content` (the live picture, owned from now on) is sized to the stream's frame: an item with an invokable
    // setRect(QRectF) (the layer wrapper) is given the frame's rectangle, any other item is scaled from its bounding
    // rectangle onto it. `editorData` tells whether the hosting window is key (yellow or grey border and handles).
    StreamView(QGraphicsItem* content, LayerContext context, std::shared_ptr<StreamSlice> stream,
               std::shared_ptr<StreamViewState> viewState, std::shared_ptr<VideoSettingsSlice> settings,
               std::shared_ptr<WindowEventData> editorData, QGraphicsItem* parent = nullptr);
    ~StreamView() override;

    // The canvas area, in points: the view measures it and places the stream in it.
    void setCanvasSize(QSizeF size);
    // The accent outline shown on every stream of the desk while files are dragged over it.
    void setDropOutlineActive(bool active);

    const std::shared_ptr<StreamSlice>& stream() const { return stream_; }
    const std::shared_ptr<StreamViewState>& viewState() const { return viewState_; }
    QGraphicsItem* content() const { return content_; }

    // ---- What the view shows, as last built (also for tests).
    // The stream's frame in this item's coordinates, the move under way included; none while nothing is drawn.
    std::optional<QRectF> pictureRect() const;
    // "No streams to show": the stream is gone from its scene.
    bool showsNoStreams() const;
    bool debugMode() const;
    SelectionBorderItem* selectionBorder() const;
    Resizer* resizer() const;
    // Shown in debug mode only.
    StreamViewDebug* debugOverlay() const;
    // The cover's text, "<name> Unavailable"; none while the stream is connected.
    std::optional<QString> unavailableText() const;
    double dropOutlineOpacity() const;

    // Builds the view again now (normally it does so on the main queue after a change).
    void refresh();

    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

protected:
    bool sceneEvent(QEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    void contextMenuEvent(QGraphicsSceneContextMenuEvent* event) override;

private:
    struct Parts;
    void setNeedsRefresh();
    void layoutPicture(QRectF frame);
    void resize(bool ended, UnitPoint anchorPoint, Alignment alignment, QSizeF translation);
    void select();
    void moveBy(QSizeF translation);
    // Drops a move this view began that will see no release; the view state outlives the view.
    void abandonMove();

    QGraphicsItem* content_;
    LayerContext context_;
    std::shared_ptr<StreamSlice> stream_;
    std::shared_ptr<StreamViewState> viewState_;
    std::shared_ptr<VideoSettingsSlice> settings_;
    std::shared_ptr<WindowEventData> editorData_;
    std::unique_ptr<Parts> parts_;
    platform::CancellableSet subscriptions_;
};

} // namespace mbw
