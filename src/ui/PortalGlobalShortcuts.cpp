/*
 * Gets the two recording hot keys from the desktop's GlobalShortcuts portal over D-Bus.
 * ifAvailable() checks that Qt runs GLib's main context, opens a private session-bus connection
 * and accepts only a portal reporting version 1 or higher. bind() asks for a session; when that
 * Request answers, sessionCreated() subscribes to Activated and asks to bind the shortcuts, and
 * shortcutsBound() clears the problem text on success. Each call goes through request(), whose
 * answer is delivered only while its generation_ is still current, so unbind() and destruction
 * silently drop answers still on the way. activated() turns the shortcut ids into Hotkey presses.
 */
#include "ui/PortalGlobalShortcuts.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

#include <cstring>

#include "core/Log.h"

namespace orvanta::ui {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr int kCallTimeoutMs = 5000;
constexpr const char* kStartStopId = "toggle-recording";
constexpr const char* kPauseId = "toggle-pause";

// The Request object the portal answers on: its path is made of the caller's unique name
// (":1.12" becomes "1_12") and the token.
std::string requestPath(GDBusConnection* bus, const std::string& token) {
    // For example ":1.12" with token "orvanta_recorder_3" gives
    // /org/freedesktop/portal/desktop/request/1_12/orvanta_recorder_3.
    std::string sender = g_dbus_connection_get_unique_name(bus);
    if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
    for (char& c : sender)
        if (c == '.') c = '_';
    return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

// Owned by the Response subscription and freed by its destroy notify; alive is a weak copy of the
// generation in force when the call was made.
struct PendingRequest {
    std::function<void(guint32, GVariant*)> done;
    std::weak_ptr<int> alive;
    GDBusConnection* bus = nullptr;
    guint subscription = 0;
};

}  // namespace

std::unique_ptr<PortalGlobalShortcuts> PortalGlobalShortcuts::ifAvailable() {
    // Answers come through the default GLib context, which only a GLib-based Qt loop runs.
    auto* dispatcher = QAbstractEventDispatcher::instance(QCoreApplication::instance()
                                                              ? QCoreApplication::instance()->thread()
                                                              : nullptr);
    if (!dispatcher || !dispatcher->inherits("QEventDispatcherGlib")) {
        core::logf("%s the event loop does not run GLib's main context", ORV_FUNC);
        return nullptr;
    }
    // A connection of its own: the shared one may belong to a bus this process used before.
    core::glib::ErrorSlot error;
    core::glib::GTextPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!address) return nullptr;
    // The message-bus flag makes the connection register with the bus and get a unique name, which
    // requestPath needs.
    core::glib::ConnectionPtr bus(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    if (!bus) {
        core::logf("%s no session bus: %s", ORV_FUNC, error.message().c_str());
        return nullptr;
    }
    core::glib::VariantPtr version(g_dbus_connection_call_sync(
        bus.get(), kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kInterface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
        nullptr, error.out()));
    if (!version) {
        core::logf("%s no global shortcuts portal: %s", ORV_FUNC, error.message().c_str());
        return nullptr;
    }
    GVariant* inner = nullptr;
    g_variant_get(version.get(), "(v)", &inner);
    core::glib::VariantPtr value(inner);
    // A value that is not a uint32 counts as version 0 and is refused.
    const guint32 number = g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(value.get()) : 0;
    core::logf("%s GlobalShortcuts portal version %u", ORV_FUNC, number);
    if (number < 1) return nullptr;
    return std::make_unique<PortalGlobalShortcuts>(std::move(bus));
}

PortalGlobalShortcuts::PortalGlobalShortcuts(core::glib::ConnectionPtr bus) : bus_(std::move(bus)) {}

PortalGlobalShortcuts::~PortalGlobalShortcuts() {
    // Resetting self_ first means the Activated handler's weak copy can no longer lock, so no key
    // press reaches an object being destroyed.
    self_.reset();
    unbind();
}

void PortalGlobalShortcuts::request(const char* method, GVariant* parameters, const std::string& token,
                                    std::function<void(guint32, GVariant*)> done) {
    // Subscribed before the call, so that a quick answer is not missed.
    auto* pending = new PendingRequest{std::move(done), generation_, bus_.get(), 0};
    pending->subscription = g_dbus_connection_signal_subscribe(
        bus_.get(), kPortal, "org.freedesktop.portal.Request", "Response", requestPath(bus_.get(), token).c_str(),
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection* bus, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer data) {
            auto* pending = static_cast<PendingRequest*>(data);
            // Response 0 is success in the portal's Request protocol; any other value reaches the
            // handler as a failure.
            guint32 response = 2;
            GVariant* results = nullptr;
            g_variant_get(parameters, "(u@a{sv})", &response, &results);
            core::glib::VariantPtr owned(results);
            // Read before done runs, since the unsubscribe below frees pending.
            const guint subscription = pending->subscription;
            // Delivered only while this request's generation is still current.
            if (pending->alive.lock()) pending->done(response, results);
            // Frees `pending` (the destroy notify below).
            g_dbus_connection_signal_unsubscribe(bus, subscription);
        },
        pending, [](gpointer data) { delete static_cast<PendingRequest*>(data); });
    g_dbus_connection_call(bus_.get(), kPortal, kPortalPath, kInterface, method, parameters, G_VARIANT_TYPE("(o)"),
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                           [](GObject* source, GAsyncResult* result, gpointer data) {
                               core::glib::ErrorSlot error;
                               core::glib::VariantPtr answer(g_dbus_connection_call_finish(
                                   G_DBUS_CONNECTION(source), result, error.out()));
                               if (!answer) {
                                   core::logf("PortalGlobalShortcuts: the portal refused the call: %s",
                                              error.message().c_str());
                                   // The call failed, so no Response will come; dropping the
                                   // subscription also frees its PendingRequest.
                                   auto subscription = GPOINTER_TO_UINT(data);
                                   g_dbus_connection_signal_unsubscribe(G_DBUS_CONNECTION(source), subscription);
                               }
                           },
                           GUINT_TO_POINTER(pending->subscription));
}

