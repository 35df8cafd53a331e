#include "Platform/WindowCapture/X11ScreenSource.h"

#include "Platform/Media/PixelBufferPool.h"
#include "Platform/WindowCapture/XcbImages.h"
#include "Platform/WindowServer/RandRMonitors.h"

#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace platform {

using xcb::ReplyPtr;

namespace {

// Adds `area` to `areas`, merged with those it overlaps or touches; past a dozen areas they become their bounding
// box. A level meter and a clock drawn apart stay two small areas, not the screen between them.
void addArea(std::vector<QRect>& areas, QRect area) {
    constexpr std::size_t kMostAreas = 12;
    if (area.isEmpty())
        return;
    for (auto other = areas.begin(); other != areas.end();) {
        if (other->adjusted(-1, -1, 1, 1).intersects(area)) {
            area |= *other;
            areas.erase(other);
            other = areas.begin(); // the larger area may touch ones passed already
        } else {
            ++other;
        }
    }
    areas.push_back(area);
    if (areas.size() > kMostAreas) {
        QRect all;
        for (const QRect& each : areas)
            all |= each;
        areas.assign(1, all);
    }
}

QRect boundingBox(const std::vector<QRect>& areas) {
    QRect all;
    for (const QRect& area : areas)
        all |= area;
    return all;
}

} // namespace

// The last picture of a display (with or without the pointer), published again while nothing it shows changed.
struct X11ScreenSource::Shown {
    std::shared_ptr<PixelBuffer> frame;
    QRect rect;
    // Root coordinates drawn since the frame was read: a few rectangles apart, which touch none of the others.
    std::vector<QRect> damaged;
    QPoint pointer;
    std::uint64_t cursorChanges = 0;
    // Where the pointer was drawn, in frame coordinates; empty when not.
    QRect cursor;
};

struct X11ScreenSource::Connection {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = XCB_WINDOW_NONE;
    bool randr = false;
    bool monitors = false;
    std::uint8_t randrFirstEvent = 0;
    bool xfixes = false;
    std::uint8_t xfixesFirstEvent = 0;
    // Damage on the root tells what was drawn since the last grab; without it every grab reads the display.
    bool damage = false;
    std::uint8_t damageFirstEvent = 0;
    std::unique_ptr<xcb::ImageReader> reader;
    // The root with what its children show, for the server to composite into our memory; none without RENDER.
    xcb_render_picture_t rootPicture = XCB_NONE;

    std::mutex mutex;
    // Rectangles by display id, until RandR reports a change.
    std::map<std::uint32_t, std::optional<QRect>> bounds;
    // Counts RandR changes, so a rectangle read across one is used once but not kept.
    std::uint64_t changes = 0;
    // Counts changes of the pointer's image.
    std::uint64_t cursorChanges = 0;

    std::map<std::pair<std::uint32_t, bool>, Shown> shown;
    // One grab at a time: each builds on the picture the one before left.
    std::mutex grabbing;
    // The pictures brought up to date from the last ones, of the displays' size.
    std::unique_ptr<PixelBufferPool> pictures;

    ~Connection() {
        if (reader)
            reader->freePicture(rootPicture);
        reader.reset();
        if (c)
            xcb_disconnect(c);
    }

