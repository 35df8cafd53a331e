#pragma once
// Opening the web-page picker as the toolbar and the add-input menu do (InputPickers::shared(), once
// installURLPicker() has run), and what the opener then hears.

#include "app/Views/Helpers/InputPickers.h"
#include "app/Views/Pickers/URLPickerController.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

namespace url_picker_tests {

struct Result {
    bool accepted = false;
    std::optional<mbw::ApplicationDescription> app;
    std::optional<mbw::WindowDescriptor> window;
    // Whether the picker's window was still on screen when the opener heard the result.
    bool windowVisible = false;
};

// The picker windows on screen, in the order Qt lists its windows.
inline std::vector<QWidget*> shownPickerWindows() {
    std::vector<QWidget*> shown;
    for (QWidget* each : QApplication::topLevelWidgets()) {
        if (each->isVisible() && each->windowTitle() == QLatin1String(mbw::URLPickerController::kTitle))
            shown.push_back(each);
    }
    return shown;
}

// Opens a picker whose results go to `results`; `window` becomes its window (null when none showed).
inline void openRecording(std::vector<Result>& results, QPointer<QWidget>& window) {
    window = nullptr;
    mbw::InputPickers::shared().showURLPicker(
        [&results, &window](bool accepted, std::optional<mbw::ApplicationDescription> app,
                            std::optional<mbw::WindowDescriptor> descriptor) {
            results.push_back({accepted, std::move(app), std::move(descriptor), window && window->isVisible()});
        });
    const std::vector<QWidget*> shown = shownPickerWindows();
    if (!shown.empty())
        window = shown.back();
}

} // namespace url_picker_tests
