// The selection outline shared by stream views and scene tiles: its fades and its colour.

#include "app/Views/ViewBasedRendering/tests/StreamViewFixture.h"

#include "app/Views/ViewBasedRendering/SelectionBorder.h"

#include <chrono>

namespace desk_tests {
namespace {

using namespace std::chrono_literals;

// Checks the opacity, colour and extent of a SelectionBorderItem on the virtual clock. Setting
// `selected` on the shared StreamViewState starts a fade, and advancing the clock moves it, so its
// end can be pinned to the millisecond. makeBorder replaces the fixture's state and gives the item
// to the graphics scene, which then owns it.
class SelectionBorderTest : public StreamViewFixture {
protected:
    SelectionBorderItem* makeBorder() {
        state = StreamViewState::create(settings, sliceOf(a));
        auto* border = new SelectionBorderItem(state, editorData);
        border->setRect(QRectF(10, 20, 100, 50));
        graphics->addItem(border);
        return border;
    }
};

TEST_F(SelectionBorderTest, FadesInOverAFifteenthAndOutOverNearlyHalfASecond) {
    SelectionBorderItem* border = makeBorder();
    EXPECT_EQ(border->borderOpacity(), 0.0);

    state->selected.set(true);
    clock.advance(75ms);
    const double halfway = border->borderOpacity();
    EXPECT_GT(halfway, 0.0);
    EXPECT_LT(halfway, 1.0);
    // 75 + 74 = 149 ms is still short of full; the next millisecond completes the fade at 150.
    clock.advance(74ms);
    EXPECT_LT(border->borderOpacity(), 1.0);
    clock.advance(1ms);
    EXPECT_EQ(border->borderOpacity(), 1.0);

    state->selected.set(false);
    // Fading out takes longer: still visible at 449 ms, gone at 450.
    clock.advance(449ms);
    EXPECT_GT(border->borderOpacity(), 0.0);
    clock.advance(1ms);
    EXPECT_EQ(border->borderOpacity(), 0.0);
}

TEST_F(SelectionBorderTest, AnItemMadeSelectedShowsItsBorderAtOnce) {
    state = StreamViewState::create(settings, sliceOf(a));
    state->selected.set(true);
    // Built after the selection and never given clock time, so full opacity here means no fade
    // ran.
    SelectionBorderItem border(state, editorData);
    EXPECT_EQ(border.borderOpacity(), 1.0);
}

TEST_F(SelectionBorderTest, ReselectingDuringAFadeOutTurnsBackFromWhereItIs) {
    SelectionBorderItem* border = makeBorder();
    state->selected.set(true);
    clock.advance(150ms);
    state->selected.set(false);
    clock.advance(200ms);
    const double during = border->borderOpacity();
    ASSERT_GT(during, 0.0);
    ASSERT_LT(during, 1.0);
    state->selected.set(true);
    clock.advance(16ms);
    // A fade restarted from 0 would be below `during` after 16 ms.
    EXPECT_GE(border->borderOpacity(), during) << "no jump back to 0";
    clock.advance(150ms);
    EXPECT_EQ(border->borderOpacity(), 1.0);
}

TEST_F(SelectionBorderTest, YellowWhileTheWindowIsKeyAndGreyOtherwise) {
    SelectionBorderItem* border = makeBorder();
    EXPECT_EQ(border->borderColor(), SelectionBorderItem::keyColor());
    editorData->isKeyWindow.set(false);
    EXPECT_EQ(border->borderColor(), SelectionBorderItem::notKeyColor());
    // The outline lies on the edge: half of its width outside the rectangle.
    EXPECT_EQ(border->boundingRect(), QRectF(8.5, 18.5, 103, 53));
}

} // namespace
} // namespace desk_tests
