// The desk in a real window on the test X server, fed by the program's own capturers: a live screen stream
// selected, plainly and in debug mode (pictures written to $VIDMIXER_SCREENSHOTS when it is set), and a picture
// placed by offset and scale at the same relative place on the desk as in the program output the renderer makes.
#include "app/Model/Store/OveltaVidmixStore.h"
#include "app/Model/Store/Rendering/OffscreenRenderer.h"
#include "app/Model/Store/Slices.h"
#include "app/Views/ViewBasedRendering/SceneView.h"
#include "app/Views/ViewBasedRendering/SelectionBorder.h"
#include "app/Views/ViewBasedRendering/StreamView.h"
#include "app/Views/ViewBasedRendering/UIState/TransientStateHolder.h"
#include "app/Views/ViewBasedRendering/ViewWithLayerWrapper.h"

#include "MBWShared2/Logging/Logging.h"
#include "MBWVideo2/Capture/Factory/ApplicationCapturerMakers.h"
#include "MBWVideo2/Capture/Factory/MBWCapturerFactory.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFScreenStream.h"
#include "MBWVideo2/Model/Streams/StaticImageStream.h"

#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Layers/LatestFrameLayer.h"
#include "Platform/Permissions/FakePermissionAuthority.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace mbw;

constexpr int kWait = 30000; // far above the usual; a loaded machine holds the server back
const QColor kMagenta(255, 0, 255);

// The smallest rectangle holding every pixel near `colour`, as fractions of the picture's size.
std::optional<QRectF> relativeBox(const QImage& picture, QColor colour) {
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            if (std::abs(qRed(pixel) - colour.red()) + std::abs(qGreen(pixel) - colour.green()) +
                    std::abs(qBlue(pixel) - colour.blue()) > 24)
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0)
        return std::nullopt;
    const double w = image.width(), h = image.height();
    return QRectF(left / w, top / h, (right + 1 - left) / w, (bottom + 1 - top) / h);
}

int pixelsNear(const QImage& picture, QRect area, QColor colour) {
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = std::max(0, area.top()); y <= std::min(image.height() - 1, area.bottom()); ++y)
        for (int x = std::max(0, area.left()); x <= std::min(image.width() - 1, area.right()); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (std::abs(qRed(pixel) - colour.red()) + std::abs(qGreen(pixel) - colour.green()) +
                    std::abs(qBlue(pixel) - colour.blue()) <= 60)
                ++count;
        }
    return count;
}

class DeskOnScreen : public ::testing::Test {
protected:
    DeskOnScreen() { Logging::setShared(std::make_shared<Logging>(std::nullopt)); }
    ~DeskOnScreen() override { Logging::setShared(nullptr); }

    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        platform::UserDefaults::setStandard(
            std::make_shared<platform::UserDefaults>(folder.filePath(QStringLiteral("defaults.conf"))));
        auto permissions = std::make_shared<platform::FakePermissionAuthority>();
        permissions->setScreenRecordingAllowed(true);
        platform::PermissionAuthority::setCurrent(permissions);
        editorData->isKeyWindow.set(true);
    }

    void TearDown() override {
        desk.reset();
        // The view states hold their slices, and so the store: none outlives the test.
        TransientStateHolder::shared().streamStates.clear();
        renderer.reset();
        factory.reset();
        if (store)
            store->undoManager()->removeAllActions();
        OveltaVidmixStore::setShared(nullptr);
        store.reset();
        QTest::qWait(50);
        platform::PermissionAuthority::setCurrent(nullptr);
        platform::UserDefaults::setStandard(nullptr);
    }

    // The store with one selected scene of `inputs`, the program's capturer factory, and the desk of that scene
    // in a window of `size` at the screen's top left corner.
    void open(std::vector<StreamRef> inputs, std::optional<QUuid> selected, QSize size = QSize(640, 360)) {
        Scene scene(QStringLiteral("Desk"), std::move(inputs));
        scene.selectedStreamID = selected;
        SceneList list;
        list.addScene(scene, true);
        store = OveltaVidmixStore::makeStore(WorldState(list));
        store->setOnlyNamedActions(true);
        OveltaVidmixStore::setShared(store);
        factory = MBWCapturerFactory<WorldState>::create(*store->streamStateAndActions(), store->lifecycleManager(),
                                                         applicationCapturerMakers<WorldState>());
        const auto scenes = sceneListSlice(store);
        desk = std::make_unique<SceneView>(sceneSlice(scenes, scenes->state().selectedScene()),
                                           videoSettingsSlice(store), LayerContexts::forWorkspace(), factory,
                                           editorData);
        desk->setWindowFlag(Qt::FramelessWindowHint);
        desk->setGeometry(QRect(QPoint(0, 0), size));
        desk->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(desk.get(), kWait));
    }

    // What the X server shows of the desk's window.
    QImage screenshot() {
        desk->viewport()->repaint();
        QTest::qWait(100);
        return QGuiApplication::primaryScreen()->grabWindow(desk->winId()).toImage();
    }

    void save(const QImage& image, const QString& name) {
        if (const QByteArray folder = qgetenv("VIDMIXER_SCREENSHOTS"); !folder.isEmpty())
            image.save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + name);
    }

    ViewWithLayerWrapper* wrapperOf(std::size_t index) const {
        return dynamic_cast<ViewWithLayerWrapper*>(desk->streamViews().at(index)->content());
    }

    QTemporaryDir folder;
    std::shared_ptr<WindowEventData> editorData = std::make_shared<WindowEventData>();
    std::shared_ptr<OveltaVidmixStore> store;
    std::shared_ptr<MBWCapturerFactory<WorldState>> factory;
    std::shared_ptr<OffscreenRenderer> renderer;
    std::unique_ptr<SceneView> desk;
};

