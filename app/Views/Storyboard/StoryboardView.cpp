#include "app/Views/Storyboard/StoryboardView.h"

#include "app/Delegate/AppDelegate.h"
#include "app/Views/Helpers/Constants.h"
#include "app/Views/Helpers/DropDelegates.h"
#include "app/Views/Helpers/Tooltip.h"
#include "app/Views/Storyboard/DropTargetOutline.h"
#include "app/Views/Storyboard/StoryboardItemView.h"
#include "app/Views/ViewBasedRendering/SceneView.h"
#include "app/Views/ViewBasedRendering/SelectionBorder.h"
#include "app/Views/Workspace/WorkspaceSlots.h"

#include "Platform/Dispatch/Scheduler.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QGraphicsScene>
#include <QHideEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace mbw {

namespace {

constexpr const char* kStoryboardViewSourceFile = "Views/Storyboard/StoryboardView";
// The pointer within this distance of the back button's centre makes it fully opaque.
constexpr double kBackButtonHoverRadius = 50.0;
constexpr double kBackButtonResting = 0.25;
// The cross-fade between storyboard and desk, and the back button's.
constexpr platform::Duration kFade = std::chrono::milliseconds(350);
// Room kept around a tile brought into view or reached by a grown storyboard: its selection border shows whole.
constexpr double kTileMargin = 12.0;
// New tiles made in one turn of the main loop: the tiles of a workspace of many scenes come over several turns, so
// that the window answers, and a quit is heard, while they are made (a tile takes about a millisecond, several on
// a busy machine: a turn also ends once it has taken kTilesTimePerTurn, by the default scheduler's clock).
constexpr std::size_t kTilesPerTurn = 40;
constexpr platform::Duration kTilesTimePerTurn = std::chrono::milliseconds(12);

ActionSource storyboardViewFrom(const char* function, int line) {
    return ActionSource{kStoryboardViewSourceFile, function, line, std::nullopt};
}

// The largest rectangle of the target frame's aspect ratio inside `room`, centred. A target frame without an area
// has no ratio: the frame takes the whole room.
QRect fittedFrame(const QSize& room, const QSizeF& target) {
    if (!(target.width() > 0) || !(target.height() > 0) || !std::isfinite(target.width()) ||
        !std::isfinite(target.height()))
        return QRect(QPoint(0, 0), room);
    // Only the ratio counts: taken with the longer side at 1, a tiny target (a damaged document) cannot make the
    // scale infinite.
    const double longer = std::max(target.width(), target.height());
    const QSizeF ratio(target.width() / longer, target.height() / longer);
    const double scale = std::min(room.width() / ratio.width(), room.height() / ratio.height());
    const QSize fitted(int(std::floor(ratio.width() * scale)), int(std::floor(ratio.height() * scale)));
    return QRect(QPoint((room.width() - fitted.width()) / 2, (room.height() - fitted.height()) / 2), fitted);
}

// A layer's opacity: fully opaque without an effect (no offscreen pass for the live desk), hidden at 0.
void setLayerOpacity(QWidget* layer, double opacity) {
    if (!layer)
        return;
    if (opacity >= 1.0) {
        layer->setGraphicsEffect(nullptr);
        layer->show();
    } else if (opacity <= 0.0) {
        layer->setGraphicsEffect(nullptr);
        layer->hide();
    } else {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(layer->graphicsEffect());
        if (!effect) {
            effect = new QGraphicsOpacityEffect(layer);
            layer->setGraphicsEffect(effect);
        }
        effect->setOpacity(opacity);
        layer->show();
    }
}

} // namespace

struct StoryboardView::Impl {
    class Content;
    class Frame;
    class Canvas;
    class CircleWatcher;

    StoryboardView* self = nullptr;
    std::shared_ptr<SceneListSlice> scenes;
    std::shared_ptr<VideoSettingsSlice> settings;
    std::shared_ptr<UISlice> uiState;
    LayerContext context;
    std::shared_ptr<CapturerFactory> factory;
    std::shared_ptr<WindowEventData> editorData;
    std::shared_ptr<ObservableConstants> constants = std::make_shared<ObservableConstants>();

