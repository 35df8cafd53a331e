#include "Platform/WindowCapture/X11WindowGrabber.h"

#include "Platform/WindowCapture/X11ScreenSource.h"
#include "Platform/WindowCapture/XcbImages.h"
#include "Platform/Workspace/Workspace.h"

#include <QFile>

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

namespace platform {

using xcb::ReplyPtr;

namespace {

struct Atoms {
    xcb_atom_t clientListStacking = XCB_ATOM_NONE;
    xcb_atom_t wmName = XCB_ATOM_NONE;
    xcb_atom_t wmState = XCB_ATOM_NONE;
    xcb_atom_t stateHidden = XCB_ATOM_NONE;
    xcb_atom_t stateAbove = XCB_ATOM_NONE;
    xcb_atom_t windowType = XCB_ATOM_NONE;
    xcb_atom_t typeDesktop = XCB_ATOM_NONE;
    xcb_atom_t typeDock = XCB_ATOM_NONE;
    xcb_atom_t typeNotification = XCB_ATOM_NONE;
    // The other window types of the window-manager hints: a window of one of them is an ordinary window.
    std::vector<xcb_atom_t> ordinaryTypes;
    xcb_atom_t pid = XCB_ATOM_NONE;
};

// The process's name as the kernel keeps it (at most 15 characters); absent for a process that is gone.
std::optional<QString> processName(qint64 pid) {
    if (pid <= 0)
        return std::nullopt;
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString name = xcb::decodeText(comm.read(64)).trimmed();
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

// The replies of one window's description, requested together so that a whole list costs one round trip.
struct DescriptionCookies {
    xcb_window_t window;
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t origin;
    xcb_get_property_cookie_t wmClass;
    xcb_get_property_cookie_t netName;
    xcb_get_property_cookie_t name;
    xcb_get_property_cookie_t state;
    xcb_get_property_cookie_t type;
    xcb_get_property_cookie_t pid;
};

std::optional<xcb::Property> propertyFrom(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    const ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE)
        return std::nullopt;
    xcb::Property property;
    property.type = reply->type;
    property.format = reply->format;
    const int length = xcb_get_property_value_length(reply.get());
    property.bytes = QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                                std::min<int>(length, int(xcb::kPropertyByteLimit)));
    property.cut = reply->bytes_after > 0 || length > int(xcb::kPropertyByteLimit);
    return property;
}

// _NET_WM_PID; absent when the window names no process.
std::optional<qint64> processOf(const std::optional<xcb::Property>& pid) {
    if (!pid)
        return std::nullopt;
    const std::vector<std::uint32_t> values = xcb::items32(*pid);
    if (values.empty() || values.front() == 0)
        return std::nullopt;
    return qint64(values.front());
}

bool contains(const std::vector<std::uint32_t>& items, xcb_atom_t atom) {
    return atom != XCB_ATOM_NONE && std::find(items.begin(), items.end(), atom) != items.end();
}

} // namespace

struct X11WindowGrabber::Connection {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
    bool composite = false;
    // Damage on each grabbed window tells whether it drew since its last read; without it every grab reads.
    bool damage = false;
    std::uint8_t damageFirstEvent = 0;
    Atoms atoms;
    std::unique_ptr<xcb::ImageReader> reader;

    // A window's pixmap as we named it. Freed when the last grab using it lets go.
    struct NamedPixmap {
        NamedPixmap(xcb_connection_t* connection, xcb_pixmap_t pixmap, QSize pixels, int borderWidth)
            : c(connection), id(pixmap), size(pixels), border(borderWidth) {}
        xcb_connection_t* const c;
        const xcb_pixmap_t id;
        // The window's inside; the pixmap holds its border around it.
        const QSize size;
        const int border;
        // For the server to composite into our memory; none without RENDER. Set before the pixmap is shared.
        xcb_render_picture_t picture = XCB_NONE;
        // The process the window named once its pixmap was named. Set before the pixmap is shared.
        std::optional<qint64> process;
        // Reports the window's first drawing after each subtract; none without Damage. Set before the pixmap is
        // shared.
        xcb_damage_damage_t damage = XCB_NONE;

        // The last picture read, handed out again while the window draws nothing (or draws the same pixels), so
        // that what consumers compare by buffer settles and an idle window costs no read. Held weakly: a picture
        // nobody shows any more goes back to its memory (a huge one is freed), and the next grab reads anew.
        std::mutex shownMutex;
        std::weak_ptr<PixelBuffer> shown;
        bool damaged = true;

