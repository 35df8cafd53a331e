/*
 * Asks the X server, over Qt's own connection, which windows lie above the given ones, and turns
 * their outer rectangles into one region per window. regionsCoveredAbove reads the root's stacking
 * list, climbs from each client to the child of the root that holds it, reads what decides whether
 * it is on view, then unites the rectangles higher in the list. Requests for many windows go out
 * before their replies are read, so a batch waits about one round trip, not one per window. A
 * window whose tree, attributes or geometry cannot be read counts as not on view.
 */
#include "Platform/WindowServer/WindowStacking.h"

#include <QGuiApplication>
#include <QRect>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

namespace platform {

namespace stacking {
namespace {

// xcb allocates replies with malloc, so they must go back through free, not delete.
struct Free {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, Free>;

// The reply, with an error (a window destroyed meanwhile) taken here: left to the event queue, Qt would log it.
template <typename T, typename Cookie>
Reply<T> take(T* (*replyOf)(xcb_connection_t*, Cookie, xcb_generic_error_t**), xcb_connection_t* c, Cookie cookie) {
    xcb_generic_error_t* error = nullptr;
    // xcb sets error only when the request failed, and the reply is then null. The caller owns
    // both, and freeing the null error of a successful request does nothing.
    Reply<T> reply(replyOf(c, cookie, &error));
    std::free(error);
    return reply;
}

xcb_connection_t* connectionOfQt() {
    // The interface is null when Qt does not run on X11. The connection stays Qt's: it is borrowed
    // here and must not be disconnected.
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t internedAtom(xcb_connection_t* c, const char* name) {
    // The 0 (only_if_exists) makes the server create a missing atom, so XCB_ATOM_NONE here means
    // that the request failed. The length leaves out the terminating null.
    const auto reply = take(xcb_intern_atom_reply, c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::vector<xcb_window_t> windowList(const xcb_get_property_reply_t* reply) {
    // A property that is missing or of another type comes back without usable ids, and is treated
    // like an empty list.
    if (!reply || reply->type != XCB_ATOM_WINDOW || reply->format != 32)
        return {};
    const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
    // The length is in bytes and each id takes four: 12 bytes give 3 ids. They are copied, so the
    // result outlives the reply.
    return std::vector<xcb_window_t>(ids, ids + xcb_get_property_value_length(reply) / 4);
}

// One window of the stacking list as it stands on screen.
struct Stacked {
    xcb_window_t client = XCB_WINDOW_NONE;
    xcb_window_t top = XCB_WINDOW_NONE; // the child of the root that holds it: the window manager's frame
    bool onView = false;
    // In root coordinates, with the X border included.
    QRect frame;
};

} // namespace
} // namespace stacking

std::map<std::uint32_t, QRegion> regionsCoveredAbove(const std::vector<std::uint32_t>& windows) {
    using namespace stacking;
    std::map<std::uint32_t, QRegion> covered;
    xcb_connection_t* c = connectionOfQt();
    if (!c || windows.empty() || xcb_connection_has_error(c))
        return covered;
    // The root of this screen is where the climb below ends, and its coordinates are those of the
    // result.
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen)
        return covered;
    const xcb_window_t root = screen->root;
    const QRect wholeScreen(0, 0, screen->width_in_pixels, screen->height_in_pixels);
    // Interned once: atoms live as long as the server.
    static const xcb_atom_t stackingAtom = internedAtom(c, "_NET_CLIENT_LIST_STACKING");
    // Reached only once there is a working connection, so an earlier call without one cannot fix
    // these statics at XCB_ATOM_NONE.
    static const xcb_atom_t stateAtom = internedAtom(c, "_NET_WM_STATE");
    static const xcb_atom_t hiddenAtom = internedAtom(c, "_NET_WM_STATE_HIDDEN");
    if (stackingAtom == XCB_ATOM_NONE)
        return covered;

    // Bottom to top. Any client may write the list: repeats and the root are left out.
    const auto list =
        take(xcb_get_property_reply, c, xcb_get_property(c, 0, root, stackingAtom, XCB_ATOM_WINDOW, 0, 65536));
    std::vector<Stacked> stack;
    {
        // Seeding the set makes insert refuse the root and the null id just like a repeat. A list
        // of 5, 7, 5 gives 5, 7: a repeat keeps its lowest place.
        std::set<xcb_window_t> seen{root, XCB_WINDOW_NONE};
        for (const xcb_window_t id : windowList(list.get()))
            if (seen.insert(id).second)
                stack.push_back({id, id, false, {}});
    }
    if (stack.empty())
        return covered;

    // Each client's frame: climb the tree, a level at a time for every window at once.
    std::vector<std::size_t> climbing(stack.size());
    for (std::size_t i = 0; i < stack.size(); ++i)
        climbing[i] = i;
    // Lost windows are marked rather than erased, so that the indices in climbing stay valid and
    // the stacking order is kept.
    std::vector<bool> gone(stack.size(), false);
    // For a client directly inside a frame, level 0 moves top to the frame and level 1 finds the
    // root above it and stops. The limit bounds the number of round trips however deep the nesting
    // is.
    for (int level = 0; level < 8 && !climbing.empty(); ++level) {
        std::vector<xcb_query_tree_cookie_t> cookies;
        cookies.reserve(climbing.size());
        for (const std::size_t i : climbing)
            cookies.push_back(xcb_query_tree(c, stack[i].top));
        std::vector<std::size_t> higher;
        for (std::size_t k = 0; k < climbing.size(); ++k) {
            // k counts cookies, which are in the order of climbing; i is the window's place in the
            // stack.
            const std::size_t i = climbing[k];
            const auto tree = take(xcb_query_tree_reply, c, cookies[k]);
            if (!tree) {
                gone[i] = true; // destroyed meanwhile
                continue;
            }
            if (tree->parent != root && tree->parent != XCB_WINDOW_NONE) {
                stack[i].top = tree->parent;
                higher.push_back(i);
            }
        }
        climbing = std::move(higher);
    }

    // On view: the client and its frame mapped and viewable, and the client not hidden (minimised, shaded away).
    struct Cookies {
        xcb_get_window_attributes_cookie_t client;
        xcb_get_window_attributes_cookie_t top;
        xcb_get_geometry_cookie_t geometry;
        xcb_get_property_cookie_t state;
    };
    // The slots of gone windows hold no request, so the loop that reads the replies must skip the
    // same windows.
    std::vector<Cookies> cookies(stack.size());
    for (std::size_t i = 0; i < stack.size(); ++i) {
        if (gone[i])
            continue;
        cookies[i] = {xcb_get_window_attributes(c, stack[i].client), xcb_get_window_attributes(c, stack[i].top),
                      xcb_get_geometry(c, stack[i].top),
                      xcb_get_property(c, 0, stack[i].client, stateAtom, XCB_ATOM_ATOM, 0, 64)};
    }
    for (std::size_t i = 0; i < stack.size(); ++i) {
        if (gone[i])
            continue;
        // All four replies are taken before any is judged; stopping at the first failure would
        // leave the others unread on the connection.
        const auto client = take(xcb_get_window_attributes_reply, c, cookies[i].client);
        const auto top = take(xcb_get_window_attributes_reply, c, cookies[i].top);
        const auto geometry = take(xcb_get_geometry_reply, c, cookies[i].geometry);
        const auto state = take(xcb_get_property_reply, c, cookies[i].state);
        bool hidden = false;
        // Without a readable state the window counts as not hidden, and its map state alone
        // decides.
        if (state && state->type == XCB_ATOM_ATOM && state->format == 32 && hiddenAtom != XCB_ATOM_NONE) {
            const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(state.get()));
            const int count = xcb_get_property_value_length(state.get()) / 4;
            hidden = std::find(atoms, atoms + count, hiddenAtom) != atoms + count;
        }
        stack[i].onView = client && top && geometry && client->map_state == XCB_MAP_STATE_VIEWABLE &&
                          top->map_state == XCB_MAP_STATE_VIEWABLE && !hidden;
        if (geometry) {
            // X gives the outer corner of the border but a size without it: width 100 with border
            // 2 covers 104 pixels from x.
            const int border = geometry->border_width;
            stack[i].frame = QRect(geometry->x, geometry->y, geometry->width + 2 * border,
                                   geometry->height + 2 * border);
        }
    }

    for (const std::uint32_t window : windows) {
        const auto at = std::find_if(stack.begin(), stack.end(),
                                     [&](const Stacked& each) { return each.client == window; });
        // Left out rather than given an empty region, which would say that nothing covers it.
        if (at == stack.end())
            continue;
        QRegion region;
        if (!at->onView) {
            region = wholeScreen;
        } else {
            // The list runs from bottom to top, so the covers are what follows. With A, B, C on
            // view in separate frames, A gets the frames of B and C, and C an empty region.
            for (auto above = at + 1; above != stack.end(); ++above) {
                // A window sharing the frame (a client the window manager groups) is no cover of its own.
                if (above->onView && above->top != at->top)
                    region += above->frame;
            }
        }
        // A window asked for twice keeps its first entry.
        covered.emplace(window, region);
    }
    return covered;
}

} // namespace platform
