// The stream view on the desk: where it draws its stream, what a click, a drag and a handle drag dispatch, and the
// parts it shows (border, handles, debug overlay, unavailable cover, drop outline).

#include "app/Views/ViewBasedRendering/tests/StreamViewFixture.h"

#include "app/Views/ViewBasedRendering/DragHandle.h"
#include "app/Views/ViewBasedRendering/SelectionBorder.h"
#include "app/Views/ViewBasedRendering/StreamViewDebug.h"
#include "app/Views/ViewBasedRendering/tests/FramedContent.h"

#include <QContextMenuEvent>
#include <QImage>
#include <QMenu>
#include <QPainter>

#include <chrono>
#include <cmath>
#include <limits>

namespace desk_tests {
namespace {

using namespace std::chrono_literals;

class StreamViewTest : public StreamViewFixture {};

// Compares the corner and the size one by one. A mismatch does not stop the test, so one run
// reports all the values that are off, with the row's name in `what`.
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
    // The frame is 1920 x 1080 and k is the smaller ratio of canvas to frame. First row: k = 0.5,
    // and 1280 x 720 at scale 0.5 gives 320 x 180 points round (480, 270), hence the corner (320,
    // 180). An offset is a share of the frame: 0.25 * 1920 * 0.5 = 240 points right and 0.25 *
    // 1080 * 0.5 = 135 up, hence (560, 45). In the third row 960 / 1920 is below 600 / 1080, so k
    // stays 0.5 and the spare height is split above and below.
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
        // The rect is an optional that the next line dereferences, so an empty one has to end the
        // test here.
        ASSERT_TRUE(streamView->pictureRect()) << c.what;
        expectNear(*streamView->pictureRect(), c.picture, 1e-6, c.what);
        // The content is scaled onto the frame, and the border lies on its edge.
        expectNear(content->mapRectToScene(content->boundingRect()), c.picture, 1e-6, c.what);
        auto* border = streamView->selectionBorder();
        expectNear(border->mapRectToScene(border->rect()), c.picture, 1e-6, c.what);
        // A deleted item leaves its graphics scene and takes its children along, so the next row's
        // view is alone there.
        delete streamView;
    }
}

