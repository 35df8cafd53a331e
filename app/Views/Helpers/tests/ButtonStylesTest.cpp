// The two button looks, probed in the pixels the offscreen platform draws.

#include "app/Views/Helpers/ButtonStyles.h"

#include <QImage>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace mbw {
namespace {

// A white window holding one empty 80 x 40 button (no text to get in the way of the probes).
struct Stage {
    Stage() {
        window.setAutoFillBackground(true);
        // White is the backdrop of every probe: it is what a rounded corner lets through and what
        // a translucent fill blends with, so the expected colours can be worked out exactly.
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, Qt::white);
        window.setPalette(palette);
        // The window owns the button and deletes it with the Stage.
        button = new QPushButton(&window);
        button->setGeometry(10, 10, 80, 40);
        // Leaves a margin of 10 on every side (10 + 80 + 10 = 100, 10 + 40 + 10 = 60), so the
        // rectangle copied by shot() lies wholly inside the window.
        window.resize(100, 60);
    }
    // The button's pixels as drawn inside the window.
    QImage shot() { return window.grab().toImage().copy(10, 10, 80, 40); }

    QWidget window;
    QPushButton* button;
};

// Compares channel by channel with an inclusive limit and ignores alpha: 200 and 208 are near, 200
// and 209 are not.
bool near(const QColor& a, const QColor& b, int tolerance = 8) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

::testing::AssertionResult pixelIs(const QImage& image, QPoint at, const QColor& expected) {
    const QColor seen = image.pixelColor(at);
    if (near(seen, expected))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << at.x() << ", " << at.y() << ") is " << seen.name().toStdString()
                                         << ", expected " << expected.name().toStdString();
}

TEST(ButtonStylesTest, SceneButtonIsItsColourWithRoundedCornersAndFortyPercentWhilePressed) {
    Stage stage;
    SceneButtonStyle{QColor(200, 0, 0)}.apply(*stage.button);

    QImage idle = stage.shot();
    EXPECT_TRUE(pixelIs(idle, {40, 20}, QColor(200, 0, 0)));
    EXPECT_TRUE(pixelIs(idle, {0, 0}, Qt::white)) << "a rounded corner shows the window";
    // With a radius of 6 the corner's curve ends at x = 6, so this is the first pixel of the
    // straight top edge; a clearly larger radius would still let white in here.
    EXPECT_TRUE(pixelIs(idle, {6, 0}, QColor(200, 0, 0))) << "the radius is 6, no more";

    // Pressed, red becomes 0.4 x 200 + 0.6 x 255 = 233, green and blue 0.4 x 0 + 0.6 x 255 = 153.
    stage.button->setDown(true);
    QImage pressed = stage.shot();
    // 40 % of (200, 0, 0) over white.
    EXPECT_TRUE(pixelIs(pressed, {40, 20}, QColor(233, 153, 153)));
    EXPECT_TRUE(pixelIs(pressed, {0, 0}, Qt::white));
}

TEST(ButtonStylesTest, SceneButtonTextIsWhite) {
    QPushButton button(QStringLiteral("Scene"));
    SceneButtonStyle{Qt::black}.apply(button);
    button.resize(120, 40);
    const QImage image = button.grab().toImage();
    int white = 0;
    // A tolerance of 40 counts pixels with every channel at 215 or more, which takes in slightly
    // blended glyph edges but nothing of the black fill.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            white += near(image.pixelColor(x, y), Qt::white, 40) ? 1 : 0;
    EXPECT_GT(white, 10) << "the label is drawn in white on the colour";
}

TEST(ButtonStylesTest, HighlightableButtonSwapsBlueAndWhiteWhilePressedWhateverItsSelection) {
    Stage selected;
    Stage unselected;
    HighlightableButtonStyle{true}.apply(*selected.button);
    HighlightableButtonStyle{false}.apply(*unselected.button);
    // QImage equality has no tolerance, so a difference in a single pixel fails.
    EXPECT_EQ(selected.shot(), unselected.shot()) << "selection does not change the look";

    const QImage idle = selected.shot();
    EXPECT_TRUE(pixelIs(idle, {40, 20}, Qt::blue));
    EXPECT_TRUE(pixelIs(idle, {0, 0}, Qt::blue)) << "the background is a plain rectangle";

    selected.button->setDown(true);
    EXPECT_TRUE(pixelIs(selected.shot(), {40, 20}, Qt::white));
}

} // namespace
} // namespace mbw
