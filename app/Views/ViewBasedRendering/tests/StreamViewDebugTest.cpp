// The debug overlay's labels: their texts (numbers cut, not rounded; numbers that are not finite written as text),
// the capturer's lines in key order, and the drag label during a resize.

#include "app/Views/ViewBasedRendering/tests/StreamViewFixture.h"

#include "app/Views/ViewBasedRendering/StreamViewDebug.h"

#include <cmath>
#include <limits>
#include <vector>

namespace desk_tests {
namespace {

// Compares the debug texts with exact strings, first from the static text functions and then from
// the overlay's list of labels. The tests set values on a StreamViewState or its stream, and the
// overlay's labels are rebuilt by calling refresh, so each change is followed by a refresh before
// the labels are read. The fixed view size and the fixture's half-scale streams make the expected
// numbers predictable.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

class StreamViewDebugTest : public StreamViewFixture {
protected:
    void SetUp() override {
        // The base set-up must come first: it creates the settings, the scene slices and the
        // stream that the state is built from.
        StreamViewFixture::SetUp();
        state = StreamViewState::create(settings, sliceOf(a));
        state->currentViewSize.set(QSizeF(960, 540));
    }
};

TEST(StreamViewDebugNumbers, WholeNumberFieldsCutTowardZeroAndWriteWhatIsNotANumberAsText) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {99.9, "99"},
        {-12.7, "-12"},
        {-0.5, "0"},
        {0, "0"},
        {nan, "nan"},
        {inf, "inf"},
        {-inf, "-inf"},
        {1e20, "100000000000000000000"},
        {-9223372036854775808.0, "-9223372036854775808"},
        {9223372036854775808.0, "9223372036854775808"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StreamViewDebug::wholeNumberText(c.value), QString::fromLatin1(c.text)) << c.value;
}

TEST_F(StreamViewDebugTest, TheGeometryLabel) {
    // The offset is a fraction of the 1920 x 1080 output frame: 0.25 * 1920 = 480 and -0.5 * 1080
    // = -540. The scale is 960 / 1920 = 0.50.
    a->setOffset(QSizeF(0.25, -0.5));
    const struct {
        const char* what;
        std::optional<QRectF> fit;
        QSizeF dragging;
        const char* text;
    } cases[] = {
        {"no fitted frame yet", std::nullopt, {0, 0}, "Full: 960x540 @ 0.50. Us: 0x0, Offset: 480x-540 pts (0x0)"},
        {"fractions cut", QRectF(0, 0, 99.9, 56.2), {-12.7, 3.99},
         "Full: 960x540 @ 0.50. Us: 99x56, Offset: 480x-540 pts (-12x3)"},
        {"not finite", QRectF(0, 0, inf, 20), {nan, -inf},
         "Full: 960x540 @ 0.50. Us: infx20, Offset: 480x-540 pts (nanx-inf)"},
        {"beyond 64 bits", QRectF(0, 0, 1, 1), {1e20, -1e19},
         "Full: 960x540 @ 0.50. Us: 1x1, Offset: 480x-540 pts (100000000000000000000x-10000000000000000000)"},
    };
    for (const auto& c : cases) {
        // All rows share one state, so both values are set each time and nothing carries over.
        // Without a fitted frame the size reads 0x0.
        state->fitRect.set(c.fit);
        state->offsetWhileDragging.set(c.dragging);
        EXPECT_EQ(StreamViewDebug::geometryText(*state), QString::fromLatin1(c.text)) << c.what;
    }
}

TEST_F(StreamViewDebugTest, AnOutputFrameWithoutSizeShowsTheScaleAsOne) {
    // A zero width would leave nothing to divide by, so the scale falls back to 1.00.
    settings->dispatch(VideoRecordingActions::SetTargetFrameSize{QSizeF(0, 0)});
    clock.settle();
    EXPECT_TRUE(StreamViewDebug::geometryText(*state).startsWith(QStringLiteral("Full: 960x540 @ 1.00. ")));
}

TEST_F(StreamViewDebugTest, TheOffsetsLabelWritesSizesInTheirPlainForm) {
    a->setOffset(QSizeF(0.25, -0.5));
    state->mediaSize.set(QSizeF(-12, 40));
    EXPECT_EQ(StreamViewDebug::offsetsText(*state), QStringLiteral("Stream Offset: (0.25, -0.5), Nat.Sz: (-12.0, 40.0)"));
    a->setOffset(QSizeF(nan, -inf));
    EXPECT_EQ(StreamViewDebug::offsetsText(*state), QStringLiteral("Stream Offset: (nan, -inf), Nat.Sz: (-12.0, 40.0)"));
}

TEST_F(StreamViewDebugTest, OnePurpleLabelPerDebugLineInKeyOrderAndADragLabelOnlyWhileResizing) {
    StreamViewDebug overlay(state);
    overlay.refresh(QPointF(0, 0));
    ASSERT_EQ(overlay.labels().size(), 2u) << "geometry and offsets; no debug lines, no resize";

    // Set in reverse alphabetical order, so that labels in insertion order would fail.
    state->debugger->setDebugLine(QStringLiteral("zeta"), QStringLiteral("last"));
    state->debugger->setDebugLine(QStringLiteral("alpha"), QStringLiteral("first"));
    clock.settle();
    overlay.refresh(QPointF(0, 0));
    ASSERT_EQ(overlay.labels().size(), 4u);
    EXPECT_EQ(overlay.labels()[2].text, QStringLiteral("alpha: first"));
    EXPECT_EQ(overlay.labels()[3].text, QStringLiteral("zeta: last"));
    EXPECT_EQ(overlay.labels()[2].color, overlay.labels()[3].color);

    state->resizeInProgress.set(true);
    // Cut toward zero on both sides: 50.7 gives 50 and -20.2 gives -20. The drag label comes last,
    // after two fixed labels and two debug lines.
    state->translation.set(QSizeF(50.7, -20.2));
    overlay.refresh(QPointF(0, 0));
    ASSERT_EQ(overlay.labels().size(), 5u);
    EXPECT_EQ(overlay.labels().back().text, QStringLiteral("Drag: 50x-20"));

    state->resizeInProgress.set(false);
    overlay.refresh(QPointF(0, 0));
    EXPECT_EQ(overlay.labels().size(), 4u);
}

TEST_F(StreamViewDebugTest, TheColumnIsCentredOnTheGivenPoint) {
    StreamViewDebug overlay(state);
    overlay.refresh(QPointF(160, 90));
    EXPECT_NEAR(overlay.boundingRect().center().x(), 160, 1e-9);
    EXPECT_NEAR(overlay.boundingRect().center().y(), 90, 1e-9);
}

} // namespace
} // namespace desk_tests