TEST_F(StreamViewTest, PaintsThePictureItsBorderAndTheCoverWhereTheyBelong) {
    auto camera = pictureStream(QStringLiteral("Camera"));
    scenes->dispatch(SceneListActions::SceneAction{one, SceneActions::AddStream{camera, true}});
    clock.settle();
    StreamView* streamView = makeView(camera);
    content->setBrush(QColor(0, 0, 255));
    // The stream was added selected, which starts the border's fade. The colours below are
    // compared exactly, so the fade has to be over before the first picture is taken.
    clock.advance(SelectionBorderItem::kFadeIn);
    // Draws the scene one to one on a transparent image: a pixel's position is its scene point,
    // and alpha 0 means that nothing was painted there.
    const auto render = [this] {
        QImage image(kCanvas.toSize(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        graphics->render(&painter, QRectF(QPointF(0, 0), kCanvas), QRectF(QPointF(0, 0), kCanvas));
        return image;
    };
    // The picture is (320, 180, 320 x 180); its border straddles the edge.
    QImage image = render();
    EXPECT_EQ(image.pixelColor(400, 300), QColor(0, 0, 255)) << "inside the picture";
    EXPECT_EQ(image.pixelColor(100, 100).alpha(), 0) << "outside it";
    // The top edge lies at y = 180, so pixel row 180 is the first inside the picture and row 179
    // the last outside it. Both carrying the key colour shows that the border's line covers the
    // two sides.
    EXPECT_EQ(image.pixelColor(400, 180), SelectionBorderItem::keyColor()) << "the selection border, inside the edge";
    EXPECT_EQ(image.pixelColor(400, 179), SelectionBorderItem::keyColor()) << "and outside it";

    // The flag is set on the stream object itself, not through the store, so the view has to be
    // refreshed by hand before it is drawn again. The cast holds as long as pictureStream makes a
    // WindowStream.
    static_cast<WindowStream&>(*camera).setConnected(false);
    streamView->refresh();
    image = render();
    const QColor dimmed = image.pixelColor(400, 300);
    EXPECT_EQ(dimmed.red(), 0);
    // Black at half opacity leaves half of the blue: 255 / 2 is about 128, with 2 to spare for
    // rounding.
    EXPECT_NEAR(dimmed.blue(), 128, 2) << "half black over the picture";
}

TEST_F(StreamViewTest, TheCoverOfALongNameOrASmallPictureStaysWithinThePicture) {
    struct Case {
        const char* what;
        QString name;
        QSizeF size; // at half scale
    };
    // The second name is 50000 + 4 + 49996 = 100000 characters, with a line break and a tag in the
    // middle. The last row's picture is 40 x 20 frame pixels, which at scale 0.5 and k = 0.5 is 10
    // x 5 points, far too small for a line of text.
    const Case cases[] = {
        {"a long name", QString(300, QLatin1Char('W')), QSizeF(1280, 720)},
        {"a name of 100000 characters over lines", QString(50000, QLatin1Char('W')) + QStringLiteral("\n<b>") +
                                                        QString(49996, QLatin1Char('m')), QSizeF(1280, 720)},
        {"a picture smaller than the name's plate", QStringLiteral("Cam"), QSizeF(40, 20)},
    };
    const auto render = [this] {
        QImage image(kCanvas.toSize(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        graphics->render(&painter, QRectF(QPointF(0, 0), kCanvas), QRectF(QPointF(0, 0), kCanvas));
        return image;
    };
    for (const Case& c : cases) {
        auto camera = pictureStream(c.name, c.size);
        static_cast<WindowStream&>(*camera).setConnected(false);
        scenes->dispatch(SceneListActions::SceneAction{one, SceneActions::AddStream{camera, false}});
        clock.settle();
        StreamView* streamView = makeView(camera);
        // With the content's own fill off, paint found at the centre speaks for the cover.
        content->setBrush(Qt::NoBrush);
        const QRectF picture = *streamView->pictureRect();
        EXPECT_EQ(streamView->unavailableText(), c.name + QStringLiteral(" Unavailable")) << c.what;
        const QImage image = render();
        const QPointF center = picture.center();
        EXPECT_GT(image.pixelColor(center.toPoint()).alpha(), 0) << c.what << ": the cover is drawn";
        // Beside and above the picture, where the plate of the name would reach past it.
        for (const QPointF at : {QPointF(picture.left() - 20, center.y()), QPointF(picture.right() + 20, center.y()),
                                 QPointF(center.x(), picture.top() - 3)})
            EXPECT_EQ(image.pixelColor(at.toPoint()).alpha(), 0) << c.what << " at " << at.x() << ", " << at.y();
        // removeItem hands the view back to the caller, so it has to be deleted here. If it
        // stayed, its cover would show up in the next row's image.
        graphics->removeItem(streamView);
        delete streamView;
    }
}

TEST_F(StreamViewTest, ARightToLeftOverrideInTheNameDoesNotTurnUnavailableAround) {
    // Returns the image of the cover for one name. The text is checked in here against the name as
    // given, override included, since the two names differ as strings and only their images can be
    // compared with each other.
    const auto coverOf = [this](const QString& name) {
        auto camera = pictureStream(name);
        static_cast<WindowStream&>(*camera).setConnected(false);
        scenes->dispatch(SceneListActions::SceneAction{one, SceneActions::AddStream{camera, false}});
        clock.settle();
        StreamView* streamView = makeView(camera);
        content->setBrush(Qt::NoBrush);
        QImage image(kCanvas.toSize(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            // The inner block ends the painter, and with it the drawing on the image, before the
            // view is taken down and the image returned.
            QPainter painter(&image);
            graphics->render(&painter, QRectF(QPointF(0, 0), kCanvas), QRectF(QPointF(0, 0), kCanvas));
        }
        EXPECT_EQ(streamView->unavailableText(), name + QStringLiteral(" Unavailable"));
        graphics->removeItem(streamView);
        delete streamView;
        return image;
    };
    // The override shows "abc" as "cba"; what follows the name reads as it always does.
    EXPECT_EQ(coverOf(QStringLiteral("\u202Eabc")), coverOf(QStringLiteral("cba")));
}

TEST_F(StreamViewTest, AnOffsetThatIsNotANumberLeavesThePictureWhereItWas) {
    a->setOffset(QSizeF(0.25, -0.25));
    StreamView* streamView = makeView(a);
    const QRectF placed(560, 45, 320, 180);
    expectNear(*streamView->pictureRect(), placed, 1e-6, "placed");
    // In each pair one value is damaged and the other is usable, yet the whole offset has to be
    // refused. Taking the good half of the first pair would put the picture at y = 180 + 135 =
    // 315, and the zero of the second would bring it back to x = 320.
    for (const QSizeF damaged : {QSizeF(std::nan(""), 0.25), QSizeF(0, std::numeric_limits<double>::infinity())}) {
        a->setOffset(damaged);
        // The offset was written to the stream directly, without a dispatch, so the view is told
        // to read it again.
        streamView->refresh();
        expectNear(*streamView->pictureRect(), placed, 1e-6, "kept");
    }
}

TEST_F(StreamViewTest, ContentWithItsOwnSetRectIsGivenTheFrameUnscaled) {
    // The view becomes the parent of this item and deletes it, so the test keeps a plain pointer.
    auto* framed = new FramedContent;
    makeView(a, kCanvas, framed);
    EXPECT_EQ(framed->boundingRect(), QRectF(0, 0, 320, 180));
    EXPECT_TRUE(framed->transform().isIdentity());
    EXPECT_EQ(framed->mapRectToScene(framed->boundingRect()), QRectF(320, 180, 320, 180));
    // Counted after the first layout, so that a further call made by the drag would show as a
    // difference.
    const int given = framed->rectsGiven;
    drag(QPointF(480, 270), QPointF(500, 270));
    EXPECT_EQ(framed->rectsGiven, given) << "a move keeps the frame's size: nothing to give again";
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
    // The middle of the canvas, where a picture without an offset would lie.
    click(QPointF(480, 270));
    EXPECT_FALSE(selectedStream());
}

TEST_F(StreamViewTest, AStreamGoneFromItsSceneShowsNoStreamsToShowAndTakesNoClicks) {
    auto elsewhere = pictureStream(QStringLiteral("elsewhere"));
    // The stream is never added to a scene, so the view finds nothing to place although the stream
    // itself has a picture size.
    StreamView* streamView = makeView(elsewhere);
    EXPECT_TRUE(streamView->showsNoStreams());
    EXPECT_FALSE(streamView->pictureRect());
    // Qt tests a click against the item's shape. With an empty one the press passes through, which
    // is why the click and the drag below leave no trace.
    EXPECT_TRUE(streamView->shape().isEmpty());
    const std::size_t steps = undoSteps();
    click(QPointF(480, 270));
    drag(QPointF(480, 270), QPointF(520, 300));
    EXPECT_EQ(undoSteps(), steps);
    EXPECT_FALSE(selectedStream());
}

TEST_F(StreamViewTest, ABuildWritesOnlyRealChangesToTheViewState) {
    StreamView* streamView = makeView(a);
    int announced = 0;
    // Holds the subscription until the test ends. It is declared after the counter and so
    // destroyed before it, which keeps the sink from counting into a variable that is gone.
    platform::CancellableSet listening;
    state->objectWillChange().sink([&](const auto&) { ++announced; }).store(listening);
    streamView->refresh();
    clock.settle();
    EXPECT_EQ(announced, 0) << "a build that changes nothing announces nothing (else each build asks for the next)";

    // The rows run in order over one view state, which starts at 960 x 540 and 1280 x 720. The
    // first differs by 0.8 and 0.9, under a point, so the old sizes stay. The second is compared
    // with those kept sizes, not with 960.8: 962 - 960 = 2 is a real change. The height stays at
    // 540.
    const struct {
        const char* what;
        QSizeF canvas;
        QSizeF picture;
        QSizeF viewSize;
        QSizeF mediaSize;
    } cases[] = {
        {"within a point: kept", {960.8, 539.2}, {1280.9, 719.1}, {960, 540}, {1280, 720}},
        {"more than a point: taken", {962, 540}, {1282, 720}, {962, 540}, {1282, 720}},
    };
    for (const auto& c : cases) {
        streamView->setCanvasSize(c.canvas);
        // The picture's size travels through the store and the canvas size straight to the view.
        // Both are read after the clock has settled.
        scenes->dispatch(SceneListActions::SceneAction{one, SceneActions::Stream{a, StreamActions::SetSize{c.picture}}});
        clock.settle();
        EXPECT_EQ(state->currentViewSize.get(), c.viewSize) << c.what;
        EXPECT_EQ(state->mediaSize.get(), c.mediaSize) << c.what;
    }
}

// ---- Click and move

TEST_F(StreamViewTest, AClickSelectsTheStreamInItsSceneAndLeavesNoUndoStep) {
    StreamView* streamView = makeView(a);
    // Counted after the view is built, so the comparison covers the click alone. Selecting goes
    // through the store too, but it must not become something the user can undo.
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
        // Qt delivers a press as accepted, and this override leaves it so: the press ends here and
        // is counted once.
        void mousePressEvent(QGraphicsSceneMouseEvent*) override { ++presses; }
        int presses = 0;
    };
    auto* below = new Below(0, 0, 960, 540);
    // Puts the item under the view, so it gets just those presses that the view's shape lets
    // through.
    below->setZValue(-1);
    graphics->addItem(below);
    makeView(a);
    // (100, 100) is on the canvas but outside the picture, which spans x from 320 to 640 and y
    // from 180 to 360. The second click is inside it, and the count below stays at 1.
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
    // The live offset is in canvas points and measured from the press, not from the move before:
    // 530 - 480 = 50 and 290 - 270 = 20. The picture's corner goes from (320, 180) to (370, 200).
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
    // At release the stored offset takes over from the live one, which has to return to zero in
    // the same go. If both counted, the picture would jump on to (420, 220).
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
    // The net movement is zero, so there is no offset to store. The pointer did move in between,
    // though, so the release does not count as a click and selects nothing.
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
    // k is the smaller of 0 / 1920 and 540 / 1080, which is 0. The picture still has a place but
    // no area, and turning dragged points into a stream offset would mean dividing by that 0.
    ASSERT_TRUE(streamView->pictureRect());
    const QPointF centre = streamView->pictureRect()->center();
    const std::size_t steps = undoSteps();
    drag(centre, centre + QPointF(30, 20));
    EXPECT_EQ(undoSteps(), steps);
    EXPECT_EQ(stored(a)->offset(), QSizeF(0, 0));
    EXPECT_EQ(state->offsetWhileDragging.get(), QSizeF(0, 0));

    // Nor does a resize: its offset correction has no stream offset either.
    click(centre);
    // The click selected the stream, which the handles need in order to show. Without a visible
    // handle the drag below would prove nothing.
    ASSERT_TRUE(streamView->resizer()->isVisible());
    const QPointF grip = streamView->resizer()->handle(8)->scenePos();
    drag(grip, grip + QPointF(30, 20));
    EXPECT_EQ(undoSteps(), steps);
    EXPECT_EQ(stored(a)->scale(), QSizeF(0.5, 0.5));
    EXPECT_FALSE(state->resizeInProgress.get());
}

TEST_F(StreamViewTest, TheStreamContextMenuOpensOnThePictureOnly) {
    makeView(a);
    // Sends the event to the viewport, as the platform would, and returns the menu that is open
    // afterwards, or null. The same point serves as scene and viewport position, so the view has
    // to show the scene unscaled from its corner. The menu must open without blocking, or
    // sendEvent would not come back.
    const auto contextMenuAt = [this](QPointF at) {
        QWidget* viewport = view->viewport();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at.toPoint(), viewport->mapToGlobal(at.toPoint()));
        QApplication::sendEvent(viewport, &event);
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    };
    EXPECT_EQ(contextMenuAt(QPointF(100, 100)), nullptr);
    QMenu* menu = contextMenuAt(QPointF(480, 270));
    ASSERT_NE(menu, nullptr);
    ASSERT_FALSE(menu->actions().isEmpty());
    // "&&": drawn as one "&", not read as a shortcut.
    EXPECT_EQ(menu->actions().front()->text(), QStringLiteral("Reset to Default Scale && Position"));
    // An open popup would go on taking the mouse and be found by the next activePopupWidget call.
    menu->close();
}

// ---- Resize

TEST_F(StreamViewTest, EachHandleResizesFromThePointOppositeIt) {
    struct Case {
        int index;
        const char* handle;
        UnitPoint anchor; // the fixed point, in unit coordinates of the frame
        QSizeF grows;     // how the size changes per point of drag, per axis
    };
    // The indices run down the columns: 0 to 2 leading, 3 to 5 middle, 6 to 8 trailing. Index 4,
    // the centre, has no row. The anchor mirrors the handle, so top-leading (0, 0) resizes from
    // (1, 1), and an edge handle leaves the other axis alone with a 0.
    const Case cases[] = {
        {0, "top-leading", {1, 1}, {-1, -1}},  {1, "leading edge", {1, 0.5}, {-1, 0}},
        {2, "bottom-leading", {1, 0}, {-1, 1}}, {3, "top edge", {0.5, 1}, {0, -1}},
        {5, "bottom edge", {0.5, 0}, {0, 1}},   {6, "top-trailing", {0, 1}, {1, -1}},
        {7, "trailing edge", {0, 0.5}, {1, 0}}, {8, "bottom-trailing", {0, 0}, {1, 1}},
    };
    const QSizeF drag(40, 30);
    for (const Case& c : cases) {
        auto stream = pictureStream(QString::fromLatin1(c.handle));
        // Added as selected, since the handles show on a selected stream.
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

        // The local size named drag hides the fixture's method, hence the explicit this.
        this->drag(grip, grip + QPointF(drag.width(), drag.height()));

        EXPECT_EQ(undoSteps(), steps + 1) << c.handle << ": the scale is one step, its offset correction none";
        EXPECT_EQ(undoName(), QStringLiteral("Change scale")) << c.handle;
        EXPECT_FALSE(state->resizeInProgress.get());
        const QRectF after = *streamView->pictureRect();
        // For the leading edge the drag of (40, 30) counts as (-40, 0): 320 x 180 becomes 280 x
        // 180, and the middle of the right edge stays at (640, 270). For top-leading both axes
        // shrink, to 280 x 150 with the corner (640, 360) fixed.
        const QSizeF expected(before.width() + c.grows.width() * drag.width(),
                              before.height() + c.grows.height() * drag.height());
        EXPECT_NEAR(after.width(), expected.width(), 1.0) << c.handle;
        EXPECT_NEAR(after.height(), expected.height(), 1.0) << c.handle;
        // Turns a unit point into a canvas point: (1, 0.5) in the rect (320, 180, 320 x 180) is
        // (640, 270).
        const auto at = [](const QRectF& rect, UnitPoint unit) {
            return QPointF(rect.left() + unit.x * rect.width(), rect.top() + unit.y * rect.height());
        };
        EXPECT_NEAR(at(after, c.anchor).x(), at(before, c.anchor).x(), 1.0) << c.handle << ": the anchor stays";
        EXPECT_NEAR(at(after, c.anchor).y(), at(before, c.anchor).y(), 1.0) << c.handle << ": the anchor stays";
        delete streamView;
    }
}

TEST_F(StreamViewTest, AHandleDraggedPastItsAnchorStopsAtTwiceTheHandleSize) {
    scenes->dispatch(SceneListActions::SceneAction{one, SceneActions::Select{a->id()}});
    clock.settle();
    StreamView* streamView = makeView(a);
    const QRectF before = *streamView->pictureRect();
    const QPointF grip = streamView->resizer()->handle(8)->scenePos();
    // Taken literally, this would make the width 320 - 1000 = -680 and turn the picture inside
    // out. The size stops at twice the handle size on both axes instead, and the stored scale
    // stays above zero.
    drag(grip, grip - QPointF(1000, 1000));
    const QSizeF scale = stored(a)->scale();
    EXPECT_GT(scale.width(), 0.0);
    EXPECT_GT(scale.height(), 0.0);
    expectNear(*streamView->pictureRect(), QRectF(before.topLeft(), QSizeF(2 * handleSize, 2 * handleSize)), 1.0,
               "the anchored corner stays");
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
    // Opacity is what changes here, not visibility: Qt takes the mouse grab from an item that is
    // hidden, and the running drag would end with it.
    EXPECT_EQ(streamView->resizer()->opacity(), 0.0);
    // Two things are kept apart during a resize: the frame stays as laid out, while the content
    // alone is scaled, here by 400 / 320 = 1.25 on both axes. The release turns that factor into a
    // stored scale, and then the frame follows.
    EXPECT_EQ(*streamView->pictureRect(), before) << "the frame keeps its size until the commit";
    // The picture grows from its top-leading corner: 400 x 225 from 320 x 180.
    expectNear(content->mapRectToScene(content->boundingRect()), QRectF(before.topLeft(), QSizeF(400, 225)), 1e-6,
               "scaled picture");
    // Neither the selection at the start nor the running resize has left an undo step.
    EXPECT_EQ(undoSteps(), 0u);
    release(grip + QPointF(80, 45));
    clock.settle();
    EXPECT_EQ(streamView->resizer()->opacity(), 1.0);
    expectNear(*streamView->pictureRect(), QRectF(before.topLeft(), QSizeF(400, 225)), 1.0, "committed");
}

// ---- Gestures that see no release

TEST_F(StreamViewTest, AGestureThatLosesItsReleaseLeavesNothingInTheKeptState) {
    // The view state outlives the view (the holder keeps it for the next one): leaving the desk mid-drag deletes
    // the view, and a popup or another item can take the mouse from it.
    enum class Gesture { move, resize };
    enum class Loss { viewDeleted, mouseTaken };
    struct Case {
        const char* what;
        Gesture gesture;
        Loss loss;
    };
    const Case cases[] = {
        {"a move whose view is deleted", Gesture::move, Loss::viewDeleted},
        {"a move whose mouse is taken", Gesture::move, Loss::mouseTaken},
        {"a resize whose view is deleted", Gesture::resize, Loss::viewDeleted},
        {"a resize whose mouse is taken", Gesture::resize, Loss::mouseTaken},
    };
    // Selected once for all rows, because the resize rows need visible handles. The undo at the
    // end of each row takes back the scale.
    scenes->dispatch(SceneListActions::SceneAction{one, SceneActions::Select{a->id()}});
    clock.settle();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StreamView* first = makeView(a);
        const QRectF rest = *first->pictureRect();
        const std::size_t steps = undoSteps();
        const QPointF from =
            c.gesture == Gesture::move ? rest.center() : first->resizer()->handle(8)->scenePos();
        press(from);
        moveTo(from + QPointF(60, 30));
        clock.settle();
        // Makes sure that the gesture is under way. Without this, a press that missed would leave
        // the state at rest and the checks below would pass for no reason.
        ASSERT_TRUE(state->resizeInProgress.get() || state->offsetWhileDragging.get() != QSizeF(0, 0));

        StreamView* shown = first;
        if (c.loss == Loss::viewDeleted) {
            delete first;
            // The next view of the stream, over the same state.
            shown = new StreamView(new QGraphicsRectItem(0, 0, 16, 9), LayerContexts::forWorkspace(), sliceOf(a),
                                   state, settings, editorData);
            graphics->addItem(shown);
            shown->setCanvasSize(kCanvas);
        } else {
            ASSERT_NE(graphics->mouseGrabberItem(), nullptr);
            // Has the effect of another item or a popup taking the mouse: the grabber loses it
            // without getting a release.
            graphics->mouseGrabberItem()->ungrabMouse();
        }
        clock.settle();
        EXPECT_FALSE(state->resizeInProgress.get());
        EXPECT_EQ(state->offsetWhileDragging.get(), QSizeF(0, 0));
        EXPECT_EQ(undoSteps(), steps) << "nothing is committed";
        expectNear(*shown->pictureRect(), rest, 1e-6, "at rest");
        // Asks the shown view for its content, since the item made for the first view is gone once
        // that view is deleted.
        expectNear(shown->content()->mapRectToScene(shown->content()->boundingRect()), rest, 1e-6, "unscaled");
        EXPECT_EQ(shown->resizer()->opacity(), 1.0) << "the handles show again";

        // The next resize starts afresh: the top-leading handle grows the picture from the bottom-trailing corner.
        const QPointF grip = shown->resizer()->handle(0)->scenePos();
        // The drag goes 40 left and 20 up, so 320 x 180 grows to 360 x 200 while the
        // bottom-trailing corner stays. An anchor or size left over from the lost gesture, which
        // used handle 8, would put the picture elsewhere.
        drag(grip, grip - QPointF(40, 20));
        EXPECT_EQ(undoName(), QStringLiteral("Change scale"));
        expectNear(*shown->pictureRect(), QRectF(rest.topLeft() - QPointF(40, 20), rest.size() + QSizeF(40, 20)),
                   1.0, "the next resize");
        delete shown;
        // Takes the resize back so that the next row starts from the same picture.
        store->undoManager()->undo();
        clock.settle();
    }
}

// ---- Parts shown

TEST_F(StreamViewTest, HandlesShowOnlyOnTheSelectedStream) {
    StreamView* streamView = makeView(a);
    EXPECT_FALSE(streamView->resizer()->isVisible());
    click(QPointF(480, 270));
    EXPECT_TRUE(streamView->resizer()->isVisible());
    EXPECT_EQ(streamView->resizer()->opacity(), 1.0);
    // Selects the other stream through the store, without touching the view, so the handles can go
    // away only by the view following the store.
    scenes->dispatch(SceneListActions::SceneAction{one, SceneActions::Select{b->id()}});
    clock.settle();
    EXPECT_FALSE(state->selected.get()) << "a selection made elsewhere reaches the view";
    EXPECT_FALSE(streamView->resizer()->isVisible());
}

TEST_F(StreamViewTest, ADisconnectedStreamIsCoveredWithItsNameAsPlainTextAndStillTakesClicks) {
    // The name holds a tag and an ampersand. Read as rich text it would lose the tag, so the
    // cover's text has to match it character for character.
    auto camera = pictureStream(QStringLiteral("<b>Cam</b> & Co"));
    static_cast<WindowStream&>(*camera).setConnected(false);
    scenes->dispatch(SceneListActions::SceneAction{one, SceneActions::AddStream{camera, false}});
    clock.settle();
    StreamView* streamView = makeView(camera);
    EXPECT_EQ(streamView->unavailableText(), QStringLiteral("<b>Cam</b> & Co Unavailable"));
    click(QPointF(480, 270));
    EXPECT_EQ(selectedStream(), camera->id());

    // This view lies over the same canvas as the first. Its stream is connected, so there is no
    // text at all, not an empty one.
    StreamView* connected = makeView(a);
    EXPECT_EQ(connected->unavailableText(), std::nullopt);
}

TEST_F(StreamViewTest, DebugModeShowsTheOverlayAndTheCanvasBorder) {
    StreamView* streamView = makeView(a);
    EXPECT_FALSE(streamView->debugMode());
    EXPECT_FALSE(streamView->debugOverlay()->isVisible());
    // The mode lives in the store and not in the view, so the change arrives once the clock has
    // settled. The second toggle below turns it off the same way.
    store->dispatch(WorldActions::Ui{UIActions::ToggleDebugMode{}});
    clock.settle();
    EXPECT_TRUE(streamView->debugMode());
    EXPECT_TRUE(streamView->debugOverlay()->isVisible());
    // Reading the front of an empty list is undefined, so the test stops here if there are no
    // labels. The first one starts with the canvas size and k to two places: 960 / 1920 = 0.50.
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
    // The first check falls inside the fade and the next at 100 + 250 = 350 ms, when it has to be
    // complete. The way out gets the same 350 ms. A fade of 100 ms or less, or of more than 350,
    // would fail here.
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
