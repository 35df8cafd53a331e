/*
 * Checks how identifiers and media times are wrapped in JSON objects and read back. It separates
 * two kinds of failure: a missing or wrongly typed wrapper gives no value, while a time dictionary
 * with bad fields gives a time that is not valid.
 */
#include "MBWVideo2/Model/Serialization/MappableValues.h"

#include <gtest/gtest.h>

using namespace mbw;
using platform::MediaTime;

TEST(MappableValues, UUIDObject) {
    const QUuid uuid = QUuid::createUuid();
    const Json object = uuidObjectToJSON(uuid);
    EXPECT_TRUE(object["uuid"].is_string());
    EXPECT_EQ(uuidObjectFromJSON(object), uuid);
    for (const Json& bad : {Json::object(), Json{{"uuid", 5}}, Json{{"uuid", "x"}}, Json::array()})
        EXPECT_FALSE(uuidObjectFromJSON(bad)) << bad.dump();
}

TEST(MappableValues, MediaTimesRoundTrip) {
    // Besides ordinary and negative times, the list holds the special ones, which must survive the
    // trip as themselves.
    const MediaTime times[] = {MediaTime::make(1001, 30000), MediaTime::zero(), MediaTime::make(-5, 600),
                               MediaTime::indefinite(), MediaTime::positiveInfinity(), MediaTime::negativeInfinity(),
                               MediaTime::invalid()};
    for (const auto& time : times) {
        const auto back = mediaTimeFromJSON(mediaTimeToJSON(time));
        ASSERT_TRUE(back);
        EXPECT_TRUE(*back == time) << mediaTimeToJSON(time).dump();
        // Value and timescale are compared on their own, so a time that came back equal but in
        // another timescale would still fail.
        EXPECT_EQ(back->value(), time.value());
        EXPECT_EQ(back->timescale(), time.timescale());
    }
    EXPECT_EQ(mediaTimeToJSON(MediaTime::make(1001, 30000)),
              (Json{{"timedict", {{"value", 1001}, {"timescale", 30000}, {"flags", 1}, {"epoch", 0}}}}));
}

TEST(MappableValues, MalformedTimeDictionaries) {
    EXPECT_FALSE(mediaTimeFromJSON(Json::object()));
    EXPECT_FALSE(mediaTimeFromJSON(Json{{"timedict", "1/30"}}));
    // Each row spoils one field: epoch missing, value as text, flags 0, timescale 0, and timescale
    // 4294967296, which is 2^32 and too large for 32 bits.
    const Json incomplete[] = {
        Json{{"timedict", {{"value", 1}, {"timescale", 30}, {"flags", 1}}}},
        Json{{"timedict", {{"value", "1"}, {"timescale", 30}, {"flags", 1}, {"epoch", 0}}}},
        Json{{"timedict", {{"value", 1}, {"timescale", 30}, {"flags", 0}, {"epoch", 0}}}},
        Json{{"timedict", {{"value", 1}, {"timescale", 0}, {"flags", 1}, {"epoch", 0}}}},
        Json{{"timedict", {{"value", 1}, {"timescale", 4294967296}, {"flags", 1}, {"epoch", 0}}}},
    };
    for (const auto& object : incomplete) {
        const auto time = mediaTimeFromJSON(object);
        ASSERT_TRUE(time) << object.dump();
        EXPECT_FALSE(time->isValid()) << object.dump();
    }
}
