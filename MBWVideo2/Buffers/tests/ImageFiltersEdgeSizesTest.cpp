// The picture helpers at the edges of what callers hand them: degenerate and huge sizes, non-finite targets.
#include "MBWVideo2/Buffers/ImageFilters.h"
#include "MBWVideo2/Buffers/MediaTimeExtensions.h"

#include "Platform/Media/PixelBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace mbw;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

QImage rowRamp(int width, int rows) {
    QImage image(width, rows, QImage::Format_ARGB32_Premultiplied);
    for (int r = 0; r < rows; ++r)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, r, qRgb(10 * (r + 1), 10 * (r + 1), 10 * (r + 1)));
    return image;
}

} // namespace

// A flip height that is no number maps no row anywhere: a failure, never a row read from outside the picture.
TEST(ImageFiltersEdges, FlipAboutAHeightThatIsNoNumberFails) {
    const QImage image = rowRamp(3, 4);
    const FilterResult flipped = ImageFilters::flipVertically(image, QSizeF(3, kNaN));
    ASSERT_TRUE(std::holds_alternative<FilterFailures>(flipped));
    EXPECT_EQ(std::get<FilterFailures>(flipped), FilterFailures::noAffineTransformFilter);
}

// Infinite heights push every output row past one edge of the source: all rows repeat that edge row.
TEST(ImageFiltersEdges, FlipAboutInfiniteHeightsRepeatsAnEdgeRow) {
    const QImage image = rowRamp(3, 4);
    for (const auto& [height, edgeRow] : {std::pair{kInf, 0}, std::pair{-kInf, 3}, std::pair{1e300, 0}}) {
        const FilterResult flipped = ImageFilters::flipVertically(image, QSizeF(3, height));
        ASSERT_TRUE(std::holds_alternative<QImage>(flipped)) << height;
        const QImage& out = std::get<QImage>(flipped);
        ASSERT_EQ(out.size(), image.size());
        for (int r = 0; r < out.height(); ++r)
            EXPECT_EQ(out.pixel(1, r), image.pixel(1, edgeRow)) << "height " << height << " row " << r;
    }
}

TEST(ImageFiltersEdges, ResizeOfDegenerateAndHugePicturesGivesAPictureOfTheRoundedSizeOrAFailure) {
    struct Case {
        QSize image;
        QSizeF source;
        QSizeF destination;
        QSize expected; // empty: a failure
    };
    const Case cases[] = {
        {{1, 1}, {1, 1}, {7, 7}, {7, 7}},
        {{1, 9}, {1, 9}, {3, 3}, {1, 3}},       // a one-pixel-wide picture keeps a column
        {{9, 1}, {9, 1}, {3, 3}, {3, 1}},
        {{7, 5}, {7, 5}, {3, 3}, {3, 2}},       // odd sizes round
        {{16384, 1}, {16384, 1}, {1, 1}, {1, 1}},
        {{16384, 2}, {16384, 2}, {16384, 2}, {16384, 2}},
        {{3, 3}, {3, 3}, {kInf, kInf}, {}},
        {{3, 3}, {3, 3}, {kNaN, 5}, {}},
        {{3, 3}, {3, 3}, {-3, 3}, {}},
        {{3, 3}, {0, 0}, {0, 0}, {3, 3}},       // a 0 x 0 source fits at scale 1
        {{3, 3}, {3, 3}, {0, 0}, {}},
        {{3, 3}, {1e-300, 1e-300}, {3, 3}, {}}, // the factor leaves every side limit behind
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.image.width() << "x" << c.image.height() << " into "
                                        << c.destination.width() << "x" << c.destination.height());
        QImage image(c.image, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::red);
        const auto [result, offset] = ImageFilters::createFilterToResize(image, c.source, c.destination);
        if (c.expected.isEmpty()) {
            EXPECT_TRUE(std::holds_alternative<FilterFailures>(result));
            EXPECT_EQ(offset, QPointF());
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<QImage>(result));
        EXPECT_EQ(std::get<QImage>(result).size(), c.expected);
        EXPECT_TRUE(std::isfinite(offset.x()) && std::isfinite(offset.y()));
    }
}

// Negative times keep their signs part by part, and an hour count below one drops the hours, as the label's
// rule says; the largest times still fit.
TEST(MediaTimeLabelEdges, NegativeHugeAndNonNumericTimes) {
    using platform::MediaTime;
    const struct {
        MediaTime time;
        const char* label;
    } cases[] = {
        {MediaTime::make(-5, 1), "00:-5"},
        {MediaTime::make(-3723, 1), "-2:-3"},
        {MediaTime::make(std::numeric_limits<std::int64_t>::max(), 1), "2562047788015215:30:08"},
        {MediaTime::make(std::numeric_limits<std::int64_t>::min() + 1, 1), "-30:-8"},
        {MediaTime::make(1, std::numeric_limits<std::int32_t>::max()), "00:00"},
        {MediaTime::positiveInfinity(), "00:00"},
        {MediaTime::negativeInfinity(), "00:00"},
        {MediaTime::indefinite(), "00:00"},
        {MediaTime(), "00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MediaTimeExtensions::hhmmssLabel(c.time), c.label);
}
