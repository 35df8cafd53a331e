#include "Platform/WindowCapture/X11WindowGrabber.h"

#include <xcb/composite.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace platform {
namespace {

template <typename Reply>
struct FreeReply {
    void operator()(Reply* reply) const { std::free(reply); }
};
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeReply<Reply>>;

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    const ReplyPtr<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The whole value of a property, absent when the window has none of that name (or of that type).
std::optional<QByteArray> property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
    if (name == XCB_ATOM_NONE)
        return std::nullopt;
    // Titles and class hints are short; 64 KiB bounds what a hostile client can make us read.
    const ReplyPtr<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, 16384), nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 8)
        return std::nullopt;
    const int length = xcb_get_property_value_length(reply.get());
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
}

} // namespace

struct X11WindowGrabber::Connection {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
    bool composite = false;
    xcb_atom_t netWmName = XCB_ATOM_NONE;
    xcb_atom_t utf8String = XCB_ATOM_NONE;
    std::mutex redirectedMutex;
    std::set<xcb_window_t> redirected;

    ~Connection() {
        if (c)
            xcb_disconnect(c);
    }

    std::optional<WindowInfo> describe(xcb_window_t window) {
        const std::optional<QByteArray> classHint = property(c, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
        if (!classHint)
            return std::nullopt;
        const ReplyPtr<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            return std::nullopt;
        const ReplyPtr<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
        if (!geometry)
            return std::nullopt;
        const ReplyPtr<xcb_translate_coordinates_reply_t> origin(
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr));

        WindowInfo info;
        info.windowID = window;
        // WM_CLASS is "instance\0Class\0".
        const QList<QByteArray> parts = classHint->split('\0');
        info.classInstance = parts.value(0).isEmpty() ? QString() : QString::fromLocal8Bit(parts.value(0));
        info.className = parts.value(1).isEmpty() ? QString() : QString::fromLocal8Bit(parts.value(1));
        info.ownerName = info.className.isEmpty() ? info.classInstance : info.className;
        info.onScreen = true;
        info.layer = 0;
        if (const auto title = property(c, window, netWmName, utf8String))
            info.windowName = QString::fromUtf8(*title);
        else if (const auto legacy = property(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING))
            info.windowName = QString::fromLatin1(*legacy);
        info.bounds = QRectF(origin ? origin->dst_x : geometry->x, origin ? origin->dst_y : geometry->y,
                             geometry->width, geometry->height);
        return info;
    }

    std::vector<xcb_window_t> children(xcb_window_t window) {
        const ReplyPtr<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
        if (!tree)
            return {};
        const xcb_window_t* first = xcb_query_tree_children(tree.get());
        return std::vector<xcb_window_t>(first, first + xcb_query_tree_children_length(tree.get()));
    }
};

X11WindowGrabber::X11WindowGrabber(const QByteArray& display) : connection_(std::make_unique<Connection>()) {
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screenNumber);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return;
    }
    connection_->c = c;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    connection_->root = screens.data ? screens.data->root : 0;
    connection_->netWmName = internAtom(c, "_NET_WM_NAME");
    connection_->utf8String = internAtom(c, "UTF8_STRING");

    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_composite_id);
    if (extension && extension->present) {
        // Naming a window's pixmap needs version 0.2.
        const ReplyPtr<xcb_composite_query_version_reply_t> version(xcb_composite_query_version_reply(
            c, xcb_composite_query_version(c, XCB_COMPOSITE_MAJOR_VERSION, XCB_COMPOSITE_MINOR_VERSION), nullptr));
        connection_->composite = version && (version->major_version > 0 || version->minor_version >= 2);
    }
}

X11WindowGrabber::~X11WindowGrabber() = default;

bool X11WindowGrabber::isConnected() const {
    return connection_->c != nullptr;
}

bool X11WindowGrabber::usesComposite() const {
    return connection_->composite;
}

std::vector<WindowInfo> X11WindowGrabber::windows() {
    std::vector<WindowInfo> found;
    if (!connection_->c)
        return found;
    // The server lists the bottom-most first; ours runs front to back.
    const std::vector<xcb_window_t> tops = connection_->children(connection_->root);
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
        const xcb_window_t top = *it;
        if (auto info = connection_->describe(top)) {
            found.push_back(std::move(*info));
            continue;
        }
        // A window manager's frame: the client is one of its children.
        for (const xcb_window_t child : connection_->children(top)) {
            if (auto info = connection_->describe(child)) {
                found.push_back(std::move(*info));
                break;
            }
        }
    }
    return found;
}

std::optional<QPointF> X11WindowGrabber::pointerPosition() {
    return std::nullopt;
}

std::shared_ptr<PixelBuffer> X11WindowGrabber::grab(std::uint32_t windowID) {
    xcb_connection_t* c = connection_->c;
    if (!c || windowID == 0)
        return nullptr;
    const ReplyPtr<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, windowID), nullptr));
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
        return nullptr;
    const ReplyPtr<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, windowID), nullptr));
    if (!geometry || !PixelBuffer::isValidSize(geometry->width, geometry->height))
        return nullptr;

    xcb_drawable_t source = windowID;
    xcb_pixmap_t pixmap = XCB_NONE;
    if (connection_->composite) {
        {
            std::lock_guard lock(connection_->redirectedMutex);
            if (connection_->redirected.insert(windowID).second)
                xcb_composite_redirect_window(c, windowID, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        }
        pixmap = xcb_generate_id(c);
        const xcb_void_cookie_t named = xcb_composite_name_window_pixmap_checked(c, windowID, pixmap);
        if (xcb_generic_error_t* error = xcb_request_check(c, named)) {
            std::free(error);
            pixmap = XCB_NONE;
        } else {
            source = pixmap;
        }
    }

    xcb_generic_error_t* error = nullptr;
    const ReplyPtr<xcb_get_image_reply_t> image(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, source, 0, 0, geometry->width, geometry->height, ~0u),
        &error));
    if (pixmap != XCB_NONE)
        xcb_free_pixmap(c, pixmap);
    std::free(error);
    if (!image)
        return nullptr;
    // Depth 24 and 32 arrive as 32 bits per pixel in the server's byte order, which on this little-endian
    // machine is B, G, R, X: the buffer's own layout, once the fourth byte is made opaque.
    if (image->depth != 24 && image->depth != 32)
        return nullptr;
    const int width = geometry->width;
    const int height = geometry->height;
    const std::size_t rowBytes = std::size_t(width) * 4;
    const int length = xcb_get_image_data_length(image.get());
    if (length < 0 || std::size_t(length) < rowBytes * std::size_t(height))
        return nullptr;
    const std::size_t sourceStride = std::size_t(length) / std::size_t(height);
    const std::uint8_t* pixels = xcb_get_image_data(image.get());

    std::shared_ptr<PixelBuffer> buffer = PixelBuffer::make(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = buffer->scanLine(y);
        std::memcpy(row, pixels + std::size_t(y) * sourceStride, rowBytes);
        for (int x = 0; x < width; ++x)
            row[x * 4 + 3] = 0xff;
    }
    return buffer;
}

} // namespace platform
