/*
 * Converts permission states to and from raw integers and names them for debugging; the platform
 * conversion goes through the checked one, so both accept the same range.
 */
#include "MBWShared2/Permissions/AskAuthorizationStatus.h"

namespace mbw {

int rawValue(AskAuthorizationStatus status) {
    return static_cast<int>(status);
}

std::optional<AskAuthorizationStatus> askAuthorizationStatusFromRawValue(int rawValue) {
    // The bounds are the enum's lowest and highest values, so the cast always yields a named
    // state: 2 gives denied, 4 gives nullopt.
    if (rawValue < 0 || rawValue > 3)
        return std::nullopt;
    return static_cast<AskAuthorizationStatus>(rawValue);
}

AskAuthorizationStatus askAuthorizationStatusFromPlatform(int platformValue) {
    return askAuthorizationStatusFromRawValue(platformValue).value_or(AskAuthorizationStatus::notDetermined);
}

const char* debugName(AskAuthorizationStatus status) {
    switch (status) {
    case AskAuthorizationStatus::notDetermined:
        return "notDetermined";
    case AskAuthorizationStatus::restricted:
        return "restricted";
    case AskAuthorizationStatus::denied:
        return "denied";
    case AskAuthorizationStatus::authorized:
        return "authorized";
    }
    return "?";
}

} // namespace mbw
