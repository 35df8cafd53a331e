// Stream view states against the real store: alignments, the conversions between points of the desk and stream
// offsets, the fitted frame, and resizes from start to the two actions they commit.

#include "app/Views/ViewBasedRendering/UIState/tests/ViewStateFixture.h"

#include "app/Logging/AppLogging.h"
#include "app/Views/ViewBasedRendering/UIState/Alignment.h"
#include "app/Views/ViewBasedRendering/UIState/StreamViewState.h"

#include "testing/ChannelLogCapture.h"

#include <limits>
#include <string>
#include <vector>

namespace view_state_tests {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// ---- Alignments

TEST(AlignmentTest, ModifierAndTextOfEveryAlignment) {
    using H = HorizontalAlignment;
    using V = VerticalAlignment;
    struct Case {
        Alignment alignment;
        QSizeF modifier;
        const char* text;
    };
    // Leading and top give 1, trailing and bottom -1, a centred axis 0. A text baseline zeroes
    // both axes: leading with firstTextBaseline gives (0, 0), although leading alone gives a width
    // of 1.
    const std::vector<Case> cases{
        {{H::leading, V::top}, {1, 1}, "leading, top"},
        {{H::leading, V::center}, {1, 0}, "leading, center"},
        {{H::leading, V::bottom}, {1, -1}, "leading, bottom"},
        {{H::center, V::top}, {0, 1}, "center, top"},
        {{H::center, V::bottom}, {0, -1}, "center, bottom"},
        {{H::trailing, V::top}, {-1, 1}, "trailing, top"},
        {{H::trailing, V::center}, {-1, 0}, "trailing, center"},
        {{H::trailing, V::bottom}, {-1, -1}, "trailing, bottom"},
        {{H::center, V::center}, {0, 0}, "center, center"},
        {{H::leading, V::firstTextBaseline}, {0, 0}, "leading, firstTextBaseline"},
        {{H::trailing, V::lastTextBaseline}, {0, 0}, "trailing, lastTextBaseline"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(translationModifier(c.alignment), c.modifier) << c.text;
        EXPECT_EQ(alignmentText(c.alignment).toStdString(), c.text);
    }
}

TEST(AlignmentTest, UnitPointText) {
    EXPECT_EQ(UnitPoint::topTrailing().description(), QStringLiteral("UnitPoint(x: 1.0, y: 0.0)"));
    EXPECT_EQ((UnitPoint{0.25, 0.5}).description(), QStringLiteral("UnitPoint(x: 0.25, y: 0.5)"));
}

// ---- Conversions and the fitted frame

class StreamViewStateTest : public ViewStateFixture {
protected:
    // The canvas is set after creation because a new state starts with a view size of 0 x 0. No
    // fit is computed here: fitRect stays empty until the test calls updateFit or updateFitRect.
    std::shared_ptr<StreamViewState> makeState(QSizeF frame, QSizeF canvas) {
        setTargetFrame(frame);
        auto state = StreamViewState::create(settings, stream);
        state->currentViewSize.set(canvas);
        return state;
    }
};

TEST_F(StreamViewStateTest, NewStateStartsAtRest) {
    const auto state = StreamViewState::create(settings, stream);
    EXPECT_EQ(state->mediaSize.get(), QSizeF(0, 0));
    EXPECT_FALSE(state->resizeInProgress.get());
    EXPECT_EQ(state->fitSizeAtStartOfResize.get(), QSizeF(0, 0));
    EXPECT_EQ(state->resizeAnchorPoint.get(), UnitPoint::center());
    EXPECT_EQ(state->resizeAlignment.get(), Alignment::center());
    EXPECT_EQ(state->scale.get(), QSizeF(1, 1));
    EXPECT_EQ(state->translation.get(), QSizeF(0, 0));
    // The starting modifier is (1, 1) although the starting alignment is the centre, whose own
    // modifier is (0, 0): the two agree only once a resize has started.
    EXPECT_EQ(state->resizeTranslationModifier, QSizeF(1, 1));
    EXPECT_TRUE(state->debugger->lines().empty());
    EXPECT_EQ(state->currentViewSize.get(), QSizeF(0, 0));
    EXPECT_FALSE(state->fitRect.get());
    EXPECT_EQ(state->offsetWhileDragging.get(), QSizeF(0, 0));
    EXPECT_FALSE(state->selected.get());
}

TEST_F(StreamViewStateTest, ConversionsBetweenPointsAndStreamOffsets) {
    struct Case {
        const char* what;
        QSizeF frame;
        QSizeF canvas;
        double k;
        QSizeF streamOffset;
        QSizeF points;
    };
    // k is the smaller of canvas / frame per axis, and points = offset x frame x k. On the 1200 x
    // 540 canvas k = min(0.625, 0.5) = 0.5, so -0.5 x 1920 x 0.5 = -480 and 0.5 x 1080 x 0.5 =
    // 270.
    const std::vector<Case> cases{
        {"frame at half size", {1920, 1080}, {960, 540}, 0.5, {0.25, -0.5}, {240, -270}},
        {"taller canvas: the smaller ratio", {1920, 1080}, {960, 600}, 0.5, {0.25, -0.5}, {240, -270}},
        {"wider canvas: the smaller ratio", {1920, 1080}, {1200, 540}, 0.5, {-0.5, 0.5}, {-480, 270}},
        {"canvas larger than the frame", {1280, 720}, {2560, 1440}, 2.0, {0.1, 0.2}, {256, 288}},
        {"square frame", {1000, 1000}, {500, 800}, 0.5, {0.5, 0.5}, {250, 250}},
        {"centre", {1920, 1080}, {960, 540}, 0.5, {0, 0}, {0, 0}},
    };
    for (const auto& c : cases) {
        const auto state = makeState(c.frame, c.canvas);
        EXPECT_DOUBLE_EQ(state->fitScale(), c.k) << c.what;
        const auto points = state->viewOffset(c.streamOffset);
        // ASSERT, not EXPECT, because the next line dereferences the optional.
        ASSERT_TRUE(points) << c.what;
        EXPECT_TRUE(near(*points, c.points)) << c.what;
        const auto back = state->streamOffset(c.points);
        ASSERT_TRUE(back) << c.what;
        EXPECT_TRUE(near(*back, c.streamOffset)) << c.what;
        // Round trips both ways.
        EXPECT_TRUE(near(*state->streamOffset(*state->viewOffset(QSizeF(0.3, -0.7))), QSizeF(0.3, -0.7))) << c.what;
        EXPECT_TRUE(near(*state->viewOffset(*state->streamOffset(QSizeF(13, -21))), QSizeF(13, -21), 1e-6)) << c.what;
    }
}

TEST_F(StreamViewStateTest, PixelOffsetIsTheOffsetInFramePixels) {
    store->dispatch(OveltaVidmixStore::worldAction(one, a, StreamActions::AddToOffset{QSizeF(0.25, -0.5)}));
    clock.settle();
    const auto state = makeState({1920, 1080}, {960, 540});
    // 0.25 x 1920 = 480 and -0.5 x 1080 = -540: the canvas scale of 0.5 takes no part, unlike in
    // viewOffset, which would give 240 and -270.
    EXPECT_TRUE(near(state->pixelOffset(), QSizeF(480, -540)));
}

TEST_F(StreamViewStateTest, DegenerateGeometryHasNoConversion) {
    struct Case {
        const char* what;
        QSizeF frame;
        QSizeF canvas;
        QSizeF points;
    };
    // Going from points to an offset divides by k x frame. In the first six cases k or a side of
    // the frame is 0, so the quotient has no finite value; in the last two the geometry is good
    // and the input itself is not finite.
    const std::vector<Case> cases{
        {"canvas of width 0 (k = 0)", {1920, 1080}, {0, 540}, {10, 10}},
        {"canvas of height 0 (k = 0)", {1920, 1080}, {960, 0}, {10, 10}},
        {"empty canvas", {1920, 1080}, {0, 0}, {10, 10}},
        {"frame of width 0", {0, 1080}, {960, 540}, {10, 10}},
        {"frame of height 0", {1920, 0}, {960, 540}, {10, 10}},
        {"empty frame", {0, 0}, {960, 540}, {10, 10}},
        {"infinite points", {1920, 1080}, {960, 540}, {inf, 0}},
        {"NaN points", {1920, 1080}, {960, 540}, {0, nan}},
    };
    for (const auto& c : cases) {
        const auto state = makeState(c.frame, c.canvas);
        EXPECT_FALSE(state->streamOffset(c.points)) << c.what;
    }
    // The other direction multiplies, so here a non-finite offset on good geometry is what has to
    // be refused.
    const auto state = makeState({1920, 1080}, {960, 540});
    EXPECT_FALSE(state->viewOffset(QSizeF(nan, 0)));
    EXPECT_FALSE(state->viewOffset(QSizeF(0, -inf)));
}

TEST_F(StreamViewStateTest, FitFollowsPictureCanvasAndScale) {
    struct Case {
        const char* what;
        QSizeF canvas;
        QSizeF media;
        QSizeF scale;
        std::optional<QSizeF> fit;
    };
    const std::vector<Case> cases{
        {"scaled picture", {960, 540}, {1280, 720}, {0.5, 0.5}, QSizeF(320, 180)},
        {"whole frame", {960, 540}, {1920, 1080}, {1, 1}, QSizeF(960, 540)},
        {"per-axis scale", {960, 540}, {1280, 720}, {1, 0.25}, QSizeF(640, 90)},
        {"empty canvas", {0, 0}, {1280, 720}, {1, 1}, std::nullopt},
        {"empty picture", {960, 540}, {0, 0}, {1, 1}, std::nullopt},
        {"scale (0, 0): a frame of 10 x 10", {960, 540}, {1280, 720}, {0, 0}, QSizeF(10, 10)},
        {"scale of width 0", {960, 540}, {1280, 720}, {0, 1}, QSizeF(0, 360)},
    };
    for (const auto& c : cases) {
        // Addressed to the stream as stored now, because earlier rounds of the loop have already
        // changed it.
        store->dispatch(OveltaVidmixStore::worldAction(one, storedA(), StreamActions::SetScale{c.scale}));
        clock.settle();
        // A new state for every case. With a kept one, updateFit would compare against the fit of
        // the case before and could hold on to it when the two differ by no more than a point.
        const auto state = makeState({1920, 1080}, c.canvas);
        state->mediaSize.set(c.media);
        state->updateFit();
        ASSERT_EQ(state->fitRect.get().has_value(), c.fit.has_value()) << c.what;
        if (c.fit) {
            EXPECT_EQ(state->fitRect.get()->topLeft(), QPointF(0, 0)) << c.what;
            EXPECT_TRUE(near(state->fitRect.get()->size(), *c.fit)) << c.what;
        }
    }
}

TEST_F(StreamViewStateTest, FitChangesOnlyBeyondOnePoint) {
    store->dispatch(OveltaVidmixStore::worldAction(one, a, StreamActions::SetScale{QSizeF(0.5, 0.5)}));
    clock.settle();
    const auto state = makeState({1920, 1080}, {960, 540});
    state->mediaSize.set({1280, 720});
    state->updateFit();
    int announced = 0;
    auto watch = state->fitRect.publisher().sink([&](const auto&) { ++announced; });
    // Reset after subscribing, so that the count does not depend on whether the publisher hands
    // its current value to a new subscriber at once.
    announced = 0;
    // 1284 x 724 fits as 321 x 181: within a point on both sides.
    state->mediaSize.set({1284, 724});
    state->updateFit();
    EXPECT_EQ(announced, 0);
    // Exact comparison: the old size was kept as it was, not nudged towards the new one.
    EXPECT_EQ(state->fitRect.get()->size(), QSizeF(320, 180));
    // 1290 x 720 fits as 322.5 x 180.
    state->mediaSize.set({1290, 720});
    // Compared with the stored 320 x 180, not with the 321 x 181 that was passed over. The width
    // differs by 2.5 and the height by 0; one side beyond a point is enough.
    state->updateFit();
    EXPECT_EQ(announced, 1);
    EXPECT_TRUE(near(state->fitRect.get()->size(), QSizeF(322.5, 180)));
}

TEST_F(StreamViewStateTest, InterfaceStateAndDebugLinesAnnounceAChange) {
    const auto state = StreamViewState::create(settings, stream);
    int announced = 0;
    auto watch = state->objectWillChange().sink([&](platform::Unit) { ++announced; });
    // Debug mode lives in the interface state, not in the stream, yet the stream's view state has
    // to announce it so that its view is drawn again. The test asks for at least one announcement
    // and leaves the exact number open.
    uiStateSlice(store)->dispatch(UIActions::ToggleDebugMode{});
    clock.settle();
    EXPECT_GE(announced, 1);
    announced = 0;
    state->debugger->setDebugLine(QStringLiteral("capture"), QStringLiteral("30 fps"));
    clock.settle();
    EXPECT_GE(announced, 1);
}

// ---- Resizing

struct ResizeCase {
    // One drag and what it has to commit. Factor and correction are relative to the stream's scale
    // and offset before the resize, so a case does not depend on where the stream starts.
    const char* what;
    Alignment alignment; // the side opposite the dragged handle
    QSizeF drag;
    QSizeF factor;       // committed scale over the one before
    QSizeF correction;   // committed offset correction, in points
};

class ResizeTest : public StreamViewStateTest {
protected:
    // A stream state on a 960 x 540 canvas of a 1920 x 1080 frame, fitted at 200 x 100 points.
    std::shared_ptr<StreamViewState> fittedState(QSizeF fit = {200, 100}) {
        auto state = makeState({1920, 1080}, {960, 540});
        // Sets the fitted size directly, so no picture size is needed. With 200 x 100 a drag of 50
        // points is a quarter of the width, which keeps the expected factors easy to check by
        // hand.
        state->updateFitRect(fit);
        return state;
    }

    // A whole gesture with an intermediate step. Drags are totals since the start, not increments:
    // were they added up, a drag of 50 would count as 25 + 50 = 75 and give a width factor of
    // 1.375 instead of 1.25.
    void resize(StreamViewState& state, Alignment alignment, QSizeF drag) {
        state.startResize(UnitPoint::center(), alignment);
        state.resizeDragChanged(QSizeF(drag.width() / 2, drag.height() / 2));
        state.resizeDragChanged(drag);
        state.stopResize();
        clock.settle();
    }
};

TEST_F(ResizeTest, CommitsScaleThenOffsetCorrectionAsOneNamedStep) {
    using H = HorizontalAlignment;
    using V = VerticalAlignment;
    // Growth is drag x modifier of the alignment, factor = 1 + growth / size, and the correction
    // is half the growth, turned by the modifier again. Bottom-trailing handle: 1 + 50 / 200 =
    // 1.25 and 50 / 2 = 25. Left edge: 60 x -1 = -60, so 140 / 200 = 0.7, corrected by 30. The
    // size stops at 20 points, hence 20 / 200 = 0.1 and 20 / 100 = 0.2, with corrections of (20 -
    // 200) / 2 = -90 and (20 - 100) / 2 = -40.
    const std::vector<ResizeCase> cases{
        {"bottom-trailing handle", Alignment::topLeading(), {50, 20}, {1.25, 1.2}, {25, 10}},
        {"top-leading handle", Alignment::bottomTrailing(), {-50, -20}, {1.25, 1.2}, {-25, -10}},
        {"right edge", Alignment::leading(), {40, 30}, {1.2, 1.0}, {20, 0}},
        {"bottom edge", Alignment::top(), {40, 30}, {1.0, 1.3}, {0, 15}},
        {"left edge, shrinking", Alignment::trailing(), {60, 0}, {0.7, 1.0}, {30, 0}},
        {"top-trailing handle", {H::leading, V::bottom}, {20, 10}, {1.1, 0.9}, {10, 5}},
        {"centre alignment", Alignment::center(), {40, 30}, {1, 1}, {0, 0}},
        // Onto and past the anchored side: the size stops at twice the handle size.
        {"onto the anchor", Alignment::topLeading(), {-200, -100}, {0.1, 0.2}, {-90, -40}},
        {"past the anchor", Alignment::topLeading(), {-500, -300}, {0.1, 0.2}, {-90, -40}},
        {"past the anchor, right edge", Alignment::leading(), {-250, 0}, {0.1, 1.0}, {-90, 0}},
        {"past the anchor from the other side", Alignment::bottomTrailing(), {400, 400}, {0.1, 0.2}, {90, 40}},
    };
    // Not 1, so that a commit which replaced the scale by the factor instead of multiplying would
    // show: 0.5 x 1.25 = 0.625.
    const QSizeF startScale(0.5, 0.5);
    for (const auto& c : cases) {
        store->dispatch(OveltaVidmixStore::worldAction(one, storedA(), StreamActions::SetScale{startScale}));
        clock.settle();
        const QSizeF startOffset = storedA()->offset();
        const auto state = fittedState();
        // Counted after the set-up dispatch, so that the difference below belongs to the resize
        // alone.
        const std::size_t steps = store->undoManager()->undoCount();

        resize(*state, c.alignment, c.drag);

        const auto after = storedA();
        EXPECT_TRUE(near(after->scale(), QSizeF(startScale.width() * c.factor.width(),
                                                startScale.height() * c.factor.height()))) << c.what;
        // Dragging past the anchored side must not turn the scale negative, which would mirror the
        // picture.
        EXPECT_GT(after->scale().width(), 0) << c.what;
        EXPECT_GT(after->scale().height(), 0) << c.what;
        // Points to stream offset at k = 0.5 over 1920 x 1080.
        const QSizeF moved = after->offset() - startOffset;
        // A correction of 25 points is 25 / 0.5 = 50 frame pixels, or 50 / 1920 = 0.026 of the
        // width.
        EXPECT_TRUE(near(moved, QSizeF(c.correction.width() / 0.5 / 1920, c.correction.height() / 0.5 / 1080)))
            << c.what;
        EXPECT_FALSE(state->resizeInProgress.get()) << c.what;
        // The centre alignment has the modifier (0, 0), so the drag has no effect. The case ends
        // here because it left no step of its own for the undo below to take back.
        if (c.factor == QSizeF(1, 1) && c.correction == QSizeF(0, 0)) {
            EXPECT_EQ(store->undoManager()->undoCount(), steps) << c.what << ": nothing changed, no step";
            continue;
        }
        // Two actions are committed but the count rises by one; separate steps would let an undo
        // restore the offset and leave the new scale.
        ASSERT_EQ(store->undoManager()->undoCount(), steps + 1) << c.what;
        EXPECT_EQ(store->undoManager()->undoActionName(), QStringLiteral("Change scale")) << c.what;
        // The step holds both actions: undoing it puts scale and offset back together.
        ASSERT_TRUE(store->undoManager()->undo()) << c.what;
        clock.settle();
        EXPECT_TRUE(near(storedA()->scale(), startScale)) << c.what;
        EXPECT_TRUE(near(storedA()->offset(), startOffset)) << c.what;
    }
}

TEST_F(ResizeTest, ClampedDragShowsTheClampedSizeWhileDragging) {
    const auto state = fittedState();
    state->startResize(UnitPoint::bottomTrailing(), Alignment::topLeading());
    state->resizeDragChanged(QSizeF(-300, -150));
    // 200 - 300 and 100 - 150 are both below the minimum of 20 points, so the scale is 20 / 200 =
    // 0.1 by 20 / 100 = 0.2.
    EXPECT_TRUE(near(state->scale.get(), QSizeF(0.2 / 2, 0.2)));
    // While dragging, the translation is the whole change of size, 20 - 200 = -180 and 20 - 100 =
    // -80. The offset committed at the end, as in the table of the test above, is half of that.
    EXPECT_TRUE(near(state->translation.get(), QSizeF(-180, -80)));
    // Each axis is clamped by itself and measured from the start of the resize: the width leaves
    // the clamp at 210 / 200 = 1.05, while 100 - 95 = 5 still stops at 20.
    state->resizeDragChanged(QSizeF(10, -95));
    EXPECT_TRUE(near(state->scale.get(), QSizeF(1.05, 0.2)));
}

TEST_F(ResizeTest, FrameSmallerThanTheClampOnlyGrows) {
    // A 10 x 10 frame (a stream of scale 0) never shrinks, and never jumps to the clamp size.
    const auto state = fittedState({10, 10});
    state->startResize(UnitPoint::bottomTrailing(), Alignment::topLeading());
    state->resizeDragChanged(QSizeF(-5, 0));
    // The lower bound is the smaller of the clamp and the starting size. A plain clamp to 20
    // points would double the frame on the first touch.
    EXPECT_TRUE(near(state->scale.get(), QSizeF(1, 1)));
    state->resizeDragChanged(QSizeF(10, 5));
    // 20 / 10 = 2 and 15 / 10 = 1.5: a height of 15 is accepted although it is below the clamp of
    // 20.
    EXPECT_TRUE(near(state->scale.get(), QSizeF(2, 1.5)));
}

TEST_F(ResizeTest, NothingIsDispatchedWithoutAFiniteScaleAndOffset) {
    struct Case {
        const char* what;
        QSizeF frame;
        QSizeF canvas;
        QSizeF streamScale;
    };
    // In the first two cases the new scale is finite but the points cannot be converted to an
    // offset; in the third it is the other way round. Either failure has to hold back both
    // actions, or the stream would change size without staying on its anchor.
    const std::vector<Case> cases{
        {"canvas of width 0 (k = 0)", {1920, 1080}, {0, 540}, {1, 1}},
        {"target frame of width 0", {0, 1080}, {960, 540}, {1, 1}},
        {"stream scale not finite", {1920, 1080}, {960, 540}, {inf, 1}},
    };
    for (const auto& c : cases) {
        store->dispatch(OveltaVidmixStore::worldAction(one, storedA(), StreamActions::SetScale{c.streamScale}));
        clock.settle();
        const auto state = makeState(c.frame, c.canvas);
        // The fit is given directly because such a canvas or frame may not yield one. Without a
        // fit the resize would not start, and the case would pass without reaching the commit.
        state->updateFitRect({200, 100});
        const auto before = storedA();
        const std::size_t steps = store->undoManager()->undoCount();
        resize(*state, Alignment::topLeading(), {50, 20});
        EXPECT_EQ(storedA(), before) << c.what << ": the stream was not replaced";
        EXPECT_EQ(store->undoManager()->undoCount(), steps) << c.what;
        EXPECT_FALSE(state->resizeInProgress.get()) << c.what;
    }
}

TEST_F(ResizeTest, NonFiniteDragMovesNothing) {
    const auto state = fittedState();
    state->startResize(UnitPoint::bottomTrailing(), Alignment::topLeading());
    state->resizeDragChanged(QSizeF(50, 20));
    // A non-finite drag counts as no drag: the scale falls back to 1 and does not stay at the 1.25
    // of the step before.
    state->resizeDragChanged(QSizeF(nan, inf));
    EXPECT_TRUE(near(state->scale.get(), QSizeF(1, 1)));
    state->stopResize();
    clock.settle();
    EXPECT_TRUE(near(storedA()->scale(), QSizeF(1, 1)));
    EXPECT_TRUE(near(storedA()->offset(), QSizeF(0, 0)));
}

TEST_F(ResizeTest, AxisOfSizeZeroTakesNoPart) {
    // A width of 0 cannot serve as the divisor of a factor, so the axis is taken out when the
    // resize starts.
    const auto state = fittedState({0, 100});
    state->startResize(UnitPoint::bottomTrailing(), Alignment::topLeading());
    ASSERT_TRUE(state->resizeInProgress.get());
    // The alignment alone would give (1, 1); the 0 stands for the axis without a size.
    EXPECT_EQ(state->resizeTranslationModifier, QSizeF(0, 1));
    state->resizeDragChanged(QSizeF(50, 20));
    state->stopResize();
    clock.settle();
    // The width keeps its factor of 1 and the height gets 120 / 100 = 1.2, so a flat frame can
    // still be resized along the other axis.
    EXPECT_TRUE(near(storedA()->scale(), QSizeF(1, 1.2)));

    // Only the width can change from the right edge: no resize starts.
    const auto flat = fittedState({0, 100});
    // Leading has the modifier (1, 0), and the width is out, so neither axis is left to resize.
    flat->startResize(UnitPoint::trailing(), Alignment::leading());
    EXPECT_FALSE(flat->resizeInProgress.get());
}

TEST_F(ResizeTest, StartWithoutFitDoesNothingAndLogsNothing) {
    testing_support::ChannelLogCapture log({{&AppLogging::ui, &AppLogging::setUi}});
    // makeState leaves the fit empty, which is the condition under test. The subscription comes
    // after it, so that writing the canvas size is not counted.
    const auto state = makeState({1920, 1080}, {960, 540});
    int announced = 0;
    auto watch = state->objectWillChange().sink([&](platform::Unit) { ++announced; });
    state->startResize(UnitPoint::bottomTrailing(), Alignment::topLeading());
    // Drag and stop calls can still arrive from a gesture whose start was turned down; they must
    // neither change nor announce anything.
    state->resizeDragChanged(QSizeF(50, 20));
    state->stopResize();
    clock.settle();
    EXPECT_EQ(announced, 0);
    EXPECT_FALSE(state->resizeInProgress.get());
    EXPECT_TRUE(log.texts().empty());
    EXPECT_TRUE(near(storedA()->scale(), QSizeF(1, 1)));
}

TEST_F(ResizeTest, StartIsLoggedWithAnchorAndAlignment) {
    testing_support::ChannelLogCapture log({{&AppLogging::ui, &AppLogging::setUi}});
    const auto state = fittedState();
    state->startResize(UnitPoint::topLeading(), Alignment::topLeading());
    // The fitted size is recorded at the start because later factors are taken against it, not
    // against the size shown during the drag.
    EXPECT_EQ(state->fitSizeAtStartOfResize.get(), QSizeF(200, 100));
    EXPECT_EQ(state->resizeAnchorPoint.get(), UnitPoint::topLeading());
    EXPECT_EQ(state->resizeAlignment.get(), Alignment::topLeading());
    ASSERT_EQ(log.texts().size(), 1u);
    EXPECT_EQ(log.texts()[0], "Start resize @ UnitPoint(x: 0.0, y: 0.0), with alignment: leading, top");
}

TEST_F(ResizeTest, ResizeWithoutDragCommitsFactorOne) {
    const auto state = fittedState();
    resize(*state, Alignment::topLeading(), {50, 20});
    const QSizeF committed = storedA()->scale();
    // startResize has to put the live scale back to 1. If the 1.25 of the resize before were still
    // there, stopping without a drag would commit it again and turn a scale of 1.25 into 1.5625.
    state->startResize(UnitPoint::bottomTrailing(), Alignment::topLeading());
    state->stopResize();
    clock.settle();
    EXPECT_TRUE(near(storedA()->scale(), committed)) << "the last resize's factor is not applied twice";
}

} // namespace
} // namespace view_state_tests
