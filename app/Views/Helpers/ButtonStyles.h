#pragma once
// Two looks for push buttons, applied as style sheets:
// - SceneButtonStyle: white text on the scene's colour, corners of radius 6; while pressed the colour is drawn at
//   40 % opacity.
// - HighlightableButtonStyle: white text on blue in a plain rectangle, with default padding; while pressed the
//   colours swap (blue on white). Whether the button is selected does not change the look.
//
//   SceneButtonStyle{scene.color}.apply(*button);
//
// Main thread.

#include <QColor>
#include <QString>

class QAbstractButton;

namespace mbw {

struct SceneButtonStyle {
    QColor color;

    QString styleSheet() const;
    void apply(QAbstractButton& button) const;
};

struct HighlightableButtonStyle {
    bool isSelected = false;

    QString styleSheet() const;
    void apply(QAbstractButton& button) const;
};

} // namespace mbw
