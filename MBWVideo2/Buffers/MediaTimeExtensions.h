#pragma once
// The media clock and a clock-face label for media times. No state; any thread.

#include "Platform/Media/MediaTime.h"

#include <QString>

namespace mbw {

class MediaTimeExtensions {
public:
    MediaTimeExtensions() = delete;

    // The host clock now, at timescale 1000 (platform::HostClock::now()). Every presentation time the renderer
    // stamps comes from here.
    static platform::MediaTime now();

    // "mm:ss" under an hour, "hh:mm:ss" from an hour on (the hours as many digits as they need: "100:00:00");
    // each part truncated toward zero. Invalid, indefinite and infinite times give "00:00".
    static QString hhmmssLabel(const platform::MediaTime& time);
};

} // namespace mbw
