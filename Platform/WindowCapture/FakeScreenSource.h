#pragma once
// A screen source for tests: displays of one colour each, added and removed at will, grabs that fail on request,
// and counts of the grabs asked for. A grab with the pointer drawn marks it in the frame's top-left pixel (white).
// Thread-safe.

#include "Platform/WindowCapture/ScreenSource.h"

#include <QColor>

#include <map>
#include <mutex>

namespace platform {

class FakeScreenSource final : public ScreenSource {
public:
    void setDisplay(std::uint32_t displayID, QRect bounds, QColor color);
    void removeDisplay(std::uint32_t displayID);
    // Grabs give null while set; the displays stay.
    void setFailsGrabs(bool fails);

    // Grabs asked for, of one display, and of those how many with the pointer.
    int grabCount(std::uint32_t displayID) const;
    int cursorGrabCount(std::uint32_t displayID) const;

    std::optional<QRect> displayBounds(std::uint32_t displayID) override;
    std::shared_ptr<PixelBuffer> grab(std::uint32_t displayID, bool drawsCursor) override;

private:
    struct Display {
        QRect bounds;
        QColor color;
    };
    mutable std::mutex mutex_;
    std::map<std::uint32_t, Display> displays_;
    std::map<std::uint32_t, int> grabs_;
    std::map<std::uint32_t, int> cursorGrabs_;
    bool fails_ = false;
};

} // namespace platform