    Content* content = nullptr;
    Frame* frame = nullptr;
    Canvas* canvas = nullptr;
    QGraphicsScene* graphics = nullptr;
    DropTargetOutline* outline = nullptr;
    StoryboardIconButton* back = nullptr;
    CircleWatcher* watcher = nullptr;
    std::vector<QShortcut*> openShortcuts;

    std::map<QUuid, StoryboardItemView*> tilesByID;
    std::vector<StoryboardItemView*> tiles;

    // The desk shown, and desks fading out on their way to deletion.
    QPointer<SceneView> desk;
    std::optional<QUuid> deskSceneID;
    std::map<SceneView*, std::unique_ptr<OpacityFade>> deskFades;
    std::unique_ptr<OpacityFade> canvasFade;
    std::unique_ptr<OpacityFade> backFade;
    bool showing = false;
    bool hoveringOverCircle = false;
    bool active = false;
    QSizeF aspect;
    // The selection the storyboard last saw, and a newly selected scene waiting to be scrolled into view.
    std::optional<QUuid> selectedID;
    std::optional<QUuid> revealID;
    bool areaPending = false;
    // Scenes wait for their tiles, which the next turn makes.
    bool tilesPending = false;

    platform::CancellableSet subscriptions;

    Impl(StoryboardView* view, LayerContext layerContext) : self(view), context(std::move(layerContext)) {}

    static bool showingDesk(const SceneList& list) { return list.showSelectedOnDesk && list.selectedScene(); }

    void build(bool showToolbar);
    void followScenes(const SceneList& list);
    void syncTiles(const SceneList& list);
    void moreTilesSoon();
    void syncDesk(const SceneList& list);
    void layoutFrame();
    void layoutLayers();
    void updateArea();
    void updateAreaSoon();
    void setHoveringOverCircle(bool hovering);
    void setActive(bool value) {
        active = value;
        outline->setActive(value);
    }
};

// Centres the frame in what room there is, and keeps the back button at the top-leading corner above it.
class StoryboardView::Impl::Content final : public QWidget {
public:
    Content(Impl& impl, QWidget* parent) : QWidget(parent), impl_(impl) {}

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        impl_.layoutFrame();
    }

private:
    Impl& impl_;
};

// The frame: window background inside it only; the two layers fill it; its size is the workspace size.
class StoryboardView::Impl::Frame final : public QWidget {
public:
    Frame(Impl& impl, QWidget* parent) : QWidget(parent), impl_(impl) {
        setObjectName(QStringLiteral("storyboardFrame"));
        setAutoFillBackground(true);
        setBackgroundRole(QPalette::Window);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        impl_.layoutLayers();
        // The frame's size in points, not the window's: the storyboard layout fits its rows into it.
        const QSizeF size(event->size());
        if (GeneralUIState::shared()->workspaceSize != size)
            GeneralUIState::shared()->workspaceSize = size;
        // Scenes that all lie on one spot were never laid out: the first run's are made before the window has a
        // size, and a storyboard too narrow for them leaves them there. They are laid out once it is wide enough.
        if (size.isEmpty() || !impl_.scenes)
            return;
        const SceneList list = impl_.scenes->state();
        if (list.scenes.size() > 1 && list.itemsNotLaidOut())
            if (AppDelegate* delegate = AppDelegate::current())
                delegate->layoutStoryboard();
    }

    // A click that no inner view took reaches the frame: the desk of a scene without inputs takes none.
    void mousePressEvent(QMouseEvent* event) override {
        pressed_ = event->button() == Qt::LeftButton;
        event->setAccepted(pressed_);
    }

    void mouseReleaseEvent(QMouseEvent* event) override {
        const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
        pressed_ = false;
        if (click)
            deselectAll(impl_.scenes);
    }

private:
    Impl& impl_;
    bool pressed_ = false;
};

