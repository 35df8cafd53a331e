#include "app/Views/ViewBasedRendering/StreamView.h"

#include "app/Delegate/StreamContextMenu.h"
#include "app/Views/Helpers/Constants.h"
#include "app/Views/ViewBasedRendering/DragHandle.h"
#include "app/Views/ViewBasedRendering/SelectionBorder.h"
#include "app/Views/ViewBasedRendering/StreamViewDebug.h"

#include "MBWShared2/Geometry/Geometry.h"
#include "MBWVideo2/Model/Streams/BaseVisibleImpl.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <QGraphicsSceneContextMenuEvent>
#include <QFontMetricsF>
#include <QGraphicsSceneMouseEvent>
#include <QMenu>
#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStyleOptionGraphicsItem>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace mbw {

namespace {

constexpr const char* kStreamViewSourceFile = "Views/ViewBasedRendering/StreamView";
constexpr double kTolerance = 1.0;
constexpr platform::Duration kDropOutlineFade = std::chrono::milliseconds(350);

bool finite(QSizeF size) {
    return std::isfinite(size.width()) && std::isfinite(size.height());
}

// An item that only holds others.
class Group final : public QGraphicsItem {
public:
    explicit Group(QGraphicsItem* parent) : QGraphicsItem(parent) {
        setFlag(ItemHasNoContents);
        setAcceptedMouseButtons(Qt::NoButton);
    }
    QRectF boundingRect() const override { return {}; }
    void paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) override {}
};

// Holds the picture, clipped to the shared corner radius when there is one.
class PictureClip final : public QGraphicsItem {
public:
    explicit PictureClip(QGraphicsItem* parent) : QGraphicsItem(parent) {
        setFlag(ItemHasNoContents);
        setAcceptedMouseButtons(Qt::NoButton);
    }
    void setRect(const QRectF& rect, double radius) {
        if (rect == rect_ && radius == radius_)
            return;
        prepareGeometryChange();
        rect_ = rect;
        radius_ = radius;
        setFlag(ItemClipsChildrenToShape, radius > 0);
    }
    QRectF boundingRect() const override { return rect_; }
    QPainterPath shape() const override {
        QPainterPath path;
        path.addRoundedRect(rect_, radius_, radius_);
        return path;
    }
    void paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) override {}

private:
    QRectF rect_;
    double radius_ = 0;
};

// The dimming cover of a stream that is not connected, with its "<name> Unavailable" plate.
class UnavailableCover final : public QGraphicsItem {
public:
    explicit UnavailableCover(QGraphicsItem* parent) : QGraphicsItem(parent) {
        setAcceptedMouseButtons(Qt::NoButton);
    }
    void set(const QRectF& rect, const QString& name) {
        if (rect == rect_ && name == name_)
            return;
        prepareGeometryChange();
        rect_ = rect;
        name_ = name;
        update();
    }
    QString text() const { return name_ + kUnavailable; }
    QRectF boundingRect() const override { return rect_; }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override {
        painter->save();
        // Nothing outside the bounds: the scene would never repaint it, and it would stay on screen.
        painter->setClipRect(rect_, Qt::IntersectClip);
        painter->fillRect(rect_, QColor(0, 0, 0, 128));
        const QFont font = fontFor(TextStyle::headline);
        const QFontMetricsF metrics(font);
        constexpr double padding = 10;
        // A long name gives up its middle; "Unavailable" stays. The name is isolated: its direction marks (a
        // right-to-left override) do not turn the words after it around.
        const double room = rect_.width() - 2 * padding - metrics.horizontalAdvance(kUnavailable);
        const QString shown = QChar(0x2068) +
                              metrics.elidedText(name_, Qt::ElideMiddle, std::max(0.0, room), Qt::TextSingleLine) +
                              QChar(0x2069) + kUnavailable;
        const QSizeF text = metrics.size(Qt::TextSingleLine, shown);
        const QSizeF plate(text.width() + 2 * padding, text.height() + 2 * padding);
        const QRectF plateRect(rect_.center().x() - plate.width() / 2, rect_.center().y() - plate.height() / 2,
                               plate.width(), plate.height());
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(0, 0, 0, 204));
        painter->drawRoundedRect(plateRect, 4, 4);
        painter->setPen(Qt::white);
        painter->setFont(font);
        // Plain text: the name is the user's and is never read as markup.
        painter->drawText(plateRect, Qt::AlignCenter | Qt::TextSingleLine, shown);
        painter->restore();
    }

