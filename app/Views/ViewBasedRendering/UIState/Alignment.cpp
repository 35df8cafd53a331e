/*
 * Turns the anchor and alignment of a resize into per-axis drag signs and log text. Each function
 * works from its argument alone, so calls need no order. StreamViewState multiplies drag
 * translations by the signs, so a changed sign reverses how a handle resizes.
 */
#include "app/Views/ViewBasedRendering/UIState/Alignment.h"

namespace mbw {

namespace {

QString number(double value) {
    // Whole numbers keep one decimal ("1.0"), as the log has always shown unit points.
    QString text = QString::number(value, 'g', 15);
    // Format 'g' drops trailing zeros, so 1 arrives as "1" and leaves as "1.0". Exponents stay as
    // they are, and the 'n' test keeps "nan" and "inf" free of a suffix.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1Char('n')))
        text += QStringLiteral(".0");
    return text;
}

} // namespace

QString UnitPoint::description() const {
    return QStringLiteral("UnitPoint(x: %1, y: %2)").arg(number(x), number(y));
}

QSizeF translationModifier(Alignment alignment) {
    using H = HorizontalAlignment;
    using V = VerticalAlignment;
    const H h = alignment.horizontal;
    const V v = alignment.vertical;
    if (h == H::leading && v == V::top)
        return {1, 1};
    if (h == H::leading && v == V::center)
        return {1, 0};
    if (h == H::leading && v == V::bottom)
        return {1, -1};
    if (h == H::center && v == V::top)
        return {0, 1};
    if (h == H::center && v == V::bottom)
        return {0, -1};
    if (h == H::trailing && v == V::top)
        return {-1, 1};
    if (h == H::trailing && v == V::center)
        return {-1, 0};
    if (h == H::trailing && v == V::bottom)
        return {-1, -1};
    // Centre on both axes ends here, and so does either text baseline with any horizontal side:
    // leading with firstTextBaseline gives (0, 0), not (1, 0).
    return {0, 0};
}

QString alignmentText(Alignment alignment) {
    // Stays empty for a value outside the enumerators, as the switch has no default.
    QString horizontal;
    switch (alignment.horizontal) {
    case HorizontalAlignment::leading: horizontal = QStringLiteral("leading"); break;
    case HorizontalAlignment::trailing: horizontal = QStringLiteral("trailing"); break;
    case HorizontalAlignment::center: horizontal = QStringLiteral("center"); break;
    }
    QString vertical;
    switch (alignment.vertical) {
    case VerticalAlignment::top: vertical = QStringLiteral("top"); break;
    case VerticalAlignment::bottom: vertical = QStringLiteral("bottom"); break;
    case VerticalAlignment::center: vertical = QStringLiteral("center"); break;
    case VerticalAlignment::lastTextBaseline: vertical = QStringLiteral("lastTextBaseline"); break;
    case VerticalAlignment::firstTextBaseline: vertical = QStringLiteral("firstTextBaseline"); break;
    }
    return horizontal + QStringLiteral(", ") + vertical;
}

} // namespace mbw
