#pragma once
// JSON object forms of two platform values, for code that maps them as objects of their own. No document field
// uses them.
//
//   a UUID:        {"uuid": "6F1C2C8E-..."}
//   a media time:  {"timedict": {"value": 1001, "timescale": 30000, "flags": 1, "epoch": 0}}
//                  (the keys and flag bits of a Core Media time dictionary)

#include "MBWVideo2/Model/Serialization/JSON.h"

#include "Platform/Media/MediaTime.h"

#include <QUuid>

#include <optional>

namespace mbw {

Json uuidObjectToJSON(const QUuid& uuid);
// No value unless "uuid" is a string holding a UUID's standard text.
std::optional<QUuid> uuidObjectFromJSON(const Json& object);

Json mediaTimeToJSON(const platform::MediaTime& time);
// No value unless "timedict" is an object. As the platform's dictionary reader does, a dictionary without all four
// numbers, or without the valid flag, gives the invalid time.
std::optional<platform::MediaTime> mediaTimeFromJSON(const Json& object);

} // namespace mbw
