// The library's own pictures of the permission targets, drawn rather than stored: simple glyphs on a rounded
// tile, at a size that scales down cleanly.
#include "MBWShared2/Permissions/PermissionTarget.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QThread>

#include <functional>
#include <map>

namespace mbw {

namespace {

// The glyph functions use absolute coordinates on this 128-unit square, and the tile covers 4 to
// 124 of it. A different kSide would resize the tile but leave the glyphs where they are.
constexpr int kSide = 128;
const QColor kTile(0x3b, 0x6e, 0xa8);
const QColor kInk(Qt::white);

// The glyph starts with ink as both fill and 7-unit outline. One that should be hollow has to
// clear the brush itself, as screen() does.
QImage drawn(const std::function<void(QPainter&)>& glyph) {
    QImage image(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kTile);
    painter.drawRoundedRect(QRectF(4, 4, kSide - 8, kSide - 8), 24, 24);
    painter.setBrush(kInk);
    QPen pen(kInk, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    glyph(painter);
    return image;
}

void microphone(QPainter& p) {
    p.drawRoundedRect(QRectF(50, 22, 28, 52), 14, 14);
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. Starting
    // at 180 and sweeping 180 gives the lower half, whose lowest point is y = 36 + 52 = 88, where
    // the stem begins.
    p.drawArc(QRectF(38, 36, 52, 52), 180 * 16, 180 * 16);
    p.drawLine(QPointF(64, 88), QPointF(64, 104));
    p.drawLine(QPointF(48, 104), QPointF(80, 104));
}

void camera(QPainter& p) {
    p.drawRoundedRect(QRectF(22, 42, 58, 44), 8, 8);
    QPainterPath lens;
    lens.moveTo(84, 58);
    lens.lineTo(106, 46);
    lens.lineTo(106, 82);
    lens.lineTo(84, 70);
    lens.closeSubpath();
    p.drawPath(lens);
}

void screen(QPainter& p) {
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(22, 26, 84, 58), 6, 6);
    p.drawLine(QPointF(64, 84), QPointF(64, 100));
    p.drawLine(QPointF(44, 102), QPointF(84, 102));
}

void scripting(QPainter& p) {
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(30, 20, 68, 88), 8, 8);
    // The last line ends at x = 66 instead of 86, like the short end of a paragraph.
    for (int y : {42, 58, 74, 90})
        p.drawLine(QPointF(42, y), QPointF(y == 90 ? 66 : 86, y));
}

void computer(QPainter& p) {
    screen(p);
    // screen() leaves the brush empty, so it is set again to fill the display inside the frame.
    p.setBrush(kInk);
    p.drawRect(QRectF(30, 34, 68, 42));
}

const std::map<QString, std::function<void(QPainter&)>>& library() {
    // Built once, on the first call. The computer has no entry here because it is the fallback for
    // unknown names.
    static const std::map<QString, std::function<void(QPainter&)>> images = {
        {QStringLiteral("Types/Microphone"), microphone},
        {QStringLiteral("Types/Device"), camera},
        {QStringLiteral("Types/Screen"), screen},
        {QStringLiteral("Types/Scripting"), scripting},
    };
    return images;
}

} // namespace

QImage imageNamed(const QString& name) {
    const auto it = library().find(name);
    if (it == library().end())
        return computerImage();
    return drawn(it->second);
}

QImage computerImage() {
    // Pixmaps belong to the GUI thread.
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // Without a GUI application the cast yields null, and the drawn picture is used, as it is on
    // other threads.
    if (gui && QThread::currentThread() == gui->thread()) {
        const QIcon themed = QIcon::fromTheme(QStringLiteral("computer"));
        if (!themed.isNull())
            return themed.pixmap(kSide, kSide).toImage();
    }
    return drawn(computer);
}

} // namespace mbw
