#include "app/Views/ViewBasedRendering/SceneView.h"

#include "app/Logging/AppLogging.h"
#include "app/Views/Helpers/Constants.h"
#include "app/Views/Helpers/DropDelegates.h"
#include "app/Views/ViewBasedRendering/StreamView.h"
#include "app/Views/ViewBasedRendering/UIState/AppResources.h"
#include "app/Views/ViewBasedRendering/UIState/TransientStateHolder.h"
#include "app/Views/ViewBasedRendering/ViewWithLayerWrapper.h"
#include "app/Views/Workspace/GeneralWindowController.h"

#include "MBWVideo2/Lifecycle/LifecycleEvent.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFCaptureDeviceStreams.h"
#include "MBWVideo2/Model/Streams/BaseVisibleImpl.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QStringList>

#include <algorithm>

namespace mbw {

namespace {

const char* const kSourceFile = "Views/View Based Rendering/SceneView";

ActionSource sourceIn(const char* function, std::source_location where = std::source_location::current()) {
    return ActionSource{kSourceFile, function, int(where.line()), std::nullopt};
}

// What the desk watches of a stream's capture device. Device objects are made anew at every lookup here, so a
// device is told by its identifier and by whether it is there (the device monitor keeps the stream's connected
// flag): unplugged is none, plugged in again is the identifier once more. Other streams have none.
std::optional<QString> watchedDevice(const std::shared_ptr<BaseVisibleImpl>& stream) {
    const auto camera = std::dynamic_pointer_cast<AVFVideoCaptureDeviceStream>(stream);
    if (!camera || !camera->connected() || camera->deviceID().isEmpty())
        return std::nullopt;
    return camera->deviceID();
}

QString printedList(const std::vector<QUuid>& ids) {
    QStringList texts;
    for (const QUuid& id : ids)
        texts << id.toString(QUuid::WithoutBraces).toUpper();
    return QStringLiteral("[") + texts.join(QStringLiteral(", ")) + QStringLiteral("]");
}

QFont titleFont() {
    QFont font = QApplication::font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() > 0 ? font.pointSizeF() * 22.0 / 13.0 : 22.0);
    return font;
}

} // namespace

struct SceneView::Impl {
    // One visible input of the scene on the desk.
    struct Element {
        QUuid id;
        std::shared_ptr<StreamSlice> slice;
        StreamView* view = nullptr;               // owned by the graphics scene
        ViewWithLayerWrapper* wrapper = nullptr;  // owned by `view`
        std::shared_ptr<platform::Layer> layer;   // what `wrapper` shows
        std::weak_ptr<AbstractCapturer> capturer; // whose frames `layer` shows
        std::optional<QString> device;
    };

    SceneView& view;
    std::shared_ptr<VideoSettingsSlice> settings;
    LayerContext context;
    std::shared_ptr<CapturerFactory> factory;
    std::shared_ptr<WindowEventData> editorData;
    QGraphicsScene graphics;
    QGraphicsSimpleTextItem* title = nullptr;
    QGraphicsSimpleTextItem* hint = nullptr;
    std::vector<Element> elements; // back to front
    bool placeholder = true;
    double framesPerSecond = ViewWithLayerWrapper::kDefaultFramesPerSecond;
    std::optional<QPoint> canvasPress;
    platform::CancellableSet subscriptions;

    Impl(SceneView& view, std::shared_ptr<VideoSettingsSlice> settings, LayerContext context,
         std::shared_ptr<CapturerFactory> factory, std::shared_ptr<WindowEventData> editorData)
        : view(view), settings(std::move(settings)), context(std::move(context)), factory(std::move(factory)),
          editorData(std::move(editorData)) {
        title = graphics.addSimpleText(QObject::tr("No Inputs in the Scene"), titleFont());
        hint = graphics.addSimpleText(QObject::tr("Use the dropdown in the Scene Manager to add inputs"),
                                      fontFor(TextStyle::subheadline));
        for (QGraphicsSimpleTextItem* text : {title, hint})
            text->setBrush(view.palette().color(QPalette::WindowText));
    }

    ~Impl() {
        for (Element& element : elements)
            dropLayer(element);
    }

    QSizeF canvas() const { return view.viewport()->size(); }

    // The two lines of the placeholder, centred, 10 points apart.
    void placePlaceholder() {
        const QSizeF area = canvas();
        const QRectF top = title->boundingRect();
        const QRectF bottom = hint->boundingRect();
        const double height = top.height() + 10 + bottom.height();
        const double y = (area.height() - height) / 2;
        title->setPos((area.width() - top.width()) / 2, y);
        hint->setPos((area.width() - bottom.width()) / 2, y + top.height() + 10);
    }

