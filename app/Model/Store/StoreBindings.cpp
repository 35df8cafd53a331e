#include "app/Model/Store/StoreBindings.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>

namespace mbw {

namespace bindings_detail {

QString unqualifiedTypeName(const std::type_info& type) {
    int status = 0;
    const std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                           std::free);
    QString name = QString::fromUtf8(status == 0 && demangled ? demangled.get() : type.name());
    name.remove(QStringLiteral("mbw::"));
    return name;
}

void logActionLine(const std::optional<QString>& named, const std::type_info& selfType, const void* self,
                   const QString& keyPath, const std::function<QString()>& value, const QString& text) {
    if (!named)
        return;
    const auto log = recordingLog();
    if (!log->wouldWrite(LogLevel::info))
        return;
    log->info("{}: Self: {}:{} - key:{}={}: {}", *named, unqualifiedTypeName(selfType), self, keyPath, value(), text);
}

} // namespace bindings_detail

namespace {

// A dark bar across the middle of a clear square, the minus sign, or with `plus` the plus sign; drawn as a template
// (only its alpha counts).
QPixmap signGlyph(int side, bool plus) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const int thickness = std::max(2, side / 8);
    const int margin = side / 4;
    painter.fillRect(margin, (side - thickness) / 2, side - 2 * margin, thickness, Qt::black);
    if (plus)
        painter.fillRect((side - thickness) / 2, margin, thickness, side - 2 * margin, Qt::black);
    painter.end();
    return QPixmap::fromImage(image);
}

// The theme's icon of that name, else the sign of our own.
QIcon signIcon(const QString& themeName, bool plus) {
    // Made per call: a pixmap kept in a static would outlive the application object.
    QIcon fallback;
    for (const int side : {16, 32})
        fallback.addPixmap(signGlyph(side, plus));
    return QIcon::fromTheme(themeName, fallback);
}

} // namespace

QIcon removeTemplateImage() {
    return signIcon(QStringLiteral("list-remove"), false);
}

QIcon addTemplateImage() {
    return signIcon(QStringLiteral("list-add"), true);
}

} // namespace mbw
