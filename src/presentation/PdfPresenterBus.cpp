/*
 * Asks Okular and zathura over one private GDBus connection which page of which file they show.
 * views() connects lazily, forgets quiet periods that have run out, lists the bus names, and asks
 * each matching presenter through call(). call() turns a timeout or error into a quiet period for
 * that name, and a closed bus into a dropped connection that connect() remakes at most every
 * kReconnectTime. Every blocking call uses the shared cancellable, and once it is cancelled
 * connect() refuses for good.
 */
#include "presentation/PdfPresenterBus.h"

#include <algorithm>

#include "core/Log.h"
#include "presentation/SessionBus.h"

namespace orvanta::presentation {

namespace glib = core::glib;

namespace {

// How long a presenter that did not answer is left alone, and how often a missing bus is tried.
constexpr auto kQuietTime = std::chrono::seconds(5);
constexpr auto kReconnectTime = std::chrono::seconds(5);

// A document path as the presenter gives it: a local path, or a file URL.
std::string localPath(const char* text) {
    // A null path, as from a failed lookup, means no document.
    if (!text) return {};
    std::string path = text;
    if (path.starts_with("file://")) {
        glib::GTextPtr local(g_filename_from_uri(text, nullptr, nullptr));
        path = local ? local.get() : "";
    }
    return path;
}

}  // namespace

PdfPresenterBus::PdfPresenterBus(std::string busAddress, GCancellable* cancellable,
                                 std::chrono::milliseconds callLimit)
    : busAddress_(std::move(busAddress)),
      cancellable_(cancellable ? G_CANCELLABLE(g_object_ref(cancellable)) : g_cancellable_new()),
      callLimit_(callLimit) {}

PdfPresenterBus::~PdfPresenterBus() {
    // The connection was made with new_for_address and not shared, so the bus closes it itself.
    if (connection_) g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
}

bool PdfPresenterBus::connect() {
    if (connection_) return true;
    if (g_cancellable_is_cancelled(cancellable_.get())) return false;
    const auto now = std::chrono::steady_clock::now();
    // nextConnect_ is set before trying, so failures are retried at most every 5 s; it starts at
    // the clock's epoch, so the first try is immediate.
    if (now < nextConnect_) return false;
    nextConnect_ = now + kReconnectTime;
    glib::ErrorSlot error;
    const std::string address = busAddress_.empty() ? sessionBusAddress() : busAddress_;
    // A made-up error, so the log line below still has a reason.
    if (address.empty()) g_set_error_literal(error.out(), G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no session bus address");
    glib::ConnectionPtr connection;
    if (!address.empty()) {
        // MESSAGE_BUS_CONNECTION makes GDBus register with the bus daemon, which is needed before
        // names can be listed or called.
        connection.reset(g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancellable_.get(), error.out()));
    }
    if (!connection) {
        // Logged once per outage, and never for a cancelled attempt.
        if (!connectFailureLogged_ && !g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
            core::logf("PdfCapture: no session bus (%s); PDF presenters are not followed", error.message().c_str());
        connectFailureLogged_ = true;
        return false;
    }
    // A bus that closes then only drops connection_ instead of ending the program.
    g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
    connection_ = std::move(connection);
    if (connectFailureLogged_) core::logf("PdfCapture: connected to the session bus");
    connectFailureLogged_ = false;
    return true;
}

glib::VariantPtr PdfPresenterBus::call(const std::string& name, const char* path, const char* interface,
                                       const char* method, GVariant* parameters, const char* replyType) {
    glib::ErrorSlot error;
    // GDBus checks the reply against replyType; a reply of another type comes back as an error and
    // quiets the presenter. callLimit_ is passed as the timeout in ms.
    glib::VariantPtr reply(g_dbus_connection_call_sync(connection_.get(), name.c_str(), path, interface, method,
                                                       parameters, G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE,
                                                       static_cast<gint>(callLimit_.count()), cancellable_.get(),
                                                       error.out()));
    if (!reply) {
        // Cancelled: no quiet period and no log, since no presenter is at fault.
        if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return nullptr;
        if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
            quiet(name, method + std::string(" did not answer in time"));
        } else if (g_dbus_connection_is_closed(connection_.get())) {
            core::logf("PdfCapture: the session bus closed the connection (%s)", error.message().c_str());
            connection_.reset();
        } else {
            glib::GTextPtr remote(g_dbus_error_get_remote_error(error.get()));
            // A presenter that went away between the listing and the call is simply not there.
            if (!remote || std::string(remote.get()) != "org.freedesktop.DBus.Error.ServiceUnknown")
                quiet(name, method + std::string(": ") + error.message());
        }
    }
    return reply;
}

void PdfPresenterBus::quiet(const std::string& name, const std::string& why) {
    // Each failure moves the end of the quiet period on, but a name is logged only the first time
    // in this object's life, since quietLogged_ only grows.
    quietUntil_[name] = std::chrono::steady_clock::now() + kQuietTime;
    if (quietLogged_.insert(name).second) core::logf("PdfCapture: %s is left out for now: %s", name.c_str(), why.c_str());
}

std::vector<std::string> PdfPresenterBus::presenterNames() {
    std::vector<std::string> names;
    auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", nullptr,
                      "(as)");
    if (!reply) return names;
    GVariantIter* iter = nullptr;
    const gchar* name = nullptr;
    g_variant_get(reply.get(), "(as)", &iter);
    // "&s" borrows each string; g_variant_iter_loop frees the previous round's values, and the
    // iterator itself is freed after.
    while (g_variant_iter_loop(iter, "&s", &name)) {
        const std::string text = name;
        if (text.starts_with(kOkularNamePrefix) || text == kOkularUniqueName || text.starts_with(kZathuraNamePrefix))
            names.push_back(text);
    }
    g_variant_iter_free(iter);
    // Sorting gives the name order on which PdfCapture's choice of the last presenter listed
    // depends.
    std::sort(names.begin(), names.end());
    return names;
}