// The storyboard layer: the tiles around its centre, the drop target for new scenes and the click that deselects.
class StoryboardView::Impl::Canvas final : public QGraphicsView {
public:
    Canvas(Impl& impl, QGraphicsScene* scene, QWidget* parent) : QGraphicsView(scene, parent), impl_(impl) {
        setObjectName(QStringLiteral("storyboard"));
        setFrameShape(QFrame::NoFrame);
        // Only while a tile lies beyond the frame's edge (see updateArea()).
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setAlignment(Qt::AlignCenter);
        setRenderHint(QPainter::Antialiasing);
        setAcceptDrops(true);
        setBackgroundBrush(palette().brush(QPalette::Window));
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QGraphicsView::resizeEvent(event);
        impl_.updateArea();
    }

    // Hidden while a tile is pressed (minimised, or the desk shown in its place): its release will not come here, and
    // the scene would keep the tile as the mouse's, dragged, until the next press anywhere.
    void hideEvent(QHideEvent* event) override {
        QGraphicsView::hideEvent(event);
        pressedOnEmpty_ = false;
        if (QGraphicsItem* grabber = scene() ? scene()->mouseGrabberItem() : nullptr)
            grabber->ungrabMouse();
    }

    void mousePressEvent(QMouseEvent* event) override {
        pressedOnEmpty_ = false;
        QGraphicsView::mousePressEvent(event);
        if (!event->isAccepted() && event->button() == Qt::LeftButton) {
            // No tile took it: the click belongs to the frame.
            pressedOnEmpty_ = true;
            event->accept();
        }
    }

    void mouseReleaseEvent(QMouseEvent* event) override {
        const bool click = pressedOnEmpty_ && event->button() == Qt::LeftButton &&
                           viewport()->rect().contains(event->position().toPoint());
        pressedOnEmpty_ = false;
        QGraphicsView::mouseReleaseEvent(event);
        if (click)
            deselectAll(impl_.scenes);
    }

    void dragEnterEvent(QDragEnterEvent* event) override {
        QGraphicsView::dragEnterEvent(event);
        impl_.setActive(offerFileDrop(event));
    }

    void dragMoveEvent(QDragMoveEvent* event) override {
        QGraphicsView::dragMoveEvent(event);
        if (event->isAccepted()) {
            // A tile takes the files: only its outline shows.
            impl_.setActive(false);
            return;
        }
        impl_.setActive(offerFileDrop(event));
    }

    void dragLeaveEvent(QDragLeaveEvent* event) override {
        QGraphicsView::dragLeaveEvent(event);
        impl_.setActive(false);
    }

    void dropEvent(QDropEvent* event) override {
        // The storyboard was the target of the last move exactly when no tile took it.
        const bool mine = impl_.active;
        impl_.setActive(false);
        QGraphicsView::dropEvent(event);
        if (!mine)
            return;
        const QList<QUrl> files = takeFileDrop(event);
        if (files.isEmpty())
            return;
        if (const auto& handler = DropHandlers::shared().dropAsNewScene)
            handler(files);
    }

private:
    Impl& impl_;
    bool pressedOnEmpty_ = false;
};

// Follows the pointer anywhere in the window (the desk takes its moves): within the circle around the back button
// or not.
class StoryboardView::Impl::CircleWatcher final : public QObject {
public:
    CircleWatcher(Impl& impl, QObject* parent) : QObject(parent), impl_(impl) { qApp->installEventFilter(this); }
    ~CircleWatcher() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!impl_.back || impl_.back->isHidden())
            return false;
        switch (event->type()) {
        case QEvent::MouseMove:
        case QEvent::HoverMove: {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (!widget || widget->window() != impl_.self->window())
                break;
            const QPointF global = static_cast<QSinglePointEvent*>(event)->globalPosition();
            const QPointF centre = QPointF(impl_.back->mapToGlobal(impl_.back->rect().center())) + QPointF(0.5, 0.5);
            const QPointF d = global - centre;
            impl_.setHoveringOverCircle(std::hypot(d.x(), d.y()) <= kBackButtonHoverRadius);
            break;
        }
        case QEvent::Leave:
            if (watched == impl_.self->window())
                impl_.setHoveringOverCircle(false);
            break;
        default:
            break;
        }
        return false;
    }

