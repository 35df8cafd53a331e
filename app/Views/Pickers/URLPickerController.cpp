/*
 * Hooks the web-page picker into the application's shared input pickers and runs one picker
 * session per call. A new controller builds window and picker together, and the picker's result
 * comes back through a callback made in setup(). That callback takes the stored handler, closes
 * the window and only then calls the opener, so setup() has to run before the window is shown.
 */
#include "app/Views/Pickers/URLPickerController.h"

#include "app/Logging/AppLogging.h"
#include "app/Views/Helpers/InputPickers.h"
#include "app/Views/Pickers/InstallPickers.h"
#include "app/Views/Pickers/PickerWindow.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <utility>

namespace mbw {

void installURLPicker() {
    InputPickers::shared().showURLPicker = [](InputPickers::AppHandler handler) {
        URLPickerController::showPicker(std::move(handler));
    };
}

void URLPickerController::showPicker(Handler handler) {
    MBW_ASSERT_MAIN_QUEUE();
    auto* controller = new URLPickerController;
    controller->setup(std::move(handler));
    QWidget* window = controller->window();
    if (!window) {
        controller->deleteLater();
        return;
    }
    window->setWindowTitle(tr(kTitle));
    // In front and taking the keyboard, as the other pickers open: the address is typed at once.
    window->show();
    window->raise();
    window->activateWindow();
}

URLPickerController::URLPickerController() = default;

URLPickerController::~URLPickerController() {
    AppLogging::deinit()->debug("URLPicker - bye");
}

void URLPickerController::setup(Handler handler) {
    handler_ = std::move(handler);
    // The picker's result: the window closes first, then the opener hears it, once.
    const QPointer<URLPickerController> self(this);
    auto result = [self](bool accepted, std::optional<ApplicationDescription> app,
                         std::optional<WindowDescriptor> window) {
        // Nothing is reported once the controller has gone or an earlier result has already taken
        // the handler.
        if (!self || !self->handler_)
            return;
        // Moved into a local because close() can lead to this controller's deletion; the call
        // below then needs nothing from it.
        const Handler opener = std::exchange(self->handler_, nullptr);
        self->close();
        opener(accepted, std::move(app), std::move(window));
    };

    picker_ = new URLPicker(std::move(result));
    auto* window = new PickerWindow(QLatin1String(kFrameAutosaveName), picker_, kInitialSize);
    window->setMinimumSize(kMinimumSize);
    // The controller lives as long as its window.
    connect(window, &QObject::destroyed, this, &QObject::deleteLater);
    window_ = window;
}

QWidget* URLPickerController::window() const {
    return window_;
}

URLPicker* URLPickerController::picker() const {
    return picker_;
}

void URLPickerController::close() {
    AppLogging::urlPicker()->debug("BYE");
    // The guarded pointer is null once the window is destroyed, so a late call only logs.
    if (window_)
        window_->close();
}

} // namespace mbw
