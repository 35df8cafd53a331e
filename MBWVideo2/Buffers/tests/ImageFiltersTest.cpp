// Fit-resizing, flipping and frame pictures.
#include "MBWVideo2/Buffers/ImageFilters.h"

#include "Platform/Media/PixelBuffer.h"

#include <QPainter>

#include <gtest/gtest.h>

using namespace mbw;

namespace {

// Fit-resizing, vertical flipping and copying a frame's picture are tested on small painted images
// whose expected pixels can be worked out by hand. Flat pictures check size and offset, a
// two-coloured one checks position, and a ramp of greys lets the flip tests read back which source
// row landed where. Resize and flip return either an image or a failure, so the tests ask which
// one is held before taking it out.
QImage solid(int width, int height, QColor color) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

// Each row a different grey, row r = 10 * (r + 1).
QImage rowRamp(int rows) {
    // Three columns, because rowsOf reads column 1.
    QImage image(3, rows, QImage::Format_ARGB32_Premultiplied);
    // Greys are eight bits wide, so the ramp works up to 25 rows (grey 250); a 26th would need 260
    // and wrap round.
    for (int r = 0; r < rows; ++r)
        for (int x = 0; x < 3; ++x)
            image.setPixel(x, r, qRgb(10 * (r + 1), 10 * (r + 1), 10 * (r + 1)));
    return image;
}

// Undoes the ramp: grey 30 gives 30 / 10 - 1 = row 2. The division drops the remainder, so a
// slightly blended 34 would read as row 2 as well.
std::vector<int> rowsOf(const QImage& image) {
    std::vector<int> rows;
    for (int r = 0; r < image.height(); ++r)
        rows.push_back(qRed(image.pixel(1, r)) / 10 - 1);
    return rows;
}

// In premultiplied pixels each colour is already scaled by alpha and so cannot exceed it: red 200
// at alpha 128 is invalid. For that format pixel() returns the stored values unchanged, which is
// what makes this comparison meaningful.
bool validPremultiplied(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qRed(p) > qAlpha(p) || qGreen(p) > qAlpha(p) || qBlue(p) > qAlpha(p))
                return false;
        }
    return true;
}

} // namespace

TEST(ImageFilters, FitResizeScalesAndCentres) {
    struct Case {
        QSize source;
        QSizeF destination;
        double scale;
        QPointF offset;
        QSize scaled;
    };
    // The smaller of the two side ratios wins: 1280 / 1920 = 0.667 against 1024 / 1080 = 0.948
    // gives a height of 720 and an offset of (1024 - 720) / 2 = 152. In the second case the width
    // is 607.5: the picture rounds to 608, but the offset comes from the unrounded width, (1920 -
    // 607.5) / 2 = 656.25.
    const std::vector<Case> cases{
        {{1920, 1080}, {1280, 1024}, 2.0 / 3.0, {0, 152}, {1280, 720}},
        {{1080, 1920}, {1920, 1080}, 0.5625, {656.25, 0}, {608, 1080}},
        {{640, 480}, {1280, 960}, 2.0, {0, 0}, {1280, 960}},
        {{100, 100}, {1, 1}, 0.01, {0, 0}, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.source.width()) + "x" + std::to_string(c.source.height()));
        EXPECT_DOUBLE_EQ(ImageFilters::scaleNeededToFitSource(QSizeF(c.source), c.destination), c.scale);
        const auto [result, offset] =
            ImageFilters::createFilterToResize(solid(c.source.width(), c.source.height(), Qt::red),
                                               QSizeF(c.source), c.destination);
        ASSERT_TRUE(std::holds_alternative<QImage>(result));
        const QImage& image = std::get<QImage>(result);
        EXPECT_EQ(image.size(), c.scaled);
        EXPECT_NEAR(offset.x(), c.offset.x(), 1e-9);
        EXPECT_NEAR(offset.y(), c.offset.y(), 1e-9);
        EXPECT_EQ(image.pixel(image.width() / 2, image.height() / 2), qRgb(255, 0, 0)) << "a flat picture stays flat";
    }
}

TEST(ImageFilters, FitResizeKeepsThePictureWhereItWas) {
    // Left half red, right half blue, halved: the quarters away from the seam keep their colours.
    QImage image = solid(200, 100, Qt::red);
    {
        // The braces end the painter before the image is read.
        QPainter painter(&image);
        painter.fillRect(100, 0, 100, 100, Qt::blue);
    }
    const auto [result, offset] = ImageFilters::createFilterToResize(image, QSizeF(200, 100), QSizeF(100, 100));
    ASSERT_TRUE(std::holds_alternative<QImage>(result));
    const QImage& scaled = std::get<QImage>(result);
    ASSERT_EQ(scaled.size(), QSize(100, 50));
    EXPECT_EQ(offset, QPointF(0, 25));
    // The seam falls at x = 50, so both samples lie 40 pixels from it, out of reach of the
    // blending there.
    EXPECT_EQ(scaled.pixel(10, 25), qRgb(255, 0, 0));
    EXPECT_EQ(scaled.pixel(90, 25), qRgb(0, 0, 255));
}

