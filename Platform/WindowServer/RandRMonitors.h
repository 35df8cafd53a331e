#pragma once
// RandR 1.5 monitors, and the display id each one goes by: what Qt makes one screen of, and what the screen list
// and the screen capture agree on. Several monitors may lie on one output (a wide display split in two), and a
// monitor may have none. Header only: both the screen list and the screen capture read monitors over connections
// of their own.

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <QRect>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace platform::randr {

struct Monitor {
    std::uint32_t nameAtom = 0;
    QString name;
    bool primary = false;
    // On the root window.
    QRect geometry;
    std::vector<std::uint32_t> outputs;
};

// The id of a monitor without an output of its own: its name atom with the top bit set, which no X resource id
// (an output's included) ever has.
constexpr std::uint32_t kMonitorIDBit = 0x80000000u;

// The first of the monitor's outputs that no other monitor lists; else its name atom with kMonitorIDBit. Distinct
// for every monitor of `all` (names are), whatever their order.
inline std::uint32_t displayIDOf(const Monitor& monitor, const std::vector<Monitor>& all) {
    for (const std::uint32_t output : monitor.outputs) {
        const bool shared = std::any_of(all.begin(), all.end(), [&](const Monitor& other) {
            return &other != &monitor && other.nameAtom != monitor.nameAtom &&
                   std::find(other.outputs.begin(), other.outputs.end(), output) != other.outputs.end();
        });
        if (!shared)
            return output;
    }
    return kMonitorIDBit | monitor.nameAtom;
}

// Sends the request; read the answer with readMonitors(). Only on a server of RandR 1.5 or later.
inline xcb_randr_get_monitors_cookie_t requestMonitors(xcb_connection_t* c, xcb_window_t root) {
    return xcb_randr_get_monitors(c, root, 1);
}

// The active monitors in the server's order, with their names when `withNames`; empty when the server gives none.
inline std::vector<Monitor> readMonitors(xcb_connection_t* c, xcb_randr_get_monitors_cookie_t cookie,
                                         bool withNames) {
    struct FreeReply {
        void operator()(void* reply) const { std::free(reply); }
    };
    std::vector<Monitor> monitors;
    const std::unique_ptr<xcb_randr_get_monitors_reply_t, FreeReply> reply(
        xcb_randr_get_monitors_reply(c, cookie, nullptr));
    if (!reply)
        return monitors;
    std::vector<xcb_get_atom_name_cookie_t> nameCookies;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* info = it.data;
        Monitor monitor;
        monitor.nameAtom = info->name;
        monitor.primary = info->primary != 0;
        monitor.geometry = QRect(info->x, info->y, info->width, info->height);
        const xcb_randr_output_t* ids = xcb_randr_monitor_info_outputs(info);
        monitor.outputs.assign(ids, ids + xcb_randr_monitor_info_outputs_length(info));
        monitors.push_back(std::move(monitor));
        if (withNames)
            nameCookies.push_back(xcb_get_atom_name(c, info->name));
    }
    for (std::size_t i = 0; i < nameCookies.size(); ++i) {
        const std::unique_ptr<xcb_get_atom_name_reply_t, FreeReply> name(
            xcb_get_atom_name_reply(c, nameCookies[i], nullptr));
        if (name)
            monitors[i].name =
                QString::fromUtf8(xcb_get_atom_name_name(name.get()), xcb_get_atom_name_name_length(name.get()));
    }
    return monitors;
}

} // namespace platform::randr