private:
    inline static const QString kUnavailable = QStringLiteral(" Unavailable");
    QRectF rect_;
    QString name_;
};

// The accent outline of a stream while files are dragged over the desk.
class DropOutline final : public QGraphicsItem {
public:
    explicit DropOutline(QGraphicsItem* parent)
        : QGraphicsItem(parent), fade_([this](double) { update(); }) {
        setAcceptedMouseButtons(Qt::NoButton);
    }
    void setRect(const QRectF& rect) {
        if (rect == rect_)
            return;
        prepareGeometryChange();
        rect_ = rect;
    }
    OpacityFade& fade() { return fade_; }
    QRectF boundingRect() const override {
        const double half = SelectionBorderItem::kLineWidth / 2;
        return rect_.adjusted(-half, -half, half, half);
    }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget* widget) override {
        if (fade_.value() <= 0)
            return;
        const QColor accent = widget ? widget->palette().color(QPalette::Highlight) : QColor(Qt::blue);
        QPen pen(accent, SelectionBorderItem::kLineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        const double radius = Constants::UI::cornerRadius();
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setOpacity(painter->opacity() * fade_.value());
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(rect_, radius, radius);
        painter->restore();
    }

private:
    QRectF rect_;
    OpacityFade fade_;
};

// Gives the content the frame: through its own setRect(QRectF) when it has one, else by scaling its bounds.
void sizeContent(QGraphicsItem* content, const QRectF& rect) {
    if (QGraphicsObject* object = content->toGraphicsObject()) {
        if (object->metaObject()->indexOfMethod("setRect(QRectF)") >= 0) {
            QMetaObject::invokeMethod(object, "setRect", Qt::DirectConnection, Q_ARG(QRectF, rect));
            return;
        }
    }
    const QRectF bounds = content->boundingRect();
    if (bounds.width() <= 0 || bounds.height() <= 0)
        return;
    content->setTransform(QTransform::fromTranslate(-bounds.left(), -bounds.top()) *
                          QTransform::fromScale(rect.width() / bounds.width(), rect.height() / bounds.height()) *
                          QTransform::fromTranslate(rect.left(), rect.top()));
}

} // namespace

struct StreamView::Parts {
    QSizeF canvas{0, 0};
    bool noStreams = false;
    bool debugMode = false;
    bool refreshQueued = false;
    std::optional<QRectF> picture;
    QRectF contentRect;
    // The stream's offset in points, as last placed.
    QSizeF viewOffset{0, 0};

    // Children: frame (at the picture's top-leading corner) holds the live picture (content and border), the
    // handles, the debug labels, the cover and the drop outline, back to front.
    Group* frame = nullptr;
    Group* live = nullptr;
    PictureClip* clip = nullptr;
    SelectionBorderItem* border = nullptr;
    Resizer* resizer = nullptr;
    StreamViewDebug* debug = nullptr;
    UnavailableCover* cover = nullptr;
    DropOutline* dropOutline = nullptr;

    // A press on the picture: a click until the mouse moves, a move from then on.
    bool pressed = false;
    bool moved = false;
    QPointF pressPos;
};