private:
    Impl& impl_;
};

void StoryboardView::Impl::build(bool showToolbar) {
    auto* column = new QVBoxLayout(self);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(showToolbar ? column->spacing() : 0);
    if (showToolbar) {
        // The toolbar's own slices over the application's store, as the workspace's toolbar has.
        const auto store = OveltaVidmixStore::shared();
        const WorkspaceSlots& slots = WorkspaceSlots::shared();
        if (slots.storyboardToolbar && store) {
            column->addWidget(
                slots.storyboardToolbar(scenes, videoSettingsSlice(store), recordingSlice(store), uiState, self));
            auto* divider = new QFrame(self);
            divider->setFrameShape(QFrame::HLine);
            divider->setFrameShadow(QFrame::Sunken);
            column->addWidget(divider);
        }
    }
    content = new Content(*this, self);
    content->setObjectName(QStringLiteral("storyboardContent"));
    content->setMinimumSize(1, 1);
    column->addWidget(content, 1);

    frame = new Frame(*this, content);
    graphics = new QGraphicsScene(self);
    canvas = new Canvas(*this, graphics, frame);
    outline = new DropTargetOutline;
    // Above every tile.
    outline->setZValue(std::numeric_limits<double>::max());
    graphics->addItem(outline);
    canvasFade = std::make_unique<OpacityFade>([this](double opacity) { setLayerOpacity(canvas, opacity); }, 1.0);

    back = new StoryboardIconButton(QStringLiteral("Icon/General/ArrowLeftCircle"), constants, content);
    back->setObjectName(QStringLiteral("backButton"));
    Tooltip(back, [] { return QStringLiteral("Back (ESC)"); });
    back->hide();
    QObject::connect(back, &QAbstractButton::clicked, self, [] {
        // Straight to the store, without an undo name: leaving the desk is no undo step.
        if (const auto store = OveltaVidmixStore::shared())
            store->dispatch(WorldActions::Scenes{SceneListActions::ShowDesk{}}, storyboardViewFrom("backButton", __LINE__));
    });
    auto* backOpacity = new QGraphicsOpacityEffect(back);
    backOpacity->setOpacity(kBackButtonResting);
    back->setGraphicsEffect(backOpacity);
    backFade = std::make_unique<OpacityFade>([backOpacity](double opacity) { backOpacity->setOpacity(opacity); },
                                             kBackButtonResting);
    watcher = new CircleWatcher(*this, self);

    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto* shortcut = new QShortcut(keys, self);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, self, [this] { self->openSelectedScene(); });
        openShortcuts.push_back(shortcut);
    }
}

void StoryboardView::Impl::layoutFrame() {
    frame->setGeometry(fittedFrame(content->size(), aspect));
    back->move(0, 0);
    back->raise();
}

void StoryboardView::Impl::layoutLayers() {
    const QRect area = frame->rect();
    canvas->setGeometry(area);
    for (auto& [view, fade] : deskFades)
        view->setGeometry(area);
}

