#include "Platform/WindowCapture/X11ScreenSource.h"

#include "Platform/WindowCapture/XcbImages.h"
#include "Platform/WindowServer/RandRMonitors.h"

#include <xcb/randr.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace platform {

using xcb::ReplyPtr;

struct X11ScreenSource::Connection {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = XCB_WINDOW_NONE;
    bool randr = false;
    bool monitors = false;
    std::uint8_t randrFirstEvent = 0;
    bool xfixes = false;
    std::unique_ptr<xcb::ImageReader> reader;
    // The root with what its children show, for the server to composite into our memory; none without RENDER.
    xcb_render_picture_t rootPicture = XCB_NONE;

    std::mutex mutex;
    // Rectangles by display id, until RandR reports a change.
    std::map<std::uint32_t, std::optional<QRect>> bounds;
    // Counts RandR changes, so a rectangle read across one is used once but not kept.
    std::uint64_t changes = 0;

    ~Connection() {
        if (reader)
            reader->freePicture(rootPicture);
        reader.reset();
        if (c)
            xcb_disconnect(c);
    }

    // A RandR event forgets every rectangle; other events (and errors of unchecked requests) are dropped.
    void handleEvents() {
        bool changed = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            const std::uint8_t kind = event->response_type & 0x7f;
            if (randr && (kind == randrFirstEvent + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                          kind == randrFirstEvent + XCB_RANDR_NOTIFY))
                changed = true;
            std::free(event);
        }
        if (changed) {
            std::lock_guard lock(mutex);
            bounds.clear();
            ++changes;
        }
    }

    // A monitor's rectangle (RandR 1.5: a monitor may cover part of an output, or none), else the rectangle of
    // the output's CRTC.
    std::optional<QRect> readBounds(std::uint32_t displayID) const {
        if (monitors) {
            const std::vector<randr::Monitor> all = randr::readMonitors(c, randr::requestMonitors(c, root), false);
            for (const randr::Monitor& monitor : all) {
                if (randr::displayIDOf(monitor, all) == displayID)
                    return monitor.geometry.isEmpty() ? std::nullopt : std::optional<QRect>(monitor.geometry);
            }
        }
        return readOutputBounds(displayID);
    }

    std::optional<QRect> readOutputBounds(std::uint32_t output) const {
        const ReplyPtr<xcb_randr_get_screen_resources_current_reply_t> resources(
            xcb_randr_get_screen_resources_current_reply(c, xcb_randr_get_screen_resources_current(c, root), nullptr));
        if (!resources)
            return std::nullopt;
        const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(resources.get());
        const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
        if (std::find(outputs, outputs + count, output) == outputs + count)
            return std::nullopt;
        const ReplyPtr<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
            c, xcb_randr_get_output_info(c, output, resources->config_timestamp), nullptr));
        if (!info || info->crtc == XCB_NONE)
            return std::nullopt;
        const ReplyPtr<xcb_randr_get_crtc_info_reply_t> crtc(xcb_randr_get_crtc_info_reply(
            c, xcb_randr_get_crtc_info(c, info->crtc, resources->config_timestamp), nullptr));
        if (!crtc || crtc->width == 0 || crtc->height == 0)
            return std::nullopt;
        return QRect(crtc->x, crtc->y, crtc->width, crtc->height);
    }
};

X11ScreenSource::X11ScreenSource(const QByteArray& display) : connection_(std::make_unique<Connection>()) {
    Connection& k = *connection_;
    xcb_connection_t* c = xcb::connect(display, &k.root);
    if (!c)
        return;
    k.c = c;
    k.reader = std::make_unique<xcb::ImageReader>(c, k.root);
    if (k.reader->usesRender()) {
        const ReplyPtr<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, k.root), nullptr));
        if (geometry)
            k.rootPicture = k.reader->makePicture(k.root, geometry->depth, true);
    }
    if (const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id); randr && randr->present) {
        // 1.3 for the current resources without a probe of the outputs; 1.5 for monitors.
        const ReplyPtr<xcb_randr_query_version_reply_t> version(
            xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
        k.randr = version && (version->major_version > 1 ||
                              (version->major_version == 1 && version->minor_version >= 3));
        k.monitors = version && (version->major_version > 1 ||
                                 (version->major_version == 1 && version->minor_version >= 5));
        if (k.randr) {
            k.randrFirstEvent = randr->first_event;
            xcb_randr_select_input(c, k.root,
                                   XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                       XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
        }
    }
    if (const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
        xfixes && xfixes->present) {
        // Every XFixes request needs the version asked first.
        const ReplyPtr<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
            c, xcb_xfixes_query_version(c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION), nullptr));
        k.xfixes = version && version->major_version >= 1;
    }
}

