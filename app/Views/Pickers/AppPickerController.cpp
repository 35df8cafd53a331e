/*
 * Opens an application picker in a window of its own and passes the result on to the caller.
 * showPicker() creates the controller on the heap, and setup() ties the lifetimes together: the
 * picker goes into the window, the caller's handler is wrapped so that the window closes before it
 * runs, and the window's destruction schedules the controller's. installAppPicker() puts this
 * behind the shared InputPickers hook, where the returned controller is dropped because it needs
 * no owner.
 */
#include "app/Views/Pickers/AppPickerController.h"

#include "app/Logging/AppLogging.h"
#include "app/Views/Helpers/InputPickers.h"
#include "app/Views/Pickers/InstallPickers.h"
#include "app/Views/Pickers/PickerWindow.h"

namespace mbw {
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
    // The window closes first, then the caller hears the result.
    auto wrapper = [this, handler = std::move(handler)](bool accepted, std::optional<ApplicationDescription> app,
                                                        std::optional<WindowDescriptor> descriptor) {
        close();
        if (handler)
            handler(accepted, std::move(app), std::move(descriptor));
    };
    auto* picker = new AppPicker(std::move(wrapper), std::move(resolveURLOnStart), std::move(resolveAppBundleOnStart));
    auto* window = new PickerWindow(QString::fromUtf8(kFrameAutosaveName), picker);
    window->setWindowTitle(QString::fromUtf8(kTitle));
    // After a result this does nothing; from the title bar it ends the search and reports nothing.
    window->closed = [picker = QPointer<AppPicker>(picker)] {
        // The guarded pointer reads null once the picker is destroyed, so a late close does not
        // touch it.
        if (picker)
            picker->dismiss();
    };
    window_ = window;
    picker_ = picker;
    // The controller goes with its window, whichever way it closes.
    connect(window, &QObject::destroyed, this, &QObject::deleteLater);
}

AppPickerController::~AppPickerController() {
    AppLogging::deinit()->debug("AppPickerController - bye");
    // The window is still there only when the controller is deleted first. After the window's own
    // destruction the guarded pointer is null, so nothing is deleted twice.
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
    // Once the window has been destroyed, a further call only logs.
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