StreamView::StreamView(QGraphicsItem* content, LayerContext context, std::shared_ptr<StreamSlice> stream,
                       std::shared_ptr<StreamViewState> viewState, std::shared_ptr<VideoSettingsSlice> settings,
                       std::shared_ptr<WindowEventData> editorData, QGraphicsItem* parent)
    : QGraphicsObject(parent), content_(content), context_(std::move(context)), stream_(std::move(stream)),
      viewState_(std::move(viewState)), settings_(std::move(settings)), editorData_(std::move(editorData)),
      parts_(std::make_unique<Parts>()) {
    setAcceptedMouseButtons(Qt::LeftButton);
    Parts& p = *parts_;
    p.frame = new Group(this);
    p.live = new Group(p.frame);
    p.clip = new PictureClip(p.live);
    if (content_) {
        content_->setParentItem(p.clip);
        content_->setAcceptedMouseButtons(Qt::NoButton);
    }
    p.border = new SelectionBorderItem(viewState_, editorData_, p.live);
    p.resizer = new Resizer(
        [this](bool ended, UnitPoint anchorPoint, Alignment alignment, QSizeF translation) {
            resize(ended, anchorPoint, alignment, translation);
        },
        editorData_, p.frame);
    p.resizer->setCancelHandler([this] { viewState_->cancelResize(); });
    p.debug = new StreamViewDebug(viewState_, p.frame);
    p.cover = new UnavailableCover(p.frame);
    p.dropOutline = new DropOutline(p.frame);
    p.frame->setVisible(false);

    const auto changed = [this](const auto&) { setNeedsRefresh(); };
    stream_->statePublisher().sink(changed).store(subscriptions_);
    settings_->statePublisher().sink(changed).store(subscriptions_);
    viewState_->objectWillChange().sink(changed).store(subscriptions_);
    if (editorData_)
        editorData_->isKeyWindow.publisher().sink(changed).store(subscriptions_);
    // The selection lives in the scene, not in the stream.
    if (const auto store = OveltaVidmixStore::shared())
        store->statePublisher().sink(changed).store(subscriptions_);
    refresh();
}

StreamView::~StreamView() {
    subscriptions_.clear();
    // The view state is kept for the next view of the stream: a gesture of this one must not stay in it.
    abandonMove();
    if (parts_->resizer->dragging())
        viewState_->cancelResize();
    // The children hold closures over this view.
    delete parts_->frame;
}

void StreamView::setNeedsRefresh() {
    if (parts_->refreshQueued)
        return;
    parts_->refreshQueued = true;
    platform::DispatchQueue::main()->async([self = QPointer<StreamView>(this)] {
        if (!self)
            return;
        self->parts_->refreshQueued = false;
        self->refresh();
    });
}

void StreamView::setCanvasSize(QSizeF size) {
    if (size == parts_->canvas)
        return;
    prepareGeometryChange();
    parts_->canvas = size;
    setNeedsRefresh();
}

void StreamView::setDropOutlineActive(bool active) {
    parts_->dropOutline->fade().animateTo(active ? 1 : 0, kDropOutlineFade);
}

void StreamView::refresh() {
    Parts& p = *parts_;
    const auto store = OveltaVidmixStore::shared();
    const bool debug = store && store->uiSlice().debugMode;
    const StreamRef stream = stream_->state();
    const bool none = !stream || stream->isEmptyObject();
    if (debug != p.debugMode || none != p.noStreams) {
        p.debugMode = debug;
        p.noStreams = none;
        update();
    }
    if (none) {
        p.picture.reset();
        p.frame->setVisible(false);
        return;
    }

    // Bring the view state in line with what is shown; each write only for a real change, since every write
    // announces one.
    if (!equalTo(p.canvas, viewState_->currentViewSize.get(), kTolerance))
        viewState_->currentViewSize.set(p.canvas);
    if (const auto* visible = dynamic_cast<const BaseVisibleImpl*>(stream.get())) {
        const QSizeF size = visible->size();
        if (!equalTo(viewState_->mediaSize.get(), size, kTolerance))
            viewState_->mediaSize.set(size);
    }
    viewState_->updateFit();
    bool selected = false;
    if (store) {
        const std::vector<QUuid> ids = store->selectedStreamIDs();
        selected = std::find(ids.begin(), ids.end(), stream->id()) != ids.end();
    }
    if (selected != viewState_->selected.get())
        viewState_->selected.set(selected);

    const std::optional<QRectF> fit = viewState_->fitRect.get();
    if (!fit) {
        p.picture.reset();
        p.frame->setVisible(false);
        return;
    }
    const QSizeF size(std::abs(fit->width()), std::abs(fit->height()));
    const QSizeF area = viewState_->currentViewSize.get();
    QPointF topLeft((area.width() - size.width()) / 2, (area.height() - size.height()) / 2);
    const StreamRef placed = viewState_->stream->state();
    // An offset without a finite place on the canvas (a damaged document) leaves the picture where it was.
    if (const auto offset = viewState_->viewOffset(placed ? placed->offset() : QSizeF(0, 0)))
        p.viewOffset = *offset;
    topLeft += QPointF(p.viewOffset.width(), p.viewOffset.height());
    const QSizeF dragging = viewState_->offsetWhileDragging.get();
    if (finite(dragging))
        topLeft += QPointF(dragging.width(), dragging.height());
    p.picture = QRectF(topLeft, size);
    layoutPicture(*p.picture);
    p.cover->setVisible(!stream->connected());
    if (!stream->connected())
        p.cover->set(QRectF(QPointF(0, 0), size), stream->name());
}

