/*
 * Helpers for the layer layout that don't depend on its template parameters: they turn layer names
 * into stream ids and back, write log lines, and decide whether a layer's bounds are close enough
 * to a new size to be left alone.
 */
#include "MBWVideo2/Composition/Layers/ResponsiveLayerLayout2.h"

#include "MBWVideo2/Logging/V2Logging.h"

#include <cmath>

namespace mbw::layout_detail {

void systemLog(const QString& line) {
    qInfo("%s", qUtf8Printable(line));
}

std::shared_ptr<Logger> layersLog() {
    return V2Logging::layers();
}

std::optional<QUuid> parseLayerName(const QString& name) {
    static const QString kNil = QStringLiteral("00000000-0000-0000-0000-000000000000");
    // The length check turns away the braced form, which fromString would accept.
    if (name.size() != kNil.size())
        return std::nullopt;
    const QUuid id = QUuid::fromString(name);
    // A failed parse and the nil UUID both give a null id, so the text itself has to tell them
    // apart.
    if (id.isNull() && name != kNil)
        return std::nullopt;
    return id;
}

QString uuidDescription(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QString layerDescription(const platform::Layer& layer) {
    return QStringLiteral("<Layer: 0x%1>").arg(reinterpret_cast<quintptr>(&layer), 0, 16);
}

bool sizeEqualWithin(const QSizeF& size, const QSizeF& other, double tolerance) {
    if (other.width() == 0 && other.height() == 0)
        return false;
    return std::abs(size.width() - other.width()) <= tolerance && std::abs(size.height() - other.height()) <= tolerance;
}

} // namespace mbw::layout_detail
