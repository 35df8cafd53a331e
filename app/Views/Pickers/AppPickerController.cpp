#include "app/Views/Pickers/AppPickerController.h"

#include "app/Logging/AppLogging.h"
#include "app/Views/Helpers/InputPickers.h"
#include "app/Views/Pickers/InstallPickers.h"
#include "app/Views/Workspace/GeneralWindowController.h"

#include <QCloseEvent>
#include <QSettings>
#include <QVBoxLayout>

namespace mbw {
namespace {

// The picker's window: its frame restored from and saved under the autosave name; a close by the user dismisses
// the picker.
class AppPickerWindow final : public QWidget {
public:
    AppPickerWindow() {
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowTitle(QString::fromUtf8(AppPickerController::kTitle));
    }

    AppPicker* picker = nullptr;

    void restoreFrame() {
        const QVariant frame = QSettings().value(QString::fromUtf8(AppPickerController::kFrameAutosaveName));
        if (frame.isValid())
            restoreSavedFrame(this, frame.toByteArray());
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        QSettings().setValue(QString::fromUtf8(AppPickerController::kFrameAutosaveName), saveGeometry());
        // After a result this does nothing; from the title bar it ends the search and reports nothing.
        if (picker)
            picker->dismiss();
        event->accept();
    }
};

} // namespace

AppPickerController* AppPickerController::showPicker(std::optional<QUrl> resolveURLOnStart,
                                                     std::optional<QString> resolveAppBundleOnStart,
                                                     AppPicker::Handler handler) {
    MBW_ASSERT_MAIN_QUEUE();
    auto* controller = new AppPickerController;
    controller->setup(std::move(resolveURLOnStart), std::move(resolveAppBundleOnStart), std::move(handler));
    controller->window_->show();
    controller->window_->raise();
    controller->window_->activateWindow();
    return controller;
}

void AppPickerController::setup(std::optional<QUrl> resolveURLOnStart, std::optional<QString> resolveAppBundleOnStart,
                                AppPicker::Handler handler) {
    auto* window = new AppPickerWindow;
    // The window closes first, then the caller hears the result.
    auto wrapper = [this, handler = std::move(handler)](bool accepted, std::optional<ApplicationDescription> app,
                                                        std::optional<WindowDescriptor> descriptor) {
        close();
        if (handler)
            handler(accepted, std::move(app), std::move(descriptor));
    };
    auto* picker = new AppPicker(std::move(wrapper), std::move(resolveURLOnStart), std::move(resolveAppBundleOnStart));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(picker);
    window->picker = picker;
    window->resize(window->sizeHint());
    window->restoreFrame();
    window_ = window;
    picker_ = picker;
    // The controller goes with its window, whichever way it closes.
    connect(window, &QObject::destroyed, this, &QObject::deleteLater);
}

AppPickerController::~AppPickerController() {
    AppLogging::deinit()->debug("AppPickerController - bye");
    if (window_)
        delete window_.data();
}

QWidget* AppPickerController::window() const {
    return window_;
}

AppPicker* AppPickerController::picker() const {
    return picker_;
}

void AppPickerController::close() {
    AppLogging::appPicker()->debug("BYE");
    if (window_)
        window_->close();
}

void installAppPicker() {
    InputPickers::shared().showAppPicker = [](const InputPickers::AppPickerStart& start,
                                              InputPickers::AppHandler handler) {
        AppPickerController::showPicker(start.resolveURLOnStart, start.resolveAppBundleOnStart, std::move(handler));
    };
}

} // namespace mbw
