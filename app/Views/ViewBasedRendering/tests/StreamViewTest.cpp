// The stream view on the desk: where it draws its stream, what a click, a drag and a handle drag dispatch, and the
// parts it shows (border, handles, debug overlay, unavailable cover, drop outline).

#include "app/Views/ViewBasedRendering/tests/StreamViewFixture.h"

#include "app/Views/ViewBasedRendering/DragHandle.h"
#include "app/Views/ViewBasedRendering/SelectionBorder.h"
#include "app/Views/ViewBasedRendering/StreamViewDebug.h"

#include <chrono>
#include <cmath>

namespace desk_tests {
namespace {

using namespace std::chrono_literals;

class StreamViewTest : public DeskFixture {};

void expectNear(const QRectF& actual, const QRectF& expected, double tolerance, const char* what) {
    EXPECT_NEAR(actual.x(), expected.x(), tolerance) << what;
    EXPECT_NEAR(actual.y(), expected.y(), tolerance) << what;
    EXPECT_NEAR(actual.width(), expected.width(), tolerance) << what;
    EXPECT_NEAR(actual.height(), expected.height(), tolerance) << what;
}

// ---- Placement

TEST_F(StreamViewTest, DrawsTheStreamAtItsOffsetAndScaleCentredInTheCanvas) {
    struct Case {
        const char* what;
        QSizeF offset;
        QSizeF scale;
        QSizeF canvas;
        QRectF picture;
    };
    const Case cases[] = {
        {"centred, half scale", {0, 0}, {0.5, 0.5}, {960, 540}, {320, 180, 320, 180}},
        {"offset right and up", {0.25, -0.25}, {0.5, 0.5}, {960, 540}, {560, 45, 320, 180}},
        {"taller canvas: the smaller ratio fits", {0, 0}, {1, 1}, {960, 600}, {160, 120, 640, 360}},
        {"centre on the right edge at k = 1", {0.5, 0}, {0.25, 0.25}, {1920, 1080}, {1760, 450, 320, 180}},
    };
    for (const Case& c : cases) {
        auto stream = pictureStream(QStringLiteral("placed"));
        stream->setOffset(c.offset);
        stream->setScale(c.scale);
        scenes->dispatch(SceneListActions::SceneAction{one, SceneActions::AddStream{stream, false}});
        clock.settle();
        StreamView* streamView = makeView(stream, c.canvas);
        ASSERT_TRUE(streamView->pictureRect()) << c.what;
        expectNear(*streamView->pictureRect(), c.picture, 1e-6, c.what);
        // The content is scaled onto the frame, and the border lies on its edge.
        expectNear(content->mapRectToScene(content->boundingRect()), c.picture, 1e-6, c.what);
        auto* border = streamView->selectionBorder();
        expectNear(border->mapRectToScene(border->rect()), c.picture, 1e-6, c.what);
        delete streamView;
    }
}

TEST_F(StreamViewTest, NothingIsDrawnOrClickableWithoutAFittedFrame) {
    // No picture size yet: the view state gets no fitted frame.
    auto blank = pictureStream(QStringLiteral("blank"), QSizeF(0, 0));
    scenes->dispatch(SceneListActions::SceneAction{one, SceneActions::AddStream{blank, false}});
    clock.settle();
    StreamView* streamView = makeView(blank);
    EXPECT_FALSE(streamView->pictureRect());
    EXPECT_FALSE(state->fitRect.get());
    EXPECT_FALSE(content->isVisible());
    click(QPointF(480, 270));
    EXPECT_FALSE(selectedStream());
}

TEST_F(StreamViewTest, AStreamGoneFromItsSceneShowsNoStreamsToShowAndTakesNoClicks) {
    auto elsewhere = pictureStream(QStringLiteral("elsewhere"));
    StreamView* streamView = makeView(elsewhere);
    EXPECT_TRUE(streamView->showsNoStreams());
    EXPECT_FALSE(streamView->pictureRect());
    EXPECT_TRUE(streamView->shape().isEmpty());
    const std::size_t steps = undoSteps();
    click(QPointF(480, 270));
    drag(QPointF(480, 270), QPointF(520, 300));
    EXPECT_EQ(undoSteps(), steps);
    EXPECT_FALSE(selectedStream());
}

// ---- Click and move

TEST_F(StreamViewTest, AClickSelectsTheStreamInItsSceneAndLeavesNoUndoStep) {
    StreamView* streamView = makeView(a);
    const std::size_t steps = undoSteps();
    click(QPointF(480, 270));
    EXPECT_EQ(selectedStream(), a->id());
    EXPECT_EQ(undoSteps(), steps);
    EXPECT_EQ(stored(a)->offset(), QSizeF(0, 0)) << "a click moves nothing";
    EXPECT_TRUE(state->selected.get());
    clock.advance(SelectionBorderItem::kFadeIn);
    EXPECT_EQ(streamView->selectionBorder()->borderOpacity(), 1.0);
}

TEST_F(StreamViewTest, AClickBesideThePictureReachesWhatLiesBelow) {
    struct Below final : QGraphicsRectItem {
        using QGraphicsRectItem::QGraphicsRectItem;
        void mousePressEvent(QGraphicsSceneMouseEvent*) override { ++presses; }
        int presses = 0;
    };
    auto* below = new Below(0, 0, 960, 540);
    below->setZValue(-1);
    graphics->addItem(below);
    makeView(a);
    click(QPointF(100, 100));
    EXPECT_EQ(below->presses, 1);
    EXPECT_FALSE(selectedStream());
    click(QPointF(480, 270));
    EXPECT_EQ(below->presses, 1);
    EXPECT_EQ(selectedStream(), a->id());
}

TEST_F(StreamViewTest, ADragMovesThePictureAndDispatchesOneMoveItemAtRelease) {
    StreamView* streamView = makeView(a);
    const std::size_t steps = undoSteps();
    press(QPointF(480, 270));
    moveTo(QPointF(500, 280));
    moveTo(QPointF(530, 290));
    clock.settle();
    EXPECT_EQ(state->offsetWhileDragging.get(), QSizeF(50, 20));
    expectNear(*streamView->pictureRect(), QRectF(370, 200, 320, 180), 1e-6, "during the drag");
    EXPECT_EQ(undoSteps(), steps) << "nothing reaches the store during the drag";

    release(QPointF(530, 290));
    clock.settle();
    EXPECT_EQ(undoSteps(), steps + 1);
    EXPECT_EQ(undoName(), QStringLiteral("Move Item"));
    // 50 x 20 points at k = 0.5 are 100 x 40 frame pixels of 1920 x 1080.
    EXPECT_NEAR(stored(a)->offset().width(), 100.0 / 1920, 1e-12);
    EXPECT_NEAR(stored(a)->offset().height(), 40.0 / 1080, 1e-12);
    EXPECT_EQ(state->offsetWhileDragging.get(), QSizeF(0, 0));
    expectNear(*streamView->pictureRect(), QRectF(370, 200, 320, 180), 1e-6, "after the drag");
    EXPECT_FALSE(selectedStream()) << "a drag is not a click";

    store->undoManager()->undo();
    clock.settle();
    EXPECT_EQ(stored(a)->offset(), QSizeF(0, 0)) << "one undo step takes the whole move back";
}

TEST_F(StreamViewTest, ADragBackToItsStartDispatchesNothing) {
    makeView(a);
    const std::size_t steps = undoSteps();
    press(QPointF(480, 270));
    moveTo(QPointF(520, 300));
    moveTo(QPointF(480, 270));
    release(QPointF(480, 270));
    clock.settle();
    EXPECT_EQ(undoSteps(), steps);
    EXPECT_FALSE(selectedStream());
    EXPECT_EQ(state->offsetWhileDragging.get(), QSizeF(0, 0));
}

TEST_F(StreamViewTest, ADragOnACanvasWithoutWidthDispatchesNoOffset) {
    // k = 0: points have no stream offset.
    StreamView* streamView = makeView(a, QSizeF(0, 540));
    ASSERT_TRUE(streamView->pictureRect());
    const QPointF centre = streamView->pictureRect()->center();
    const std::size_t steps = undoSteps();
    drag(centre, centre + QPointF(30, 20));
    EXPECT_EQ(undoSteps(), steps);
    EXPECT_EQ(stored(a)->offset(), QSizeF(0, 0));
    EXPECT_EQ(state->offsetWhileDragging.get(), QSizeF(0, 0));
}

// ---- Resize

TEST_F(StreamViewTest, EachHandleResizesFromThePointOppositeIt) {
    struct Case {
        int index;
        const char* handle;
        UnitPoint anchor; // the fixed point, in unit coordinates of the frame
        QSizeF grows;     // how the size changes per point of drag, per axis
    };
    const Case cases[] = {
        {0, "top-leading", {1, 1}, {-1, -1}},  {1, "leading edge", {1, 0.5}, {-1, 0}},
        {2, "bottom-leading", {1, 0}, {-1, 1}}, {3, "top edge", {0.5, 1}, {0, -1}},
        {5, "bottom edge", {0.5, 0}, {0, 1}},   {6, "top-trailing", {0, 1}, {1, -1}},
        {7, "trailing edge", {0, 0.5}, {1, 0}}, {8, "bottom-trailing", {0, 0}, {1, 1}},
    };
    const QSizeF drag(40, 30);
    for (const Case& c : cases) {
        auto stream = pictureStream(QString::fromLatin1(c.handle));
        scenes->dispatch(SceneListActions::SceneAction{one, SceneActions::AddStream{stream, true}});
        clock.settle();
        StreamView* streamView = makeView(stream);
        ASSERT_TRUE(state->selected.get()) << c.handle;
        const QRectF before = *streamView->pictureRect();
        DragHandle* handle = streamView->resizer()->handle(c.index);
        ASSERT_NE(handle, nullptr);
        EXPECT_TRUE(handle->isVisible()) << c.handle;
        const QPointF grip = handle->scenePos();
        const std::size_t steps = undoSteps();

        this->drag(grip, grip + QPointF(drag.width(), drag.height()));

        EXPECT_EQ(undoSteps(), steps + 1) << c.handle << ": the scale is one step, its offset correction none";
        EXPECT_EQ(undoName(), QStringLiteral("Change scale")) << c.handle;
        EXPECT_FALSE(state->resizeInProgress.get());
        const QRectF after = *streamView->pictureRect();
        const QSizeF expected(before.width() + c.grows.width() * drag.width(),
                              before.height() + c.grows.height() * drag.height());
        EXPECT_NEAR(after.width(), expected.width(), 1.0) << c.handle;
        EXPECT_NEAR(after.height(), expected.height(), 1.0) << c.handle;
        const auto at = [](const QRectF& rect, UnitPoint unit) {
            return QPointF(rect.left() + unit.x * rect.width(), rect.top() + unit.y * rect.height());
        };
        EXPECT_NEAR(at(after, c.anchor).x(), at(before, c.anchor).x(), 1.0) << c.handle << ": the anchor stays";
        EXPECT_NEAR(at(after, c.anchor).y(), at(before, c.anchor).y(), 1.0) << c.handle << ": the anchor stays";
        delete streamView;
    }
}

TEST_F(StreamViewTest, WhileResizingThePictureScalesFromTheAnchorAndTheHandlesHide) {
    scenes->dispatch(SceneListActions::SceneAction{one, SceneActions::Select{a->id()}});
    clock.settle();
    StreamView* streamView = makeView(a);
    const QRectF before = *streamView->pictureRect();
    DragHandle* bottomTrailing = streamView->resizer()->handle(8);
    const QPointF grip = bottomTrailing->scenePos();
    press(grip);
    moveTo(grip + QPointF(80, 45));
    clock.settle();
    ASSERT_TRUE(state->resizeInProgress.get());
    EXPECT_EQ(streamView->resizer()->opacity(), 0.0);
    EXPECT_EQ(*streamView->pictureRect(), before) << "the frame keeps its size until the commit";
    // The picture grows from its top-leading corner: 400 x 225 from 320 x 180.
    expectNear(content->mapRectToScene(content->boundingRect()), QRectF(before.topLeft(), QSizeF(400, 225)), 1e-6,
               "scaled picture");
    EXPECT_EQ(undoSteps(), 0u);
    release(grip + QPointF(80, 45));
    clock.settle();
    EXPECT_EQ(streamView->resizer()->opacity(), 1.0);
    expectNear(*streamView->pictureRect(), QRectF(before.topLeft(), QSizeF(400, 225)), 1.0, "committed");
}

// ---- Parts shown

TEST_F(StreamViewTest, HandlesShowOnlyOnTheSelectedStream) {
    StreamView* streamView = makeView(a);
    EXPECT_FALSE(streamView->resizer()->isVisible());
    click(QPointF(480, 270));
    EXPECT_TRUE(streamView->resizer()->isVisible());
    EXPECT_EQ(streamView->resizer()->opacity(), 1.0);
    scenes->dispatch(SceneListActions::SceneAction{one, SceneActions::Select{b->id()}});
    clock.settle();
    EXPECT_FALSE(state->selected.get()) << "a selection made elsewhere reaches the view";
    EXPECT_FALSE(streamView->resizer()->isVisible());
}

TEST_F(StreamViewTest, ADisconnectedStreamIsCoveredWithItsNameAsPlainTextAndStillTakesClicks) {
    auto camera = pictureStream(QStringLiteral("<b>Cam</b> & Co"));
    static_cast<WindowStream&>(*camera).setConnected(false);
    scenes->dispatch(SceneListActions::SceneAction{one, SceneActions::AddStream{camera, false}});
    clock.settle();
    StreamView* streamView = makeView(camera);
    EXPECT_EQ(streamView->unavailableText(), QStringLiteral("<b>Cam</b> & Co Unavailable"));
    click(QPointF(480, 270));
    EXPECT_EQ(selectedStream(), camera->id());

    StreamView* connected = makeView(a);
    EXPECT_EQ(connected->unavailableText(), std::nullopt);
}

TEST_F(StreamViewTest, DebugModeShowsTheOverlayAndTheCanvasBorder) {
    StreamView* streamView = makeView(a);
    EXPECT_FALSE(streamView->debugMode());
    EXPECT_FALSE(streamView->debugOverlay()->isVisible());
    store->dispatch(WorldActions::Ui{UIActions::ToggleDebugMode{}});
    clock.settle();
    EXPECT_TRUE(streamView->debugMode());
    EXPECT_TRUE(streamView->debugOverlay()->isVisible());
    ASSERT_FALSE(streamView->debugOverlay()->labels().empty());
    EXPECT_TRUE(streamView->debugOverlay()->labels().front().text.startsWith(QStringLiteral("Full: 960x540 @ 0.50.")));
    store->dispatch(WorldActions::Ui{UIActions::ToggleDebugMode{}});
    clock.settle();
    EXPECT_FALSE(streamView->debugOverlay()->isVisible());
}

TEST_F(StreamViewTest, TheDropOutlineFadesInAndOut) {
    StreamView* streamView = makeView(a);
    EXPECT_EQ(streamView->dropOutlineOpacity(), 0.0);
    streamView->setDropOutlineActive(true);
    clock.advance(100ms);
    EXPECT_GT(streamView->dropOutlineOpacity(), 0.0);
    EXPECT_LT(streamView->dropOutlineOpacity(), 1.0);
    clock.advance(250ms);
    EXPECT_EQ(streamView->dropOutlineOpacity(), 1.0);
    streamView->setDropOutlineActive(false);
    clock.advance(350ms);
    EXPECT_EQ(streamView->dropOutlineOpacity(), 0.0);
}

} // namespace
} // namespace desk_tests
