#include "app/Views/Storyboard/StoryboardItemView.h"

#include "app/Model/Store/StoreBindings.h"
#include "app/Views/Helpers/DropDelegates.h"
#include "app/Views/Helpers/EditableText.h"
#include "app/Views/Helpers/TemplateImage.h"
#include "app/Views/Helpers/Tooltip.h"
#include "app/Views/Storyboard/DropTargetOutline.h"
#include "app/Views/ViewBasedRendering/SelectionBorder.h"
#include "app/Views/ViewBasedRendering/UIState/TransientStateHolder.h"
#include "app/Views/ViewBasedRendering/ViewWithLayerWrapper.h"

#include "MBWVideo2/Composition/Layers/Tree/LayerContext.h"

#include <QApplication>
#include <QGraphicsBlurEffect>
#include <QGraphicsPathItem>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsSceneDragDropEvent>
#include <QGraphicsSceneMouseEvent>
#include <QMimeData>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace mbw {

namespace {

constexpr const char* kSourceFile = "Views/Storyboard/StoryboardItemView";
// A dragged tile's stacking order: above every tile at rest (their orders count the scenes), below the storyboard's
// drop outline.
constexpr double kDraggedStackOrder = 1e9;
const QString kMoveItem = QStringLiteral("Move Item");

ActionSource from(const char* function, int line) {
    return ActionSource{kSourceFile, function, line, std::nullopt};
}

// The dark, soft-edged patch behind the caption: black at 55 %, blurred by 5 points. A new preview frame repaints
// the whole tile, so the blurred patch is made once per size and scale, not at every frame.
class CaptionPlate final : public QGraphicsObject {
public:
    explicit CaptionPlate(QGraphicsItem* parent) : QGraphicsObject(parent) { setAcceptedMouseButtons(Qt::NoButton); }

    void setRect(const QRectF& rect) {
        if (rect == rect_)
            return;
        prepareGeometryChange();
        rect_ = rect;
    }

    QRectF boundingRect() const override { return rect_.adjusted(-kSpread, -kSpread, kSpread, kSpread); }

    void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override {
        if (rect_.isEmpty())
            return;
        const QTransform device = painter->deviceTransform();
        const qreal scale = std::max<qreal>(1.0, std::hypot(device.m11(), device.m12()));
        if (picture_.isNull() || pictureSize_ != rect_.size() || pictureScale_ != scale) {
            picture_ = blurredPlate(rect_.size(), scale);
            pictureSize_ = rect_.size();
            pictureScale_ = scale;
        }
        painter->drawPixmap(boundingRect(), picture_, QRectF(QPointF(0, 0), QSizeF(picture_.size())));
    }

private:
    static constexpr double kBlurRadius = 5.0;
    // How far the blur reaches beyond the plate's edge.
    static constexpr double kSpread = 2 * kBlurRadius;

    // The plate with its blur, drawn through the same blur effect a live item would have, at `scale` device pixels
    // per point, `kSpread` points of room on each side.
    static QPixmap blurredPlate(QSizeF size, qreal scale) {
        const QSizeF room(size.width() + 2 * kSpread, size.height() + 2 * kSpread);
        QImage image(QSize(int(std::ceil(room.width() * scale)), int(std::ceil(room.height() * scale))),
                     QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QGraphicsScene scene(QRectF(QPointF(0, 0), room));
        auto* plate = new QGraphicsPathItem;
        QPainterPath path;
        path.addRoundedRect(QRectF(QPointF(kSpread, kSpread), size), StoryboardItemView::kPlateCornerRadius,
                            StoryboardItemView::kPlateCornerRadius);
        plate->setPath(path);
        plate->setPen(Qt::NoPen);
        plate->setBrush(QColor(0, 0, 0, int(0.55 * 255)));
        auto* blur = new QGraphicsBlurEffect;
        blur->setBlurRadius(kBlurRadius * scale);
        plate->setGraphicsEffect(blur);
        scene.addItem(plate);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            scene.render(&painter, QRectF(QPointF(0, 0), QSizeF(image.size())), scene.sceneRect());
        }
        return QPixmap::fromImage(std::move(image));
    }