        ~NamedPixmap() {
            // A window that is gone took its damage object with it: that error is dropped with the others.
            if (damage != XCB_NONE)
                xcb_damage_destroy(c, damage);
            if (picture != XCB_NONE)
                xcb_render_free_picture(c, picture);
            xcb_free_pixmap(c, id);
        }
        NamedPixmap(const NamedPixmap&) = delete;
        NamedPixmap& operator=(const NamedPixmap&) = delete;
    };
    struct Tracked {
        std::shared_ptr<NamedPixmap> pixmap;
        // Its ancestors below the root: unmapping or reparenting any of them gives the window a new pixmap.
        std::vector<xcb_window_t> ancestors;
    };
    std::mutex cacheMutex;
    std::unordered_map<xcb_window_t, Tracked> tracked;
    std::set<xcb_window_t> redirected;
    // Counts the structure events; a naming that saw it move keeps its pixmap out of the cache, since the event
    // may have come after the server answered it. Every event counts, also one about a window that has no pixmap
    // in the cache yet: that is the window being named.
    std::uint64_t invalidations = 0;
    std::atomic<std::uint64_t> named{0};

    ~Connection() {
        {
            std::lock_guard lock(cacheMutex);
            tracked.clear();
        }
        reader.reset();
        if (c)
            xcb_disconnect(c);
    }

    // --- list

    DescriptionCookies requestDescription(xcb_window_t window) const {
        const auto property = [&](xcb_atom_t name, xcb_atom_t type) {
            return xcb_get_property(c, 0, window, name, type, 0, xcb::kPropertyByteLimit / 4);
        };
        return DescriptionCookies{window,
                                  xcb_get_window_attributes(c, window),
                                  xcb_get_geometry(c, window),
                                  xcb_translate_coordinates(c, window, root, 0, 0),
                                  property(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING),
                                  property(atoms.wmName, XCB_ATOM_ANY),
                                  property(XCB_ATOM_WM_NAME, XCB_ATOM_ANY),
                                  property(atoms.wmState, XCB_ATOM_ATOM),
                                  property(atoms.windowType, XCB_ATOM_ATOM),
                                  property(atoms.pid, XCB_ATOM_CARDINAL)};
    }

