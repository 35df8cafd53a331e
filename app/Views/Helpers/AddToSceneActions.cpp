/*
 * Turns the answer of an input picker into a new stream and passes it to a callback. A window
 * choice takes its own route: pickWindow opens the picker and builds the stream inside the
 * picker's callback. Application and web-page answers arrive from a picker the caller opened, and
 * both go through handlePickerResult, differing only in the maker function they supply. No state
 * is kept between calls.
 */
#include "app/Views/Helpers/AddToSceneActions.h"

#include "MBWVideo2/Capture/Apps/OpenDocumentWindows.h"

namespace mbw {

void AddToSceneActions::pickWindow(const WindowFactory& /*factory: its maker is class-level*/, StreamCallback then) {
    // The callback is moved into the closure because the answer may come after this function has
    // returned. The factory is not captured, so it need not outlive the call.
    InputPickers::shared().showWindowPicker(
        QStringLiteral("Pick a window to use"),
        [then = std::move(then)](bool accepted, std::optional<UserWindowChoice> window) {
            if (!accepted || !window)
                return;
            if (const auto stream = WindowFactory::createUsingWindowChoice(*window); stream && then)
                then(stream);
        });
}

void AddToSceneActions::handlePickerResult(bool accepted, const std::optional<ApplicationDescription>& appDescription,
                                           const std::optional<WindowDescriptor>& windowDescriptor,
                                           const AppStreamMaker& create, const StreamCallback& completion) {
    // Everything used below is checked first: the two optionals are dereferenced, and calling an
    // empty std::function would throw. An empty `completion` does not stop the work.
    if (!accepted || !appDescription || !windowDescriptor || !create)
        return;
    const std::shared_ptr<AppStream> stream = create(*appDescription, *windowDescriptor);
    // Asked, not awaited: finding the application's window later is the stream's own work. A file the picker
    // opened already ("Load in Browser", a dropped file) is not opened a second time.
    OpenDocumentWindows::openUnlessShown(*appDescription, *windowDescriptor);
    // Only the callback depends on the stream; by now the request to open the document has already
    // been made.
    if (stream && completion)
        completion(stream);
}

void AddToSceneActions::appPickerResultHandler(bool accepted,
                                               const std::optional<ApplicationDescription>& appDescription,
                                               const std::optional<WindowDescriptor>& windowDescriptor,
                                               const AppFactory& /*factory*/, const StreamCallback& completion) {
    // createUsing is static, so the function is passed without an instance.
    handlePickerResult(accepted, appDescription, windowDescriptor, &AppFactory::createUsing, completion);
}

void AddToSceneActions::urlPickerResultHandler(bool accepted,
                                               const std::optional<ApplicationDescription>& appDescription,
                                               const std::optional<WindowDescriptor>& windowDescriptor,
                                               const URLFactory& /*factory*/, const StreamCallback& completion) {
    handlePickerResult(accepted, appDescription, windowDescriptor, &URLFactory::createUsing, completion);
}

} // namespace mbw
