#pragma once
// The real pickers in place of the cancelling stand-ins of InputPickers::shared(). Main thread, once, after the
// application object exists.

namespace mbw {

// The three below.
void installPickers();
// Each fills its opener of InputPickers::shared().
void installWindowPicker();
void installURLPicker();
void installAppPicker();

} // namespace mbw
