#pragma once
// A scripted answer for the application and web-page openers of InputPickers: it answers at once with what it
// holds. One value serves both openers, the application picker's taking where it starts as well.
#include "app/Views/Helpers/InputPickers.h"

#include <optional>

namespace testing_support {

struct ScriptedPickerAnswer {
    bool accepted;
    std::optional<mbw::ApplicationDescription> app;
    std::optional<mbw::WindowDescriptor> window;

    void operator()(const mbw::InputPickers::AppHandler& handler) const { handler(accepted, app, window); }
    void operator()(const mbw::InputPickers::AppPickerStart&, const mbw::InputPickers::AppHandler& handler) const {
        handler(accepted, app, window);
    }
};

} // namespace testing_support
