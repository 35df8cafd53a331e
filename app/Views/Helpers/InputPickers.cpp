/*
 * Builds picker sets whose openers call their handler with a refusal before returning, and keeps
 * one shared set that swaps in the real file dialog.
 */
#include "app/Views/Helpers/InputPickers.h"

namespace mbw {
namespace {

class CancellingOpenPanel final : public OpenPanel {
public:
    std::optional<QUrl> chooseFile(const QStringList&) override { return std::nullopt; }
};

} // namespace

InputPickers& InputPickers::shared() {
    // Built on the first call and returned by reference, so an opener installed here is seen by
    // later callers.
    static InputPickers pickers = [] {
        InputPickers made = cancelling();
        made.filePanel = std::make_shared<FileDialogOpenPanel>();
        return made;
    }();
    return pickers;
}

InputPickers InputPickers::cancelling() {
    InputPickers pickers;
    pickers.showWindowPicker = [](const QString&, WindowHandler handler) {
        // Calling an empty std::function throws, so a caller may pass no handler.
        if (handler)
            handler(false, std::nullopt);
    };
    pickers.showAppPicker = [](const AppPickerStart&, AppHandler handler) {
        if (handler)
            handler(false, std::nullopt, std::nullopt);
    };
    pickers.showURLPicker = [](AppHandler handler) {
        if (handler)
            handler(false, std::nullopt, std::nullopt);
    };
    pickers.filePanel = std::make_shared<CancellingOpenPanel>();
    return pickers;
}

} // namespace mbw