    // Every reply is read, also for a window left out, so that none stays queued.
    std::optional<WindowInfo> describe(const DescriptionCookies& cookies) const {
        const ReplyPtr<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, cookies.attributes, nullptr));
        const ReplyPtr<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, cookies.geometry, nullptr));
        const ReplyPtr<xcb_translate_coordinates_reply_t> origin(
            xcb_translate_coordinates_reply(c, cookies.origin, nullptr));
        const std::optional<xcb::Property> wmClass = propertyFrom(c, cookies.wmClass);
        const std::optional<xcb::Property> netName = propertyFrom(c, cookies.netName);
        const std::optional<xcb::Property> name = propertyFrom(c, cookies.name);
        const std::optional<xcb::Property> state = propertyFrom(c, cookies.state);
        const std::optional<xcb::Property> type = propertyFrom(c, cookies.type);
        const std::optional<xcb::Property> pid = propertyFrom(c, cookies.pid);

        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE || !geometry)
            return std::nullopt;
        const std::vector<std::uint32_t> states = state ? xcb::items32(*state) : std::vector<std::uint32_t>{};
        if (contains(states, atoms.stateHidden))
            return std::nullopt;

        WindowInfo info;
        info.windowID = cookies.window;
        info.onScreen = true;
        if (wmClass && wmClass->format == 8) {
            // "instance\0Class\0"
            const QList<QByteArray> parts = wmClass->bytes.split('\0');
            info.classInstance = xcb::decodeText(parts.value(0), wmClass->cut && parts.size() <= 1);
            info.className = xcb::decodeText(parts.value(1), wmClass->cut && parts.size() <= 2);
        }
        if (netName && netName->format == 8)
            info.windowName = xcb::decodeText(netName->bytes, netName->cut);
        else if (name && name->format == 8)
            info.windowName = xcb::decodeText(name->bytes, name->cut);
        if (origin) {
            info.bounds = QRectF(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
        }
        info.processID = processOf(pid);
        info.layer = layerOf(type ? xcb::items32(*type) : std::vector<std::uint32_t>{}, states);
        return info;
    }

    std::int32_t layerOf(const std::vector<std::uint32_t>& types, const std::vector<std::uint32_t>& states) const {
        // The first type we know wins, as the window manager reads the list.
        for (const std::uint32_t type : types) {
            if (type == XCB_ATOM_NONE)
                continue;
            if (type == atoms.typeDesktop)
                return kDesktopLayer;
            if (type == atoms.typeDock)
                return kDockLayer;
            if (type == atoms.typeNotification)
                return kNotificationLayer;
            if (std::find(atoms.ordinaryTypes.begin(), atoms.ordinaryTypes.end(), type) != atoms.ordinaryTypes.end())
                break;
        }
        return contains(states, atoms.stateAbove) ? kAboveLayer : kNormalLayer;
    }

    std::vector<xcb_window_t> children(xcb_window_t window) const {
        const ReplyPtr<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
        if (!tree)
            return {};
        const xcb_window_t* first = xcb_query_tree_children(tree.get());
        return std::vector<xcb_window_t>(first, first + xcb_query_tree_children_length(tree.get()));
    }

    bool hasClass(xcb_window_t window) const {
        return xcb::readProperty(c, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING).has_value();
    }

    // Without a window manager: the top-levels with a class hint, else their first child with one; front to back.
    std::vector<xcb_window_t> clientsFromTree() const {
        std::vector<xcb_window_t> clients;
        const std::vector<xcb_window_t> tops = children(root);
        for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
            if (hasClass(*it)) {
                clients.push_back(*it);
                continue;
            }
            for (const xcb_window_t child : children(*it)) {
                if (hasClass(child)) {
                    clients.push_back(child);
                    break;
                }
            }
        }
        return clients;
    }

    // --- grabs

    void watch(xcb_window_t window) const {
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
    }

    // Drops the pixmaps that a structure event made stale. Errors of requests nobody checks arrive here too and
    // are dropped.
    void handleEvents() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            const std::uint8_t kind = event->response_type & 0x7f;
            if (damage && kind == damageFirstEvent + XCB_DAMAGE_NOTIFY) {
                markDamaged(reinterpret_cast<const xcb_damage_notify_event_t*>(event)->drawable);
                std::free(event);
                continue;
            }
            xcb_window_t changed = XCB_WINDOW_NONE;
            bool destroyed = false;
            std::optional<QRect> size; // the new size, and the border width as its position
            switch (kind) {
            case XCB_UNMAP_NOTIFY:
                changed = reinterpret_cast<xcb_unmap_notify_event_t*>(event)->window;
                break;
            case XCB_MAP_NOTIFY:
                changed = reinterpret_cast<xcb_map_notify_event_t*>(event)->window;
                break;
            case XCB_REPARENT_NOTIFY:
                changed = reinterpret_cast<xcb_reparent_notify_event_t*>(event)->window;
                break;
            case XCB_DESTROY_NOTIFY:
                changed = reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window;
                destroyed = true;
                break;
            case XCB_CONFIGURE_NOTIFY: {
                const auto* configure = reinterpret_cast<xcb_configure_notify_event_t*>(event);
                changed = configure->window;
                size = QRect(configure->border_width, configure->border_width, configure->width, configure->height);
                break;
            }
            default:
                break;
            }
            std::free(event);
            if (changed != XCB_WINDOW_NONE)
                invalidate(changed, size, destroyed);
        }
    }

    void markDamaged(xcb_window_t window) {
        std::shared_ptr<NamedPixmap> pixmap = cachedPixmap(window);
        if (!pixmap)
            return;
        std::lock_guard lock(pixmap->shownMutex);
        pixmap->damaged = true;
    }

    // `size`: a configure event's new size, offset by the border width; only a change of the grabbed window's own
    // size or border counts.
    void invalidate(xcb_window_t changed, std::optional<QRect> size, bool destroyed) {
        std::vector<std::shared_ptr<NamedPixmap>> dropped; // freed outside the lock
        std::lock_guard lock(cacheMutex);
        ++invalidations;
        if (destroyed)
            redirected.erase(changed);
        for (auto it = tracked.begin(); it != tracked.end();) {
            const bool self = it->first == changed;
            const bool ancestor = std::find(it->second.ancestors.begin(), it->second.ancestors.end(), changed) !=
                                  it->second.ancestors.end();
            bool stale = false;
            if (self)
                stale = !size || size->size() != it->second.pixmap->size || size->x() != it->second.pixmap->border;
            else if (ancestor)
                stale = !size;
            if (stale) {
                dropped.push_back(std::move(it->second.pixmap));
                it = tracked.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Names the pixmap of a viewable window, watching it and its ancestors first so that no later change is
    // missed. Null when the window is gone or not viewable.
    std::shared_ptr<NamedPixmap> namePixmap(xcb_window_t window) {
        std::uint64_t before;
        bool redirect;
        {
            std::lock_guard lock(cacheMutex);
            before = invalidations;
            redirect = redirected.insert(window).second;
        }
        if (redirect)
            xcb_composite_redirect_window(c, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        watch(window);
        std::vector<xcb_window_t> ancestors;
        for (xcb_window_t at = window;;) {
            const ReplyPtr<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, at), nullptr));
            if (!tree && at == window) {
                // Gone before we watched it: no destroy event will take the id off the list, and a window that
                // takes the id later would never be redirected.
                std::lock_guard lock(cacheMutex);
                redirected.erase(window);
            }
            if (!tree)
                return nullptr;
            if (tree->parent == root || tree->parent == XCB_WINDOW_NONE)
                break;
            at = tree->parent;
            watch(at);
            ancestors.push_back(at);
        }
        const ReplyPtr<xcb_get_geometry_reply_t> geometry = viewableGeometry(window);
        if (!geometry)
            return nullptr;
        const xcb_pixmap_t id = xcb_generate_id(c);
        const xcb_void_cookie_t naming = xcb_composite_name_window_pixmap_checked(c, window, id);
        // Asked after the naming: a window that took the number before it names its own process.
        const xcb_get_property_cookie_t pid = processCookie(window);
        // The pixmap's own size, in the same round trip: the window may have been resized since its geometry was
        // read, and a picture of a smaller pixmap than we think comes out transparent past its edge.
        const ReplyPtr<xcb_get_geometry_reply_t> pixmapGeometry(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr));
        const std::optional<qint64> process = processOf(propertyFrom(c, pid));
        if (xcb_generic_error_t* error = xcb_request_check(c, naming)) {
            std::free(error);
            return nullptr;
        }
        ++named;
        auto pixmap = std::make_shared<NamedPixmap>(c, id, QSize(geometry->width, geometry->height),
                                                    geometry->border_width);
        pixmap->process = process;
        const int framed = 2 * geometry->border_width;
        if (!pixmapGeometry || pixmapGeometry->width != geometry->width + framed ||
            pixmapGeometry->height != geometry->height + framed)
            return nullptr; // resized in between: the next grab names it again
        pixmap->picture = reader->makePicture(id, geometry->depth, false);
        if (damage) {
            pixmap->damage = xcb_generate_id(c);
            xcb_damage_create(c, pixmap->damage, window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        }
        handleEvents();
        std::lock_guard lock(cacheMutex);
        if (invalidations == before)
            tracked[window] = Tracked{pixmap, std::move(ancestors)};
        return pixmap;
    }

    std::shared_ptr<NamedPixmap> cachedPixmap(xcb_window_t window) {
        std::lock_guard lock(cacheMutex);
        const auto found = tracked.find(window);
        return found == tracked.end() ? nullptr : found->second.pixmap;
    }

    void forget(xcb_window_t window, const std::shared_ptr<NamedPixmap>& pixmap) {
        std::shared_ptr<NamedPixmap> dropped;
        std::lock_guard lock(cacheMutex);
        const auto found = tracked.find(window);
        if (found != tracked.end() && found->second.pixmap == pixmap) {
            dropped = std::move(found->second.pixmap);
            tracked.erase(found);
        }
    }

    xcb_get_property_cookie_t processCookie(xcb_window_t window) const {
        return xcb_get_property(c, 0, window, atoms.pid, XCB_ATOM_CARDINAL, 0, 1);
    }

    std::shared_ptr<PixelBuffer> grabComposited(xcb_window_t window, std::optional<qint64> processID) {
        if (damage) {
            // A round trip first: its answer comes after every event the server sent before it, so the damage of
            // everything drawn until now is in once it is here. No answer: the server is gone.
            const ReplyPtr<xcb_get_input_focus_reply_t> synced(
                xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            if (!synced)
                return nullptr;
        }
        handleEvents();
        std::shared_ptr<NamedPixmap> pixmap = cachedPixmap(window);
        if (!pixmap)
            pixmap = namePixmap(window);
        if (!pixmap)
            return nullptr;
        // The pixmap is of the window with the number now (a destroyed one's is dropped), named for a caller that
        // may have asked for none or another process; the window may also have named its process since. Asked
        // again only then.
        if (processID && pixmap->process != processID &&
            processOf(propertyFrom(c, processCookie(window))) != processID)
            return nullptr;
        std::shared_ptr<PixelBuffer> before;
        if (pixmap->damage != XCB_NONE) {
            std::lock_guard lock(pixmap->shownMutex);
            before = pixmap->shown.lock();
            if (before && !pixmap->damaged)
                return before;
            // Drawing from here on is for the next grab: it may or may not be in this read. The subtract goes out
            // before the read, and the server takes requests in order.
            pixmap->damaged = false;
            xcb_damage_subtract(c, pixmap->damage, XCB_NONE, XCB_NONE);
        }
        const QRect inside(QPoint(pixmap->border, pixmap->border), pixmap->size);
        std::shared_ptr<PixelBuffer> image =
            pixmap->picture != XCB_NONE ? reader->readPicture(pixmap->picture, inside) : nullptr;
        if (!image)
            image = reader->read(pixmap->id, inside);
        if (!image) {
            forget(window, pixmap);
            return nullptr;
        }
        if (pixmap->damage == XCB_NONE)
            return image;
        // A window that drew the pixels it showed already (a redraw of the same picture) gives the last picture.
        const bool same = before && X11ScreenSource::samePixels(*before, *image, QRect(QPoint(0, 0), image->size()));
        std::lock_guard lock(pixmap->shownMutex);
        // Another grab of the same window may have read meanwhile; the later read stands.
        if (pixmap->shown.lock() != before)
            return image;
        if (same)
            return before;
        pixmap->shown = image;
        return image;
    }

    // The window's geometry; null when it is gone or not viewable. One round trip.
    ReplyPtr<xcb_get_geometry_reply_t> viewableGeometry(xcb_window_t window) const {
        const auto attributesCookie = xcb_get_window_attributes(c, window);
        const auto geometryCookie = xcb_get_geometry(c, window);
        const ReplyPtr<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, attributesCookie, nullptr));
        ReplyPtr<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookie, nullptr));
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            return nullptr;
        return geometry;
    }

    std::shared_ptr<PixelBuffer> grabVisible(xcb_window_t window, std::optional<qint64> processID) {
        const xcb_get_property_cookie_t pid = processCookie(window);
        const ReplyPtr<xcb_get_geometry_reply_t> geometry = viewableGeometry(window);
        const std::optional<qint64> process = processOf(propertyFrom(c, pid));
        if (!geometry || (processID && process != processID))
            return nullptr;
        return reader->read(window, QRect(0, 0, geometry->width, geometry->height));
    }
};

