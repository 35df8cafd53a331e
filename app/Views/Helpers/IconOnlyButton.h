#pragma once
// A borderless button that is its icon and nothing else: Constants::Tools::iconWidth x iconHeight, the icon drawn
// over the whole of it (dimmed by the style while disabled, unless the icon carries its own disabled picture), no
// bevel, no hover frame, never taking the keyboard focus. The toolbar, transport and menu buttons build on it.
//
// Main thread only.

#include <QString>
#include <QToolButton>

namespace mbw {

class IconOnlyButton : public QToolButton {
    Q_OBJECT

public:
    explicit IconOnlyButton(const QString& objectName, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace mbw