    // Brings the desk in line with the scene's state: one stream view per visible input, in list order.
    void update(const Scene& scene) {
        placeholder = scene.isEmptyObject() || scene.streams.empty();
        title->setVisible(placeholder);
        hint->setVisible(placeholder);
        if (placeholder)
            setDropActive(false);
        const auto visible = placeholder ? std::vector<std::shared_ptr<BaseVisibleImpl>>{} : scene.visibleStreams();

        // Inputs that left go with their views; those that stay keep theirs.
        std::vector<Element> kept;
        for (Element& element : elements) {
            const bool stays = std::any_of(visible.begin(), visible.end(),
                                           [&](const auto& stream) { return stream->id() == element.id; });
            if (stays) {
                kept.push_back(std::move(element));
            } else {
                dropLayer(element);
                delete element.view;
            }
        }
        std::vector<Element> ordered;
        for (const auto& stream : visible) {
            auto found = std::find_if(kept.begin(), kept.end(), [&](const Element& e) { return e.id == stream->id(); });
            if (found != kept.end()) {
                ordered.push_back(std::move(*found));
                kept.erase(found);
                watchDevice(ordered.back(), scene, stream);
            } else {
                ordered.push_back(makeElement(scene, stream));
            }
        }
        elements = std::move(ordered);
        for (std::size_t i = 0; i < elements.size(); ++i)
            elements[i].view->setZValue(double(i));
        placePlaceholder();
    }

    Element makeElement(const Scene& scene, const std::shared_ptr<BaseVisibleImpl>& stream) {
        Element element;
        element.id = stream->id();
        element.slice = streamSlice(view.scene_, stream);
        element.device = watchedDevice(stream);
        const auto viewState = TransientStateHolder::shared().streamState(element.slice, settings, context);
        element.wrapper = new ViewWithLayerWrapper(nullptr);
        element.wrapper->setFramesPerSecond(framesPerSecond);
        element.view = new StreamView(element.wrapper, context, element.slice, viewState, settings, editorData);
        element.view->setCanvasSize(canvas());
        element.view->setDropOutlineActive(view.active_);
        graphics.addItem(element.view);
        requestLayer(element, scene, stream);
        return element;
    }

    // A camera whose device came, went or was replaced gets its layer again. The first value of a new element is
    // where its watch starts, not a change, so building the desk never asks for itself to be built again.
    void watchDevice(Element& element, const Scene& scene, const std::shared_ptr<BaseVisibleImpl>& stream) {
        const std::optional<QString> device = watchedDevice(stream);
        if (device == element.device)
            return;
        element.device = device;
        ++view.kick_;
        AppLogging::ui()->info("AV Capture State changed; refresh UI");
        requestLayer(element, scene, stream);
    }

    // A new layer for the element's stream from the shared builder, shown at once; the one it replaces is torn
    // down. The stream's capturer writes its debug lines where the stream's debug overlay reads them.
    void requestLayer(Element& element, const Scene& scene, const std::shared_ptr<BaseVisibleImpl>& stream) {
        const std::shared_ptr<AbstractCapturer> capturer = factory ? factory->capturerForStream(stream) : nullptr;
        std::shared_ptr<platform::Layer> layer;
        if (factory) {
            const std::shared_ptr<StreamViewState> viewState = element.view->viewState();
            layer = AppResources::shared().layerBuilder->layerForStream(
                *factory, scene.name, stream, context,
                [viewState](const std::shared_ptr<AbstractCapturer>& made, const QUuid&) {
                    made->setDebugging(viewState->debugger);
                });
        }
        dropLayer(element);
        element.layer = layer;
        element.capturer = capturer;
        element.wrapper->setLayer(layer);
    }

    void dropLayer(Element& element) {
        if (element.layer)
            AppResources::shared().layerBuilder->removeLayer(element.layer, context);
        element.layer.reset();
    }

    // The factory dropped a capturer that a stream view shows: the stream's next capturer gets a new layer, so the
    // view does not stay on a picture that no longer changes.
    void capturerRemoved(const std::shared_ptr<AbstractCapturer>& removed) {
        if (!removed)
            return;
        const Scene scene = view.scene_->state();
        const auto visible = scene.visibleStreams();
        for (Element& element : elements) {
            if (element.capturer.lock() != removed)
                continue;
            const auto stream = std::find_if(visible.begin(), visible.end(),
                                             [&](const auto& candidate) { return candidate->id() == element.id; });
            if (stream != visible.end())
                requestLayer(element, scene, *stream);
        }
    }

    void setFramesPerSecond(double rate) {
        framesPerSecond = rate;
        for (Element& element : elements)
            element.wrapper->setFramesPerSecond(rate);
    }

    void setDropActive(bool active) {
        if (view.active_ == active)
            return;
        view.active_ = active;
        for (Element& element : elements)
            element.view->setDropOutlineActive(active);
    }

    // Delete and Backspace: the selected input of the store's selected scene goes, one "Remove input" step.
    static void deleteSelectedInput() {
        AppLogging::deleteKey()->debug("SceneView: delete: (storyboard?)");
        const auto store = OveltaVidmixStore::sharedStore();
        const std::optional<Scene> selected = store->state().scenes.selectedScene();
        if (!selected)
            return;
        const std::vector<QUuid> ids = store->selectedStreamIDs();
        AppLogging::ui()->info("Delete: {}", printedList(ids));
        for (const QUuid& id : ids)
            store->dispatch(WorldActions::Scenes{SceneListActions::SceneAction{*selected, SceneActions::RemoveStream{id}}},
                            QStringLiteral("Remove input"), sourceIn("iterateStreamsForScene()"));
    }

