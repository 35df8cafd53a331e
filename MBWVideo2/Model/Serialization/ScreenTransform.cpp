/*
 * Writes a display's identity as JSON and finds the connected display again from a saved one.
 * Reading refuses an incomplete object, then compares the identity with the current screen layout;
 * the resulting reference holds either the display or the identity as read, not both. Writing
 * prefers the display, so once a saved identity has matched, the display's current details replace
 * the saved ones.
 */
#include "MBWVideo2/Model/Serialization/ScreenTransform.h"

#include "MBWVideo2/Logging/V2Logging.h"
#include "MBWVideo2/Model/Serialization/Transforms.h"

#include "MBWShared2/Screens/Screens.h"
#include "Platform/WindowServer/ScreenList.h"

#include <limits>

namespace mbw {

namespace {

std::optional<std::uint32_t> unsigned32(const Json& object, const char* key) {
    const auto value = json::integer(object, key);
    // The range is tested on the 64-bit value before narrowing: -1 gives no value instead of
    // wrapping round to 4294967295.
    if (!value || *value < 0 || *value > std::int64_t(std::numeric_limits<std::uint32_t>::max()))
        return std::nullopt;
    return std::uint32_t(*value);
}

void logIncomplete(const char* key) {
    V2Logging::mapping()->emergency("Could not construct screen info for ScreenInfo, {}",
                                    std::string("key \"") + key + "\" is absent or unreadable");
}

} // namespace

Json screenInfoToJSON(const ScreenInfo& info) {
    Json object = Json::object();
    object["name"] = json::toStd(info.name);
    // A frame with a non-finite number cannot be encoded; the object then stays incomplete on purpose, and reads
    // back as nothing rather than as a wrong frame.
    if (auto frame = MBWCodableTransform<QRectF>::toJSON(info.frame))
        object["frame"] = std::move(*frame);
    object["screenNumber"] = info.screenNumber;
    object["modelNumber"] = info.modelNumber;
    object["serialNumber"] = info.serialNumber;
    object["vendorNumber"] = info.vendorNumber;
    return object;
}

std::optional<ScreenInfo> screenInfoFromJSON(const Json& object) {
    ScreenInfo info;
    const auto frame = MBWCodableTransform<QRectF>::fromJSON(json::member(object, "frame"));
    if (!frame) {
        logIncomplete("frame");
        return std::nullopt;
    }
    info.frame = *frame;
    const auto name = json::string(object, "name");
    if (!name) {
        logIncomplete("name");
        return std::nullopt;
    }
    info.name = *name;
    // The table's order is the order of reading, so it decides which key the log names when
    // several are unreadable.
    const std::pair<const char*, std::uint32_t ScreenInfo::*> numbers[] = {
        {"screenNumber", &ScreenInfo::screenNumber},
        {"modelNumber", &ScreenInfo::modelNumber},
        {"serialNumber", &ScreenInfo::serialNumber},
        {"vendorNumber", &ScreenInfo::vendorNumber},
    };
    for (const auto& [key, field] : numbers) {
        const auto value = unsigned32(object, key);
        if (!value) {
            logIncomplete(key);
            return std::nullopt;
        }
        info.*field = *value;
    }
    return info;
}

std::optional<platform::Screen> findScreenMatching(const ScreenInfo& info) {
    // Both passes use this one local list: `only` points into it, so it must outlive the first
    // pass, and the names below are worked out from the same set of screens.
    const std::vector<platform::Screen> screens = ScreenListSnapshot::layout().screens;
    if (info.serialNumber != 0) {
        const platform::Screen* only = nullptr;
        int withSerial = 0;
        for (const auto& screen : screens) {
            if (screen.serialNumber == info.serialNumber) {
                ++withSerial;
                only = &screen;
            }
        }
        // A serial shared by two connected displays names neither of them.
        if (withSerial == 1 && only->vendorNumber == info.vendorNumber && only->modelNumber == info.modelNumber)
            return *only;
    }
    // Reached when the saved serial is 0, is reported by no display or by several, or belongs to
    // another vendor or model. The serial is not compared here. With two displays both reporting
    // serial 7, the first pass picks neither and the screen number tells them apart, provided
    // model, vendor and name agree too. The name comes last, so it is worked out only for a
    // display whose numbers already match.
    for (const auto& screen : screens) {
        if (screen.displayID == info.screenNumber && screen.modelNumber == info.modelNumber &&
            screen.vendorNumber == info.vendorNumber && humanReadableDescription(screen, screens) == info.name)
            return screen;
    }
    return std::nullopt;
}

std::optional<ScreenReference> ScreenTransform::fromJSON(const Json* value) {
    if (!value || !value->is_object())
        return std::nullopt;
    const auto info = screenInfoFromJSON(*value);
    if (!info)
        return std::nullopt;
    ScreenReference reference;
    reference.screen = findScreenMatching(*info);
    if (!reference.screen)
        reference.unmatchedInfo = *info;
    return reference;
}

std::optional<Json> ScreenTransform::toJSON(const ScreenReference& reference) {
    if (reference.screen)
        return screenInfoToJSON(ScreenInfo(*reference.screen));
    if (reference.unmatchedInfo)
        return screenInfoToJSON(*reference.unmatchedInfo);
    return std::nullopt;
}

} // namespace mbw