// Scene coordinates: (0, 0) is the storyboard's centre, one unit a point. The area is the frame's whole room
// (without scroll bars) while every tile lies inside it; a tile beyond its edge grows it to reach that tile, and the
// scroll bars come with it.
void StoryboardView::Impl::updateArea() {
    if (!canvas || !outline)
        return;
    QRectF reach;
    for (StoryboardItemView* tile : tiles)
        reach |= tile->sceneBoundingRect();
    // A scroll bar that shows takes its width from the room: tiles taller than the room bring the vertical one, and
    // the room left beside it must not bring a horizontal one for tiles that fit the window (nor the other way).
    const double bar = canvas->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, canvas);
    const QSizeF full(canvas->maximumViewportSize());
    bool vertical = false;
    bool horizontal = false;
    QSizeF room = full;
    QRectF area;
    for (int pass = 0; pass < 3; ++pass) {
        room = QSizeF(full.width() - (vertical ? bar : 0.0), full.height() - (horizontal ? bar : 0.0));
        const QRectF visible(QPointF(-room.width() / 2, -room.height() / 2), room);
        area = visible;
        if (!reach.isEmpty() && !visible.contains(reach))
            area |= reach.adjusted(-kTileMargin, -kTileMargin, kTileMargin, kTileMargin);
        const bool needsVertical = area.height() > room.height() + 0.5;
        const bool needsHorizontal = area.width() > room.width() + 0.5;
        if (needsVertical == vertical && needsHorizontal == horizontal)
            break;
        vertical = needsVertical;
        horizontal = needsHorizontal;
    }
    if (canvas->sceneRect() != area) {
        QScrollBar* down = canvas->verticalScrollBar();
        const bool scrolledBefore = down->maximum() > down->minimum();
        canvas->setSceneRect(area);
        // Tiles that newly reach below the room are read from the top, the first row whole.
        if (!scrolledBefore && vertical)
            down->setValue(down->minimum());
    }
    if (outline->rect() != area)
        outline->setRect(area);
}

void StoryboardView::Impl::setHoveringOverCircle(bool hovering) {
    if (hovering == hoveringOverCircle)
        return;
    hoveringOverCircle = hovering;
    backFade->animateTo(hovering ? 1.0 : kBackButtonResting, kFade);
}

void StoryboardView::Impl::followScenes(const SceneList& list) {
    syncTiles(list);
    syncDesk(list);
    if (list.selectedSceneID != selectedID) {
        selectedID = list.selectedSceneID;
        revealID = selectedID;
    }
    // Again once the tiles have taken their places (the scene's changes reach them after this).
    updateArea();
    updateAreaSoon();
}

void StoryboardView::Impl::updateAreaSoon() {
    if (areaPending)
        return;
    areaPending = true;
    QMetaObject::invokeMethod(
        self,
        [this] {
            areaPending = false;
            updateArea();
            // A newly selected scene, once its tile has taken its place.
            // A tile still to be made is brought into view once it is.
            if (revealID) {
                if (const auto found = tilesByID.find(*revealID); found != tilesByID.end()) {
                    canvas->ensureVisible(found->second->sceneBoundingRect(), int(kTileMargin), int(kTileMargin));
                    revealID.reset();
                } else if (!tilesPending) {
                    revealID.reset();
                }
            }
        },
        Qt::QueuedConnection);
}

void StoryboardView::Impl::syncTiles(const SceneList& list) {
    std::vector<StoryboardItemView*> ordered;
    std::map<QUuid, StoryboardItemView*> byID;
    std::size_t made = 0;
    bool more = false;
    const auto clock = platform::Scheduler::defaultScheduler();
    const platform::Instant until = platform::saturatingAdd(clock->now(), kTilesTimePerTurn);
    for (const Scene& scene : list.scenes) {
        StoryboardItemView* tile = nullptr;
        if (const auto found = tilesByID.find(scene.id()); found != tilesByID.end()) {
            tile = found->second;
            tilesByID.erase(found);
        } else if (made == kTilesPerTurn || (made > 0 && clock->now() >= until)) {
            more = true;
        } else if (byID.count(scene.id()) == 0) {
            ++made;
            tile = new StoryboardItemView(sceneSlice(scenes, scene), editorData);
            graphics->addItem(tile);
            // A tile that moved (a drag, a new size) may lie beyond the frame's edge now.
            QObject::connect(tile, &QGraphicsObject::xChanged, self, [this] { updateAreaSoon(); });
            QObject::connect(tile, &QGraphicsObject::yChanged, self, [this] { updateAreaSoon(); });
        }
        if (!tile)
            continue; // the same scene twice in the list: one tile
        // Later scenes on top.
        tile->setStackOrder(double(ordered.size()));
        ordered.push_back(tile);
        byID.emplace(scene.id(), tile);
    }
    for (auto& [id, gone] : tilesByID)
        delete gone;
    tilesByID = std::move(byID);
    tiles = std::move(ordered);
    if (more)
        moreTilesSoon();
}