void StreamView::layoutPicture(QRectF picture) {
    Parts& p = *parts_;
    const QRectF local(QPointF(0, 0), picture.size());
    p.frame->setPos(picture.topLeft());
    p.frame->setVisible(true);
    p.clip->setRect(local, Constants::UI::cornerRadius());
    if (content_ && local != p.contentRect) {
        p.contentRect = local;
        sizeContent(content_, local);
    }
    p.border->setRect(local);

    // While resizing, the picture grows or shrinks from the anchor; the frame keeps its size until the commit.
    const bool resizing = viewState_->resizeInProgress.get();
    QTransform transform;
    const QSizeF scale = viewState_->scale.get();
    if (resizing && finite(scale)) {
        const UnitPoint anchor = viewState_->resizeAnchorPoint.get();
        const QPointF at(anchor.x * local.width(), anchor.y * local.height());
        transform = QTransform::fromTranslate(-at.x(), -at.y()) * QTransform::fromScale(scale.width(), scale.height()) *
                    QTransform::fromTranslate(at.x(), at.y());
    }
    p.live->setTransform(transform);

    // The handles stay in the scene while one is dragged (hiding it would end the drag), only unseen.
    const bool selected = viewState_->selected.get();
    p.resizer->setRect(local);
    p.resizer->setVisible((selected && !resizing) || p.resizer->dragging());
    p.resizer->setOpacity(selected && !resizing ? 1 : 0);

    p.debug->setVisible(p.debugMode);
    if (p.debugMode)
        p.debug->refresh(local.center());
    p.dropOutline->setRect(local);
}

std::optional<QRectF> StreamView::pictureRect() const {
    return parts_->picture;
}

bool StreamView::showsNoStreams() const {
    return parts_->noStreams;
}

bool StreamView::debugMode() const {
    return parts_->debugMode;
}

SelectionBorderItem* StreamView::selectionBorder() const {
    return parts_->border;
}

Resizer* StreamView::resizer() const {
    return parts_->resizer;
}

StreamViewDebug* StreamView::debugOverlay() const {
    return parts_->debug;
}

std::optional<QString> StreamView::unavailableText() const {
    if (!parts_->picture || !parts_->cover->isVisible())
        return std::nullopt;
    return parts_->cover->text();
}

double StreamView::dropOutlineOpacity() const {
    return parts_->dropOutline->fade().value();
}

QRectF StreamView::boundingRect() const {
    return QRectF(QPointF(0, 0), parts_->canvas);
}

QPainterPath StreamView::shape() const {
    QPainterPath path;
    if (parts_->picture && !parts_->noStreams)
        path.addRect(*parts_->picture);
    return path;
}

void StreamView::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) {
    const QRectF canvas = boundingRect();
    if (parts_->noStreams) {
        painter->save();
        painter->setFont(fontFor(TextStyle::headline));
        painter->setPen((widget ? widget->palette() : option->palette).color(QPalette::WindowText));
        painter->drawText(canvas, Qt::AlignCenter, QStringLiteral("No streams to show"));
        painter->restore();
        return;
    }
    if (parts_->debugMode) {
        painter->save();
        painter->setPen(QPen(Qt::red, 1.0));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(canvas.adjusted(0.5, 0.5, -0.5, -0.5));
        painter->restore();
    }
}

