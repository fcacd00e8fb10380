/*
 * Shares a screen through xdg-desktop-portal's ScreenCast interface over a private session-bus
 * connection. start() reads the portal's version and its source and cursor properties, then runs
 * CreateSession, SelectSources, Start and OpenPipeWireRemote in that order; each step after the
 * first uses the session handle the first one returned. Calls that answer through a Request object
 * subscribe to its Response signal, then turn the cancellation's own main context until the answer
 * comes, so a dialog can stay open indefinitely while cancel() from another thread still ends the
 * wait. A subscription to the session's Closed signal lets waitUntilClosed() learn when the
 * desktop ends the share, and the destructor closes the session before the connection.
 */
#include "extras/ScreenCastPortal.h"

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <utility>

#include "core/Log.h"

namespace orvanta::extras {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
// Bounds each method call itself; the wait for a Request's Response in request() has no limit.
constexpr int kCallTimeoutMs = 30000;

// Source types and cursor modes of the ScreenCast interface.
constexpr std::uint32_t kMonitor = 1;
// Bits as AvailableCursorModes reports them; start() sends exactly one of them as cursor_mode.
constexpr std::uint32_t kCursorHidden = 1, kCursorEmbedded = 2, kCursorMetadata = 4;
constexpr std::uint32_t kPersistUntilRevoked = 2;

// What a Request's Response brings.
struct Response {
    bool arrived = false;
    std::uint32_t code = 2;
    VariantPtr results;
};

// Unpacks the Response signal's (u a{sv}) body into the Response that request() passed as user
// data; arrived is set last, after the results are owned, and it ends request()'s wait loop.
void onResponse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                gpointer user) {
    auto* response = static_cast<Response*>(user);
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response->code, &results);
    response->results.reset(results);
    response->arrived = true;
}

// Sets ScreenCastPortal's closed_, which ends waitUntilClosed() and makes closeSession() skip the
// Close call.
void onClosed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer user) {
    *static_cast<bool*>(user) = true;
}

}  // namespace

ScreenCastCancellation::ScreenCastCancellation()
    : cancellable_(g_cancellable_new()), context_(g_main_context_new()) {}

// The flag is set before the cancellable and the wakeup, so a loop woken by g_main_context_wakeup
// already sees cancelled() as true when it re-checks; g_cancellable_cancel aborts a blocking D-Bus
// call in progress.
void ScreenCastCancellation::cancel() {
    cancelled_ = true;
    g_cancellable_cancel(cancellable_.get());
    g_main_context_wakeup(context_.get());
}

std::unique_ptr<ScreenCastPortal> ScreenCastPortal::connect(const ScreenCastCancellation& cancellation,
                                                            std::string* error) {
    GError* raw = nullptr;
    // Only the address is looked up here; the connection below is a new one of its own rather than
    // the process's shared session-bus connection, so closing it in the destructor affects nothing
    // else.
    GStringPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancellation.cancellable(), &raw));
    ErrorPtr failure(raw);
    if (!address) {
        *error = "there is no session bus (" + errorText(failure) + ")";
        return nullptr;
    }
    raw = nullptr;
    // MESSAGE_BUS_CONNECTION makes GLib register with the bus, which gives the connection the
    // unique name that the constructor turns into senderPath_.
    DBusConnectionPtr connection(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellation.cancellable(), &raw));
    failure.reset(raw);
    if (!connection) {
        *error = "the session bus cannot be reached (" + errorText(failure) + ")";
        return nullptr;
    }
    // Keeps a closed bus connection from ending the process.
    g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
    return std::unique_ptr<ScreenCastPortal>(new ScreenCastPortal(cancellation, std::move(connection)));
}

ScreenCastPortal::ScreenCastPortal(const ScreenCastCancellation& cancellation, DBusConnectionPtr connection)
    : cancellation_(cancellation), connection_(std::move(connection)) {
    // ":1.42" appears in request paths as "1_42".
    std::string name = g_dbus_connection_get_unique_name(connection_.get());
    if (!name.empty() && name[0] == ':') name.erase(0, 1);
    for (char& c : name)
        if (c == '.') c = '_';
    senderPath_ = name;
}