// The next tiles, in a turn of their own, for the scenes as they are then.
void StoryboardView::Impl::moreTilesSoon() {
    if (tilesPending)
        return;
    tilesPending = true;
    QMetaObject::invokeMethod(
        self,
        [this] {
            tilesPending = false;
            syncTiles(scenes->state());
            updateArea();
            updateAreaSoon();
        },
        Qt::QueuedConnection);
}

void StoryboardView::Impl::syncDesk(const SceneList& list) {
    const bool show = showingDesk(list);
    const std::optional<QUuid> sceneID = show ? std::optional<QUuid>(list.selectedScene()->id()) : std::nullopt;
    if (show == showing && sceneID == deskSceneID)
        return;

    // The desk shown so far fades out and goes.
    if (desk) {
        SceneView* leaving = desk;
        desk = nullptr;
        const auto found = deskFades.find(leaving);
        if (found != deskFades.end() && found->second->value() > 0.0)
            found->second->animateTo(0.0, kFade);
        else
            leaving->deleteLater();
    }
    deskSceneID = sceneID;
    showing = show;
    if (show) {
        auto* view = new SceneView(sceneSlice(scenes, list.selectedScene()), settings, context, factory, editorData,
                                   frame);
        view->setObjectName(QStringLiteral("desk"));
        view->setGeometry(frame->rect());
        // Shown but transparent, so that it can take the keyboard (Delete, Esc) at once.
        auto* transparent = new QGraphicsOpacityEffect(view);
        transparent->setOpacity(0.0);
        view->setGraphicsEffect(transparent);
        view->show();
        desk = view;
        const QPointer<SceneView> guarded(view);
        auto fade = std::make_unique<OpacityFade>(
            [this, guarded](double opacity) {
                if (!guarded)
                    return;
                setLayerOpacity(guarded, opacity);
                // Faded out: the desk leaves the tree (later: its fade is still stepping).
                if (opacity <= 0.0 && guarded != desk)
                    guarded->deleteLater();
            },
            0.0);
        QObject::connect(view, &QObject::destroyed, self, [this, view] { deskFades.erase(view); });
        fade->animateTo(1.0, kFade);
        deskFades.emplace(view, std::move(fade));
        view->setFocus(Qt::OtherFocusReason);
    }
    canvasFade->animateTo(show ? 0.0 : 1.0, kFade);
    back->setVisible(show);
    if (show)
        back->raise();
    for (QShortcut* shortcut : openShortcuts)
        shortcut->setEnabled(!show);
}

StoryboardView::StoryboardView(std::shared_ptr<SceneListSlice> scenes, std::shared_ptr<VideoSettingsSlice> settings,
                               std::shared_ptr<UISlice> uiState, bool showToolbar, LayerContext context,
                               std::shared_ptr<CapturerFactory> factory, std::shared_ptr<WindowEventData> editorData,
                               QWidget* parent)
    : QWidget(parent), impl_(std::make_unique<Impl>(this, std::move(context))) {
    setObjectName(QStringLiteral("storyboardView"));
    // The workspace area leaves the workspace size to this view.
    setProperty("reportsWorkspaceSize", true);
    impl_->scenes = std::move(scenes);
    impl_->settings = std::move(settings);
    impl_->uiState = std::move(uiState);
    impl_->factory = std::move(factory);
    impl_->editorData = editorData ? std::move(editorData) : std::make_shared<WindowEventData>();
    impl_->build(showToolbar);

    impl_->settings->statePublisher()
        .sink([this](const VideoRecordingState& state) {
            if (state.targetFrameSize() == impl_->aspect)
                return;
            impl_->aspect = state.targetFrameSize();
            impl_->layoutFrame();
        })
        .store(impl_->subscriptions);
    impl_->scenes->statePublisher()
        .sink([this](const SceneList& list) { impl_->followScenes(list); })
        .store(impl_->subscriptions);
}

