/*
 * Runs one window-picker session: it opens the picker in its own window, outlines the clicked
 * window on screen and passes a single answer to the opener. open() calls setupWith(), which
 * registers the outline area and wires the callbacks, and then showWindow(). A click moves the
 * outline, while an answer goes through result() to the handler and on to finish(). Closing the
 * window leads to finish() directly, without an answer. finish() removes the outline, closes the
 * window and schedules the controller's deletion, so the controller owns itself.
 */
#include "app/Views/Pickers/WindowPickerController.h"

#include "app/Logging/AppLogging.h"
#include "app/Views/Helpers/InputPickers.h"
#include "app/Views/Pickers/InstallPickers.h"
#include "app/Views/Pickers/PickerWindow.h"
#include "app/Views/Workspace/GeneralWindowController.h"

#include "MBWShared2/Geometry/Geometry.h"
#include "MBWVideo2/UI/Highlighter/Highlighter.h"
#include "Platform/Dispatch/DispatchQueue.h"

namespace mbw {

QString WindowPickerController::frameAutosaveName() {
    return GeneralWindowController::frameAutosaveName(QStringLiteral("Picker"));
}

WindowPickerController::WindowPickerController() = default;

WindowPickerController::~WindowPickerController() {
    // For a controller destroyed without finish(); after finish() the pointer is already null and
    // the area is not unregistered twice.
    if (areaIndicator_)
        Highlighter::singleton().unregisterArea(std::exchange(areaIndicator_, nullptr));
    AppLogging::deinit()->debug("WindowPickerController - bye");
}

QWidget* WindowPickerController::window() const {
    return window_.data();
}

WindowPicker* WindowPickerController::picker() const {
    return picker_.data();
}

void WindowPickerController::setupWith(Handler handler) {
    MBW_ASSERT_MAIN_QUEUE();
    // Once per controller: a second call would overwrite the registered area and the window
    // without releasing them.
    Q_ASSERT(!window_);
    areaIndicator_ = Highlighter::singleton().registerArea(QColor(52, 199, 89), 6, 5);
    delegatedHandler_ = std::move(handler);

    // The callbacks hold a guarded pointer, so one that arrives after the controller's deletion
    // does nothing.
    const QPointer<WindowPickerController> weak(this);
    auto* picker = new WindowPicker(
        WindowFinder::shared(),
        [weak](bool accepted, const WindowPicker::Window& window) {
            if (weak)
                weak->result(accepted, window);
        },
        [weak](const WindowPicker::Window& window) {
            if (window && window->quad1Bounds())
                AppLogging::highlighting()->info("Update selected rect area: {}.",
                                                 rectDescription(*window->quad1Bounds()));
            if (weak)
                weak->outline(window);
        });
    picker_ = picker;

    auto* window = new PickerWindow(frameAutosaveName(), picker);
    window->setMinimumSize(kMinimumSize);
    // A close from the title bar comes here and drops the handler uncalled, so the opener hears
    // nothing.
    window->closed = [weak] {
        if (weak)
            weak->finish();
    };
    window_ = window;
}

void WindowPickerController::showWindow() {
    if (!window_)
        return;
    // Before show(), so that the cells have their pictures when the window first appears.
    if (picker_)
        picker_->refreshWindows();
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void WindowPickerController::result(bool accepted, const WindowPicker::Window& window) {
    // The opener's callback while the picker is still open and the outline still shown. Taken out first: a
    // callback that runs an event loop (an alert) must not let a second answer through.
    if (const Handler handler = std::exchange(delegatedHandler_, nullptr))
        handler(accepted, window);
    finish();
}

// Follows the selection. A window without known bounds, or no window, sets an empty rectangle, so
// the outline does not stay around the window clicked before.
void WindowPickerController::outline(const WindowPicker::Window& window) {
    if (!areaIndicator_)
        return;
    if (window && window->quad1Bounds()) {
        // Around the window as it is seen: what covers it cuts the outline.
        areaIndicator_->setWindowID(window->windowID());
        areaIndicator_->setQuad1Rect(*window->quad1Bounds());
    } else
        areaIndicator_->setQuad1Rect(QRectF());
}

void WindowPickerController::finish() {
    // Closing the window below can call back into finish(); the flag, set before that, makes the
    // second pass return at once.
    if (finished_)
        return;
    finished_ = true;
    if (areaIndicator_)
        Highlighter::singleton().unregisterArea(std::exchange(areaIndicator_, nullptr));
    if (window_)
        window_->close();
    delegatedHandler_ = nullptr;
    // Deferred, since finish() may be running inside a callback of the picker or window that this
    // controller still serves.
    deleteLater();
}

// The returned pointer is guarded because the controller deletes itself when the session ends; it
// turns null then.
QPointer<WindowPickerController> WindowPickerController::open(const QString& title, Handler handler) {
    auto* controller = new WindowPickerController;
    controller->setupWith(std::move(handler));
    if (QWidget* window = controller->window())
        window->setWindowTitle(title);
    controller->showWindow();
    return controller;
}

void installWindowPicker() {
    InputPickers::shared().showWindowPicker = [](const QString& title, InputPickers::WindowHandler handler) {
        WindowPickerController::open(title, [handler = std::move(handler)](bool accepted,
                                                                           const WindowPicker::Window& window) {
            if (!handler)
                return;
            // The opener gets the owner's and the window's names rather than the record. Cancel
            // carries no window, so it arrives as false with an empty choice.
            std::optional<UserWindowChoice> choice;
            if (window)
                choice = UserWindowChoice{window->ownerName(), window->windowName()};
            handler(accepted, choice);
        });
    };
}

} // namespace mbw