X11WindowGrabber::X11WindowGrabber(const QByteArray& display) : connection_(std::make_unique<Connection>()) {
    Connection& k = *connection_;
    xcb_connection_t* c = xcb::connect(display, &k.root);
    if (!c)
        return;
    k.c = c;
    Atoms& a = k.atoms;
    a.clientListStacking = xcb::internAtom(c, "_NET_CLIENT_LIST_STACKING");
    a.wmName = xcb::internAtom(c, "_NET_WM_NAME");
    a.wmState = xcb::internAtom(c, "_NET_WM_STATE");
    a.stateHidden = xcb::internAtom(c, "_NET_WM_STATE_HIDDEN");
    a.stateAbove = xcb::internAtom(c, "_NET_WM_STATE_ABOVE");
    a.windowType = xcb::internAtom(c, "_NET_WM_WINDOW_TYPE");
    a.typeDesktop = xcb::internAtom(c, "_NET_WM_WINDOW_TYPE_DESKTOP");
    a.typeDock = xcb::internAtom(c, "_NET_WM_WINDOW_TYPE_DOCK");
    a.typeNotification = xcb::internAtom(c, "_NET_WM_WINDOW_TYPE_NOTIFICATION");
    for (const char* name : {"_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_WINDOW_TYPE_UTILITY",
                             "_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_MENU", "_NET_WM_WINDOW_TYPE_SPLASH",
                             "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
                             "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_DND"})
        a.ordinaryTypes.push_back(xcb::internAtom(c, name));
    a.pid = xcb::internAtom(c, "_NET_WM_PID");
    k.reader = std::make_unique<xcb::ImageReader>(c, k.root);

    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_composite_id);
    if (extension && extension->present) {
        // Naming a window's pixmap needs version 0.2.
        const ReplyPtr<xcb_composite_query_version_reply_t> version(xcb_composite_query_version_reply(
            c, xcb_composite_query_version(c, XCB_COMPOSITE_MAJOR_VERSION, XCB_COMPOSITE_MINOR_VERSION), nullptr));
        k.composite = version && (version->major_version > 0 || version->minor_version >= 2);
    }
    if (const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c, &xcb_damage_id);
        k.composite && damage && damage->present) {
        const ReplyPtr<xcb_damage_query_version_reply_t> version(xcb_damage_query_version_reply(
            c, xcb_damage_query_version(c, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION), nullptr));
        k.damage = version && version->major_version >= 1;
        k.damageFirstEvent = damage->first_event;
    }
}

