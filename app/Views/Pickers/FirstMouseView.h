#pragma once
// A view over another that takes the first click in a window that is not active. X11 delivers that click to the
// window anyway, so the overlay only covers: it draws nothing, lets every mouse event through to what lies under
// it, and follows the covered widget's size.
//
//   acceptingFirstMouse(panel);   // the overlay is a child of `panel`, on top of its other children
//
// Main thread only.
#include <QWidget>

class QMouseEvent;

namespace mbw {

class FirstMouseViewHack : public QWidget {
public:
    explicit FirstMouseViewHack(QWidget* parent = nullptr);

    // Yes for every event, and for none.
    bool acceptsFirstMouse(const QMouseEvent* event = nullptr) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Lays a FirstMouseViewHack over `widget`, covering it, and returns it (owned by `widget`).
FirstMouseViewHack* acceptingFirstMouse(QWidget* widget);

} // namespace mbw
