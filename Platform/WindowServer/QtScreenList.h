#pragma once
// The platform's screen list: Qt's screens, with X11 RandR supplying display ids, the primary monitor or output and
// the EDID numbers. Qt makes a screen of each RandR monitor; several monitors may lie on one output (a wide display
// split in two), and each still gets an id of its own. Off X11 (the offscreen platform, Wayland) only Qt's screens
// are known: ids 1..n, no hardware numbers.
//
// Reads Qt's screen list, so call it on the GUI thread.

#include "Platform/WindowServer/ScreenList.h"

#include <QByteArray>
#include <QRect>

#include <memory>

struct xcb_connection_t;

namespace platform {

namespace randr {
struct Monitor;
}

class QtScreenList final : public ScreenList {
public:
    // Opens its own X connection when Qt runs on xcb; without one it reports Qt's screens only.
    static std::shared_ptr<QtScreenList> create();

    // Takes ownership of `connection` (closed on destruction); null for Qt's screens only.
    explicit QtScreenList(xcb_connection_t* connection, int screenNumber = 0);
    ~QtScreenList() override;

    ScreenLayout layout() const override;

    struct EdidNumbers {
        std::uint32_t vendor = 0;
        std::uint32_t model = 0;
        std::uint32_t serial = 0;
        bool operator==(const EdidNumbers&) const = default;
    };
    // The manufacturer id (big-endian, bytes 8-9), product code (little-endian, 10-11) and serial (little-endian,
    // 12-15) of an EDID block; zeros for anything that does not start with the EDID header.
    static EdidNumbers edidNumbers(const QByteArray& edid);

    // Converts a Qt geometry (top-left origin of the virtual desktop, y down) into global quadrant-1 coordinates
    // against the main display's Qt geometry.
    static QRectF toGlobalQuadrant1(const QRect& geometry, const QRect& mainGeometry);

private:
    struct Output;
    struct RandR;
    RandR readRandR() const;
    static const randr::Monitor* monitorOf(const std::vector<randr::Monitor>& monitors, const QString& name,
                                           const QRect& geometry);
    static void setNumbers(Screen& screen, const EdidNumbers& numbers);

    struct ConnectionDeleter {
        void operator()(xcb_connection_t* connection) const;
    };
    std::unique_ptr<xcb_connection_t, ConnectionDeleter> connection_;
    int screenNumber_ = 0;
};

} // namespace platform
