// The resize handles: where the resizer puts them, what each reports to the handler, and the pointer over them.

#include "app/Views/ViewBasedRendering/tests/StreamViewFixture.h"

#include "app/Views/ViewBasedRendering/DragHandle.h"
#include "app/Views/ViewBasedRendering/SelectionBorder.h"

#include <QCursor>

#include <vector>

namespace desk_tests {
namespace {

// Drives the handles with simulated mouse input and checks what comes back through the resizer's
// handler. Each handler call is appended to one list in order of arrival, so tests read the start
// of a drag from the front, its end from the back, and check the number of calls as well as their
// values. A hook runs after each append, which lets a test change the scene in the middle of a
// drag, as a real resize would.
struct Call {
    bool ended;
    UnitPoint anchorPoint;
    Alignment alignment;
    QSizeF translation;
};

class DragHandleTest : public StreamViewFixture {
protected:
    // A resizer over (100, 50, 200 x 100) that records every handler call.
    Resizer* makeResizer() {
        // The handler captures the fixture, so it must not be called once the fixture is gone. The
        // scene owns the resizer after addItem; the returned pointer is only borrowed.
        auto* made = new Resizer(
            [this](bool ended, UnitPoint anchorPoint, Alignment alignment, QSizeF translation) {
                calls.push_back({ended, anchorPoint, alignment, translation});
                // Calling an empty std::function throws, and most tests leave the hook unset.
                if (onCall)
                    onCall();
            },
            editorData);
        made->setRect(QRectF(100, 50, 200, 100));
        graphics->addItem(made);
        return made;
    }

    std::vector<Call> calls;
    std::function<void()> onCall;
};

TEST_F(DragHandleTest, EightHandlesSitOnTheCornersAndEdgeMiddlesAndReportThePointOppositeThem) {
    struct Case {
        int index;
        const char* handle;
        QPointF centre;
        UnitPoint anchorPoint;
        Alignment alignment;
    };
    // Indices run down the columns: index = 3 * column + row. Index 7 is column 2, row 1, hence x
    // = 100 + 2 * 100 = 300 and y = 50 + 50 = 100. Index 4 would be the centre and has no entry.
    const Case cases[] = {
        {0, "top-leading", {100, 50}, UnitPoint::bottomTrailing(), Alignment::bottomTrailing()},
        {1, "leading edge", {100, 100}, UnitPoint::trailing(), Alignment::trailing()},
        {2, "bottom-leading", {100, 150}, UnitPoint::topTrailing(), Alignment::topTrailing()},
        {3, "top edge", {200, 50}, UnitPoint::bottom(), Alignment::bottom()},
        {5, "bottom edge", {200, 150}, UnitPoint::top(), Alignment::top()},
        {6, "top-trailing", {300, 50}, UnitPoint::bottomLeading(), Alignment::bottomLeading()},
        {7, "trailing edge", {300, 100}, UnitPoint::leading(), Alignment::leading()},
        {8, "bottom-trailing", {300, 150}, UnitPoint::topLeading(), Alignment::topLeading()},
    };
    Resizer* resizer = makeResizer();
    EXPECT_EQ(resizer->handle(4), nullptr) << "the centre cell is empty";
    EXPECT_EQ(resizer->childItems().size(), 8);
    for (const Case& c : cases) {
        DragHandle* handle = resizer->handle(c.index);
        ASSERT_NE(handle, nullptr) << c.handle;
        // 10 x 10, centred on the frame's edge: half of it lies outside.
        EXPECT_EQ(handle->mapRectToScene(handle->boundingRect()),
                  QRectF(c.centre - QPointF(5, 5), QSizeF(handleSize, handleSize)))
            << c.handle;

        // Calls pile up across the cases; without this the second handle would see eight instead
        // of four.
        calls.clear();
        // The same drag is used for every handle because the translation is reported unmirrored:
        // top-leading gives (7, -4) just as bottom-trailing does, and only the anchor point and
        // alignment tell the sides apart.
        drag(c.centre, c.centre + QPointF(7, -4));
        ASSERT_EQ(calls.size(), 4u) << c.handle << ": down, two moves, up";
        for (const Call& call : calls) {
            EXPECT_EQ(call.anchorPoint, c.anchorPoint) << c.handle;
            EXPECT_EQ(call.alignment, c.alignment) << c.handle;
        }
        EXPECT_FALSE(calls.front().ended);
        EXPECT_EQ(calls.front().translation, QSizeF(0, 0)) << c.handle << ": the first call comes at the press";
        EXPECT_TRUE(calls.back().ended);
        EXPECT_EQ(calls.back().translation, QSizeF(7, -4)) << c.handle;
    }
}

TEST_F(DragHandleTest, AClickOnAHandleCallsTheHandlerTwiceWithoutTranslation) {
    Resizer* resizer = makeResizer();
    click(resizer->handle(8)->scenePos());
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(calls[0].ended);
    EXPECT_TRUE(calls[1].ended);
    EXPECT_EQ(calls[0].translation, QSizeF(0, 0));
    EXPECT_EQ(calls[1].translation, QSizeF(0, 0));
    EXPECT_FALSE(resizer->dragging());
}

TEST_F(DragHandleTest, TheTranslationIsMeasuredInTheSceneWhileTheHandleMoves) {
    Resizer* resizer = makeResizer();
    // As a resize does: the handle moves under the mouse with every call.
    onCall = [resizer] { resizer->moveBy(10, 0); };
    // Taken before the press, because from then on scenePos() changes with every call.
    const QPointF grip = resizer->handle(7)->scenePos();
    press(grip);
    EXPECT_TRUE(resizer->dragging());
    EXPECT_TRUE(resizer->handle(7)->selected());
    moveTo(grip + QPointF(20, 0));
    moveTo(grip + QPointF(40, 0));
    release(grip + QPointF(40, 0));
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1].translation, QSizeF(20, 0));
    // The translation is the total since the press, not the step since the last move: 40 here, not
    // 20.
    EXPECT_EQ(calls[2].translation, QSizeF(40, 0));
    EXPECT_EQ(calls[3].translation, QSizeF(40, 0));
    EXPECT_FALSE(resizer->handle(7)->selected());
}

