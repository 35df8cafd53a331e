// Named template images: the artwork is found and drawn in one colour; a missing file still draws something; each
// picture is drawn once and kept, and a kept one is never handed out for another name, size, tint or ratio.

#include "app/Views/Helpers/TemplateImage.h"

#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace mbw {
namespace {

// Names as callers give them, without a file extension. The first test checks that
// imageResourcePath() finds a file for every one of them.
const QStringList kArtwork{"Icon/Toolbar/ios-menu", "Icon/Toolbar/ios-options", "Icon/Toolbar/RecordSettings",
                           "Icon/Record/Record",    "Icon/Record/Stop",         "Icon/General/Easel"};

// Tally of device pixels filled by coverage(). Only visible pixels are judged for colour, so
// offColour never exceeds visible.
struct Coverage {
    int visible = 0;
    int offColour = 0;
};

// Compares red, green and blue only, so the tint's alpha plays no part. Each channel may be off by
// 3 for rounding: with a tint of 160, a pixel at 163 passes and one at 164 counts as off colour.
Coverage coverage(const QPixmap& pixmap, const QColor& tint) {
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    Coverage out;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() == 0)
                continue;
            ++out.visible;
            // Faint edge pixels lose their colour to premultiplication: judge the solid ones.
            if (c.alpha() >= 64 && (std::abs(c.red() - tint.red()) > 3 || std::abs(c.green() - tint.green()) > 3 ||
                std::abs(c.blue() - tint.blue()) > 3))
                ++out.offColour;
        }
    }
    return out;
}

// Whether Qt can read SVG decides only the comparison with the missing-file outline. Path, size,
// ratio and tint are checked either way.
TEST(TemplateImageTest, EveryArtworkFileIsShippedAndDrawnInItsTintAtTheAskedSize) {
    const bool canReadSvg = QImageReader::supportedImageFormats().contains("svg");
    for (const QString& name : kArtwork) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(imageResourcePath(name).has_value());
        const QColor tint(160, 160, 160);
        const QPixmap image = templateImage(name, QSize(28, 28), tint, 2.0);
        // QPixmap::size() counts device pixels: 28 at a ratio of 2.0 gives 56, while the picture
        // still takes 28 units in a layout.
        EXPECT_EQ(image.size(), QSize(56, 56)) << "drawn for the screen's pixel ratio";
        EXPECT_EQ(image.devicePixelRatio(), 2.0);
        const Coverage seen = coverage(image, tint);
        EXPECT_GT(seen.visible, 40);
        EXPECT_EQ(seen.offColour, 0);
        // Without the plugin both pictures would be the same outline, and this comparison would
        // fail for a reason that lies outside the code tested.
        if (canReadSvg) {
            // The artwork itself, not the outline drawn for a missing file.
            EXPECT_NE(image.toImage(), templateImage(QStringLiteral("Icon/Missing/Nothing"), QSize(28, 28), tint, 2.0)
                                           .toImage());
        }
    }
    // Skipping after the loop keeps the checks above in force: a failure already recorded still
    // fails the test.
    if (!canReadSvg)
        GTEST_SKIP() << "Qt's SVG image plugin is not installed: the artwork draws as its plain outline";
}

TEST(TemplateImageTest, AMissingImageDrawsAPlainOutlineInTheTint) {
    EXPECT_FALSE(imageResourcePath(QStringLiteral("Icon/Missing/Nothing")).has_value());
    const QColor tint(Qt::red);
    const QPixmap image = templateImage(QStringLiteral("Icon/Missing/Nothing"), QSize(24, 24), tint);
    EXPECT_EQ(image.size(), QSize(24, 24));
    const Coverage seen = coverage(image, tint);
    EXPECT_GT(seen.visible, 20) << "never blank";
    EXPECT_EQ(seen.offColour, 0);
}

// Each row must be new to the whole process, not only to this test, because pictures are kept
// between tests. That is why the missing name here differs from the one used above.
TEST(TemplateImageTest, EachPictureIsDrawnOnceAndNeverGivenForAnotherOne) {
    struct Ask {
        const char* what;
        QString name;
        QSize size;
        QColor tint;
        qreal ratio;
        QSize pixels;
    };
    const QString record = QStringLiteral("Icon/Record/Record");
    // The second to sixth rows each change one part of an earlier ask. A key that left that part
    // out would return the earlier picture, and the draw count would not rise.
    const std::vector<Ask> asks{
        {"the first ask", record, QSize(20, 20), QColor(Qt::red), 1.0, QSize(20, 20)},
        {"another tint", record, QSize(20, 20), QColor(Qt::blue), 1.0, QSize(20, 20)},
        {"a tint differing in alpha alone", record, QSize(20, 20), QColor(0, 0, 255, 128), 1.0, QSize(20, 20)},
        {"another size", record, QSize(24, 24), QColor(Qt::red), 1.0, QSize(24, 24)},
        {"another pixel ratio", record, QSize(20, 20), QColor(Qt::red), 2.0, QSize(40, 40)},
        {"another name", QStringLiteral("Icon/Record/Stop"), QSize(20, 20), QColor(Qt::red), 1.0, QSize(20, 20)},
        {"a missing name", QStringLiteral("Icon/Missing/Else"), QSize(20, 20), QColor(Qt::red), 1.0, QSize(20, 20)},
    };
    for (const Ask& ask : asks) {
        SCOPED_TRACE(ask.what);
        // Earlier asks have already moved this count, so only the difference from here on says
        // anything.
        const std::uint64_t before = templateImagesDrawn();
        const QPixmap image = templateImage(ask.name, ask.size, ask.tint, ask.ratio);
        EXPECT_EQ(templateImagesDrawn(), before + 1) << "a picture not asked for before is drawn";
        EXPECT_EQ(image.size(), ask.pixels);
        EXPECT_EQ(image.devicePixelRatio(), ask.ratio);
        const QColor opaque(ask.tint.red(), ask.tint.green(), ask.tint.blue());
        // The translucent row rests on its size, ratio and draw count; colour is judged for opaque
        // tints alone.
        if (ask.tint.alpha() == 255) {
            const Coverage seen = coverage(image, opaque);
            EXPECT_GT(seen.visible, 0);
            EXPECT_EQ(seen.offColour, 0);
        }
        // Asked again, at any number of paints: the same picture, not drawn again.
        for (int paint = 0; paint < 50; ++paint) {
            // Copies of a pixmap share its cacheKey, so an equal key proves the kept picture came
            // back, not an equal one drawn afresh. ASSERT ends the test at the first mismatch
            // instead of reporting up to 50.
            const QPixmap again = templateImage(ask.name, ask.size, ask.tint, ask.ratio);
            ASSERT_EQ(again.cacheKey(), image.cacheKey());
        }
        EXPECT_EQ(templateImagesDrawn(), before + 1);
    }
    // The kept pictures are still each their own.
    EXPECT_NE(templateImage(record, QSize(20, 20), Qt::red).toImage(),
              templateImage(record, QSize(20, 20), Qt::blue).toImage());
}

} // namespace
} // namespace mbw
