/*
 * Finds the session bus address without ever starting a bus: a non-empty DBUS_SESSION_BUS_ADDRESS
 * as is, else an escaped unix:path to XDG_RUNTIME_DIR/bus, but only when that path is a socket.
 */
#include "presentation/SessionBus.h"

#include <sys/stat.h>

#include "core/GlibHandles.h"

namespace orvanta::presentation {

std::string sessionBusAddress() {
    if (const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return {};
    const std::string socket = std::string(runtime) + "/bus";
    struct stat info {};
    if (stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return {};
    core::glib::GTextPtr escaped(g_dbus_address_escape_value(socket.c_str()));
    return "unix:path=" + std::string(escaped.get());
}

}  // namespace orvanta::presentation