    QRectF rect_;
    QPixmap picture_;
    QSizeF pictureSize_;
    qreal pictureScale_ = 0;
};

QColor accentColour() {
    return QApplication::palette().color(QPalette::Highlight);
}

} // namespace

// ---- StoryboardIconButton

StoryboardIconButton::StoryboardIconButton(QString imageName, std::shared_ptr<ObservableConstants> constants,
                                           QWidget* parent)
    : QAbstractButton(parent), imageName_(std::move(imageName)), constants_(std::move(constants)) {
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_Hover);
    constants_->whiteColour.publisher().sink([this](const QColor&) { update(); }).store(subscriptions_);
}

StoryboardIconButton::~StoryboardIconButton() {
    subscriptions_.clear();
}

QSize StoryboardIconButton::sizeHint() const {
    const int side = int(Constants::Storyboard::buttonSize);
    return {side, side};
}

QColor StoryboardIconButton::tint() const {
    return hovering_ ? accentColour() : constants_->whiteColour.get();
}

void StoryboardIconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(rect(), templateImage(imageName_, size(), tint(), devicePixelRatioF()));
}

void StoryboardIconButton::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void StoryboardIconButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// ---- StoryboardItemView

StoryboardItemView::StoryboardItemView(std::shared_ptr<SceneSlice> sceneSlice,
                                       std::shared_ptr<WindowEventData> editorData, QGraphicsItem* parent)
    : QGraphicsObject(parent), constants_(std::make_shared<ObservableConstants>()),
      sceneSlice_(std::move(sceneSlice)),
      state_(TransientStateHolder::shared().deskState(sceneSlice_, LayerContexts::forWorkspace())),
      editorData_(std::move(editorData)) {
    setFlag(ItemIsFocusable);
    setAcceptDrops(true);
    setAcceptedMouseButtons(Qt::LeftButton);

    preview_ = new ViewWithLayerWrapper(state_->previewLayer, this);
    selectionBorder_ = new SelectionBorderItem(state_, editorData_, this);
    dropOutline_ = dropTargetOutline(this, QRectF());

    // The caption: the name above the arrow button, on a dark plate.
    captionPlate_ = new CaptionPlate(this);
    auto* captionWidget = new QWidget;
    captionWidget->setAttribute(Qt::WA_TranslucentBackground);
    captionWidget->setObjectName(QStringLiteral("tileCaption"));
    auto* column = new QVBoxLayout(captionWidget);
    column->setContentsMargins(0, 0, 0, 0);
    // The caption is always as large as the name and the button ask for.
    column->setSizeConstraint(QLayout::SetFixedSize);
    const auto slice = sceneSlice_;
    name_ = new EditableText(QStringLiteral("Name"),
                             mbw::slice(slice, KeyPath<Scene, QString>(QStringLiteral("name"), &Scene::name),
                                        [](const QString& text) {
                                            return std::optional<SceneActions>(SceneActions::ChangeName{text});
                                        }),
                             true, captionWidget);
    name_->setFont(fontFor(TextStyle::headline));
    button_ = new StoryboardIconButton(QStringLiteral("Icon/General/ArrowRightCircle"), constants_, captionWidget);
    button_->setObjectName(QStringLiteral("showSceneButton"));
    Tooltip(button_, [] { return QStringLiteral("Edit"); });
    connect(button_, &QAbstractButton::clicked, this, [this] { showScene(); });
    column->addWidget(name_, 0, Qt::AlignHCenter);
    column->addWidget(button_, 0, Qt::AlignHCenter);
    caption_ = new QGraphicsProxyWidget(this);
    caption_->setWidget(captionWidget);
    // Drawn again only when the name or the button changes, not at each preview frame under it.
    caption_->setCacheMode(DeviceCoordinateCache);
    connect(caption_, &QGraphicsWidget::geometryChanged, this, [this] { placeCaption(); });
    // The proxy keeps the size limits it read from the widget: a new name would keep the old caption's size.
    captionWidget->installEventFilter(this);

    sceneSlice_->statePublisher().sink([this](const Scene&) { evaluate(); }).store(subscriptions_);
    state_->offsetWhileDragging.publisher().sink([this](const QSizeF&) { evaluate(); }).store(subscriptions_);
    state_->fitRect.publisher().sink([this](const std::optional<QRectF>&) { evaluate(); }).store(subscriptions_);
    // A selection made anywhere (the scene list, a menu) moves the outline.
    if (const auto store = OveltaVidmixStore::shared()) {
        store->statePublisher()
            .map([](const WorldState& world) { return world.scenes.selectedSceneID; })
            .removeDuplicates()
            .sink([this](const std::optional<QUuid>& id) {
                selectedSceneID_ = id;
                selectionUpdate(id);
            })
            .store(subscriptions_);
    }
    evaluate();
}