TEST(ImageFilters, FitResizeLeavesNoColourAboveItsAlpha) {
    // A sharp edge between opaque white and transparent makes Lanczos ring.
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, and the painter covers just the middle square.
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.fillRect(16, 16, 32, 32, Qt::white);
    }
    // One shrinks by 0.375 and one enlarges by 3.125, since ringing can occur both ways.
    for (const QSizeF destination : {QSizeF(24, 24), QSizeF(200, 200)}) {
        const auto [result, offset] = ImageFilters::createFilterToResize(image, QSizeF(64, 64), destination);
        ASSERT_TRUE(std::holds_alternative<QImage>(result));
        EXPECT_TRUE(validPremultiplied(std::get<QImage>(result)));
    }
}

TEST(ImageFilters, FitResizeFailures) {
    // The sizes are valid, so the failure comes from the null picture alone.
    const auto [nullResult, nullOffset] = ImageFilters::createFilterToResize(QImage(), QSizeF(10, 10), QSizeF(5, 5));
    ASSERT_TRUE(std::holds_alternative<FilterFailures>(nullResult));
    EXPECT_EQ(std::get<FilterFailures>(nullResult), FilterFailures::noScaleFilter);
    EXPECT_EQ(nullOffset, QPointF());

    // A zero destination scales by zero: nothing to draw.
    const auto [zeroResult, zeroOffset] =
        ImageFilters::createFilterToResize(solid(10, 10, Qt::red), QSizeF(10, 10), QSizeF(0, 0));
    ASSERT_TRUE(std::holds_alternative<FilterFailures>(zeroResult));
    EXPECT_EQ(zeroOffset, QPointF());

    // A scale that would make a picture larger than any buffer.
    const auto [hugeResult, hugeOffset] =
        ImageFilters::createFilterToResize(solid(10, 10, Qt::red), QSizeF(1, 1), QSizeF(1e9, 1e9));
    // The factor of 1e9 would turn 10 pixels into 1e10 a side, more than an int can hold.
    EXPECT_TRUE(std::holds_alternative<FilterFailures>(hugeResult));
}

TEST(ImageFilters, TheFlipMapsBottomToTop) {
    // The map is y to height - y, so 100 becomes 480 - 100 = 380 and x is untouched.
    const QTransform flip = ImageFilters::flipTransform(QSizeF(640, 480));
    EXPECT_EQ(flip.map(QPointF(10, 0)), QPointF(10, 480));
    EXPECT_EQ(flip.map(QPointF(10, 480)), QPointF(10, 0));
    EXPECT_EQ(flip.map(QPointF(7, 100)), QPointF(7, 380)) << "the width plays no part";
}

TEST(ImageFilters, FlipVertically) {
    struct Case {
        const char* what;
        double height;
        std::vector<int> rows; // which source row each output row shows
    };
    // The flip counts heights from the bottom of the picture, so output row r of these four shows
    // source row 7 - height - r, clamped to 0..3. Height 6 gives 1, 0, -1, -2 and so 1, 0, 0, 0;
    // height 2 gives 5, 4, 3, 2 and so 3, 3, 3, 2.
    const std::vector<Case> cases{
        {"about its own height: a mirror", 4, {3, 2, 1, 0}},
        {"about a taller picture: shifted, the top edge repeated", 6, {1, 0, 0, 0}},
        {"about a shorter picture: shifted the other way, the bottom edge repeated", 2, {3, 3, 3, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FilterResult result = ImageFilters::flipVertically(rowRamp(4), QSizeF(3, c.height));
        ASSERT_TRUE(std::holds_alternative<QImage>(result));
        // The output keeps the source's size whatever height it is flipped about.
        EXPECT_EQ(std::get<QImage>(result).size(), QSize(3, 4));
        EXPECT_EQ(rowsOf(std::get<QImage>(result)), c.rows);
    }
    const FilterResult none = ImageFilters::flipVertically(QImage(), QSizeF(3, 4));
    ASSERT_TRUE(std::holds_alternative<FilterFailures>(none));
    EXPECT_EQ(std::get<FilterFailures>(none), FilterFailures::noAffineTransformFilter);
}

TEST(ImageFilters, AFramesPictureIsAnOwnCopy) {
    EXPECT_FALSE(ImageFilters::imageOf(platform::VideoFrame()).has_value()) << "no pixels: no picture";

    auto buffer = platform::PixelBuffer::make(8, 4);
    // The pixels are painted before finish(), whose result is what the frame is built from.
    platform::WritableImage writable = platform::PixelBuffer::writableImage(std::move(buffer));
    writable.image().fill(qRgb(0, 128, 0));
    const platform::VideoFrame frame(writable.finish(), platform::MediaTime::zero(), platform::MediaTime::make(1, 30));
    std::optional<QImage> image = ImageFilters::imageOf(frame);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->size(), QSize(8, 4));
    EXPECT_EQ(image->pixel(3, 2), qRgb(0, 128, 0));
    // Were the pixels shared, this red would show up in the frame below.
    image->fill(Qt::red);
    EXPECT_EQ(frame.image().pixel(3, 2), qRgb(0, 128, 0)) << "painting the picture leaves the frame alone";
}