bool PdfPresenterBus::askOkular(const std::string& name, PresenterView& view) {
    auto document = call(name, kOkularObjectPath, kOkularInterface, "currentDocument", nullptr, "(s)");
    if (!document) return false;
    const gchar* path = nullptr;
    g_variant_get(document.get(), "(&s)", &path);
    view.document = localPath(path);
    // An Okular with no document counts as answered, with an empty document.
    if (view.document.empty()) return true;
    auto page = call(name, kOkularObjectPath, kOkularInterface, "currentPage", nullptr, "(u)");
    // pages is asked only when currentPage answered; either failure drops the whole view.
    auto pages = page ? call(name, kOkularObjectPath, kOkularInterface, "pages", nullptr, "(u)") : nullptr;
    if (!page || !pages) return false;
    guint32 current = 0, count = 0;
    g_variant_get(page.get(), "(u)", &current);
    g_variant_get(pages.get(), "(u)", &count);
    view.pages = static_cast<int>(std::min<guint32>(count, G_MAXINT32));
    // Okular counts from 1: current 0, or 11 of 10 pages, gives -1.
    view.page = current >= 1 && current <= count ? static_cast<int>(current) : -1;
    return true;
}

bool PdfPresenterBus::askZathura(const std::string& name, PresenterView& view) {
    // One GetAll in place of three property reads.
    auto reply = call(name, kZathuraObjectPath, "org.freedesktop.DBus.Properties", "GetAll",
                      g_variant_new("(s)", kZathuraInterface), "(a{sv})");
    if (!reply) return false;
    // The reply is a tuple; its first child is the a{sv} dictionary.
    glib::VariantPtr properties(g_variant_get_child_value(reply.get(), 0));
    const gchar* filename = nullptr;
    guint32 page = 0, count = 0;
    const bool named = g_variant_lookup(properties.get(), "filename", "&s", &filename);
    const bool paged = g_variant_lookup(properties.get(), "pagenumber", "u", &page) &&
                       g_variant_lookup(properties.get(), "numberofpages", "u", &count);
    view.document = named ? localPath(filename) : "";
    if (view.document.empty() || !paged) return true;
    view.pages = static_cast<int>(std::min<guint32>(count, G_MAXINT32));
    // zathura counts from 0: pagenumber 0 of 12 gives 1, and 12 of 12 gives -1.
    view.page = page < count ? static_cast<int>(page) + 1 : -1;
    return true;
}

std::vector<PresenterView> PdfPresenterBus::views() {
    std::vector<PresenterView> out;
    if (!connect()) return out;
    const auto now = std::chrono::steady_clock::now();
    // Presenters whose quiet time has run out are asked again this round.
    std::erase_if(quietUntil_, [&](const auto& entry) { return entry.second <= now; });
    for (const auto& name : presenterNames()) {
        // call() dropped the connection during this loop; what was gathered so far is returned.
        if (!connection_) break;
        if (quietUntil_.count(name)) continue;
        PresenterView view;
        view.name = name;
        // Any name without the zathura prefix is an Okular, by its prefix or by its unique name.
        const bool answered = name.starts_with(kZathuraNamePrefix) ? askZathura(name, view) : askOkular(name, view);
        if (answered) out.push_back(std::move(view));
        if (g_cancellable_is_cancelled(cancellable_.get())) break;
    }
    return out;
}

}  // namespace orvanta::presentation
