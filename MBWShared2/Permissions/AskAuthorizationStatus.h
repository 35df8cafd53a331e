#pragma once
// The state of one permission, with the raw values of the platform's capture authorisation.

#include <optional>

namespace mbw {

enum class AskAuthorizationStatus : int {
    notDetermined = 0,
    restricted = 1,
    denied = 2,
    authorized = 3,
};

int rawValue(AskAuthorizationStatus status);
// Absent for any value other than 0 to 3.
std::optional<AskAuthorizationStatus> askAuthorizationStatusFromRawValue(int rawValue);
// A platform capture status, converted by raw value; a value outside 0 to 3 is taken as not determined.
AskAuthorizationStatus askAuthorizationStatusFromPlatform(int platformValue);

const char* debugName(AskAuthorizationStatus status);

} // namespace mbw
