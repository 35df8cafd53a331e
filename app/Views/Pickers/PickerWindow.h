#pragma once
// A picker's top-level window around its content: deleted when closed, its frame restored from and saved under a
// name (at a close, and at quit, which ends the event loop without closing windows). Main thread only.
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>

namespace mbw {

class PickerWindow final : public QWidget {
public:
    // Sized to `initialSize` (the content's own size when empty) until a saved frame says otherwise.
    PickerWindow(const QString& frameName, QWidget* content, QSize initialSize = {});

    // Runs once, after the window closed by any route (a result, the title bar, a close from the code).
    std::function<void()> closed;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void saveFrame() const;

    const QString frameName_;
};

} // namespace mbw
