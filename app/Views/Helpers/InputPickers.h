#pragma once
// The pickers the add-input toolbar opens: a picture or movie file, a window of another application, an application
// opened on a document, a web page. The window, application and web-page pickers come with their own windows; the
// toolbar reaches them through these openers. Until they are installed, each of those answers at once as if the
// user cancelled (accepted false). The file panel is the system's file dialog.
//
// Main thread only; a picker calls its handler on the main thread, at most once.

#include "MBWVideo2/Model/Factories/FactorySources.h"
#include "MBWVideo2/Model/Factories/StreamFactories.h"
#include "MBWVideo2/Model/Streams/ApplicationDescription.h"
#include "MBWVideo2/Model/Streams/WindowDescriptor.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace mbw {

struct InputPickers {
    using WindowHandler = std::function<void(bool accepted, std::optional<UserWindowChoice> window)>;
    using AppHandler = std::function<void(bool accepted, std::optional<ApplicationDescription> app,
                                          std::optional<WindowDescriptor> window)>;

    // The window picker, titled `title` ("Pick a window to use" for the toolbar).
    std::function<void(const QString& title, WindowHandler handler)> showWindowPicker;
    // Where the application-and-document picker starts: a file to open and the application it was opened with, as
    // an input's "File:" row has them. Both absent for a new input.
    struct AppPickerStart {
        std::optional<QUrl> resolveURLOnStart;
        std::optional<QString> resolveAppBundleOnStart;
    };
    // The application-and-document picker.
    std::function<void(const AppPickerStart& start, AppHandler handler)> showAppPicker;
    // The web-address picker.
    std::function<void(AppHandler handler)> showURLPicker;
    // The modal panel that chooses one picture or movie file.
    std::shared_ptr<OpenPanel> filePanel;

    // The cancelling pickers with the system's file dialog.
    static InputPickers& shared();
    // The stand-ins: every picker, the file panel too, answers "cancelled" at once.
    static InputPickers cancelling();
};

} // namespace mbw
