/*
 * Plays the Impress extension's side of a test bus. It opens a connection while its own GLib main
 * context is the thread default, so the subscription's callbacks are dispatched on the thread that
 * runs that context's loop. Each recorder signal arriving at the recorder object path is appended
 * under the mutex, and received() hands out a copy. sendSlide and sendRaw emit the slide-change
 * signal from the caller's thread and flush, so the signal has left before they return. The
 * destructor stops the loop from inside its own context, joins the thread, and only then
 * unsubscribes and closes.
 */
#include "StandInExtension.h"

#include <gtest/gtest.h>

#include "presentation/PresentationSignals.h"

namespace orvanta::test {

using namespace orvanta::presentation;

// The connection is made while context_ is the thread default, so the signal callbacks below
// attach to context_ rather than to the global default context.
StandInExtension::StandInExtension(const std::string& busAddress)
    : context_(g_main_context_new()), loop_(g_main_loop_new(context_.get(), FALSE)) {
    g_main_context_push_thread_default(context_.get());
    core::glib::ErrorSlot error;
    connection_.reset(g_dbus_connection_new_for_address_sync(
        busAddress.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    EXPECT_TRUE(connection_) << error.message();
    if (connection_) {
        // Sender and member are left null, so any signal on the recorder interface and object path
        // is kept. The callback runs on the loop thread.
        subscription_ = g_dbus_connection_signal_subscribe(
            connection_.get(), nullptr, kRecorderInterface, nullptr, kRecorderObjectPath, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant* parameters,
               gpointer self) {
                auto* me = static_cast<StandInExtension*>(self);
                // The folder is filled only when the parameters are exactly one string, which is
                // the start signal's shape. Every other signal is kept with an empty folder.
                Received r{signal, ""};
                if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) {
                    const gchar* folder = nullptr;
                    // "&s" borrows the string from parameters, so it is copied into r.folder
                    // before the callback returns.
                    g_variant_get(parameters, "(&s)", &folder);
                    r.folder = folder;
                }
                std::lock_guard lock(me->mutex_);
                me->received_.push_back(r);
            },
            this, nullptr);
        // The subscription is in place on the bus before the test goes on.
        g_dbus_connection_call_sync(connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus", "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                    nullptr, nullptr);
    }
    // Popping releases the context this thread acquired by pushing it, so the loop thread can push
    // and own it.
    g_main_context_pop_thread_default(context_.get());
    thread_ = std::thread([this] {
        g_main_context_push_thread_default(context_.get());
        g_main_loop_run(loop_.get());
        g_main_context_pop_thread_default(context_.get());
    });
}

StandInExtension::~StandInExtension() {
    // Quitting through an idle source on context_ makes g_main_loop_quit run on the loop thread
    // itself. The join then waits until the loop has returned.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit, [](gpointer loop) -> gboolean { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; },
        loop_.get(), nullptr);
    g_source_attach(quit, context_.get());
    g_source_unref(quit);
    thread_.join();
    // The unsubscribe and close happen only after the join, so no callback can run on the loop
    // thread while they do.
    if (connection_) {
        g_dbus_connection_signal_unsubscribe(connection_.get(), subscription_);
        g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
    }
    // Without blocking, dispatches whatever is still pending on context_ until nothing is left.
    while (g_main_context_iteration(context_.get(), FALSE)) {
    }
}

// The copy is taken under the lock because the loop thread may be appending at the same time.
std::vector<StandInExtension::Received> StandInExtension::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

// The arguments are (dis): time stamp, slide number and recording GUID. The destination is null,
// so the signal is broadcast. The flush makes sure it is written before the test goes on.
void StandInExtension::sendSlide(double timeStamp, int slide, const std::string& guid) {
    g_dbus_connection_emit_signal(connection_.get(), nullptr, kExtensionObjectPath, kExtensionInterface,
                                  kSlideChangeSignal, g_variant_new("(dis)", timeStamp, slide, guid.c_str()), nullptr);
    g_dbus_connection_flush_sync(connection_.get(), nullptr, nullptr);
}

void StandInExtension::sendRaw(const char* parameters) {
    // Parses the GVariant text form. A string that does not parse stops this helper with a failure
    // and emits nothing.
    GVariant* value = g_variant_parse(nullptr, parameters, nullptr, nullptr, nullptr);
    ASSERT_TRUE(value) << parameters;
    g_dbus_connection_emit_signal(connection_.get(), nullptr, kExtensionObjectPath, kExtensionInterface,
                                  kSlideChangeSignal, value, nullptr);
    g_dbus_connection_flush_sync(connection_.get(), nullptr, nullptr);
}

}  // namespace orvanta::test