void PortalGlobalShortcuts::bind(std::function<void(control::Hotkey)> pressed) {
    // A second bind first closes any earlier session and drops its pending answers.
    unbind();
    pressed_ = std::move(pressed);
    // Stays set until the portal confirms the binding.
    problem_.set("The desktop has not granted the hot keys yet.");
    // A fresh token for each request keeps each Request path distinct; the same token also names
    // the session handle.
    const std::string token = "orvanta_recorder_" + std::to_string(++tokens_);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(token.c_str()));
    request("CreateSession", g_variant_new("(a{sv})", &options), token,
            [this](guint32 response, GVariant* results) { sessionCreated(response, results); });
}

void PortalGlobalShortcuts::sessionCreated(guint32 response, GVariant* results) {
    const char* handle = nullptr;
    if (response != 0 || !g_variant_lookup(results, "session_handle", "&s", &handle)) {
        problem_.set("The desktop did not open a global shortcuts session for the recorder.");
        return;
    }
    // "&s" borrows the string from results, so it is copied here before results is released.
    session_ = handle;
    // Activated arrives for every session on the portal path; the handler keeps only this
    // session's and reaches this object through a heap weak copy of self_, which is freed when the
    // subscription ends.
    activatedSubscription_ = g_dbus_connection_signal_subscribe(
        bus_.get(), kPortal, kInterface, "Activated", kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer data) {
            const char* session = nullptr;
            const char* shortcut = nullptr;
            // The timestamp and the options are skipped.
            g_variant_get(parameters, "(&o&sta{sv})", &session, &shortcut, nullptr, nullptr);
            auto self = static_cast<std::weak_ptr<PortalGlobalShortcuts*>*>(data)->lock();
            if (self && session && (*self)->session_ == session && shortcut) (*self)->activated(shortcut);
        },
        new std::weak_ptr<PortalGlobalShortcuts*>(self_),
        [](gpointer data) { delete static_cast<std::weak_ptr<PortalGlobalShortcuts*>*>(data); });

    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    const struct {
        const char* id;
        const char* description;
        const char* trigger;
    } wanted[] = {{kStartStopId, "Start or stop recording", "CTRL+ALT+r"},
                  {kPauseId, "Pause or resume recording", "CTRL+ALT+p"}};
    // Each shortcut is sent as its id with a description and a preferred trigger; the same ids
    // come back in Activated.
    for (const auto& shortcut : wanted) {
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string(shortcut.description));
        g_variant_builder_add(&properties, "{sv}", "preferred_trigger", g_variant_new_string(shortcut.trigger));
        g_variant_builder_add(&shortcuts, "(sa{sv})", shortcut.id, &properties);
    }
    const std::string token = "orvanta_recorder_" + std::to_string(++tokens_);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    // The empty string is the parent window identifier, left unset.
    request("BindShortcuts", g_variant_new("(oa(sa{sv})sa{sv})", session_.c_str(), &shortcuts, "", &options), token,
            [this](guint32 response, GVariant* results) { shortcutsBound(response, results); });
}

void PortalGlobalShortcuts::shortcutsBound(guint32 response, GVariant* results) {
    if (response != 0) {
        problem_.set("The desktop did not give the recorder its hot keys. They can be set in the desktop's "
                     "shortcut settings.");
        return;
    }
    GVariant* bound = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
    core::glib::VariantPtr owned(bound);
    core::logf("%s %zu shortcuts bound", ORV_FUNC, bound ? g_variant_n_children(bound) : size_t(0));
    // Success clears the problem text.
    problem_.set("");
}

void PortalGlobalShortcuts::activated(const char* shortcut) {
    if (!pressed_) return;
    // Ids other than these two are ignored.
    if (std::strcmp(shortcut, kStartStopId) == 0) pressed_(control::Hotkey::StartStop);
    if (std::strcmp(shortcut, kPauseId) == 0) pressed_(control::Hotkey::Pause);
}

void PortalGlobalShortcuts::unbind() {
    generation_ = std::make_shared<int>(0);  // answers still coming are dropped
    pressed_ = nullptr;
    if (activatedSubscription_) g_dbus_connection_signal_unsubscribe(bus_.get(), activatedSubscription_);
    activatedSubscription_ = 0;
    // The session is closed without waiting for or checking the answer.
    if (!session_.empty())
        g_dbus_connection_call(bus_.get(), kPortal, session_.c_str(), "org.freedesktop.portal.Session", "Close",
                               nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr, nullptr);
    session_.clear();
    problem_.set("");
}

}  // namespace orvanta::ui