X11WindowGrabber::~X11WindowGrabber() = default;

bool X11WindowGrabber::isConnected() const {
    return connection_->c != nullptr;
}

bool X11WindowGrabber::usesComposite() const {
    return connection_->composite;
}

bool X11WindowGrabber::usesShm() const {
    return connection_->reader && connection_->reader->usesShm();
}

std::size_t X11WindowGrabber::idleSharedMemoryBytes() const {
    return connection_->reader ? connection_->reader->idleSegmentBytes() : 0;
}

std::uint64_t X11WindowGrabber::pixmapsNamed() const {
    return connection_->named.load();
}

std::vector<WindowInfo> X11WindowGrabber::windows() {
    std::vector<WindowInfo> found;
    Connection& k = *connection_;
    if (!k.c)
        return found;
    // Also while nothing is grabbed: the events of windows grabbed before must not pile up in the connection.
    k.handleEvents();
    std::vector<xcb_window_t> clients;
    if (const auto stacking = xcb::readProperty(k.c, k.root, k.atoms.clientListStacking, XCB_ATOM_WINDOW)) {
        // Bottom to top in the list; ours runs front to back.
        // Any client may write the list: the root and repeats are left out.
        const std::vector<std::uint32_t> ids = xcb::items32(*stacking);
        std::set<xcb_window_t> seen{k.root};
        for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
            if (seen.insert(*it).second)
                clients.push_back(*it);
        }
    } else {
        clients = k.clientsFromTree();
    }
    std::vector<DescriptionCookies> cookies;
    cookies.reserve(clients.size());
    for (const xcb_window_t window : clients)
        cookies.push_back(k.requestDescription(window));
    // Owner names by class, looked up once per list.
    std::map<QString, std::optional<QString>> applications;
    for (const DescriptionCookies& each : cookies) {
        std::optional<WindowInfo> info = k.describe(each);
        if (!info)
            continue;
        if (!info->className.isEmpty()) {
            auto known = applications.find(info->className);
            if (known == applications.end())
                known = applications.emplace(info->className,
                                             Workspace::applicationNameForWindowClass(info->className)).first;
            info->ownerName = known->second ? *known->second : info->className;
        } else if (info->processID) {
            info->ownerName = processName(*info->processID);
        }
        found.push_back(std::move(*info));
    }
    return found;
}

std::optional<QPointF> X11WindowGrabber::pointerPosition() {
    Connection& k = *connection_;
    if (!k.c)
        return std::nullopt;
    const ReplyPtr<xcb_query_pointer_reply_t> pointer(
        xcb_query_pointer_reply(k.c, xcb_query_pointer(k.c, k.root), nullptr));
    if (!pointer || !pointer->same_screen)
        return std::nullopt;
    return QPointF(pointer->root_x, pointer->root_y);
}

std::shared_ptr<PixelBuffer> X11WindowGrabber::grab(std::uint32_t windowID, std::optional<qint64> processID) {
    Connection& k = *connection_;
    if (!k.c || windowID == 0)
        return nullptr;
    return k.composite ? k.grabComposited(windowID, processID) : k.grabVisible(windowID, processID);
}

} // namespace platform
