/*
 * Installs the window, URL and app pickers, one after another.
 */
#include "app/Views/Pickers/InstallPickers.h"

namespace mbw {

void installPickers() {
    installWindowPicker();
    installURLPicker();
    installAppPicker();
}

} // namespace mbw
