/*
 * Asks RandR over XCB for the monitors of an X screen and picks the one to record. listMonitors
 * opens a display context and calls activeMonitors only when hasMonitorList finds RandR 1.5. When
 * that gives no monitors, the root window's bounds stand in as a single primary monitor named
 * "screen". chooseMonitor then prefers the requested name atom, then the primary monitor, then the
 * first in the list.
 */
#include "capture/screen/Monitors.h"

#include <xcb/randr.h>

#include "capture/screen/DisplayContext.h"
#include "capture/screen/XcbHandles.h"

namespace orvanta::capture {

bool hasMonitorList(xcb_connection_t* c) {
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (!randr || !randr->present) return false;
    auto version =
        xcb::reply<xcb_randr_query_version_reply_t>(c, xcb_randr_query_version_reply, xcb_randr_query_version(c, 1, 5));
    // A failed version request gives no reply, so the answer is false.
    return version && (version->major_version > 1 || version->minor_version >= 5);
}

std::vector<Monitor> activeMonitors(xcb_connection_t* c, xcb_window_t root, bool withNames) {
    std::vector<Monitor> monitors;
    auto reply = xcb::reply<xcb_randr_get_monitors_reply_t>(c, xcb_randr_get_monitors_reply,
                                                            xcb_randr_get_monitors(c, root, /*get_active=*/1));
    if (!reply) return monitors;
    // All name requests are sent inside the loop and their replies are collected afterwards, so
    // the requests do not wait for each other.
    std::vector<xcb_get_atom_name_cookie_t> names;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* info = it.data;
        Monitor monitor;
        monitor.bounds = DisplayRect{static_cast<float>(info->x), static_cast<float>(info->y),
                                     static_cast<float>(info->width), static_cast<float>(info->height)};
        monitor.primary = info->primary != 0;
        monitor.atom = info->name;
        monitors.push_back(monitor);
        if (withNames) names.push_back(xcb_get_atom_name(c, info->name));
    }
    // Each monitor pushed one cookie, so index i of names matches monitors[i]. Without names the
    // list is empty and this loop is skipped. A failed lookup leaves that name empty.
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto name = xcb::reply<xcb_get_atom_name_reply_t>(c, xcb_get_atom_name_reply, names[i]);
        if (name)
            monitors[i].name.assign(xcb_get_atom_name_name(name.get()),
                                    static_cast<std::size_t>(xcb_get_atom_name_name_length(name.get())));
    }
    return monitors;
}

std::optional<Monitor> chooseMonitor(const std::vector<Monitor>& monitors, xcb_atom_t atom) {
    if (monitors.empty()) return std::nullopt;
    for (const Monitor& m : monitors)
        if (atom != XCB_NONE && m.atom == atom) return m;
    for (const Monitor& m : monitors)
        if (m.primary) return m;
    return monitors.front();
}

std::vector<Monitor> listMonitors(const std::string& displayName, std::string* error) {
    std::shared_ptr<DisplayContext> context = DisplayContext::open(displayName, error);
    if (!context) return {};
    std::vector<Monitor> monitors;
    if (hasMonitorList(context->connection()))
        monitors = activeMonitors(context->connection(), context->root(), /*withNames=*/true);
    // This also runs when RandR lists no active monitors. If the root bounds cannot be read, the
    // result stays empty.
    if (monitors.empty()) {
        // Without RandR the whole screen is the one monitor.
        if (auto bounds = context->rootBounds()) monitors.push_back(Monitor{"screen", *bounds, true});
    }
    return monitors;
}

}  // namespace orvanta::capture
