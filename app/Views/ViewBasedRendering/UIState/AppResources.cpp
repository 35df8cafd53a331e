/*
 * Builds the one instance on first call, then returns it.
 */
#include "app/Views/ViewBasedRendering/UIState/AppResources.h"

namespace mbw {

AppResources& AppResources::shared() {
    static AppResources resources;
    return resources;
}

} // namespace mbw
