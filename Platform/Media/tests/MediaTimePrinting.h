/*
 * Gives GoogleTest a PrintTo for MediaTime, which it finds by argument-dependent lookup because
 * the function lives in the namespace of the type.
 */
#pragma once
// Readable MediaTime values in test failure messages.

#include "Platform/Media/MediaTime.h"

#include <ostream>

namespace platform {

inline void PrintTo(const MediaTime& t, std::ostream* os) {
    // Numeric times print unreduced, so 1/2 and 2/4 can be told apart in a message.
    if (!t.isValid()) {
        *os << "invalid";
    } else if (t.isIndefinite()) {
        *os << "indefinite";
    } else if (t.isPositiveInfinity()) {
        *os << "+infinity";
    } else if (t.isNegativeInfinity()) {
        *os << "-infinity";
    } else {
        *os << t.value() << "/" << t.timescale();
    }
}

} // namespace platform
