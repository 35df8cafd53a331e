#pragma once
// Pictures the benchmarks share, so that the render and recording figures are of the same scene.

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRadialGradient>

// An 800 x 600 disc fading from opaque orange to transparent blue: a still layer that needs blending.
inline QImage stillWithAlpha() {
    QImage image(800, 600, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QRadialGradient gradient(400, 300, 400);
    gradient.setColorAt(0, QColor(255, 200, 0, 255));
    gradient.setColorAt(1, QColor(0, 80, 255, 0));
    painter.setBrush(gradient);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(image.rect());
    return image;
}
