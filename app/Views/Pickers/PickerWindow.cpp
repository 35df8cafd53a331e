#include "app/Views/Pickers/PickerWindow.h"

#include "app/Views/Workspace/GeneralWindowController.h"

#include <QApplication>
#include <QCloseEvent>
#include <QSettings>
#include <QVBoxLayout>

#include <utility>

namespace mbw {

PickerWindow::PickerWindow(const QString& frameName, QWidget* content, QSize initialSize) : frameName_(frameName) {
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    resize(initialSize.isValid() ? initialSize : sizeHint());
    if (const QVariant frame = QSettings().value(frameName_); frame.isValid())
        restoreSavedFrame(this, frame.toByteArray());
    // Saved on another screen, or placed by the window manager under the pointer: the picker, buttons included,
    // must be whole within the usable area of its screen.
    keepWithinUsableArea(this);
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { saveFrame(); });
}

void PickerWindow::closeEvent(QCloseEvent* event) {
    saveFrame();
    QWidget::closeEvent(event);
    if (const auto run = std::exchange(closed, nullptr))
        run();
}

void PickerWindow::saveFrame() const {
    if (const auto frame = savedFrameOf(*this))
        QSettings().setValue(frameName_, *frame);
}

} // namespace mbw
