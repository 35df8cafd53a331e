/*
 * Describes attached displays and finds one of them by main display, by overlap with an area or by
 * a stored identity. The lookups take their screens from ScreenListSnapshot: without a snapshot on
 * the thread they read the platform's list afresh, and inside one they share a single reading. A
 * description contains the screen's position in the list and also serves as a search key, so
 * making and comparing it go through the same function. Lookups return copies, or nothing when no
 * screen fits.
 */
#include "MBWShared2/Screens/Screens.h"

#include "Platform/WindowServer/ScreenList.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <utility>

namespace mbw {

namespace {

// The shortest text that reads back as the same double, independent of the user's locale: 1920
// gives "1920", 0.5 gives "0.5". Descriptions are compared as text, so the form has to be stable.
QString number(double value) {
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// Example: a screen at the origin gives "{{0, 0}, {1920, 1080}}".
QString rectString(const QRectF& rect) {
    return QStringLiteral("{{%1, %2}, {%3, %4}}")
        .arg(number(rect.x()), number(rect.y()), number(rect.width()), number(rect.height()));
}

// The description of the screen at `position` in the list.
QString describe(const platform::Screen& screen, qsizetype position) {
    const QString colorSpace = screen.colorSpaceName && !screen.colorSpaceName->isEmpty()
                                   ? *screen.colorSpaceName
                                   : QStringLiteral("<unknown colorspace>");
    // Colour space and frame are filled in by one arg() call, which replaces both markers in a
    // single pass. With chained calls, a colour space name containing "%3" would be taken for a
    // marker.
    return QStringLiteral("screen %1, %2, %3").arg(position).arg(colorSpace, rectString(screen.frame));
}

// Goes by display id alone. A screen that is not in the list gets 0, the same position as the
// first screen.
qsizetype positionIn(const std::vector<platform::Screen>& screens, const platform::Screen& screen) {
    const auto it = std::find_if(screens.begin(), screens.end(),
                                 [&](const platform::Screen& s) { return s.displayID == screen.displayID; });
    return it == screens.end() ? 0 : qsizetype(it - screens.begin());
}

// Width × height of the overlap of two rectangles, whatever the signs of their sides; 0 when they do not overlap.
double overlapArea(const QRectF& a, const QRectF& b) {
    // A side may be negative, which would swap left and right or top and bottom; normalizing first
    // makes the edges below comparable.
    const QRectF r1 = a.normalized();
    const QRectF r2 = b.normalized();
    // Example: spans 0 to 1920 and 1800 to 2200 share min(1920, 2200) - max(0, 1800) = 120. A gap
    // between them gives a negative number.
    const double width = std::min(r1.right(), r2.right()) - std::max(r1.left(), r2.left());
    const double height = std::min(r1.bottom(), r2.bottom()) - std::max(r1.top(), r2.top());
    // Both sides have to be positive, as two negative ones would multiply to a positive area.
    // Written as a negation, the test also turns NaN into 0.
    if (!(width > 0 && height > 0))
        return 0;
    return width * height;
}

// Compares exactly, where QRectF's own == allows a small tolerance.
bool sameFrame(const QRectF& a, const QRectF& b) {
    return a.x() == b.x() && a.y() == b.y() && a.width() == b.width() && a.height() == b.height();
}

// The predicate also receives the position, which describe() needs. The result is a copy, so it
// outlives the list.
template <typename Predicate>
std::optional<platform::Screen> firstScreen(const std::vector<platform::Screen>& screens, Predicate predicate) {
    for (qsizetype i = 0; i < qsizetype(screens.size()); ++i) {
        if (predicate(screens[std::size_t(i)], i))
            return screens[std::size_t(i)];
    }
    return std::nullopt;
}

// Head of this thread's chain of nested snapshots, linked through outer_. Being thread-local, a
// snapshot has no effect on other threads.
thread_local ScreenListSnapshot* innermostSnapshot = nullptr;

std::vector<platform::Screen> currentScreens() {
    return ScreenListSnapshot::layout().screens;
}

} // namespace

// Reads nothing yet: layout_ stays empty until layout() is first called on this thread.
ScreenListSnapshot::ScreenListSnapshot() : outer_(innermostSnapshot) {
    innermostSnapshot = this;
}

ScreenListSnapshot::ScreenListSnapshot(platform::ScreenLayout reading)
    : outer_(innermostSnapshot), layout_(std::move(reading)) {
    innermostSnapshot = this;
}

ScreenListSnapshot::~ScreenListSnapshot() {
    // Puts the enclosing snapshot back. This holds only if snapshots end in the reverse order of
    // their creation and on the same thread, as local variables do; otherwise the head could point
    // at a destroyed one.
    innermostSnapshot = outer_;
}

platform::ScreenLayout ScreenListSnapshot::layout() { return readingOf(innermostSnapshot); }

platform::ScreenLayout ScreenListSnapshot::readingOf(ScreenListSnapshot* snapshot) {
    if (!snapshot)
        return platform::ScreenList::current()->layout();
    // An empty snapshot takes its reading from the one around it and keeps it, so nested snapshots
    // agree. With two empty ones, the inner asks the outer, the outer asks the platform once, and
    // both then hold that layout.
    if (!snapshot->layout_)
        snapshot->layout_ = readingOf(snapshot->outer_);
    return *snapshot->layout_;
}

std::uint32_t displayID(const platform::Screen& screen) {
    return screen.displayID;
}

QString uniqueID(const platform::Screen& screen) {
    return QString::number(screen.displayID);
}

std::uint32_t modelNumber(const platform::Screen& screen) {
    return screen.modelNumber;
}

std::uint32_t serialNumber(const platform::Screen& screen) {
    return screen.serialNumber;
}

std::uint32_t vendorNumber(const platform::Screen& screen) {
    return screen.vendorNumber;
}

QString displayName(const platform::Screen& screen) {
    return screen.displayName;
}

// Reads the current list to find the position; with a list already at hand, the overload below
// avoids a second reading that might differ.
QString humanReadableDescription(const platform::Screen& screen) {
    return humanReadableDescription(screen, currentScreens());
}

QString humanReadableDescription(const platform::Screen& screen, const std::vector<platform::Screen>& screens) {
    return describe(screen, positionIn(screens, screen));
}

ScreenInfo screenInfo(const platform::Screen& screen) {
    return ScreenInfo(screen);
}

QVariantMap screenInfoDictionary(const platform::Screen& screen) {
    return {
        {rawValue(ScreenInfoKeys::name), humanReadableDescription(screen)},
        {rawValue(ScreenInfoKeys::frame), rectString(screen.frame)},
        {rawValue(ScreenInfoKeys::screenNumber), uniqueID(screen)},
        {rawValue(ScreenInfoKeys::modelNumber), QVariant::fromValue(screen.modelNumber)},
        {rawValue(ScreenInfoKeys::serialNumber), QVariant::fromValue(screen.serialNumber)},
        {rawValue(ScreenInfoKeys::vendorNumber), QVariant::fromValue(screen.vendorNumber)},
    };
}

std::optional<platform::Screen> Screens::reference() {
    const platform::ScreenLayout layout = ScreenListSnapshot::layout();
    // No main display (nothing attached): no reference screen.
    if (!layout.mainDisplayID)
        return std::nullopt;
    // The main display's id may be missing from the list, and then there is no reference screen
    // either.
    return firstScreen(layout.screens,
                       [&](const platform::Screen& s, qsizetype) { return s.displayID == *layout.mainDisplayID; });
}

std::optional<platform::Screen> Screens::screenThatOwnsMostOf(const QRectF& areaInQuad1Coordinates) {
    std::optional<platform::Screen> best;
    double bestArea = 0;
    for (const platform::Screen& screen : currentScreens()) {
        const double area = overlapArea(screen.frame, areaInQuad1Coordinates);
        // Strictly greater, starting from 0: a screen that doesn't overlap is never chosen, and of
        // two equal overlaps the earlier screen stays. Overlaps of 120, 280 and 280 pick the
        // second.
        if (area > bestArea) {
            bestArea = area;
            best = screen;
        }
    }
    return best;
}

std::optional<platform::Screen> Screens::findScreenMatchingInfo(const ScreenInfo& info) {
    const std::vector<platform::Screen> screens = currentScreens();
    // A serial is only an identity together with its vendor and model; when that display is gone, so is the match.
    if (info.serialNumber != 0) {
        return firstScreen(screens, [&](const platform::Screen& s, qsizetype) {
            return s.vendorNumber == info.vendorNumber && s.modelNumber == info.modelNumber &&
                   s.serialNumber == info.serialNumber;
        });
    }
    // Serial 0 is shared by every display that reports none. Empty fields (a 0 screen number, an empty name, a
    // frame without area) say nothing and are skipped.
    if (info.screenNumber != 0) {
        // From here on the clues are tried in turn, display id, description and then frame, and
        // the first one that matches decides even if a later one points to another screen.
        if (auto screen = firstScreen(screens, [&](const platform::Screen& s, qsizetype) {
                return s.displayID == info.screenNumber;
            }))
            return screen;
    }
    if (!info.name.isEmpty()) {
        if (auto screen = firstScreen(screens, [&](const platform::Screen& s, qsizetype position) {
                // The text includes position, colour space and frame, so it matches only if all
                // three are unchanged: a record starting with "screen 1" no longer fits once that
                // display is first in the list.
                return describe(s, position) == info.name;
            }))
            return screen;
    }
    if (info.frame.width() != 0 && info.frame.height() != 0) {
        if (auto screen = firstScreen(screens, [&](const platform::Screen& s, qsizetype) {
                return sameFrame(s.frame, info.frame);
            }))
            return screen;
    }
    return std::nullopt;
}

// Entries that are missing or of the wrong type arrive as default values, which the search skips
// as empty; without a usable serial it falls back to the other clues.
std::optional<platform::Screen> Screens::findScreenMatchingInfo(const QVariantMap& keys) {
    return findScreenMatchingInfo(ScreenInfo::fromDictionary(keys));
}

} // namespace mbw
