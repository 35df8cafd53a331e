// Until the stream view lands: content over the whole canvas, nothing else.
#include "app/Views/ViewBasedRendering/StreamView.h"
#include "app/Views/ViewBasedRendering/ViewWithLayerWrapper.h"

namespace mbw {

// An empty definition completes the nested type; it stands ahead of the destructor that is
// defaulted below.
struct StreamView::Parts {};

StreamView::StreamView(QGraphicsItem* content, LayerContext context, std::shared_ptr<StreamSlice> stream,
                       std::shared_ptr<StreamViewState> viewState, std::shared_ptr<VideoSettingsSlice> settings,
                       std::shared_ptr<WindowEventData> editorData, QGraphicsItem* parent)
    : QGraphicsObject(parent), content_(content), context_(std::move(context)), stream_(std::move(stream)),
      viewState_(std::move(viewState)), settings_(std::move(settings)), editorData_(std::move(editorData)) {
    // As a child, the content moves with this view and is deleted with it. It must not be null.
    content_->setParentItem(this);
}
StreamView::~StreamView() = default;
void StreamView::setCanvasSize(QSizeF size) {
    // A layer wrapper takes the whole canvas from (0, 0): a size of 960 x 540 gives the rect (0,
    // 0, 960, 540). Other content keeps its own geometry.
    if (auto* wrapper = dynamic_cast<ViewWithLayerWrapper*>(content_))
        wrapper->setRect(QRectF(QPointF(0, 0), size));
}
void StreamView::setDropOutlineActive(bool) {}
QRectF StreamView::boundingRect() const { return {}; }
void StreamView::paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) {}

} // namespace mbw
