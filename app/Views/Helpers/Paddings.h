#pragma once
// Paddings of panel rows and button bars, in device-independent pixels.

namespace mbw {

// On the edge set a view chooses (panel rows).
inline constexpr int basePadding = 0;
// On the leading edge: between the buttons of a button bar.
inline constexpr int leadingPadding = 8;
// On the leading and trailing edges: around a button bar.
inline constexpr int horizontalPadding = 8;
// Below a row or bar, and above it where a view pads top and bottom together.
inline constexpr int bottomPadding = 8;

} // namespace mbw
