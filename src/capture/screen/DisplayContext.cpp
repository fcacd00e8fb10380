/*
 * Opens an xcb connection to an X display and records what later grabs need: the root window of
 * the screen the name selects, the image byte order, the bits per pixel for the root depth, and
 * which of MIT-SHM, XFixes, RandR and Damage the server offers. open() is the only way to build a
 * context; it also picks the monitor to record and keeps its bounds as the fixed grab area.
 * Afterwards takeDamage(), cursor() and the bounds queries each send requests on the one
 * connection. Cursor places and grab coordinates are given relative to the area chosen at open.
 */
#include "capture/screen/DisplayContext.h"

#include <cstdlib>

#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include "core/Log.h"

namespace orvanta::capture {

namespace {

// Turns an xcb_connection_has_error code into text for the error message; any code not listed gets
// the generic text.
const char* connectionErrorText(int code) {
    switch (code) {
    case XCB_CONN_ERROR: return "the display cannot be reached";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return "an extension is not supported";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "out of memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED: return "request too long";
    case XCB_CONN_CLOSED_PARSE_ERR: return "no display is set or its name is not valid";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return "the display has no such screen";
    default: return "the connection failed";
    }
}

// Null extension data and data with present unset both count as absent.
bool extensionPresent(xcb_connection_t* c, xcb_extension_t* extension) {
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, extension);
    return data && data->present;
}

}  // namespace

// Default options: shared memory allowed, screen changes followed, primary monitor.
std::shared_ptr<DisplayContext> DisplayContext::open(const std::string& displayName, std::string* error) {
    return open(displayName, Options{}, error);
}