StoryboardItemView::~StoryboardItemView() {
    subscriptions_.clear();
    // The next tile of the scene finds this state: a drag of this one must not stay in it.
    abandonDrag();
}

QSizeF StoryboardItemView::tileSize() const {
    const std::optional<QRectF> fit = state_->fitRect.get();
    return fit ? fit->size() : Scene::defaultDeskSize();
}

QSizeF StoryboardItemView::offset() const {
    // The tile's own slice: the one whose new state is being shown (the desk state's may not have heard yet).
    const QPointF onDesk = sceneSlice_->state().offsetOnDesk;
    const QSizeF dragging = state_->offsetWhileDragging.get();
    return QSizeF(onDesk.x() + dragging.width(), onDesk.y() + dragging.height());
}

void StoryboardItemView::evaluate() {
    const Scene scene = sceneSlice_->state();
    const QSizeF size = tileSize();
    if (size != size_) {
        prepareGeometryChange();
        size_ = size;
        const QRectF rect(QPointF(0, 0), size_);
        preview_->setRect(rect);
        selectionBorder_->setRect(rect);
        dropOutline_->setRect(rect);
        placeCaption();
    }
    // The tile's centre sits at its offset from the storyboard's centre.
    const QSizeF o = offset();
    setPos(o.width() - size_.width() / 2, o.height() - size_.height() / 2);
    if (scene.color != plateColor_) {
        plateColor_ = scene.color;
        update();
    }
    name_->refresh();
    if (selectedSceneID_)
        selectionUpdate(*selectedSceneID_);
}

void StoryboardItemView::selectionUpdate(const std::optional<QUuid>& selectedSceneID) {
    const bool selected = selectedSceneID && *selectedSceneID == sceneSlice_->state().id();
    // Every write announces a change: write only a real one.
    if (selected != state_->selected.get())
        state_->selected.set(selected);
}

bool StoryboardItemView::eventFilter(QObject* watched, QEvent* event) {
    if (caption_ && watched == caption_->widget() && event->type() == QEvent::LayoutRequest)
        fitCaption();
    return QGraphicsObject::eventFilter(watched, event);
}

void StoryboardItemView::fitCaption() {
    QWidget* widget = caption_->widget();
    if (!widget || !widget->layout())
        return;
    // The widget takes the size its name and button ask for now, and the proxy that size, whatever limits it read
    // from the widget before.
    widget->layout()->activate();
    const QSizeF size(widget->size());
    caption_->setMinimumSize(size);
    caption_->setMaximumSize(size);
    caption_->resize(size);
    placeCaption();
}

void StoryboardItemView::placeCaption() {
    const QSizeF captionSize = caption_->size();
    const QPointF topLeft((size_.width() - captionSize.width()) / 2, (size_.height() - captionSize.height()) / 2);
    caption_->setPos(topLeft);
    static_cast<CaptionPlate*>(captionPlate_)
        ->setRect(QRectF(topLeft, captionSize)
                      .adjusted(-kCaptionPlateMargin, -kCaptionPlateMargin, kCaptionPlateMargin, kCaptionPlateMargin));
}

