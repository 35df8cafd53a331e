#pragma once
// The pickers the add-input toolbar opens: a window of another application, an application opened on a document,
// a web page. The pickers themselves come with their own windows; the toolbar reaches them through these openers.
// Until they are installed, every opener answers at once as if the user cancelled (accepted false).
//
// Main thread only; a picker calls its handler on the main thread, at most once.

#include "MBWVideo2/Model/Factories/StreamFactories.h"
#include "MBWVideo2/Model/Streams/ApplicationDescription.h"
#include "MBWVideo2/Model/Streams/WindowDescriptor.h"

#include <QString>

#include <functional>
#include <optional>

namespace mbw {

struct InputPickers {
    using WindowHandler = std::function<void(bool accepted, std::optional<UserWindowChoice> window)>;
    using AppHandler = std::function<void(bool accepted, std::optional<ApplicationDescription> app,
                                          std::optional<WindowDescriptor> window)>;

    // The window picker, titled `title` ("Choose a window to capture" for the toolbar).
    std::function<void(const QString& title, WindowHandler handler)> showWindowPicker;
    // The application-and-document picker.
    std::function<void(AppHandler handler)> showAppPicker;
    // The web-address picker.
    std::function<void(AppHandler handler)> showURLPicker;

    static InputPickers& shared();
    // The stand-ins: answer "cancelled" at once.
    static InputPickers cancelling();
};

} // namespace mbw
