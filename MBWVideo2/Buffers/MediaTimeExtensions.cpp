/*
 * Reads the host clock and formats a media time as a label by splitting its seconds into hours,
 * minutes and seconds.
 */
#include "MBWVideo2/Buffers/MediaTimeExtensions.h"

#include "Platform/Media/HostClock.h"

#include <cmath>
#include <cstdint>

namespace mbw {

platform::MediaTime MediaTimeExtensions::now() {
    return platform::HostClock::now();
}

QString MediaTimeExtensions::hhmmssLabel(const platform::MediaTime& time) {
    if (!time.isNumeric())
        return QStringLiteral("00:00");
    const double s = time.seconds();
    // 64-bit parts: a time of any numeric value fits (at most 2^63 seconds, about 2.6e15 hours).
    const auto hours = static_cast<std::int64_t>(std::trunc(s / 3600.0));
    // Each fmod drops the larger units first. For 3725.9 seconds, hours are 1, the 125.9 left over
    // gives 2 minutes, and the remainder 5.9 gives 5 seconds: "01:02:05".
    const auto minutes = static_cast<std::int64_t>(std::trunc(std::fmod(s, 3600.0) / 60.0));
    const auto seconds = static_cast<std::int64_t>(std::trunc(std::fmod(s, 60.0)));
    const auto twoDigits = [](std::int64_t value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    if (hours < 1)
        return twoDigits(minutes) + QLatin1Char(':') + twoDigits(seconds);
    return twoDigits(hours) + QLatin1Char(':') + twoDigits(minutes) + QLatin1Char(':') + twoDigits(seconds);
}

} // namespace mbw
