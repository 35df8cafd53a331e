/*
 * Builds a mappable object's JSON through its own writeJSON, and keeps warnings only when given a
 * list.
 */
#include "MBWVideo2/Model/Serialization/Polymorphic.h"

namespace mbw {

Json Mappable::toJSON() const {
    Json object = Json::object();
    writeJSON(object);
    return object;
}

namespace detail {

void warn(ReadWarnings* warnings, QString text) {
    if (warnings)
        warnings->push_back(std::move(text));
}

} // namespace detail
} // namespace mbw
