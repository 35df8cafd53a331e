#include "app/Views/Helpers/TemplateImage.h"

#include "Platform/Foundation/Bundle.h"

#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace mbw {
namespace {

const QString kNamePrefix = QStringLiteral("Icon/");
const QString kFolder = QStringLiteral("Icons/");

// The shape alone, at `pixels`: the file read at that size (vector files are drawn there, not scaled up).
QImage readShape(const QString& path, QSize pixels) {
    QImageReader reader(path);
    if (reader.format() == "svg" || reader.format() == "svgz")
        reader.setScaledSize(pixels);
    QImage image = reader.read();
    if (image.isNull())
        return {};
    if (image.size() != pixels)
        image = image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage fallbackShape(QSize pixels, qreal devicePixelRatio) {
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal line = std::max<qreal>(1.0, 1.5 * devicePixelRatio);
    const QRectF box = QRectF(QPointF(0, 0), QSizeF(pixels)).adjusted(pixels.width() * 0.2, pixels.height() * 0.2,
                                                                      -pixels.width() * 0.2, -pixels.height() * 0.2);
    painter.setPen(QPen(Qt::black, line));
    painter.drawRoundedRect(box, box.width() * 0.2, box.height() * 0.2);
    return image;
}

} // namespace

std::optional<QString> imageResourcePath(const QString& name) {
    const QString relative = kFolder + (name.startsWith(kNamePrefix) ? name.mid(kNamePrefix.size()) : name);
    for (const char* suffix : {".svg", ".png"}) {
        const QString path = platform::Bundle::main().pathForResource(relative + QLatin1String(suffix));
        if (QFileInfo(path).isFile())
            return path;
    }
    return std::nullopt;
}

QPixmap templateImage(const QString& name, QSize size, const QColor& tint, qreal devicePixelRatio) {
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    const QSize pixels(std::max(1, int(std::ceil(size.width() * ratio))), std::max(1, int(std::ceil(size.height() * ratio))));
    QImage shape;
    if (const auto path = imageResourcePath(name))
        shape = readShape(*path, pixels);
    if (shape.isNull())
        shape = fallbackShape(pixels, ratio);
    {
        // Keep the shape's coverage, replace its colour.
        QPainter painter(&shape);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(shape.rect(), tint);
    }
    QPixmap pixmap = QPixmap::fromImage(std::move(shape));
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

} // namespace mbw