TEST_F(DragHandleTest, ThePointerIsNormalAgainAfterADragThatLeftItsHandle) {
    Resizer* resizer = makeResizer();
    const QPointF grip = resizer->handle(8)->scenePos();
    const QPointF away(700, 400);
    moveTo(away, false);
    EXPECT_EQ(view->viewport()->cursor().shape(), Qt::ArrowCursor);
    moveTo(grip, false);
    EXPECT_EQ(view->viewport()->cursor().shape(), Qt::OpenHandCursor) << "hovering a handle";
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the handle's own cursor, not one pushed for the application";

    press(grip);
    // No hook moves the resizer here, so the handle stays put and the pointer leaves it with the
    // button still down.
    moveTo(grip + QPointF(100, 50));
    moveTo(away);
    release(away);
    moveTo(away + QPointF(1, 1), false);
    EXPECT_EQ(view->viewport()->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "nothing is left on the application's cursor stack";

    moveTo(grip, false);
    EXPECT_EQ(view->viewport()->cursor().shape(), Qt::OpenHandCursor) << "and the handle shows it again";
}

TEST_F(DragHandleTest, HandlesAreYellowWhileTheWindowIsKeyAndGreyOtherwise) {
    Resizer* resizer = makeResizer();
    DragHandle* handle = resizer->handle(0);
    EXPECT_EQ(handle->fillColor(), SelectionBorderItem::keyColor());
    // The colour is read back straight after the flag changes, with no event processing in
    // between, so it has to follow the flag at once.
    editorData->isKeyWindow.set(false);
    EXPECT_EQ(handle->fillColor(), SelectionBorderItem::notKeyColor());
    editorData->isKeyWindow.set(true);
    EXPECT_EQ(handle->fillColor(), SelectionBorderItem::keyColor());
}

} // namespace
} // namespace desk_tests
