#pragma once
// One attached display as the rest of the program sees it: a plain value read from the screen list at one moment.

#include <QRectF>
#include <QString>

#include <cstdint>
#include <optional>

namespace platform {

struct Screen {
    // The display identifier, distinct for each listed screen: on X11 the RandR output id of the screen's monitor
    // (a monitor without an output of its own: see randr::displayIDOf); 1..n where the platform gives
    // none. 0 for a screen RandR does not list.
    std::uint32_t displayID = 0;
    // Global quadrant-1 coordinates: origin at the bottom left of the main display, y up, in logical pixels.
    QRectF frame;
    // The display's own name (its model where it reports one, else the output's name).
    QString displayName;
    // Absent when the platform names no colour space for the display.
    std::optional<QString> colorSpaceName;
    // Hardware numbers from the display's EDID; 0 when it reports none.
    std::uint32_t vendorNumber = 0;
    std::uint32_t modelNumber = 0;
    std::uint32_t serialNumber = 0;
    // Device pixels per logical pixel (2.0 on a high-density display); the frame is in logical pixels.
    double backingScaleFactor = 1.0;

    bool operator==(const Screen&) const = default;
};

} // namespace platform