// ---- Mouse

bool StreamView::sceneEvent(QEvent* event) {
    if (event->type() == QEvent::UngrabMouse)
        abandonMove();
    return QGraphicsObject::sceneEvent(event);
}

void StreamView::abandonMove() {
    Parts& p = *parts_;
    if (!p.pressed)
        return;
    p.pressed = false;
    if (p.moved)
        viewState_->offsetWhileDragging.set(QSizeF(0, 0));
}

void StreamView::mousePressEvent(QGraphicsSceneMouseEvent* event) {
    Parts& p = *parts_;
    if (event->button() != Qt::LeftButton || !p.picture || p.noStreams) {
        event->ignore();
        return;
    }
    event->accept();
    p.pressed = true;
    p.moved = false;
    p.pressPos = event->pos();
}

void StreamView::mouseMoveEvent(QGraphicsSceneMouseEvent* event) {
    Parts& p = *parts_;
    if (!p.pressed)
        return;
    const QPointF moved = event->pos() - p.pressPos;
    if (!p.moved && moved.isNull())
        return;
    p.moved = true;
    // Nothing reaches the store during the move: the picture follows the mouse through the view state.
    const QSizeF translation(moved.x(), moved.y());
    const QSizeF before = viewState_->offsetWhileDragging.get();
    if (translation.width() != before.width() || translation.height() != before.height())
        viewState_->offsetWhileDragging.set(translation);
}

void StreamView::mouseReleaseEvent(QGraphicsSceneMouseEvent* event) {
    Parts& p = *parts_;
    if (!p.pressed || event->button() != Qt::LeftButton)
        return;
    p.pressed = false;
    if (!p.moved) {
        select();
        return;
    }
    const QPointF moved = event->pos() - p.pressPos;
    moveBy(QSizeF(moved.x(), moved.y()));
    viewState_->offsetWhileDragging.set(QSizeF(0, 0));
}

void StreamView::contextMenuEvent(QGraphicsSceneContextMenuEvent* event) {
    QMenu* menu = streamContextMenu(event->widget());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->screenPos());
    event->accept();
}

void StreamView::select() {
    const auto store = OveltaVidmixStore::shared();
    const StreamRef stream = stream_->state();
    if (!store || !stream)
        return;
    const auto scenes = sceneListSlice(store);
    const std::optional<Scene> owner = scenes->state().findSceneOwningStream(stream->id());
    if (!owner)
        return;
    // No undo name: selecting leaves no undo step.
    scenes->dispatch(SceneListActions::SceneAction{*owner, SceneActions::Select{stream->id()}},
                     ActionSource{kStreamViewSourceFile, "liveStreamView(_:)", __LINE__, std::nullopt});
}

void StreamView::moveBy(QSizeF translation) {
    // A drag that came back to where it started changed nothing.
    if (translation.width() == 0 && translation.height() == 0)
        return;
    // None when the canvas or the output frame has no size: nothing is dispatched then.
    const std::optional<QSizeF> offset = viewState_->streamOffset(translation);
    if (!offset)
        return;
    stream_->dispatch(StreamActions::AddToOffset{*offset}, QStringLiteral("Move Item"),
                      ActionSource{kStreamViewSourceFile, "offsetBinding", __LINE__, std::nullopt});
}

void StreamView::resize(bool ended, UnitPoint anchorPoint, Alignment alignment, QSizeF translation) {
    if (!ended) {
        if (!viewState_->resizeInProgress.get())
            viewState_->startResize(anchorPoint, alignment);
        // No fitted frame (or an axis of size 0): no resize started, nothing to follow.
        if (viewState_->resizeInProgress.get())
            viewState_->resizeDragChanged(translation);
        return;
    }
    if (!viewState_->resizeInProgress.get())
        return;
    // The release's own translation is the one committed.
    viewState_->resizeDragChanged(translation);
    viewState_->stopResize();
}

} // namespace mbw