    // A click on the canvas that no stream took: the store's selected scene has no selected input any more.
    static void deselectInputs() {
        const auto store = OveltaVidmixStore::sharedStore();
        const std::optional<Scene> selected = store->state().scenes.selectedScene();
        if (!selected)
            return;
        store->dispatch(WorldActions::Scenes{SceneListActions::SceneAction{*selected, SceneActions::DeselectAll{}}},
                        sourceIn("body"));
    }
};

SceneView::SceneView(std::shared_ptr<SceneSlice> scene, std::shared_ptr<VideoSettingsSlice> settings,
                     LayerContext context, std::shared_ptr<CapturerFactory> factory,
                     std::shared_ptr<WindowEventData> editorData, QWidget* parent)
    : QGraphicsView(parent), scene_(std::move(scene)),
      impl_(std::make_unique<Impl>(*this, std::move(settings), std::move(context), std::move(factory),
                                   std::move(editorData))) {
    setObjectName(QStringLiteral("sceneView"));
    setScene(&impl_->graphics);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setBackgroundBrush(Qt::NoBrush);
    viewport()->setAutoFillBackground(false);
    setRenderHint(QPainter::Antialiasing);
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);

    // Both publish their current state at once, so the desk is built before the constructor returns.
    scene_->statePublisher().sink([this](const Scene& state) { impl_->update(state); }).store(impl_->subscriptions);
    impl_->settings->statePublisher()
        .sink([this](const VideoRecordingState& state) { impl_->setFramesPerSecond(state.targetFrameRate()); })
        .store(impl_->subscriptions);
    if (impl_->factory) {
        // Announced on the main queue; the subscription ends before the view goes.
        impl_->factory->lifecycleEvents()
            ->sink([this](const LifecycleEvent& event) {
                if (const auto* removed = event.as<LifecycleEvent::CapturerRemoved>())
                    impl_->capturerRemoved(removed->capturer);
            })
            .store(impl_->subscriptions);
    }
}

SceneView::~SceneView() {
    impl_->subscriptions.clear();
}

std::vector<StreamView*> SceneView::streamViews() const {
    std::vector<StreamView*> views;
    for (const auto& element : impl_->elements)
        views.push_back(element.view);
    return views;
}

void SceneView::resizeEvent(QResizeEvent* event) {
    QGraphicsView::resizeEvent(event);
    const QSizeF size = impl_->canvas();
    setSceneRect(QRectF(QPointF(0, 0), size));
    for (const auto& element : impl_->elements)
        element.view->setCanvasSize(size);
    impl_->placePlaceholder();
}

void SceneView::keyPressEvent(QKeyEvent* event) {
    if (!impl_->placeholder) {
        switch (event->key()) {
        case Qt::Key_Delete:
        case Qt::Key_Backspace:
            // The command belongs to the stream views: a desk of audio inputs only has none to answer it.
            if (impl_->elements.empty())
                break;
            Impl::deleteSelectedInput();
            event->accept();
            return;
        case Qt::Key_Escape:
            KeyAndMainWindow::leaveDeskView();
            event->accept();
            return;
        default:
            break;
        }
    }
    QGraphicsView::keyPressEvent(event);
}

void SceneView::mousePressEvent(QMouseEvent* event) {
    impl_->canvasPress.reset();
    QGraphicsView::mousePressEvent(event);
    if (event->isAccepted() || impl_->placeholder || event->button() != Qt::LeftButton)
        return;
    // No stream view took the press: it is the canvas's, a click if it is let go where it began.
    impl_->canvasPress = event->position().toPoint();
    event->accept();
}

void SceneView::mouseReleaseEvent(QMouseEvent* event) {
    if (!impl_->canvasPress) {
        QGraphicsView::mouseReleaseEvent(event);
        // A desk without inputs takes no clicks: the release goes on to the frame, as its press did.
        if (impl_->placeholder)
            event->ignore();
        return;
    }
    const QPoint moved = event->position().toPoint() - *impl_->canvasPress;
    impl_->canvasPress.reset();
    event->accept();
    if (event->button() == Qt::LeftButton && moved.manhattanLength() < QApplication::startDragDistance())
        Impl::deselectInputs();
}

void SceneView::dragEnterEvent(QDragEnterEvent* event) {
    if (offerFileDrop(event, impl_->placeholder))
        impl_->setDropActive(true);
}

void SceneView::dragMoveEvent(QDragMoveEvent* event) {
    offerFileDrop(event, impl_->placeholder);
}

void SceneView::dragLeaveEvent(QDragLeaveEvent* event) {
    impl_->setDropActive(false);
    event->accept();
}

void SceneView::dropEvent(QDropEvent* event) {
    // Qt sends no leave after a drop: the outlines go here.
    impl_->setDropActive(false);
    const QList<QUrl> files = takeFileDrop(event, impl_->placeholder);
    if (files.isEmpty())
        return;
    if (const auto& handler = DropHandlers::shared().dropIntoScene)
        handler(files, scene_);
}

} // namespace mbw
