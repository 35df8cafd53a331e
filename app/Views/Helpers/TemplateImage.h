#pragma once
// Named images from the application's resources, drawn as templates: only their shape counts, painted in one
// colour. A name such as "Icon/Toolbar/ios-menu" is the file "Icons/Toolbar/ios-menu.svg" (or ".png") under
// the resource folder of platform::Bundle::main(). A name whose file is missing or unreadable draws a plain
// rounded square outline in the same colour, so a button never goes blank.
//
// Each picture is drawn once per name, size in device pixels, tint and device-pixel ratio, and kept: buttons ask for
// theirs at every paint, and reading and drawing the artwork each time made it a large share of a repaint.
//
//   button->setIcon(QIcon(templateImage(QStringLiteral("Icon/Record/Stop"), QSize(24, 24), Qt::red)));
//
// Main thread (pixmaps).

#include <QColor>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <cstdint>
#include <optional>

namespace mbw {

// The file for an image name; none when no such file exists.
std::optional<QString> imageResourcePath(const QString& name);

// The named image stretched to `size` (device-independent pixels) at `devicePixelRatio`, every visible pixel
// painted `tint` with the image's own coverage.
QPixmap templateImage(const QString& name, QSize size, const QColor& tint, qreal devicePixelRatio = 1.0);

// Pictures drawn so far (not taken from the kept ones). For tests.
std::uint64_t templateImagesDrawn();

} // namespace mbw
