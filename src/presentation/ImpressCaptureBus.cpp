/*
 * Runs the recorder's session-bus traffic on a thread with its own GLib main context. The
 * constructor creates the context, loop and cancellable and starts run(). run() begins an
 * asynchronous connect, attaches a heartbeat timeout and runs the loop. connected() subscribes to
 * slide changes and sends the first start signal, and onSignal decodes each change for the
 * handler. The destructor cancels, queues a quit and joins; run() then waits out a pending
 * connect, sends stop, unsubscribes and closes.
 */
#include "presentation/ImpressCaptureBus.h"

#include "core/Log.h"
#include "presentation/PresentationSignals.h"
#include "presentation/SessionBus.h"

namespace orvanta::presentation {

namespace glib = core::glib;

namespace {

// How long the stop signal may take to leave before the thread ends anyway.
constexpr guint kStopFlushLimitMs = 1000;

// Quits the loop given as data; G_SOURCE_REMOVE makes it run once.
gboolean quitLoop(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

}  // namespace

ImpressCaptureBus::ImpressCaptureBus(std::string busAddress, std::string folder, std::chrono::milliseconds interval,
                                     SlideHandler onSlide)
    : busAddress_(std::move(busAddress)),
      folder_(std::move(folder)),
      interval_(interval),
      onSlide_(std::move(onSlide)),
      context_(g_main_context_new()),
      loop_(g_main_loop_new(context_.get(), FALSE)),
      cancellable_(g_cancellable_new()) {
    // Started in the body, after every member run() uses has been initialised.
    thread_ = std::thread([this] { run(); });
}

ImpressCaptureBus::~ImpressCaptureBus() {
    // The quit is a source of the thread's context, so it also takes effect when the loop has not
    // started running yet.
    g_cancellable_cancel(cancellable_.get());
    glib::SourcePtr quit(g_idle_source_new());
    g_source_set_callback(quit.get(), quitLoop, loop_.get(), nullptr);
    // The source is attached from the caller's thread but runs on the bus thread, where it quits
    // loop_.
    g_source_attach(quit.get(), context_.get());
    // The destructor returns only after run() has finished, including the stop flush of at most
    // kStopFlushLimitMs.
    thread_.join();
}

void ImpressCaptureBus::run() {
    g_main_context_push_thread_default(context_.get());
    // An empty busAddress_ means the session bus. If that address is empty too, no connect is
    // tried, but the loop still runs so the destructor's quit works the same way.
    const std::string address = busAddress_.empty() ? sessionBusAddress() : busAddress_;
    if (address.empty()) core::logf("ImpressCapture: no session bus; slide changes are not recorded");
    if (!address.empty()) {
        // Set before the call, so run()'s wait after the loop also covers a callback that has not
        // yet run when the loop quits.
        connecting_ = true;
        g_dbus_connection_new_for_address(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancellable_.get(),
            [](GObject* source, GAsyncResult* result, gpointer self) {
                // this is the user data; it stays valid because run() does not return until this
                // callback has cleared connecting_.
                static_cast<ImpressCaptureBus*>(self)->connected(source, result);
            },
            this);
    }

    // Fires every interval_ milliseconds (1000 by default in ImpressCapture::Environment); before
    // the connection exists sendHeartbeat returns at once.
    glib::SourcePtr heartbeat(g_timeout_source_new(static_cast<guint>(interval_.count())));
    g_source_set_callback(
        heartbeat.get(),
        [](gpointer self) -> gboolean {
            static_cast<ImpressCaptureBus*>(self)->sendHeartbeat();
            return G_SOURCE_CONTINUE;
        },
        this, nullptr);
    g_source_attach(heartbeat.get(), context_.get());

    g_main_loop_run(loop_.get());
    // Removed before the stop signal, so no start signal can follow it, not even during the waits
    // below.
    g_source_destroy(heartbeat.get());

    // A connection still being made ends now (it was cancelled); its callback must run before this
    // object goes away.
    while (connecting_) g_main_context_iteration(context_.get(), TRUE);
    // Null when the connect failed or was cancelled; then no stop signal is sent.
    if (connection_) {
        sendStop();
        if (subscription_) g_dbus_connection_signal_unsubscribe(connection_.get(), subscription_);
        // No callback is given; the iterations below let the close proceed on this context.
        g_dbus_connection_close(connection_.get(), nullptr, nullptr, nullptr);
        connection_.reset();
        // Let the close go through the context before it is left.
        while (g_main_context_iteration(context_.get(), FALSE)) {
        }
    }
    // Matches the push at the start of run().
    g_main_context_pop_thread_default(context_.get());
}

void ImpressCaptureBus::connected(GObject*, GAsyncResult* result) {
    // Cleared first on every outcome, so run()'s wait loop always ends.
    connecting_ = false;
    glib::ErrorSlot error;
    glib::ConnectionPtr connection(g_dbus_connection_new_for_address_finish(result, error.out()));
    if (!connection) {
        // A cancelled connect comes from the destructor and is not logged.
        if (!g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
            core::logf("ImpressCapture: cannot connect to the session bus (%s); slide changes are not recorded",
                       error.message().c_str());
        return;
    }
    // A bus that closes then leaves the process running.
    g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
    connection_ = std::move(connection);
    // A null sender matches any sender; the signal is matched by interface, member name and object
    // path.
    subscription_ = g_dbus_connection_signal_subscribe(connection_.get(), nullptr, kExtensionInterface,
                                                       kSlideChangeSignal, kExtensionObjectPath, nullptr,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, onSignal, this, nullptr);
    // The first start signal goes out at once instead of one interval later.
    sendHeartbeat();
}

void ImpressCaptureBus::sendHeartbeat() {
    // Nothing is sent before connected() or after the destructor has cancelled; heartbeats_ counts
    // only signals that were emitted.
    if (!connection_ || g_cancellable_is_cancelled(cancellable_.get())) return;
    glib::ErrorSlot error;
    if (!g_dbus_connection_emit_signal(connection_.get(), nullptr, kRecorderObjectPath, kRecorderInterface,
                                       kStartRecordingSignal, g_variant_new("(s)", folder_.c_str()), error.out())) {
        core::logf("ImpressCapture: start signal not sent: %s", error.message().c_str());
        return;
    }
    ++heartbeats_;
}

void ImpressCaptureBus::sendStop() {
    glib::ErrorSlot error;
    if (!g_dbus_connection_emit_signal(connection_.get(), nullptr, kRecorderObjectPath, kRecorderInterface,
                                       kStopRecordingSignal, nullptr, error.out())) {
        core::logf("ImpressCapture: stop signal not sent: %s", error.message().c_str());
        return;
    }
    // Waits for the signal to be written, but not for a bus that has stopped reading.
    glib::MainLoopPtr flushed(g_main_loop_new(context_.get(), FALSE));
    g_dbus_connection_flush(
        connection_.get(), nullptr,
        [](GObject*, GAsyncResult*, gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            // The flush callback holds its own reference to the loop, so the loop stays alive when
            // the flush completes after the limit and sendStop has returned.
            g_main_loop_unref(static_cast<GMainLoop*>(loop));  // the callback may come after the limit
        },
        g_main_loop_ref(flushed.get()));
    // The flush or kStopFlushLimitMs (1000 ms), whichever comes first, quits flushed; a bus that
    // has stopped reading holds up the destructor for about a second.
    glib::SourcePtr limit(g_timeout_source_new(kStopFlushLimitMs));
    g_source_set_callback(limit.get(), quitLoop, flushed.get(), nullptr);
    g_source_attach(limit.get(), context_.get());
    g_main_loop_run(flushed.get());
    // The limit source points at flushed without a reference, so it is destroyed before flushed is
    // released.
    g_source_destroy(limit.get());
}

void ImpressCaptureBus::onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant* parameters, gpointer self) {
    // Anything other than (double, int32, string) is logged with its type string and dropped.
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(dis)"))) {
        core::logf("ImpressCapture: a slide change with arguments %s is ignored",
                   parameters ? g_variant_get_type_string(parameters) : "none");
        return;
    }
    SlideChange change;
    const gchar* guid = nullptr;
    gint32 slide = -1;
    // "&s" borrows the string from parameters; it is copied into change.guid below.
    g_variant_get(parameters, "(di&s)", &change.timeStamp, &slide, &guid);
    change.slideNumber = slide;
    change.guid = guid ? guid : "";
    // Runs on the bus thread; ImpressCapture's handler only queues the change there.
    static_cast<ImpressCaptureBus*>(self)->onSlide_(change);
}

}  // namespace orvanta::presentation
