#include "app/Views/Pickers/InstallPickers.h"

namespace mbw {

// Not yet built: the stand-in stays.
void installAppPicker() {}

} // namespace mbw
