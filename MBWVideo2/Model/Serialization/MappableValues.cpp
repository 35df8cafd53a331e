/*
 * Maps a UUID and a media time to small JSON objects and back. Both directions of a time share the
 * flag bits below: writing derives them from the kind of time, and reading tests them before it
 * looks at the timescale.
 */
#include "MBWVideo2/Model/Serialization/MappableValues.h"

#include "MBWVideo2/Model/Serialization/Transforms.h"

#include <limits>

namespace mbw {

namespace {
// Core Media's time flag bits.
constexpr std::int64_t kValid = 1;
constexpr std::int64_t kPositiveInfinity = 4;
constexpr std::int64_t kNegativeInfinity = 8;
constexpr std::int64_t kIndefinite = 16;
} // namespace

Json uuidObjectToJSON(const QUuid& uuid) {
    return Json{{"uuid", UUIDTransform::toJSON(uuid)}};
}

std::optional<QUuid> uuidObjectFromJSON(const Json& object) {
    return UUIDTransform::fromJSON(json::member(object, "uuid"));
}

Json mediaTimeToJSON(const platform::MediaTime& time) {
    std::int64_t flags = 0;
    if (time.isValid()) {
        // An indefinite time gets 1 | 16 = 17 and positive infinity 1 | 4 = 5. An invalid time
        // keeps 0, so reading finds no valid bit and gives the invalid time again.
        flags = kValid;
        if (time.isIndefinite())
            flags |= kIndefinite;
        else if (time.isPositiveInfinity())
            flags |= kPositiveInfinity;
        else if (time.isNegativeInfinity())
            flags |= kNegativeInfinity;
    }
    return Json{{"timedict",
                 {{"value", time.value()}, {"timescale", time.timescale()}, {"flags", flags}, {"epoch", 0}}}};
}

std::optional<platform::MediaTime> mediaTimeFromJSON(const Json& object) {
    const Json* dict = json::member(object, "timedict");
    if (!dict || !dict->is_object())
        return std::nullopt;
    const auto value = json::integer(*dict, "value");
    const auto timescale = json::integer(*dict, "timescale");
    const auto flags = json::integer(*dict, "flags");
    const auto epoch = json::integer(*dict, "epoch");
    if (!value || !timescale || !flags || !epoch || !(*flags & kValid))
        return platform::MediaTime::invalid();
    if (*flags & kIndefinite)
        return platform::MediaTime::indefinite();
    if (*flags & kPositiveInfinity)
        return platform::MediaTime::positiveInfinity();
    if (*flags & kNegativeInfinity)
        return platform::MediaTime::negativeInfinity();
    // Indefinite and infinite times have returned by now, so their timescale is not checked. For
    // the rest, the range test has to precede the narrowing cast: 0 or 2147483648 gives the
    // invalid time.
    if (*timescale <= 0 || *timescale > std::numeric_limits<std::int32_t>::max())
        return platform::MediaTime::invalid();
    return platform::MediaTime::make(*value, std::int32_t(*timescale));
}

} // namespace mbw