    // A RandR event forgets every rectangle; damage and pointer image changes mark the pictures shown; other
    // events (and errors of unchecked requests) are dropped.
    void handleEvents() {
        bool changed = false;
        bool cursorChanged = false;
        std::vector<QRect> damaged;
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            const std::uint8_t kind = event->response_type & 0x7f;
            if (randr && (kind == randrFirstEvent + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                          kind == randrFirstEvent + XCB_RANDR_NOTIFY))
                changed = true;
            if (damage && kind == damageFirstEvent + XCB_DAMAGE_NOTIFY) {
                const auto* notify = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
                addArea(damaged, QRect(notify->area.x, notify->area.y, notify->area.width, notify->area.height));
            }
            if (xfixes && kind == xfixesFirstEvent + XCB_XFIXES_CURSOR_NOTIFY)
                cursorChanged = true;
            std::free(event);
        }
        if (!changed && !cursorChanged && damaged.empty())
            return;
        std::lock_guard lock(mutex);
        if (changed) {
            bounds.clear();
            ++changes;
        }
        cursorChanges += cursorChanged;
        for (auto& [key, picture] : shown) {
            for (const QRect& area : damaged)
                addArea(picture.damaged, area);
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
        k.xfixesFirstEvent = xfixes->first_event;
        // The pointer's image is drawn into frames, so a change of it is a change of the picture.
        if (k.xfixes)
            xcb_xfixes_select_cursor_input(c, k.root, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
    }
    if (const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c, &xcb_damage_id);
        k.xfixes && damage && damage->present) {
        const ReplyPtr<xcb_damage_query_version_reply_t> version(xcb_damage_query_version_reply(
            c, xcb_damage_query_version(c, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION), nullptr));
        if (version && version->major_version >= 1) {
            // Raw rectangles need no subtraction: each drawing reports its own area, and the object lives as
            // long as the connection.
            const xcb_damage_damage_t object = xcb_generate_id(c);
            const ReplyPtr<xcb_generic_error_t> error(xcb_request_check(
                c, xcb_damage_create_checked(c, object, k.root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES)));
            k.damage = !error;
            k.damageFirstEvent = damage->first_event;
        }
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
    if (!k.c)
        return nullptr;
    if (!k.damage)
        return read(displayID, drawsCursor, nullptr);
    std::lock_guard grabbing(k.grabbing);
    // The pointer's answer comes after every event the server sent before it: the damage of everything drawn
    // until now is in once it is here.
    const ReplyPtr<xcb_query_pointer_reply_t> pointer(
        xcb_query_pointer_reply(k.c, xcb_query_pointer(k.c, k.root), nullptr));
    const std::optional<QRect> rect = displayBounds(displayID);
    const std::pair key(displayID, drawsCursor);
    if (!rect || !pointer) {
        std::lock_guard lock(k.mutex);
        k.shown.erase(key);
        return nullptr;
    }
    const QPoint at(pointer->root_x, pointer->root_y);
    Shown before;
    std::uint64_t cursorChanges = 0;
    bool pointerSame = false;
    {
        std::lock_guard lock(k.mutex);
        Shown& last = k.shown[key];
        cursorChanges = k.cursorChanges;
        pointerSame = !drawsCursor || (last.pointer == at && last.cursorChanges == cursorChanges);
        if (last.frame && last.rect == *rect && pointerSame &&
            std::none_of(last.damaged.begin(), last.damaged.end(),
                         [&](const QRect& area) { return area.intersects(*rect); }))
            return last.frame;
        before = last;
        // Damage from here on is for the next grab: what is drawn during this read may or may not be in it.
        last.damaged.clear();
    }
    QRect cursor;
    std::shared_ptr<PixelBuffer> frame;
    // Only what was drawn on and where the pointer was and is, over the last picture; the whole display when
    // there is none of this size or those areas cannot be read.
    if (before.frame && before.rect == *rect)
        frame = readChanges(before, *rect, drawsCursor, pointerSame, &cursor);
    const bool updated = frame != nullptr;
    if (!frame)
        frame = read(displayID, drawsCursor, &cursor);
    if (!frame)
        return nullptr;
    std::lock_guard lock(k.mutex);
    Shown& last = k.shown[key];
    const bool same = before.frame && last.frame == before.frame && before.rect == *rect &&
                      (updated ? frame == before.frame
                               : samePixels(*before.frame, *frame,
                                            boundingBox(before.damaged).intersected(*rect).translated(-rect->topLeft()) |
                                                before.cursor | cursor));
    last.rect = *rect;
    last.pointer = at;
    last.cursorChanges = cursorChanges;
    last.cursor = cursor;
    if (same)
        return last.frame;
    last.frame = frame;
    return frame;
}

std::shared_ptr<PixelBuffer> X11ScreenSource::readChanges(const Shown& before, const QRect& rect,
                                                          bool drawsCursor, bool pointerSame, QRect* cursorDrawn) {
    Connection& k = *connection_;
    std::optional<xcb_xfixes_get_cursor_image_cookie_t> cursorCookie;
    if (drawsCursor && k.xfixes)
        cursorCookie = xcb_xfixes_get_cursor_image(k.c);
    const QRect whole(QPoint(0, 0), rect.size());
    std::vector<QRect> damaged;
    for (const QRect& area : before.damaged) {
        if (const QRect inFrame = area.intersected(rect).translated(-rect.topLeft()); !inFrame.isEmpty())
            damaged.push_back(inFrame);
    }
    ReplyPtr<xcb_xfixes_get_cursor_image_reply_t> cursor;
    QRect place;
    if (cursorCookie) {
        cursor.reset(xcb_xfixes_get_cursor_image_reply(k.c, *cursorCookie, nullptr));
        if (cursor && xcb_xfixes_get_cursor_image_cursor_image_length(cursor.get()) >=
                          int(cursor->width) * int(cursor->height))
            place = QRect(QPoint(cursor->x - cursor->xhot - rect.x(), cursor->y - cursor->yhot - rect.y()),
                          QSize(cursor->width, cursor->height));
        else
            cursor.reset();
    }
    // Where the picture may differ from the last one: what was drawn, where the pointer was drawn (the screen
    // beneath it comes back) and where it is drawn now.
    struct Read {
        QRect area;
        std::shared_ptr<PixelBuffer> pixels;
    };
    std::vector<Read> reads;
    std::vector<QRect> wanted = damaged;
    wanted.push_back(before.cursor.intersected(whole));
    wanted.push_back(place.intersected(whole));
    for (const QRect& area : wanted) {
        if (area.isEmpty() || std::any_of(reads.begin(), reads.end(), [&](const Read& r) { return r.area == area; }))
            continue;
        const QRect onScreen = area.translated(rect.topLeft());
        std::shared_ptr<PixelBuffer> pixels;
        if (k.rootPicture != XCB_NONE)
            pixels = k.reader->readPicture(k.rootPicture, onScreen);
        if (!pixels)
            pixels = k.reader->read(k.root, onScreen);
        if (!pixels || pixels->size() != area.size())
            return nullptr;
        reads.push_back({area, std::move(pixels)});
    }
    auto copyInto = [](PixelBuffer& to, const PixelBuffer& from, const QRect& area, QPoint at) {
        const auto bytes = std::size_t(area.width()) * 4;
        for (int y = 0; y < area.height(); ++y)
            std::memcpy(to.scanLine(at.y() + y) + std::size_t(at.x()) * 4,
                        from.scanLine(area.y() + y) + std::size_t(area.x()) * 4, bytes);
    };
    // Drawn again with the same pixels (and the pointer where it was): the last picture stands, found without a
    // copy. Where the pointer was drawn the last picture holds it, not the screen: a drawing there is compared
    // once the picture is made.
    const auto readAt = [&](const QRect& area) {
        return std::find_if(reads.begin(), reads.end(), [&](const Read& r) { return r.area == area; });
    };
    if (pointerSame && place == before.cursor &&
        std::all_of(damaged.begin(), damaged.end(), [&](const QRect& area) {
            const auto drawn = readAt(area);
            return !area.intersects(before.cursor) && drawn != reads.end() &&
                   samePixels(*before.frame, *drawn->pixels, area, QPoint(0, 0));
        })) {
        *cursorDrawn = before.cursor;
        return before.frame;
    }
    if (!k.pictures || k.pictures->width() != rect.width() || k.pictures->height() != rect.height())
        k.pictures = std::make_unique<PixelBufferPool>(rect.width(), rect.height());
    // Over a copy of the last picture: a buffer that held one of the pictures before it needs only the areas
    // changed since.
    std::shared_ptr<PixelBuffer> frame = k.pictures->createCopy(*before.frame);
    for (const Read& read : reads)
        copyInto(*frame, *read.pixels, QRect(QPoint(0, 0), read.area.size()), read.area.topLeft());
    if (cursor) {
        drawCursor(*frame, xcb_xfixes_get_cursor_image_cursor_image(cursor.get()), place.size(), place.topLeft());
        *cursorDrawn = place;
    }
    // A drawing under the pointer that left the same pixels, the pointer's new image the same as the old: the
    // last picture stands.
    if (std::all_of(reads.begin(), reads.end(),
                    [&](const Read& r) { return samePixels(*before.frame, *frame, r.area); })) {
        *cursorDrawn = before.cursor;
        return before.frame;
    }
    // What changed against the last picture, and against those it named, for a consumer that missed some.
    std::vector<QRect> areas;
    for (const Read& read : reads)
        areas.push_back(read.area);
    frame->setChanges(PixelBuffer::changesFrom(*before.frame, areas));
    return frame;
}

bool X11ScreenSource::samePixels(const PixelBuffer& a, const PixelBuffer& b, const QRect& area, QPoint inB) {
    const QRect compared = area.intersected(QRect(QPoint(0, 0), a.size()));
    const QPoint shift = inB - area.topLeft();
    if (!QRect(QPoint(0, 0), b.size()).contains(compared.translated(shift)))
        return false;
    const std::size_t bytes = std::size_t(compared.width()) * 4;
    for (int y = compared.top(); y <= compared.bottom(); ++y) {
        if (std::memcmp(a.scanLine(y) + std::size_t(compared.left()) * 4,
                        b.scanLine(y + shift.y()) + std::size_t(compared.left() + shift.x()) * 4, bytes) != 0)
            return false;
    }
    return true;
}

bool X11ScreenSource::samePixels(const PixelBuffer& a, const PixelBuffer& b, const QRect& area) {
    if (a.size() != b.size())
        return false;
    const QRect compared = area.intersected(QRect(QPoint(0, 0), a.size()));
    const std::size_t bytes = std::size_t(compared.width()) * 4;
    for (int y = compared.top(); y <= compared.bottom(); ++y) {
        if (std::memcmp(a.scanLine(y) + std::size_t(compared.left()) * 4,
                        b.scanLine(y) + std::size_t(compared.left()) * 4, bytes) != 0)
            return false;
    }
    return true;
}

std::shared_ptr<PixelBuffer> X11ScreenSource::read(std::uint32_t displayID, bool drawsCursor, QRect* cursorDrawn) {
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
            const QRect place(QPoint(cursor->x - cursor->xhot - rect->x(), cursor->y - cursor->yhot - rect->y()),
                              QSize(cursor->width, cursor->height));
            drawCursor(*frame, xcb_xfixes_get_cursor_image_cursor_image(cursor.get()), place.size(),
                       place.topLeft());
            if (cursorDrawn)
                *cursorDrawn = place;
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