X11ScreenSource::~X11ScreenSource() = default;

bool X11ScreenSource::isConnected() const {
    return connection_->c != nullptr;
}

std::optional<QRect> X11ScreenSource::displayBounds(std::uint32_t displayID) {
    Connection& k = *connection_;
    // A connection the server dropped shows no display any more, so that its capture ends.
    if (!k.c || !k.randr || displayID == 0 || xcb_connection_has_error(k.c))
        return std::nullopt;
    k.handleEvents();
    std::uint64_t changesBefore = 0;
    {
        std::lock_guard lock(k.mutex);
        if (const auto known = k.bounds.find(displayID); known != k.bounds.end())
            return known->second;
        changesBefore = k.changes;
    }
    const std::optional<QRect> read = k.readBounds(displayID);
    std::lock_guard lock(k.mutex);
    // Outputs that were asked about and do not exist are remembered too; a change forgets them with the rest.
    if (k.changes == changesBefore)
        k.bounds[displayID] = read;
    return read;
}

std::shared_ptr<PixelBuffer> X11ScreenSource::grab(std::uint32_t displayID, bool drawsCursor) {
    Connection& k = *connection_;
    const std::optional<QRect> rect = displayBounds(displayID);
    if (!rect)
        return nullptr;
    // Both requests go out before either answer is read: one round trip.
    std::optional<xcb_xfixes_get_cursor_image_cookie_t> cursorCookie;
    if (drawsCursor && k.xfixes)
        cursorCookie = xcb_xfixes_get_cursor_image(k.c);
    std::shared_ptr<PixelBuffer> frame;
    if (k.rootPicture != XCB_NONE)
        frame = k.reader->readPicture(k.rootPicture, *rect);
    if (!frame)
        frame = k.reader->read(k.root, *rect);
    if (cursorCookie) {
        const ReplyPtr<xcb_xfixes_get_cursor_image_reply_t> cursor(
            xcb_xfixes_get_cursor_image_reply(k.c, *cursorCookie, nullptr));
        if (frame && cursor && xcb_xfixes_get_cursor_image_cursor_image_length(cursor.get()) >=
                                   int(cursor->width) * int(cursor->height)) {
            drawCursor(*frame, xcb_xfixes_get_cursor_image_cursor_image(cursor.get()),
                       QSize(cursor->width, cursor->height),
                       QPoint(cursor->x - cursor->xhot - rect->x(), cursor->y - cursor->yhot - rect->y()));
        }
    }
    return frame;
}

void X11ScreenSource::drawCursor(PixelBuffer& frame, const std::uint32_t* cursor, QSize size, QPoint at) {
    const QRect drawn = QRect(at, size).intersected(QRect(QPoint(0, 0), frame.size()));
    for (int y = drawn.top(); y <= drawn.bottom(); ++y) {
        const std::uint32_t* from = cursor + std::size_t(y - at.y()) * std::size_t(size.width());
        auto* to = reinterpret_cast<std::uint32_t*>(frame.scanLine(y));
        for (int x = drawn.left(); x <= drawn.right(); ++x) {
            const std::uint32_t source = from[x - at.x()];
            const std::uint32_t alpha = source >> 24;
            if (alpha == 0)
                continue;
            const std::uint32_t target = to[x];
            std::uint32_t blended = 0;
            // Premultiplied "over", channel by channel: source + target * (1 - source alpha).
            for (int shift = 0; shift < 32; shift += 8) {
                const std::uint32_t s = (source >> shift) & 0xff;
                const std::uint32_t t = (target >> shift) & 0xff;
                const std::uint32_t value = std::min<std::uint32_t>(255, s + (t * (255 - alpha) + 127) / 255);
                blended |= value << shift;
            }
            to[x] = blended;
        }
    }
}

} // namespace platform