// The session is closed first because its Close call travels over the connection that is closed
// next.
ScreenCastPortal::~ScreenCastPortal() {
    closeSession();
    g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
}

std::string ScreenCastPortal::newToken() {
    // The counter keeps the tokens of one connection apart, and the random part makes a clash with
    // an earlier connection's names unlikely. The result, such as "orvanta3_512904", holds only
    // letters, digits and underscores because it becomes an element of the request path.
    return "orvanta" + std::to_string(++tokenCounter_) + "_" + std::to_string(g_random_int_range(0, 1000000));
}

std::optional<std::uint32_t> ScreenCastPortal::property(const char* name) {
    GError* raw = nullptr;
    // Reads the property through org.freedesktop.DBus.Properties.Get; the answer arrives as a
    // variant inside a one-element tuple.
    VariantPtr reply(g_dbus_connection_call_sync(connection_.get(), kPortalName, kPortalPath,
                                                 "org.freedesktop.DBus.Properties", "Get",
                                                 g_variant_new("(ss)", kScreenCast, name), G_VARIANT_TYPE("(v)"),
                                                 G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellation_.cancellable(),
                                                 &raw));
    ErrorPtr failure(raw);
    if (!reply) {
        core::logf("CaptureExtras: the portal's ScreenCast %s cannot be read: %s", name, errorText(failure).c_str());
        return std::nullopt;
    }
    GVariant* boxed = nullptr;
    g_variant_get(reply.get(), "(v)", &boxed);
    VariantPtr value(boxed);
    // A property of another type counts as absent, just like one that could not be read.
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
    return g_variant_get_uint32(value.get());
}

std::optional<VariantPtr> ScreenCastPortal::request(const char* method, GVariant* parameters, const std::string& token,
                                                    ScreenCastRefusal* refusal) {
    VariantPtr owned = takeVariant(parameters);
    // The portal publishes its Request at this path, built from the connection's unique name and
    // the handle_token that the caller also put into parameters, so both must use the same token.
    const std::string path = "/org/freedesktop/portal/desktop/request/" + senderPath_ + "/" + token;
    Response response;
    // Subscribed before the call, so that an answer cannot come first.
    const unsigned subscription = g_dbus_connection_signal_subscribe(
        connection_.get(), kPortalName, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, onResponse, &response, nullptr);
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(connection_.get(), kPortalName, kPortalPath, kScreenCast, method,
                                                 owned.get(), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
                                                 kCallTimeoutMs, cancellation_.cancellable(), &raw));
    ErrorPtr failure(raw);
    // Only a call that returned a Request handle gets a Response to wait for; a failed call falls
    // straight through to the unsubscribe.
    if (reply) {
        // The desktop's dialog may stay open for as long as the user needs.
        while (!response.arrived && !cancellation_.cancelled())
            g_main_context_iteration(cancellation_.context(), TRUE);
    }
    // Unsubscribed on every path before returning, because the callback writes into response,
    // which lives on this stack frame.
    g_dbus_connection_signal_unsubscribe(connection_.get(), subscription);
    // The outcomes are told apart in this order: an error from the call sets callFailed; no
    // Response means the loop ended through cancellation; code 1 marks the user's refusal in the
    // dialog; any other non-zero code is a failure naming the method; code 0 hands back the
    // results dictionary.
    if (!reply) {
        refusal->callFailed = true;
        refusal->reason = std::string("The desktop's screen sharing service did not answer ") + method + ": " +
                          errorText(failure) + ".";
        return std::nullopt;
    }
    if (!response.arrived) {
        refusal->reason = "The screen sharing request was cancelled.";
        return std::nullopt;
    }
    if (response.code != 0) {
        refusal->declined = response.code == 1;
        refusal->reason = response.code == 1 ? "Sharing the screen was declined in the desktop's dialog."
                                             : std::string("The desktop could not share the screen (") + method +
                                                   " failed).";
        return std::nullopt;
    }
    return std::move(response.results);
}

