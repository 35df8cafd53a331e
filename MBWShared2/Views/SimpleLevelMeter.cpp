#include "MBWShared2/Views/SimpleLevelMeter.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <limits>

namespace mbw {
namespace {

constexpr qreal kTrackOpacity = 0.15;
constexpr qreal kDisabledBarOpacity = 0.15;

QColor withOpacity(QColor colour, qreal opacity) {
    colour.setAlphaF(colour.alphaF() * opacity);
    return colour;
}

} // namespace

SimpleLevelMeter::SimpleLevelMeter(QWidget* parent)
    : SimpleLevelMeter(kDefaultWidth, kDefaultRadius, kDefaultHeight, parent) {}

SimpleLevelMeter::SimpleLevelMeter(qreal width, qreal radius, qreal height, QWidget* parent)
    : QWidget(parent), limitWidth_(width), radius_(radius), height_(height) {
    setSizePolicy(std::isinf(limitWidth_) ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
}

SimpleLevelMeter::~SimpleLevelMeter() {
    // Before the QObject goes: a delivery running on another thread finishes first, and none starts after this.
    binding_.cancel();
}

void SimpleLevelMeter::setLevel(float level) {
    MBW_ASSERT_MAIN_QUEUE();
    level_ = level;
    update();
}

void SimpleLevelMeter::bind(const platform::Publisher<float>& levels) {
    // Levels still queued when the binding ends (at the latest in the destructor) deliver nothing.
    binding_ = levels.receiveOn(platform::DispatchQueue::main()).sink([this](const float& level) { setLevel(level); });
}

float SimpleLevelMeter::normalisedClampedLevel(float level) {
    if (std::isinf(level))
        level = 0.0f;
    // A value that is not a number stays one here; the test below turns it into 0.
    if (level > 1.0f)
        level = 1.0f;
    if (!(level >= 0.0f))
        level = 0.0f;
    return level;
}

QRectF SimpleLevelMeter::backgroundRect() const {
    const qreal trackWidth = std::isinf(limitWidth_) ? qreal(width()) : limitWidth_;
    return QRectF((width() - trackWidth) / 2.0, (height() - height_) / 2.0, trackWidth, height_);
}

QRectF SimpleLevelMeter::volumeRect() const {
    QRectF bar = backgroundRect();
    bar.setWidth(bar.width() * normalisedClampedLevel());
    return bar;
}

QSize SimpleLevelMeter::sizeHint() const {
    const qreal trackWidth = std::isinf(limitWidth_) ? kDefaultWidth : limitWidth_;
    return QSize(int(std::ceil(trackWidth)), int(std::ceil(height_)));
}

QSize SimpleLevelMeter::minimumSizeHint() const {
    return std::isinf(limitWidth_) ? QSize(0, int(std::ceil(height_))) : sizeHint();
}

void SimpleLevelMeter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The accent colour does not follow the enabled state: only the bar's opacity does.
    const QColor accent = palette().color(QPalette::Active, QPalette::Highlight);

    painter.setBrush(withOpacity(accent, kTrackOpacity));
    painter.drawRoundedRect(backgroundRect(), radius_, radius_);

    const QRectF bar = volumeRect();
    if (bar.width() <= 0.0)
        return;
    painter.setBrush(withOpacity(accent, isEnabled() ? 1.0 : kDisabledBarOpacity));
    painter.drawRoundedRect(bar, radius_, radius_);
}

} // namespace mbw
