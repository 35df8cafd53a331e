/*
 * Shows a stream's placement figures as a centred column of coloured text plates. refresh() turns
 * the view state into labels, measures them and stores them with the bounds of the whole column;
 * paint() draws only what was stored, so a change in the view state shows after the next
 * refresh(). The text builders only read the state they are given. Layout and painting both
 * measure through labelSize(), which keeps the plates inside the bounds announced to the scene.
 */
#include "app/Views/ViewBasedRendering/StreamViewDebug.h"

#include "app/Views/Helpers/Constants.h"

#include "MBWShared2/Geometry/Geometry.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>
#include <limits>

namespace mbw {

namespace {

constexpr double kTextPadding = 5;
constexpr double kCornerRadius = 4;
constexpr double kOuterPadding = 4;
// The platform's default spacing of a stack.
constexpr double kSpacing = 8;

// Text padding inside the plate and margin outside it count on both sides, 2 * (5 + 4) = 18 per
// axis: a text of 100 by 16 takes 118 by 34.
QSizeF labelSize(const StreamViewDebug::Label& label) {
    const QSizeF text = QFontMetricsF(label.font).size(Qt::TextSingleLine, label.text);
    const double around = 2 * (kTextPadding + kOuterPadding);
    return QSizeF(text.width() + around, text.height() + around);
}

// The slice can be without a stream; the offset then reads as zero.
QSizeF streamOffsetOf(const StreamViewState& state) {
    const StreamRef stream = state.stream->state();
    return stream ? stream->offset() : QSizeF(0, 0);
}

} // namespace

StreamViewDebug::StreamViewDebug(std::shared_ptr<StreamViewState> viewState, QGraphicsItem* parent)
    : QGraphicsObject(parent), viewState_(std::move(viewState)) {
    setAcceptedMouseButtons(Qt::NoButton);
}

StreamViewDebug::~StreamViewDebug() = default;

// Cuts toward zero rather than rounding: 2.9 gives "2" and -2.9 gives "-2". NaN and the infinities
// must be caught before the integer cast, which is undefined for them.
QString StreamViewDebug::wholeNumberText(double value) {
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    const double whole = std::trunc(value);
    // 2^63 itself does not fit.
    constexpr double limit = 9223372036854775808.0;
    // The lower bound is tested with < because -2^63 does fit. Values outside the range are
    // printed straight from the double, without decimals.
    if (whole >= limit || whole < -limit)
        return QString::number(whole, 'f', 0);
    return QString::number(static_cast<qint64>(whole));
}

QString StreamViewDebug::geometryText(const StreamViewState& state) {
    const std::optional<QRectF> fit = state.fitRect.get();
    const QSizeF dragging = state.offsetWhileDragging.get();
    // One arg() call fills all places in a single pass, so a percent sign in an inserted text is
    // not taken for a place marker. Without a fitted frame its size reads 0x0.
    return QStringLiteral("Full: %1 @ %2. Us: %3x%4, Offset: %5 pts (%6x%7)")
        .arg(asString(state.currentViewSize.get()), QString::asprintf("%2.2f", state.fitScale()),
             wholeNumberText(fit ? fit->width() : 0), wholeNumberText(fit ? fit->height() : 0),
             asString(state.pixelOffset()), wholeNumberText(dragging.width()), wholeNumberText(dragging.height()));
}

QString StreamViewDebug::offsetsText(const StreamViewState& state) {
    return QStringLiteral("Stream Offset: ") + BaseStreamImpl::printed(streamOffsetOf(state)) +
           QStringLiteral(", Nat.Sz: ") + BaseStreamImpl::printed(state.mediaSize.get());
}

// Gives no lines without a debugger; a key with no line to return still yields an empty text, and
// so a plate.
std::vector<QString> StreamViewDebug::debugLineTexts(const StreamViewState& state) {
    std::vector<QString> texts;
    if (!state.debugger)
        return texts;
    // The lines are kept sorted by key.
    for (const auto& [key, line] : state.debugger->lines())
        texts.push_back(state.debugger->line(key).value_or(QString()));
    return texts;
}

QString StreamViewDebug::dragText(const StreamViewState& state) {
    const QSizeF translation = state.translation.get();
    return QStringLiteral("Drag: %1x%2").arg(wholeNumberText(translation.width()),
                                            wholeNumberText(translation.height()));
}

void StreamViewDebug::refresh(QPointF center) {
    const QFont subheadline = fontFor(TextStyle::subheadline);
    std::vector<Label> labels;
    labels.push_back({geometryText(*viewState_), QColor(Qt::green), subheadline});
    labels.push_back({offsetsText(*viewState_), QColor(Qt::red), subheadline});
    for (QString& text : debugLineTexts(*viewState_))
        labels.push_back({std::move(text), QColor(128, 0, 128), subheadline});
    if (viewState_->resizeInProgress.get())
        labels.push_back({dragText(*viewState_), QColor(255, 165, 0), fontFor(TextStyle::headline)});

    QSizeF total(0, 0);
    for (const Label& label : labels) {
        const QSizeF size = labelSize(label);
        total.setWidth(std::max(total.width(), size.width()));
        total.setHeight(total.height() + size.height());
    }
    // The gaps lie between labels only: three labels 34 high take 102 + 2 * 8 = 118. The first two
    // labels are unconditional, so the unsigned size() - 1 cannot wrap.
    total.setHeight(total.height() + kSpacing * double(labels.size() - 1));
    const QRectF bounds(center.x() - total.width() / 2, center.y() - total.height() / 2, total.width(),
                        total.height());
    if (labels == labels_ && bounds == bounds_)
        return;
    // Must come before bounds_ changes, as the scene still needs the old rectangle to clear it.
    prepareGeometryChange();
    labels_ = std::move(labels);
    bounds_ = bounds;
    // New texts can leave the bounds as they were, so the repaint is asked for explicitly.
    update();
}

QRectF StreamViewDebug::boundingRect() const {
    return bounds_;
}

void StreamViewDebug::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    double top = bounds_.top();
    for (const Label& label : labels_) {
        const QSizeF size = labelSize(label);
        const QRectF outer(bounds_.center().x() - size.width() / 2, top, size.width(), size.height());
        // Taking the margin off again leaves 4 + 8 + 4 = 16 points between neighbouring plates.
        const QRectF plate = outer.adjusted(kOuterPadding, kOuterPadding, -kOuterPadding, -kOuterPadding);
        painter->setPen(Qt::NoPen);
        painter->setBrush(label.color);
        painter->drawRoundedRect(plate, kCornerRadius, kCornerRadius);
        painter->setPen(Qt::white);
        painter->setFont(label.font);
        painter->drawText(plate, Qt::AlignCenter, label.text);
        top += size.height() + kSpacing;
    }
    painter->restore();
}

} // namespace mbw
