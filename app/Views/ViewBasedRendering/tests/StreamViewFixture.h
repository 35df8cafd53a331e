#pragma once
// A desk of one scene on an offscreen QGraphicsView whose scene points are its viewport's pixels, over the
// application store (shared, named actions only, as the application runs it) on a virtual clock; mouse events go
// to the viewport as a person's would.

#include "app/Model/Store/tests/AppStoreFixture.h"

#include "app/Model/Store/Slices.h"
#include "app/Views/ViewBasedRendering/StreamView.h"

#include "MBWVideo2/Model/Streams/WindowStream.h"

#include <QApplication>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QMouseEvent>

#include <memory>
#include <optional>
#include <ostream>

inline void PrintTo(const QSizeF& size, std::ostream* os) { *os << "(" << size.width() << ", " << size.height() << ")"; }
inline void PrintTo(const QPointF& point, std::ostream* os) { *os << "(" << point.x() << ", " << point.y() << ")"; }
inline void PrintTo(const QRectF& rect, std::ostream* os) {
    *os << "(" << rect.x() << ", " << rect.y() << ", " << rect.width() << " x " << rect.height() << ")";
}

namespace desk_tests {

using namespace mbw;

// A window stream with a 1280 x 720 picture at half scale: 320 x 180 points on a 960 x 540 canvas of a 1920 x 1080
// output frame.
inline StreamRef pictureStream(const QString& name, QSizeF size = QSizeF(1280, 720)) {
    auto stream = std::make_shared<WindowStream>(name);
    stream->setSize(size);
    stream->setScale(QSizeF(0.5, 0.5));
    return stream;
}

class StreamViewFixture : public store_tests::AppStoreFixture {
protected:
    static constexpr QSizeF kCanvas{960, 540};

    void SetUp() override {
        AppStoreFixture::SetUp();
        a = pictureStream(QStringLiteral("a"));
        b = pictureStream(QStringLiteral("b"));
        one = Scene(QStringLiteral("One"), {a, b});
        one.selectedStreamID.reset();
        SceneList list;
        list.addScene(one, true);
        store = makeStore(WorldState(list));
        store->setOnlyNamedActions(true);
        OveltaVidmixStore::setShared(store);
        scenes = sceneListSlice(store);
        settings = videoSettingsSlice(store);
        editorData = std::make_shared<WindowEventData>();
        editorData->isKeyWindow.set(true);

        graphics = std::make_unique<QGraphicsScene>();
        graphics->setSceneRect(QRectF(QPointF(0, 0), kCanvas));
        view = std::make_unique<QGraphicsView>(graphics.get());
        view->setFrameShape(QFrame::NoFrame);
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        view->resize(kCanvas.toSize());
        view->show();
        clock.settle();
    }

    void TearDown() override {
        view.reset();
        graphics.reset();
        AppStoreFixture::TearDown();
    }

    // The slice of `stream` in scene One.
    std::shared_ptr<StreamSlice> sliceOf(const StreamRef& stream) {
        return streamSlice(sceneSlice(scenes, one), stream);
    }

    // A stream view of `stream` over the whole canvas, built and settled; its content is `shown`, else a plain
    // 16 x 9 rectangle (`content`).
    StreamView* makeView(const StreamRef& stream, QSizeF canvas = kCanvas, QGraphicsItem* shown = nullptr) {
        if (!shown) {
            content = new QGraphicsRectItem(0, 0, 16, 9);
            content->setPen(Qt::NoPen);
            shown = content;
        }
        const auto slice = sliceOf(stream);
        state = StreamViewState::create(settings, slice);
        auto* made = new StreamView(shown, LayerContexts::forWorkspace(), slice, state, settings, editorData);
        graphics->addItem(made);
        made->setCanvasSize(canvas);
        clock.settle();
        return made;
    }

    // ---- The mouse, in scene points (equal to the viewport's pixels here).
    void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QWidget* viewport = view->viewport();
        QMouseEvent event(type, at, viewport->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    }
    void press(QPointF at) { mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton); }
    void moveTo(QPointF at, bool pressed = true) {
        mouse(QEvent::MouseMove, at, Qt::NoButton, pressed ? Qt::MouseButtons(Qt::LeftButton) : Qt::NoButton);
    }
    void release(QPointF at) { mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton); }
    void click(QPointF at) {
        press(at);
        release(at);
        clock.settle();
    }
    void drag(QPointF from, QPointF to) {
        press(from);
        moveTo((from + to) / 2);
        moveTo(to);
        release(to);
        clock.settle();
    }

    std::size_t undoSteps() const { return store->undoManager()->undoCount(); }
    QString undoName() const { return store->undoManager()->undoActionName(); }
    // The stream as the store holds it now.
    StreamRef stored(const StreamRef& stream) const {
        for (const auto& scene : store->state().scenes.scenes)
            for (const auto& held : scene.streams)
                if (held->id() == stream->id())
                    return held;
        return nullptr;
    }
    std::optional<QUuid> selectedStream() const {
        return store->state().scenes.scenes.front().selectedStreamID;
    }

    std::shared_ptr<OveltaVidmixStore> store;
    std::shared_ptr<SceneListSlice> scenes;
    std::shared_ptr<VideoSettingsSlice> settings;
    std::shared_ptr<WindowEventData> editorData;
    std::shared_ptr<StreamViewState> state;
    std::unique_ptr<QGraphicsScene> graphics;
    std::unique_ptr<QGraphicsView> view;
    QGraphicsRectItem* content = nullptr;
};

} // namespace desk_tests
