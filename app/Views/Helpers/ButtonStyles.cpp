#include "app/Views/Helpers/ButtonStyles.h"

#include <QAbstractButton>

namespace mbw {
namespace {

// The corner radius of both looks; fixed, unlike Constants::UI::cornerRadius().
constexpr int kCornerRadius = 6;
// The pressed scene colour's opacity.
constexpr double kPressedOpacity = 0.4;
// Padding on all edges of the highlightable look.
constexpr int kDefaultPadding = 8;

QString rgba(const QColor& color, double opacity) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(qRound(color.alphaF() * opacity * 255));
}

} // namespace

QString SceneButtonStyle::styleSheet() const {
    return QStringLiteral("QAbstractButton { color: white; background-color: %1; border: none; border-radius: %2px; "
                          "padding: 0px; }\n"
                          "QAbstractButton:pressed { background-color: %3; }")
        .arg(rgba(color, 1.0))
        .arg(kCornerRadius)
        .arg(rgba(color, kPressedOpacity));
}

void SceneButtonStyle::apply(QAbstractButton& button) const { button.setStyleSheet(styleSheet()); }

QString HighlightableButtonStyle::styleSheet() const {
    // The text is clipped to rounded corners but the background is the plain rectangle behind it.
    return QStringLiteral("QAbstractButton { color: white; background-color: blue; border: none; border-radius: 0px; "
                          "padding: %1px; }\n"
                          "QAbstractButton:pressed { color: blue; background-color: white; }")
        .arg(kDefaultPadding);
}

void HighlightableButtonStyle::apply(QAbstractButton& button) const { button.setStyleSheet(styleSheet()); }

} // namespace mbw
