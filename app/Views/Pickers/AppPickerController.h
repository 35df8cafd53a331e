#pragma once
// Puts the application picker into a window of its own ("Please pick an application", frame saved under
// "Ovelta Vidmixer App Picker") and hands its result to the caller after the window has closed. The caller keeps
// nothing: the controller lives as long as its window and goes with deleteLater() once the window has closed. A
// close from the title bar reports nothing.
//
// Main thread only.
#include "app/Views/Pickers/AppPicker.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <optional>

namespace mbw {

class AppPickerController : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kTitle = "Please pick an application";
    static constexpr const char* kFrameAutosaveName = "Ovelta Vidmixer App Picker";

    // Opens a new picker window; each call gives a window of its own with its own handler.
    static AppPickerController* showPicker(std::optional<QUrl> resolveURLOnStart,
                                           std::optional<QString> resolveAppBundleOnStart, AppPicker::Handler handler);

    ~AppPickerController() override;

    // The window; null once it is gone.
    QWidget* window() const;
    AppPicker* picker() const;
    // Closes the window (also from the result path).
    void close();

private:
    AppPickerController() = default;
    void setup(std::optional<QUrl> resolveURLOnStart, std::optional<QString> resolveAppBundleOnStart,
               AppPicker::Handler handler);

    QPointer<QWidget> window_;
    QPointer<AppPicker> picker_;
};

} // namespace mbw
