/*
 * Keeps a table of displays and paints a frame of one colour when one is grabbed. Tests change the
 * table and the failure switch while capture code calls displayBounds() and grab(), with one mutex
 * guarding the table, the switch and the counters.
 */
#include "Platform/WindowCapture/FakeScreenSource.h"

namespace platform {

void FakeScreenSource::setDisplay(std::uint32_t displayID, QRect bounds, QColor color) {
    std::lock_guard lock(mutex_);
    displays_[displayID] = Display{bounds, color};
}

void FakeScreenSource::removeDisplay(std::uint32_t displayID) {
    std::lock_guard lock(mutex_);
    displays_.erase(displayID);
}

void FakeScreenSource::setFailsGrabs(bool fails) {
    std::lock_guard lock(mutex_);
    fails_ = fails;
}

int FakeScreenSource::grabCount(std::uint32_t displayID) const {
    std::lock_guard lock(mutex_);
    const auto found = grabs_.find(displayID);
    return found == grabs_.end() ? 0 : found->second;
}

int FakeScreenSource::cursorGrabCount(std::uint32_t displayID) const {
    std::lock_guard lock(mutex_);
    const auto found = cursorGrabs_.find(displayID);
    return found == cursorGrabs_.end() ? 0 : found->second;
}

// Ignores the failure switch, so a caller can tell a failed grab of a present display from a
// display that is gone.
std::optional<QRect> FakeScreenSource::displayBounds(std::uint32_t displayID) {
    std::lock_guard lock(mutex_);
    const auto found = displays_.find(displayID);
    if (found == displays_.end())
        return std::nullopt;
    return found->second.bounds;
}

std::shared_ptr<PixelBuffer> FakeScreenSource::grab(std::uint32_t displayID, bool drawsCursor) {
    Display display;
    {
        std::lock_guard lock(mutex_);
        // Counted before the checks, so grabs that return null are included.
        ++grabs_[displayID];
        if (drawsCursor)
            ++cursorGrabs_[displayID];
        const auto found = displays_.find(displayID);
        if (found == displays_.end() || fails_)
            return nullptr;
        // Copied out so that the frame is painted without holding the lock.
        display = found->second;
    }
    std::shared_ptr<PixelBuffer> frame = PixelBuffer::make(display.bounds.width(), display.bounds.height());
    // Qt packs this as 0xAARRGGBB, which a little-endian machine stores as blue, green, red,
    // alpha.
    const std::uint32_t pixel = display.color.rgba();
    for (int y = 0; y < frame->height(); ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(frame->scanLine(y));
        std::fill(row, row + frame->width(), pixel);
    }
    // Has to follow the fill, which would otherwise paint over the mark.
    if (drawsCursor)
        *reinterpret_cast<std::uint32_t*>(frame->scanLine(0)) = 0xffffffffu;
    return frame;
}

} // namespace platform