TEST_F(DeskOnScreen, ALiveScreenStreamSelectedPlainAndInDebugMode) {
    const auto screen = AVFScreenStream::ofMainScreen();
    ASSERT_NE(screen, nullptr);
    screen->setScale(QSizeF(0.5, 0.5));
    screen->setOffset(QSizeF(-0.1, 0.05));
    open({screen}, screen->id());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto fed = std::dynamic_pointer_cast<platform::LatestFrameLayer>(wrapperOf(0)->layer());
            return fed && fed->enqueuedCount() > 2;
        },
        kWait))
        << "the screen's frames reach the desk";

    StreamView* view = desk->streamViews().front();
    ASSERT_TRUE(view->pictureRect());
    const QRect picture = view->pictureRect()->toRect();
    const QImage plain = screenshot();
    save(plain, QStringLiteral("desk.png"));
    // Selected in the key window: the yellow border runs along the picture's edge.
    const QColor yellow = view->selectionBorder()->borderColor();
    EXPECT_GT(pixelsNear(plain, QRect(picture.left() - 2, picture.top() + 20, 4, picture.height() - 40), yellow),
              picture.height() / 2);
    // Outside debug mode the canvas has no red border.
    EXPECT_LT(pixelsNear(plain, QRect(0, 100, 1, 100), Qt::red), 10);

    store->dispatch(WorldActions::Ui{UIActions::ToggleDebugMode{}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->debugMode(); }, kWait));
    const QImage debug = screenshot();
    save(debug, QStringLiteral("desk-debug.png"));
    EXPECT_GT(pixelsNear(debug, QRect(0, 100, 1, 100), Qt::red), 90) << "the red border around the canvas";
    EXPECT_NE(plain, debug);
}

TEST_F(DeskOnScreen, APlacedStreamSitsWhereTheRenderedOutputHasIt) {
    QImage still(640, 360, QImage::Format_RGB32);
    still.fill(kMagenta);
    const QString file = folder.filePath(QStringLiteral("still.png"));
    ASSERT_TRUE(still.save(file));
    const auto picture = std::make_shared<StaticImageStream>(QUrl::fromLocalFile(file));
    picture->setOffset(QSizeF(0.25, -0.25));
    picture->setScale(QSizeF(0.5, 0.5));
    // Nothing selected: no border or handles around the picture.
    open({picture}, std::nullopt, QSize(768, 432));

    renderer = OffscreenRenderer::create(sceneListSlice(store), factory, videoSettingsSlice(store),
                                         *store->streamStateAndActions());
    QImage output;
    auto frames = renderer->renderingPreview()->lastSampleBufferPublisher().sink([&](const platform::VideoFrame& f) {
        if (!f.isNull())
            output = f.image().copy();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !output.isNull() && relativeBox(output, kMagenta); }, kWait));
    ASSERT_TRUE(QTest::qWaitFor([&] { return relativeBox(screenshot(), kMagenta).has_value(); }, kWait));
    frames.cancel();

    const QImage onDesk = screenshot();
    save(onDesk, QStringLiteral("desk-placement.png"));
    save(output, QStringLiteral("output-placement.png"));
    const QRectF desk = *relativeBox(onDesk, kMagenta);
    const QRectF out = *relativeBox(output, kMagenta);
    // Centre at (0.75, 0.25) of the frame in both, and the same size, within a pixel or two of the desk.
    constexpr double kTolerance = 0.01;
    EXPECT_NEAR(desk.center().x(), out.center().x(), kTolerance);
    EXPECT_NEAR(desk.center().y(), out.center().y(), kTolerance);
    EXPECT_NEAR(desk.width(), out.width(), kTolerance);
    EXPECT_NEAR(desk.height(), out.height(), kTolerance);
    EXPECT_NEAR(out.center().x(), 0.75, kTolerance);
    EXPECT_NEAR(out.center().y(), 0.25, kTolerance);
}

} // namespace
