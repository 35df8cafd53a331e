#pragma once
// The identity record of a display, stored with a screen stream so that the display can be found again after a
// restart or a change of arrangement.

#include "Platform/WindowServer/Screen.h"

#include <QRectF>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <optional>

namespace mbw {

// The keys of ScreenInfo's dictionary form, one per field; their raw values are the stored key texts.
enum class ScreenInfoKeys { name = 1, frame, screenNumber, modelNumber, serialNumber, vendorNumber };

QString rawValue(ScreenInfoKeys key);
// Exact, case-sensitive: "frame" is `frame`, "Frame" is no key.
std::optional<ScreenInfoKeys> screenInfoKeysFromRawValue(const QString& rawValue);

struct ScreenInfo {
    QString name;                    // the display's humanReadableDescription when recorded
    QRectF frame;                    // global quadrant-1 coordinates
    std::uint32_t screenNumber = 0;  // the display id when recorded
    std::uint32_t modelNumber = 0;
    std::uint32_t serialNumber = 0;  // 0: the display reports none
    std::uint32_t vendorNumber = 0;

    ScreenInfo() = default;
    ScreenInfo(QString name, QRectF frame, std::uint32_t screenNumber, std::uint32_t modelNumber,
               std::uint32_t serialNumber, std::uint32_t vendorNumber);
    // The record of an attached screen; reads the current screen list for the description.
    explicit ScreenInfo(const platform::Screen& screen);

    // From a dictionary keyed by the raw key texts. A value is taken only when it has the field's type (text, a
    // QRectF, an integer that fits 32 unsigned bits); anything else leaves the field at its default.
    static ScreenInfo fromDictionary(const QVariantMap& dict);

    bool operator==(const ScreenInfo&) const = default;
};

} // namespace mbw
