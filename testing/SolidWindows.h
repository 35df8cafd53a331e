#pragma once
// Top-level widgets of one colour, for tests that look at windows on the X server.

#include <QColor>
#include <QPalette>
#include <QSize>
#include <QString>
#include <QWidget>

#include <memory>

namespace testing_support {

// Paints the widget's background in `color`.
inline void fillWith(QWidget& widget, const QColor& color) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, color);
    widget.setPalette(palette);
    widget.setAutoFillBackground(true);
}

// A window of one colour with that title and size, not shown yet.
inline std::unique_ptr<QWidget> solidWindow(const QColor& color, const QString& title, QSize size) {
    auto window = std::make_unique<QWidget>();
    window->setWindowTitle(title);
    fillWith(*window, color);
    window->resize(size);
    return window;
}

} // namespace testing_support