void StoryboardItemView::showScene() {
    const auto store = OveltaVidmixStore::shared();
    if (!store)
        return;
    store->dispatch(WorldActions::Scenes{SceneListActions::ShowSceneOnDesk{sceneSlice_->state()}},
                    from("showSceneButton", __LINE__));
}

QRectF StoryboardItemView::boundingRect() const {
    return QRectF(QPointF(0, 0), size_);
}

void StoryboardItemView::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(plateColor_);
    painter->drawRoundedRect(boundingRect(), kPlateCornerRadius, kPlateCornerRadius);
}

// ---- Click and move

bool StoryboardItemView::sceneEvent(QEvent* event) {
    if (event->type() == QEvent::UngrabMouse)
        abandonDrag();
    return QGraphicsObject::sceneEvent(event);
}

void StoryboardItemView::setStackOrder(double order) {
    stackOrder_ = order;
    if (!dragging_)
        setZValue(order);
}

void StoryboardItemView::setDragging(bool dragging) {
    if (dragging == dragging_)
        return;
    dragging_ = dragging;
    setZValue(dragging ? kDraggedStackOrder : stackOrder_);
}

void StoryboardItemView::abandonDrag() {
    if (!pressedAt_)
        return;
    pressedAt_.reset();
    if (dragging_)
        state_->offsetWhileDragging.set(QSizeF(0, 0));
    setDragging(false);
}

void StoryboardItemView::mousePressEvent(QGraphicsSceneMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    pressedAt_ = event->scenePos();
    setDragging(false);
    event->accept();
}

void StoryboardItemView::mouseMoveEvent(QGraphicsSceneMouseEvent* event) {
    if (!pressedAt_)
        return;
    const QPointF moved = event->scenePos() - *pressedAt_;
    if (!dragging_ && moved.isNull())
        return;
    // Any movement makes the press a drag; nothing reaches the store before the release.
    setDragging(true);
    const QSizeF translation(moved.x(), moved.y());
    if (translation != state_->offsetWhileDragging.get())
        state_->offsetWhileDragging.set(translation);
}

void StoryboardItemView::mouseReleaseEvent(QGraphicsSceneMouseEvent* event) {
    if (!pressedAt_)
        return;
    const QPointF moved = event->scenePos() - *pressedAt_;
    const bool dragged = dragging_ || !moved.isNull();
    pressedAt_.reset();
    setDragging(false);
    if (dragged) {
        // One undo step per drag, adding the whole translation to the scene's desk offset.
        sceneSlice_->dispatch(SceneActions::AddToDeskOffset{moved}, kMoveItem, from("viewForScene(scene:)", __LINE__));
        state_->offsetWhileDragging.set(QSizeF(0, 0));
        return;
    }
    // A click selects the scene, without an undo step.
    if (const auto store = OveltaVidmixStore::shared())
        store->worldSlice()->dispatch(WorldActions::Scenes{SceneListActions::Select{sceneSlice_->state().id()}},
                                      from("viewForScene(scene:)", __LINE__));
}

// ---- Files dropped on the tile

void StoryboardItemView::dragEnterEvent(QGraphicsSceneDragDropEvent* event) {
    if (!offerFileDrop(event))
        return;
    active_ = true;
    dropOutline_->setActive(true);
}

void StoryboardItemView::dragLeaveEvent(QGraphicsSceneDragDropEvent* event) {
    active_ = false;
    dropOutline_->setActive(false);
    event->accept();
}

void StoryboardItemView::dropEvent(QGraphicsSceneDragDropEvent* event) {
    active_ = false;
    dropOutline_->setActive(false);
    const QList<QUrl> files = takeFileDrop(event);
    if (files.isEmpty())
        return;
    // Into this tile's scene, whichever scene is selected.
    if (const auto& handler = DropHandlers::shared().dropIntoScene)
        handler(files, sceneSlice_);
}

} // namespace mbw
