#pragma once
// What of the desktop other windows cover above a window, from the window manager's stacking order
// (_NET_CLIENT_LIST_STACKING): what an outline drawn around a window must leave out so that it is seen only where
// the window itself can be seen.
//
// Call on the GUI thread: it asks the X server through Qt's own connection.

#include <QRegion>

#include <cstdint>
#include <map>
#include <vector>

namespace platform {

// For each of `windows` (client windows, as the window list names them), the part of the desktop that the windows
// stacked above it cover with their frames (decorations included), in the window system's desktop coordinates;
// the whole screen for a window not on view (unmapped, minimised, on another desktop). A window the stacking list
// does not name is left out of the map, as is every window off X11 or where the window manager keeps no list:
// nothing is known of what covers it.
std::map<std::uint32_t, QRegion> regionsCoveredAbove(const std::vector<std::uint32_t>& windows);

} // namespace platform
