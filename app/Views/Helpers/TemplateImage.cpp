#include "app/Views/Helpers/TemplateImage.h"

#include "Platform/Foundation/Bundle.h"

#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <map>
#include <tuple>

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

// The pictures drawn so far. A program asks for a few dozen (each icon in two or three tints at one or two ratios);
// past the bound, which only a stream of new tints could reach, the kept ones are dropped and drawn again as asked.
struct Key {
    QString name;
    int width = 0;
    int height = 0;
    QRgb tint = 0;
    qreal ratio = 1.0;

    bool operator<(const Key& other) const {
        return std::tie(name, width, height, tint, ratio) <
               std::tie(other.name, other.width, other.height, other.tint, other.ratio);
    }
};

constexpr std::size_t kMostKept = 512;

std::map<Key, QPixmap>& kept() {
    // Never destroyed: no pixmap may outlive the application at static teardown.
    static auto* pictures = new std::map<Key, QPixmap>;
    return *pictures;
}

std::uint64_t drawn = 0;

QPixmap draw(const QString& name, QSize pixels, const QColor& tint, qreal ratio) {
    ++drawn;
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
    Key key{name, pixels.width(), pixels.height(), tint.rgba(), ratio};
    auto& pictures = kept();
    if (const auto found = pictures.find(key); found != pictures.end())
        return found->second;
    if (pictures.size() >= kMostKept)
        pictures.clear();
    QPixmap pixmap = draw(name, pixels, tint, ratio);
    pictures.emplace(std::move(key), pixmap);
    return pixmap;
}

std::uint64_t templateImagesDrawn() {
    return drawn;
}

} // namespace mbw
