#pragma once

#include <optional>
#include <string>
#include <vector>

#include <xcb/xcb.h>

namespace orvanta::capture {

// Bounds of a display in pixels.
struct DisplayRect {
    float x = 0, y = 0, width = 0, height = 0;
    bool operator==(const DisplayRect&) const = default;
};

// One monitor of an X screen as RandR describes it: an output (or several joined into one, or an
// area defined with `xrandr --setmonitor`) showing part of the root window.
struct Monitor {
    std::string name;   // "HDMI-1", "eDP-1", or the name given to a defined monitor
    DisplayRect bounds;  // on the root window
    bool primary = false;
    xcb_atom_t atom = XCB_NONE;  // the name as the server knows it
};

// Whether the server lists monitors (RandR 1.5); without, the whole root window is the one display.
bool hasMonitorList(xcb_connection_t* connection);

// The active monitors of the screen whose root window is given, in the server's order (ask
// hasMonitorList() first). Names are looked up only when asked for (one more request per monitor).
std::vector<Monitor> activeMonitors(xcb_connection_t* connection, xcb_window_t root, bool withNames);

// The monitor a screen capture records: the one whose name is `atom` (XCB_NONE: none asked for),
// else the primary one, else the first. Nothing for an empty list.
std::optional<Monitor> chooseMonitor(const std::vector<Monitor>& monitors, xcb_atom_t atom);

// The monitors of an X display (empty name: $DISPLAY), for listing them; *error says why when the
// display cannot be reached.
std::vector<Monitor> listMonitors(const std::string& displayName, std::string* error);

}  // namespace orvanta::capture
