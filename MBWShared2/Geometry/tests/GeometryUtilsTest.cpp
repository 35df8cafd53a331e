/*
 * Checks the scaling, centring, fitting and camera-distance helpers of GeometryUtils against
 * worked values. Table-driven tests name the row in SCOPED_TRACE, so a failure says which case
 * broke. The warning test also goes through the logging set-up: it installs its own shared object,
 * captures what the geometry logger writes, and then resets the shared state.
 */
#include "MBWShared2/Geometry/GeometryUtils.h"

#include "MBWShared2/Logging/Logging.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <cmath>
#include <limits>

using mbw::GeometryUtils;

namespace {
constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();
}

TEST(GeometryUtils, FittingFactorTakesTheLimitingAxis) {
    struct Case {
        const char* what;
        QSizeF source;
        QSizeF dest;
        double expected;
    };
    // The factor is the smaller of the two axis ratios: 1000x500 into 500x500 gives min(0.5, 1) =
    // 0.5. An axis of zero length has no ratio and drops out; with both zero the factor is 1.
    const Case cases[] = {
        {"same aspect", {1920, 1080}, {960, 540}, 0.5},
        {"empty source", {0, 0}, {123, 456}, 1.0},
        {"width-limited", {1000, 500}, {500, 500}, 0.5},
        {"height-limited", {500, 1000}, {500, 500}, 0.5},
        {"growing", {100, 50}, {400, 400}, 4.0},
        {"zero height only: width decides", {100, 0}, {400, 400}, 4.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DOUBLE_EQ(GeometryUtils::scaleNeededToFitSource(c.source, c.dest), c.expected);
    }
}

TEST(GeometryUtils, ScaleUsesTheCanvasToViewFactor) {
    EXPECT_EQ(GeometryUtils::scale(QSizeF(100, 50), QSizeF(1920, 1080), QSizeF(960, 540)), QSizeF(50, 25));
    EXPECT_EQ(GeometryUtils::scale(QSizeF(100, 50), QSizeF(1000, 500), QSizeF(500, 500)), QSizeF(50, 25));
    // An empty canvas yields factor 1, so the size comes back unchanged.
    EXPECT_EQ(GeometryUtils::scale(QSizeF(100, 50), QSizeF(0, 0), QSizeF(960, 540)), QSizeF(100, 50));
}

TEST(GeometryUtils, OffsetToCenterAlongTheFreeAxis) {
    // Half the leftover space goes before the content: (500 - 250) / 2 = 125.
    EXPECT_EQ(GeometryUtils::offsetToCenter(QSizeF(500, 250), QSizeF(500, 500)), QPointF(0, 125));
    EXPECT_EQ(GeometryUtils::offsetToCenter(QSizeF(250, 500), QSizeF(500, 500)), QPointF(125, 0));
    EXPECT_EQ(GeometryUtils::offsetToCenter(QSizeF(500, 500), QSizeF(500, 500)), QPointF(0, 0));
}

TEST(GeometryUtils, FitScalesAndCentresInTheDestinationsLocalCoordinates) {
    struct Case {
        const char* what;
        QRectF rect;
        QRectF dest;
        QRectF expected;
    };
    // First row: min(400/100, 400/50) = 4 gives 400x200, and (400 - 200) / 2 puts it at y 100. A
    // fitted result leaves out the destination's origin, but a fallback row returns the chosen
    // input whole, origin included.
    const Case cases[] = {
        {"wide into square", {0, 0, 100, 50}, {0, 0, 400, 400}, {0, 100, 400, 200}},
        {"tall into square", {0, 0, 50, 100}, {0, 0, 400, 400}, {100, 0, 200, 400}},
        {"destination origin not added", {30, 40, 100, 50}, {1000, 1000, 400, 400}, {0, 100, 400, 200}},
        {"empty rectangle: the destination", {0, 0, 0, 0}, {10, 10, 40, 40}, {10, 10, 40, 40}},
        {"zero width: the destination", {5, 5, 0, 10}, {10, 10, 40, 40}, {10, 10, 40, 40}},
        {"NaN: the destination", {0, 0, kNotANumber, 10}, {10, 10, 40, 40}, {10, 10, 40, 40}},
        {"unusable destination: the rectangle", {1, 2, 30, 40}, {0, 0, 400, 0}, {1, 2, 30, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(GeometryUtils::fit(c.rect, c.dest), c.expected);
    }
}

TEST(GeometryUtils, FitOfTwoUnusableRectanglesWarnsOnceAndGivesTheZeroRectangle) {
    mbw::Logging::setShared(std::make_shared<mbw::Logging>(std::nullopt)); // no log file
    const bool wasEnabled = mbw::Logging::enabled();
    mbw::Logging::setEnabled(true);
    const auto log = mbw::Shared2::geometry();
    // A named logger drops its messages until its name is turned on, so without this the ring
    // buffer would stay empty.
    mbw::Logging::shared()->loggingEnabled(*log, true);
    auto captured = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    log->addDestination(captured);

    EXPECT_EQ(GeometryUtils::fit(QRectF(0, 0, 0, 0), QRectF(10, 10, 40, 40)), QRectF(10, 10, 40, 40));
    EXPECT_EQ(GeometryUtils::fit(QRectF(0, 0, 100, 50), QRectF(0, 0, 400, 400)), QRectF(0, 100, 400, 200));
    // Only this call has two unusable inputs; the two before it must add no line to the capture.
    EXPECT_EQ(GeometryUtils::fit(QRectF(0, 0, 0, 0), QRectF(3, 3, kNotANumber, 1)), QRectF(0, 0, 0, 0));

    const std::vector<std::string> lines = captured->last_formatted();
    // Fatal on purpose: the next check indexes the first line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("WARNING: youre getting a rect; but BOTH inputs are non-sensible. RETURNING A ZERO RECT"),
              std::string::npos);

    // The name is turned off while the test's object is still installed; after setShared(nullptr),
    // shared() would build a new one.
    mbw::Logging::shared()->loggingEnabled(*log, false);
    mbw::Logging::setEnabled(wasEnabled);
    mbw::Logging::setShared(nullptr);
}

TEST(GeometryUtils, DistanceToFitSizeIsNegativeInFrontOfTheCamera) {
    // Half the height over the tangent of half the angle, negated: 540 / tan(45°) = 540.
    EXPECT_DOUBLE_EQ(GeometryUtils::distanceFromZeroToFitSize(QSizeF(1920, 1080), 90), -540);
    // A zero width has no effect, as only the height counts: 500 / tan(30°) is about 866.
    EXPECT_NEAR(GeometryUtils::distanceFromZeroToFitSize(QSizeF(0, 1000), 60), -500 / std::tan(M_PI / 6), 1e-9);
}
