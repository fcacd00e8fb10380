#pragma once

#include <string>

namespace orvanta::presentation {

// The address of the user's session bus: $DBUS_SESSION_BUS_ADDRESS, else the bus socket in
// $XDG_RUNTIME_DIR; empty when there is none. Unlike GLib's own lookup it never starts a bus
// (dbus-launch) that would serve nobody else and outlive the recorder.
std::string sessionBusAddress();

}  // namespace orvanta::presentation
