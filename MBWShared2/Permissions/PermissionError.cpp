/*
 * Gives each error case a fixed text; string literals need no allocation, which suits the noexcept
 * what().
 */
#include "MBWShared2/Permissions/PermissionError.h"

namespace mbw {

const char* PermissionError::what() const noexcept {
    switch (case_) {
    case Case::noTargetNameSpecified:
        return "No application was named to automate";
    case Case::useAppleScriptDirectly:
        return "Use a script directly";
    }
    return "Permission error";
}

} // namespace mbw