std::shared_ptr<DisplayContext> DisplayContext::open(const std::string& displayName, const Options& options,
                                                     std::string* error) {
    // shownName is used only in messages and displayName(). The connection itself gets null for an
    // empty name, so xcb reads $DISPLAY on its own. Example: name "" with DISPLAY=":1" shows ":1".
    std::string shownName = displayName;
    if (shownName.empty()) {
        const char* env = std::getenv("DISPLAY");
        shownName = env ? env : "";
    }
    int screenNumber = 0;
    // The screen number is filled in from the display name, e.g. ":0.1" gives 1. A connection
    // object can come back in an error state, so the check below is needed as well as the null
    // test.
    xcb::ConnectionPtr connection(xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber));
    if (!connection || xcb_connection_has_error(connection.get())) {
        if (error) {
            // A null connection has no code to ask for, so the generic "cannot be reached" text is
            // used.
            int code = connection ? xcb_connection_has_error(connection.get()) : XCB_CONN_ERROR;
            *error = "Could not connect to the X display \"" + shownName + "\": " + connectionErrorText(code) + ".";
        }
        return nullptr;
    }
    xcb_connection_t* c = connection.get();
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    // Steps to the selected screen; a number past the end of the list leaves rem at 0, which is
    // caught next.
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem || !it.data) {
        if (error) *error = "The X display \"" + shownName + "\" has no screen " + std::to_string(screenNumber) + ".";
        return nullptr;
    }

    std::shared_ptr<DisplayContext> context(new DisplayContext());
    context->displayName_ = shownName;
    context->root_ = it.data->root;
    // With LSB first, a pixel 0x00RRGGBB lies in memory as B, G, R, X; the reader swaps the bytes
    // of MSB-first images.
    context->imageLsbFirst_ = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    // The last pixmap format whose depth matches the root depth wins. With no match bitsPerPixel_
    // stays 0, and grabs refuse anything but 32.
    for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
        if (f.data->depth == it.data->root_depth) context->bitsPerPixel_ = f.data->bits_per_pixel;
    }

    // Extensions are asked for all at once, then their answers collected.
    const bool shmPresent = options.allowSharedMemory && extensionPresent(c, &xcb_shm_id);
    const bool xfixesPresent = extensionPresent(c, &xcb_xfixes_id);
    const bool randrPresent = extensionPresent(c, &xcb_randr_id);
    const bool damagePresent = options.trackDamage && extensionPresent(c, &xcb_damage_id);
    xcb_shm_query_version_cookie_t shmCookie{};
    xcb_xfixes_query_version_cookie_t xfixesCookie{};
    xcb_randr_query_version_cookie_t randrCookie{};
    if (shmPresent) shmCookie = xcb_shm_query_version(c);
    // The cursor image request needs the version handshake first.
    if (xfixesPresent) xfixesCookie = xcb_xfixes_query_version(c, 4, 0);
    if (randrPresent) randrCookie = xcb_randr_query_version(c, 1, 1);
    xcb_damage_query_version_cookie_t damageCookie{};
    if (damagePresent) damageCookie = xcb_damage_query_version(c, 1, 1);
    // Any version reply is enough; an error reply leaves shared memory off.
    if (shmPresent)
        context->hasSharedMemory_ =
            xcb::reply<xcb_shm_query_version_reply_t>(c, xcb_shm_query_version_reply, shmCookie) != nullptr;
    // Any reply with major version 1 or higher turns on cursor images.
    if (xfixesPresent) {
        auto version = xcb::reply<xcb_xfixes_query_version_reply_t>(c, xcb_xfixes_query_version_reply, xfixesCookie);
        context->hasCursorImages_ = version && version->major_version >= 1;
    }
    // The screen info carries the current refresh rate. A failed request or a rate of 0 leaves
    // refreshRate_ at 0, which callers read as unknown.
    if (randrPresent && xcb::reply<xcb_randr_query_version_reply_t>(c, xcb_randr_query_version_reply, randrCookie)) {
        auto info = xcb::reply<xcb_randr_get_screen_info_reply_t>(
            c, xcb_randr_get_screen_info_reply, xcb_randr_get_screen_info(c, context->root_));
        if (info && info->rate > 0) context->refreshRate_ = info->rate;
    }
    if (damagePresent &&
        xcb::reply<xcb_damage_query_version_reply_t>(c, xcb_damage_query_version_reply, damageCookie)) {
        // One event each time the changed area goes from empty to not empty; takeDamage() empties it.
        const xcb_damage_damage_t damage = xcb_generate_id(c);
        // The id is kept only when the server accepts the create request. Otherwise damage_ stays
        // 0, and takeDamage() reports a change on every call.
        if (!xcb::check(c, xcb_damage_create_checked(c, damage, context->root_, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY)))
            context->damage_ = damage;
    }
    if (!context->damage_)
        core::logf("Display \"%s\" does not report screen changes; every frame is grabbed", shownName.c_str());
    // Only now does the context own the connection; on the early returns above, the local handle
    // still held it.
    context->connection_ = std::move(connection);
    // The monitor to record.
    if (!options.monitor.empty()) {
        // With only_if_exists set, a name the server has never interned comes back as XCB_NONE,
        // the same value as when no monitor is asked for.
        auto atom = xcb::reply<xcb_intern_atom_reply_t>(
            c, xcb_intern_atom_reply,
            xcb_intern_atom(c, /*only_if_exists=*/1, static_cast<std::uint16_t>(options.monitor.size()),
                            options.monitor.c_str()));
        if (atom) context->monitorAtom_ = atom->atom;
    }
    std::vector<Monitor> monitors;
    // Monitor names are fetched only here, for the log and monitorName_; later bound queries skip
    // them.
    if (hasMonitorList(c)) monitors = activeMonitors(c, context->root_, /*withNames=*/true);
    context->hasMonitors_ = !monitors.empty();
    // The chosen monitor's atom differs from the one asked for when that name was not found; the
    // fallback is logged.
    if (std::optional<Monitor> chosen = chooseMonitor(monitors, context->monitorAtom_)) {
        context->area_ = chosen->bounds;
        context->monitorName_ = chosen->name;
        if (!options.monitor.empty() && chosen->atom != context->monitorAtom_)
            core::logf("There is no monitor \"%s\" on display \"%s\"; recording \"%s\"", options.monitor.c_str(),
                       shownName.c_str(), chosen->name.c_str());
    } else if (auto bounds = context->rootBounds()) {
        // Without monitors the whole root window is recorded from 0,0; if even its geometry fails,
        // area_ keeps its default.
        context->area_ = *bounds;
    }
    core::logf("Recording monitor \"%s\" (%gx%g+%g+%g) of display \"%s\"", context->monitorName_.c_str(),
               context->area_.width, context->area_.height, context->area_.x, context->area_.y, shownName.c_str());
    if (!context->hasSharedMemory_)
        core::logf("Shared memory images are not available on display \"%s\"; screen grabs are copied through the "
                   "connection",
                   shownName.c_str());
    return context;
}

