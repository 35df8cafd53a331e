#include "app/Views/Helpers/InputPickers.h"

namespace mbw {

InputPickers& InputPickers::shared() {
    static InputPickers pickers = cancelling();
    return pickers;
}

InputPickers InputPickers::cancelling() {
    InputPickers pickers;
    pickers.showWindowPicker = [](const QString&, WindowHandler handler) {
        if (handler)
            handler(false, std::nullopt);
    };
    const auto cancelApp = [](AppHandler handler) {
        if (handler)
            handler(false, std::nullopt, std::nullopt);
    };
    pickers.showAppPicker = cancelApp;
    pickers.showURLPicker = cancelApp;
    return pickers;
}

} // namespace mbw