StoryboardView::~StoryboardView() {
    // Everything that calls back into impl_ goes while impl_ is still there.
    impl_->subscriptions.clear();
    delete impl_->watcher;
    impl_->watcher = nullptr;
    for (auto& [id, tile] : impl_->tilesByID)
        delete tile;
    impl_->tilesByID.clear();
    impl_->tiles.clear();
    impl_->deskFades.clear();
    impl_->canvasFade.reset();
    impl_->backFade.reset();
    delete impl_->content;
}

bool StoryboardView::showingDesk() const {
    return Impl::showingDesk(impl_->scenes->state());
}

SceneView* StoryboardView::desk() const {
    return impl_->desk;
}

std::vector<StoryboardItemView*> StoryboardView::tiles() const {
    return impl_->tiles;
}

QWidget* StoryboardView::frame() const {
    return impl_->frame;
}

QGraphicsView* StoryboardView::storyboard() const {
    return impl_->canvas;
}

QAbstractButton* StoryboardView::backButton() const {
    return impl_->back->isHidden() ? nullptr : impl_->back;
}

bool StoryboardView::dropActive() const {
    return impl_->active;
}

DropTargetOutline* StoryboardView::dropOutline() const {
    return impl_->outline;
}

void StoryboardView::openSelectedScene() {
    const SceneList list = impl_->scenes->state();
    if (list.scenes.empty())
        return;
    // One scene for one press: the selected one, else the first tile.
    const Scene scene = list.selectedScene().value_or(list.scenes.front());
    if (const auto store = OveltaVidmixStore::shared())
        store->dispatch(WorldActions::Scenes{SceneListActions::ShowSceneOnDesk{scene}}, storyboardViewFrom("showSceneButton", __LINE__));
}

void deselectAll(const std::shared_ptr<SceneListSlice>& scenes) {
    if (scenes)
        scenes->dispatch(SceneListActions::DeselectAll{}, QStringLiteral("Deselect All"), storyboardViewFrom("deselectAll()", __LINE__));
}

// ---- The workspace's storyboard

namespace {

// Keeps a WindowEventData in step with the window `view` lies in: key or not.
class KeyWindowFollower final : public QObject {
public:
    KeyWindowFollower(QWidget* view, std::shared_ptr<WindowEventData> data)
        : QObject(view), view_(view), data_(std::move(data)) {
        view->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
        case QEvent::ParentChange: {
            data_->window = view_->window()->windowHandle();
            const bool key = view_->isActiveWindow();
            if (key != data_->isKeyWindow.get())
                data_->isKeyWindow.set(key);
            break;
        }
        default:
            break;
        }
        return false;
    }

private:
    QWidget* view_;
    std::shared_ptr<WindowEventData> data_;
};

} // namespace

void installStoryboard() {
    WorkspaceSlots::shared().storyboard = [](std::shared_ptr<SceneListSlice> scenes,
                                             std::shared_ptr<VideoSettingsSlice> settings,
                                             std::shared_ptr<UISlice> uiState, QWidget* parent) -> QWidget* {
        // The workspace is made after the main start, which makes the application's capturer factory.
        std::shared_ptr<CapturerFactory> factory;
        if (AppDelegate* delegate = AppDelegate::current())
            factory = delegate->capturerFactory;
        auto editorData = std::make_shared<WindowEventData>();
        auto* view = new StoryboardView(std::move(scenes), std::move(settings), std::move(uiState), false,
                                        LayerContexts::forWorkspace(), std::move(factory), editorData, parent);
        new KeyWindowFollower(view, std::move(editorData));
        return view;
    };
}

} // namespace mbw