// The damage object goes with the connection.
DisplayContext::~DisplayContext() = default;

// The first call always reports a change. Every pending event is then drained from the connection,
// and any Damage notify among them counts. Events of other kinds are dropped here. Subtracting
// with XCB_NONE empties the whole damaged region, so that at the non-empty report level the server
// sends a new notify at the next change.
bool DisplayContext::takeDamage() {
    xcb_connection_t* c = connection_.get();
    if (!damage_) return true;
    bool damaged = !damageTaken_;
    damageTaken_ = true;
    // Extension events are numbered from the extension's first_event. Example: with first_event 91
    // the notify code is 91 + XCB_DAMAGE_NOTIFY.
    const std::uint8_t damageEvent = xcb_get_extension_data(c, &xcb_damage_id)->first_event + XCB_DAMAGE_NOTIFY;
    while (xcb::ReplyPtr<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
        // Masking with 0x7f clears the bit marking an event sent by another client, so such copies
        // match as well.
        if ((event->response_type & 0x7f) == damageEvent) damaged = true;
    }
    // Sent with the grab that follows.
    if (damaged) xcb_damage_subtract(c, damage_, XCB_NONE, XCB_NONE);
    return damaged;
}

// Returns an empty image when XFixes is missing or the request fails.
CursorImage DisplayContext::cursor() const {
    if (!hasCursorImages_) return {};
    xcb_connection_t* c = connection_.get();
    auto reply = xcb::reply<xcb_xfixes_get_cursor_image_reply_t>(c, xcb_xfixes_get_cursor_image_reply,
                                                                 xcb_xfixes_get_cursor_image(c));
    if (!reply) return {};
    // The server gives the pointer in root-window coordinates. Subtracting the area's origin makes
    // it relative to the recorded monitor. Example: pointer x 2000 on a monitor at x 1920 gives
    // 80.
    CursorImage image = cursorImageFromArgb(reply->x - static_cast<int>(area_.x), reply->y - static_cast<int>(area_.y),
                                            reply->width, reply->height, reply->xhot, reply->yhot,
                                            xcb_xfixes_get_cursor_image_cursor_image(reply.get()));
    // The serial lets CursorPlace comparisons notice a change of shape even when the place stays
    // the same.
    image.serial = reply->cursor_serial;
    return image;
}

// Reads the monitor list afresh on each call, without names. If the chosen monitor is not found
// while the connection still works, the root bounds stand in; a broken connection gives nothing.
std::optional<DisplayRect> DisplayContext::mainDisplayBounds() const {
    if (hasMonitors_) {
        const std::vector<Monitor> monitors = activeMonitors(connection_.get(), root_, /*withNames=*/false);
        if (std::optional<Monitor> chosen = chooseMonitor(monitors, monitorAtom_)) return chosen->bounds;
        if (connectionLost()) return std::nullopt;
    }
    return rootBounds();
}

// The origin is always 0,0; nothing is returned when the geometry request fails.
std::optional<DisplayRect> DisplayContext::rootBounds() const {
    xcb_connection_t* c = connection_.get();
    auto geometry = xcb::reply<xcb_get_geometry_reply_t>(c, xcb_get_geometry_reply, xcb_get_geometry(c, root_));
    if (!geometry) return std::nullopt;
    return DisplayRect{0, 0, static_cast<float>(geometry->width), static_cast<float>(geometry->height)};
}

// xcb_connection_has_error stays non-zero once the connection has broken.
bool DisplayContext::connectionLost() const { return xcb_connection_has_error(connection_.get()) != 0; }

}  // namespace orvanta::capture
