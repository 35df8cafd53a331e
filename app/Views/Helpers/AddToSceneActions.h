#pragma once
// What the add-input menus do with a picker's answer: make the new stream and hand it to the caller's callback.
// Nothing here touches a scene or the store; where the stream goes is the callback's business.
//
//   AddToSceneActions::pickWindow(windowFactory, [this](const StreamRef& stream) { addStreamToScene(stream); });
//   InputPickers::shared().showURLPicker([=](bool ok, auto app, auto window) {
//       AddToSceneActions::urlPickerResultHandler(ok, app, window, urlFactory, then);
//   });
//
// Main thread only: the pickers answer there.

#include "app/Views/Helpers/InputPickers.h"

#include "MBWVideo2/Model/Factories/StreamFactories.h"

#include <functional>
#include <memory>
#include <optional>

namespace mbw {

class AddToSceneActions {
public:
    AddToSceneActions() = delete;

    using StreamCallback = std::function<void(const std::shared_ptr<BaseStreamImpl>&)>;
    using AppStreamMaker =
        std::function<std::shared_ptr<AppStream>(const ApplicationDescription&, const WindowDescriptor&)>;

    // Opens the window picker ("Pick a window to use") and returns; `then` gets the chosen window's stream later,
    // at most once, and never when the picker is cancelled or answers without a window.
    static void pickWindow(const WindowFactory& factory, StreamCallback then);

    // An accepted answer with both descriptions: the stream is made, its application asked to open its document
    // (without waiting for it), then `completion` gets the stream. Any other answer does nothing at all.
    static void handlePickerResult(bool accepted, const std::optional<ApplicationDescription>& appDescription,
                                   const std::optional<WindowDescriptor>& windowDescriptor,
                                   const AppStreamMaker& create, const StreamCallback& completion);
    // The same with the application entry's or the web-page entry's maker.
    static void appPickerResultHandler(bool accepted, const std::optional<ApplicationDescription>& appDescription,
                                       const std::optional<WindowDescriptor>& windowDescriptor,
                                       const AppFactory& factory, const StreamCallback& completion);
    static void urlPickerResultHandler(bool accepted, const std::optional<ApplicationDescription>& appDescription,
                                       const std::optional<WindowDescriptor>& windowDescriptor,
                                       const URLFactory& factory, const StreamCallback& completion);
};

} // namespace mbw
