#pragma once
// Display identity over the current screen list (platform::ScreenList::current()): ids, hardware numbers, names,
// the reference screen that anchors the two coordinate systems, and finding a recorded display again.
// Every call reads the screen list afresh and keeps nothing, unless a ScreenListSnapshot is alive on its thread.

#include "MBWShared2/Screens/ScreenInfo.h"
#include "Platform/WindowServer/Screen.h"
#include "Platform/WindowServer/ScreenList.h"

#include <QRectF>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <optional>
#include <vector>

namespace mbw {

// Per screen.
std::uint32_t displayID(const platform::Screen& screen);
// The display id as decimal text.
QString uniqueID(const platform::Screen& screen);
std::uint32_t modelNumber(const platform::Screen& screen);
std::uint32_t serialNumber(const platform::Screen& screen);
std::uint32_t vendorNumber(const platform::Screen& screen);
QString displayName(const platform::Screen& screen);
// "screen <position in the list>, <colour space name>, {{x, y}, {w, h}}"; position 0 when the screen is no longer
// listed, "<unknown colorspace>" when it names no colour space.
QString humanReadableDescription(const platform::Screen& screen);
// The same, with the position in a list the caller has already read.
QString humanReadableDescription(const platform::Screen& screen, const std::vector<platform::Screen>& screens);
ScreenInfo screenInfo(const platform::Screen& screen);
// All six keys; the frame and the screen number are written as text.
QVariantMap screenInfoDictionary(const platform::Screen& screen);

// While one is alive, every reading of the screen list on its thread made through this file gives the same
// reading, taken when first needed: a document of many screen streams asks the window server once, and matches
// every stream against one consistent list. Scopes nest: one inside another takes the outer one's reading. Made and
// dropped on one thread.
class ScreenListSnapshot {
public:
    ScreenListSnapshot();
    // Holds a reading taken elsewhere: work off the main thread describes screens from the list the main thread read.
    explicit ScreenListSnapshot(platform::ScreenLayout reading);
    ~ScreenListSnapshot();
    ScreenListSnapshot(const ScreenListSnapshot&) = delete;
    ScreenListSnapshot& operator=(const ScreenListSnapshot&) = delete;

    // The innermost snapshot's reading on this thread, else a fresh reading of the current list.
    static platform::ScreenLayout layout();

private:
    static platform::ScreenLayout readingOf(ScreenListSnapshot* snapshot);

    ScreenListSnapshot* outer_;
    std::optional<platform::ScreenLayout> layout_;
};

class Screens {
public:
    Screens() = delete;

    // The screen carrying the main display's id (the global origin); absent when no listed screen carries it or
    // there is no main display.
    static std::optional<platform::Screen> reference();

    // The screen whose frame overlaps the quadrant-1 area most, the first in list order on a tie; absent when the
    // area overlaps no screen (touching an edge is no overlap).
    static std::optional<platform::Screen> screenThatOwnsMostOf(const QRectF& areaInQuad1Coordinates);

    // The attached screen a record describes; absent when none. A non-zero serial identifies the display together
    // with vendor and model. Serial 0 identifies nothing, so such a record is matched by its screen number, then its
    // name, then its frame, the first screen in list order at each step.
    static std::optional<platform::Screen> findScreenMatchingInfo(const ScreenInfo& info);
    static std::optional<platform::Screen> findScreenMatchingInfo(const QVariantMap& keys);
};

} // namespace mbw
