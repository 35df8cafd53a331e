#pragma once
// The JSON form of a display's identity (the six-key screen-info object) and the transform of a screen stream's
// "screen" key.
//
// A display is found again from its saved identity like this: a non-zero serial number that exactly one connected
// display reports (with the same vendor and model) is that display; otherwise the display whose screen number,
// model, vendor and name all match. When no display matches, the saved identity is kept as it was read and
// written back unchanged, so an absent monitor keeps its place in the document and is found again when it returns.

#include "MBWVideo2/Model/Serialization/JSON.h"

#include "MBWShared2/Screens/ScreenInfo.h"
#include "Platform/WindowServer/Screen.h"

#include <optional>

namespace mbw {

// The six keys, all written; reading needs all six (in the order frame, name, screenNumber, modelNumber,
// serialNumber, vendorNumber) and logs on the mapping channel at the first one that is absent or unreadable.
Json screenInfoToJSON(const ScreenInfo& info);
std::optional<ScreenInfo> screenInfoFromJSON(const Json& object);

// The connected display a saved identity names, by the rule above; absent when none matches.
std::optional<platform::Screen> findScreenMatching(const ScreenInfo& info);

// What a screen stream holds for its "screen" key.
struct ScreenReference {
    // The connected display, when one matched (or the stream was made for it).
    std::optional<platform::Screen> screen;
    // The identity as read, kept while no display matches; written back in place of a display's current one.
    std::optional<ScreenInfo> unmatchedInfo;

    bool isEmpty() const { return !screen && !unmatchedInfo; }
    bool operator==(const ScreenReference&) const = default;
};

struct ScreenTransform {
    // No value for a value that is not an object or an incomplete screen-info object (the field keeps its
    // default); otherwise a reference that holds the matching display or, when none matches, the read identity.
    static std::optional<ScreenReference> fromJSON(const Json* value);
    // A display gives its current identity; an unmatched identity is written as read; an empty reference gives no
    // value (the key is left out).
    static std::optional<Json> toJSON(const ScreenReference& reference);
};

} // namespace mbw
