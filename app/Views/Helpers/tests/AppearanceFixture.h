#pragma once
// What the view tests share about looks: dark and light palettes with known accents, a fixture that puts the
// application's palette back after each test, and the colour a template icon is drawn in.

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPalette>

#include <gtest/gtest.h>

namespace view_tests {

inline QPalette paletteOf(const QColor& window, const QColor& text, const QColor& accent) {
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Highlight, accent);
    return palette;
}

inline const QPalette kDark = paletteOf(QColor(0x30, 0x30, 0x30), Qt::white, QColor(10, 132, 255));
inline const QPalette kLight = paletteOf(QColor(0xf0, 0xf0, 0xf0), Qt::black, QColor(0, 99, 225));

// Puts the application's palette back after each test.
class ApplicationAppearance : public ::testing::Test {
protected:
    void TearDown() override { QApplication::setPalette(original_); }

private:
    QPalette original_ = QApplication::palette();
};

// The colour of the icon's solid pixels at `side` x `side` (a template is drawn in one colour); invalid when
// nothing is solid.
inline QColor solidColour(const QIcon& icon, int side) {
    const QImage image = icon.pixmap(QSize(side, side)).toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() == 255)
                return image.pixelColor(x, y);
    return {};
}

} // namespace view_tests
