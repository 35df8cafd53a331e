// Named template images: the artwork is found and drawn in one colour; a missing file still draws something.

#include "app/Views/Helpers/TemplateImage.h"

#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

namespace mbw {
namespace {

const QStringList kArtwork{"Icon/Toolbar/ios-menu", "Icon/Toolbar/ios-options", "Icon/Toolbar/RecordSettings",
                           "Icon/Record/Record",    "Icon/Record/Stop",         "Icon/General/Easel"};

struct Coverage {
    int visible = 0;
    int offColour = 0;
};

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

TEST(TemplateImageTest, EveryArtworkFileIsShippedAndDrawnInItsTintAtTheAskedSize) {
    const bool canReadSvg = QImageReader::supportedImageFormats().contains("svg");
    for (const QString& name : kArtwork) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(imageResourcePath(name).has_value());
        const QColor tint(160, 160, 160);
        const QPixmap image = templateImage(name, QSize(28, 28), tint, 2.0);
        EXPECT_EQ(image.size(), QSize(56, 56)) << "drawn for the screen's pixel ratio";
        EXPECT_EQ(image.devicePixelRatio(), 2.0);
        const Coverage seen = coverage(image, tint);
        EXPECT_GT(seen.visible, 40);
        EXPECT_EQ(seen.offColour, 0);
        if (canReadSvg) {
            // The artwork itself, not the outline drawn for a missing file.
            EXPECT_NE(image.toImage(), templateImage(QStringLiteral("Icon/Missing/Nothing"), QSize(28, 28), tint, 2.0)
                                           .toImage());
        }
    }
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

} // namespace
} // namespace mbw