std::optional<ScreenCastGrant> ScreenCastPortal::start(const std::optional<std::string>& restoreToken,
                                                       ScreenCastRefusal* refusal) {
    const auto version = property("version");
    // No readable version means no ScreenCast interface answered at all.
    if (!version) {
        refusal->reason = "The desktop offers no screen sharing (no ScreenCast portal on the session bus).";
        return std::nullopt;
    }
    // An unreadable AvailableSourceTypes reads as 0 and so refuses the share, just like a portal
    // without the monitor bit.
    const std::uint32_t sources = property("AvailableSourceTypes").value_or(0);
    if (!(sources & kMonitor)) {
        refusal->reason = "The desktop's screen sharing cannot share a whole screen.";
        return std::nullopt;
    }
    // Cursor modes exist from interface version 2; earlier versions read as 0 and fall to hidden.
    // The choice prefers metadata, then embedded: reported modes 5 (hidden and metadata) pick 4,
    // and modes 3 pick 2.
    const std::uint32_t cursors = *version >= 2 ? property("AvailableCursorModes").value_or(0) : 0;
    const std::uint32_t cursorMode = (cursors & kCursorMetadata)   ? kCursorMetadata
                                     : (cursors & kCursorEmbedded) ? kCursorEmbedded
                                                                   : kCursorHidden;
    core::logf("CaptureExtras: ScreenCast portal version %u, cursor modes %u, using %u", *version, cursors, cursorMode);

    // CreateSession
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    // This token names CreateSession's Request path and goes to request(); the session gets a
    // token of its own.
    std::string token = newToken();
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(newToken().c_str()));
    auto created = request("CreateSession", g_variant_new("(a{sv})", &options), token, refusal);
    if (!created) return std::nullopt;
    const gchar* session = nullptr;
    // The "&s" format borrows the string from created, so it is copied into session_ while created
    // is still alive.
    if (!g_variant_lookup(created->get(), "session_handle", "&s", &session) || !session) {
        refusal->reason = "The desktop's screen sharing service made no session.";
        return std::nullopt;
    }
    session_ = session;
    // Subscribed as soon as the session exists, so a Closed signal during the later steps also
    // sets closed_; the signal arrives on the session handle's object path.
    closedSubscription_ = g_dbus_connection_signal_subscribe(connection_.get(), kPortalName,
                                                             "org.freedesktop.portal.Session", "Closed",
                                                             session_.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                             onClosed, &closed_, nullptr);

    // SelectSources
    auto selectSources = [&](const std::optional<std::string>& restore) {
        // Each attempt builds its own options and handle token, so a retry waits on a new Request
        // path.
        GVariantBuilder select;
        g_variant_builder_init(&select, G_VARIANT_TYPE_VARDICT);
        const std::string selectToken = newToken();
        g_variant_builder_add(&select, "{sv}", "handle_token", g_variant_new_string(selectToken.c_str()));
        g_variant_builder_add(&select, "{sv}", "types", g_variant_new_uint32(kMonitor));
        g_variant_builder_add(&select, "{sv}", "multiple", g_variant_new_boolean(FALSE));
        // cursor_mode is sent only from version 2, and persist_mode and restore_token only from
        // version 4; an empty restore token is left out.
        if (*version >= 2) g_variant_builder_add(&select, "{sv}", "cursor_mode", g_variant_new_uint32(cursorMode));
        if (*version >= 4) {
            g_variant_builder_add(&select, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
            if (restore && !restore->empty())
                g_variant_builder_add(&select, "{sv}", "restore_token", g_variant_new_string(restore->c_str()));
        }
        return request("SelectSources", g_variant_new("(oa{sv})", session_.c_str(), &select), selectToken, refusal);
    };
    bool selected = selectSources(restoreToken).has_value();
    // The retry runs only when a token was sent, the call itself failed (an error rather than a
    // Response) and nothing was cancelled; a declined or failed Response is not retried.
    if (!selected && restoreToken && refusal->callFailed && !cancellation_.cancelled()) {
        // A token the portal will not take at all (not one it merely forgot) must not keep every
        // later recording from sharing the screen: ask without it.
        core::logf("CaptureExtras: the restore token was refused (%s); asking without it", refusal->reason.c_str());
        *refusal = ScreenCastRefusal{};
        selected = selectSources(std::nullopt).has_value();
    }
    if (!selected) return std::nullopt;

    // Start: the desktop's dialog, unless the token restores the earlier choice.
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    token = newToken();
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    // The empty string is the parent window identifier, so the dialog gets no parent window.
    auto started = request("Start", g_variant_new("(osa{sv})", session_.c_str(), "", &options), token, refusal);
    if (!started) return std::nullopt;

    ScreenCastGrant grant;
    const gchar* newRestoreToken = nullptr;
    // The portal may send no restore token, in which case grant.restoreToken stays empty.
    if (g_variant_lookup(started->get(), "restore_token", "&s", &newRestoreToken) && newRestoreToken)
        grant.restoreToken = newRestoreToken;
    GVariant* streamsValue = nullptr;
    if (!g_variant_lookup(started->get(), "streams", "@a(ua{sv})", &streamsValue) || !streamsValue) {
        refusal->reason = "The desktop shared no screen.";
        return std::nullopt;
    }
    VariantPtr streams(streamsValue);
    if (g_variant_n_children(streams.get()) == 0) {
        refusal->reason = "The desktop shared no screen.";
        return std::nullopt;
    }
    GVariant* properties = nullptr;
    // Only the first stream is taken; SelectSources asked for a single monitor.
    g_variant_get_child(streams.get(), 0, "(u@a{sv})", &grant.nodeId, &properties);
    VariantPtr streamProperties(properties);
    // Without a "size" entry, width and height stay 0.
    g_variant_lookup(streamProperties.get(), "size", "(ii)", &grant.width, &grant.height);

    // OpenPipeWireRemote
    GVariantBuilder empty;
    g_variant_builder_init(&empty, G_VARIANT_TYPE_VARDICT);
    GUnixFDList* fdsRaw = nullptr;
    GError* raw = nullptr;
    // OpenPipeWireRemote answers directly rather than through a Request; its reply holds an index
    // into the returned file descriptor list, not the descriptor itself.
    VariantPtr reply(g_dbus_connection_call_with_unix_fd_list_sync(
        connection_.get(), kPortalName, kPortalPath, kScreenCast, "OpenPipeWireRemote",
        g_variant_new("(oa{sv})", session_.c_str(), &empty), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE,
        kCallTimeoutMs, nullptr, &fdsRaw, cancellation_.cancellable(), &raw));
    UnixFdListPtr fds(fdsRaw);
    ErrorPtr failure(raw);
    if (!reply || !fds) {
        refusal->reason = "The desktop gave no access to the shared screen (" + errorText(failure) + ").";
        return std::nullopt;
    }
    gint32 index = -1;
    g_variant_get(reply.get(), "(h)", &index);
    raw = nullptr;
    // g_unix_fd_list_get returns a duplicate of the list's descriptor, so it outlives fds, which
    // closes its own copy; grant.pipeWire takes the duplicate.
    const int fd = g_unix_fd_list_get(fds.get(), index, &raw);
    failure.reset(raw);
    if (fd < 0) {
        refusal->reason = "The desktop gave no access to the shared screen (" + errorText(failure) + ").";
        return std::nullopt;
    }
    grant.pipeWire = capture::FileDescriptor(fd);
    core::logf("CaptureExtras: sharing PipeWire node %u of %dx%d%s", grant.nodeId, grant.width, grant.height,
               restoreToken ? " (restored)" : "");
    return grant;
}

bool ScreenCastPortal::waitUntilClosed() {
    while (!closed_ && !cancellation_.cancelled()) g_main_context_iteration(cancellation_.context(), TRUE);
    return closed_;
}

void ScreenCastPortal::closeSession() {
    // Unsubscribed first, so that onClosed no longer writes closed_ once the session is being torn
    // down.
    if (closedSubscription_) g_dbus_connection_signal_unsubscribe(connection_.get(), closedSubscription_);
    closedSubscription_ = 0;
    // There is nothing to close when no session was made or the desktop already closed it.
    if (session_.empty() || closed_) return;
    // Waits at most five seconds and collects no error: the outcome of Close changes nothing here.
    g_dbus_connection_call_sync(connection_.get(), kPortalName, session_.c_str(), "org.freedesktop.portal.Session",
                                "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    session_.clear();
}

}  // namespace orvanta::extras
