/*
 * Tries three ways in turn to install a package file and reports how the first one that did not
 * fail ended. installWithPackageKit opens a private system-bus connection, creates a PackageKit
 * transaction and subscribes to its signals on a thread-default context of its own. It then runs a
 * local main loop until Finished arrives or a half-hour timeout fires, and TransactionState
 * carries the exit value and error text from the signal callback back to it. installWithPkexec and
 * openWithDesktop run external programs through runProgram. installPackage calls the three in that
 * order, logs each result and joins the failure details when all fail.
 */
#include "control/PackageInstaller.h"

#include "control/UpdatePackage.h"
#include "core/GlibHandles.h"
#include "core/Log.h"

namespace orvanta::control {

namespace fs = std::filesystem;
namespace glib = core::glib;

namespace {

constexpr const char* kPackageKitName = "org.freedesktop.PackageKit";
constexpr const char* kPackageKitPath = "/org/freedesktop/PackageKit";
constexpr const char* kTransactionInterface = "org.freedesktop.PackageKit.Transaction";
// PackageKit's exit value of a transaction that succeeded.
constexpr guint32 kPackageKitExitSuccess = 1;
// The user may take a while over the password dialog; an installation that has not ended by then
// is given up.
constexpr guint kTransactionLimitSeconds = 30 * 60;

// Shared with the two callbacks through their user-data pointer and kept on the installer's stack,
// so the subscription and the timeout source that point at it must be gone before it is.
struct TransactionState {
    GMainLoop* loop = nullptr;
    bool finished = false;
    // Stays 0 until Finished arrives; it is read only when finished is true.
    guint32 exit = 0;
    // Empty unless an ErrorCode signal came; a later ErrorCode overwrites an earlier one.
    std::string error;
};

void onTransactionSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                         GVariant* parameters, gpointer data) {
    auto& state = *static_cast<TransactionState*>(data);
    const std::string name = signal;
    // The type check means g_variant_get only meets the layout its format string reads; a signal
    // of any other shape is ignored.
    if (name == "ErrorCode" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        guint32 code = 0;
        const gchar* details = nullptr;
        // "&s" borrows the string from parameters, so it is copied into state.error before the
        // callback returns. Example: details "x" and code N give "x (PackageKit error N)".
        g_variant_get(parameters, "(u&s)", &code, &details);
        state.error = std::string(details ? details : "") + " (PackageKit error " + std::to_string(code) + ")";
    } else if (name == "Finished" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        guint32 runtime = 0;
        // runtime is read only to consume the second field. Quitting the loop is what lets
        // g_main_loop_run in installWithPackageKit return.
        g_variant_get(parameters, "(uu)", &state.exit, &runtime);
        state.finished = true;
        g_main_loop_quit(state.loop);
    }
}

// Fires once after kTransactionLimitSeconds and quits the loop with finished still false, which
// the installer reports as an installation that did not end. Returning G_SOURCE_REMOVE stops it
// from repeating.
gboolean onTransactionTimeout(gpointer data) {
    g_main_loop_quit(static_cast<TransactionState*>(data)->loop);
    return G_SOURCE_REMOVE;
}

// Makes a context the thread's default for the lifetime of the object, so that the bus delivers
// the signals subscribed meanwhile to it.
class ThreadDefaultContext {
public:
    // Pushed in the constructor and popped in the destructor, so the context is the thread default
    // for exactly the object's scope. As the first local of installWithPackageKit, it is popped
    // after everything else there is destroyed.
    ThreadDefaultContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_.get()); }
    ~ThreadDefaultContext() { g_main_context_pop_thread_default(context_.get()); }
    ThreadDefaultContext(const ThreadDefaultContext&) = delete;
    ThreadDefaultContext& operator=(const ThreadDefaultContext&) = delete;
    GMainContext* get() const { return context_.get(); }

private:
    glib::MainContextPtr context_;
};

class SignalSubscription {
public:
    SignalSubscription(GDBusConnection* bus, guint id) : bus_(bus), id_(id) {}
    // An id of 0 means nothing was subscribed, so nothing is unsubscribed.
    ~SignalSubscription() {
        if (id_) g_dbus_connection_signal_unsubscribe(bus_, id_);
    }
    SignalSubscription(const SignalSubscription&) = delete;
    SignalSubscription& operator=(const SignalSubscription&) = delete;

private:
    GDBusConnection* bus_;
    guint id_;
};

}  // namespace

InstallResult installWithPackageKit(const fs::path& package) {
    InstallResult result;
    // Must come before the subscription below. GDBus delivers a subscription's signals to the
    // context that was the thread default when it was made, and only this context is iterated by
    // the loop.
    ThreadDefaultContext context;
    glib::ErrorSlot error;
    // A connection of its own, closed at the end: the shared one would end the program if the bus went away.
    glib::GTextPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, error.out()));
    glib::ConnectionPtr bus;
    // With no address no connection is tried, and error already holds the reason used below.
    if (address)
        bus.reset(g_dbus_connection_new_for_address_sync(
            address.get(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, error.out()));
    if (!bus) {
        result.detail = "PackageKit: no system bus (" + error.message() + ")";
        return result;
    }
    // Closes the private connection on every return path from here on. Being declared after bus,
    // it runs before bus drops its reference.
    struct Closer {
        GDBusConnection* bus;
        ~Closer() { g_dbus_connection_close_sync(bus, nullptr, nullptr); }
    } closer{bus.get()};
    glib::VariantPtr created(g_dbus_connection_call_sync(bus.get(), kPackageKitName, kPackageKitPath, kPackageKitName,
                                                         "CreateTransaction", nullptr, G_VARIANT_TYPE("(o)"),
                                                         G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, error.out()));
    if (!created) {
        result.detail = "PackageKit: " + error.message();
        return result;
    }
    const gchar* path = nullptr;
    // "&o" borrows the object path from created; it is copied into transaction, whose c_str() the
    // later calls use.
    g_variant_get(created.get(), "(&o)", &path);
    const std::string transaction = path;

    glib::MainLoopPtr loop(g_main_loop_new(context.get(), FALSE));
    TransactionState state;
    state.loop = loop.get();
    // Subscribed before InstallFiles is called, so a quick Finished cannot be missed. It matches
    // every signal of the transaction interface that PackageKit sends on this transaction's path.
    // Because it is declared after state, it is unsubscribed before state is destroyed.
    SignalSubscription signals(
        bus.get(), g_dbus_connection_signal_subscribe(bus.get(), kPackageKitName, kTransactionInterface, nullptr,
                                                      transaction.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                      onTransactionSignal, &state, nullptr));
    // The null-terminated array the "^as" format expects.
    const gchar* files[] = {package.c_str(), nullptr};
    // Transaction flags 0: a package from a file is not signed by a repository.
    glib::VariantPtr started(g_dbus_connection_call_sync(
        bus.get(), kPackageKitName, transaction.c_str(), kTransactionInterface, "InstallFiles",
        g_variant_new("(t^as)", static_cast<guint64>(0), files), nullptr, G_DBUS_CALL_FLAGS_ALLOW_INTERACTIVE_AUTHORIZATION,
        30000, nullptr, error.out()));
    if (!started) {
        result.detail = "PackageKit: " + error.message();
        return result;
    }
    // Attached only after InstallFiles was accepted, so the limit counts the installation itself,
    // password dialog included.
    glib::SourcePtr timeout(g_timeout_source_new_seconds(kTransactionLimitSeconds));
    g_source_set_callback(timeout.get(), onTransactionTimeout, &state, nullptr);
    g_source_attach(timeout.get(), context.get());
    // Blocks this worker until Finished or the timeout quits the loop. Signals are dispatched here
    // because the loop iterates the thread-default context.
    g_main_loop_run(loop.get());
    // Removes the timeout when Finished came first, so it cannot fire into state after this
    // function returns.
    g_source_destroy(timeout.get());

    // Example: Finished with exit value 1 gives Installed. Any other exit value gives the
    // collected ErrorCode text, or a generic line if none came.
    if (!state.finished) {
        result.detail = "PackageKit: the installation did not end";
    } else if (state.exit != kPackageKitExitSuccess) {
        result.detail = "PackageKit: " + (state.error.empty() ? "the installation failed" : state.error);
    } else {
        result.outcome = InstallResult::Outcome::Installed;
        result.detail = "installed by PackageKit";
    }
    return result;
}

InstallResult installWithPkexec(const fs::path& package) {
    InstallResult result;
    std::string output;
    // apt-get takes a file as a package only with a path: "./x.deb" or "/tmp/…/x.deb".
    const auto rc = runProgram({"pkexec", "apt-get", "install", "-y", fs::absolute(package).string()}, &output);
    if (rc == 0) {
        result.outcome = InstallResult::Outcome::Installed;
        result.detail = "installed by apt-get";
    } else if (!rc) {
        result.detail = "pkexec: " + output;
    } else {
        // 126: the password was not given; 127: no way to ask for it (no polkit agent) or no pkexec.
        result.detail = "pkexec apt-get install: exit status " + std::to_string(*rc);
        // Only the last 2000 characters of output are kept. From 5000 characters, those from index
        // 3000 on are kept; shorter output is kept whole.
        if (!output.empty()) result.detail += "\n" + output.substr(output.size() > 2000 ? output.size() - 2000 : 0);
    }
    return result;
}

InstallResult openWithDesktop(const fs::path& package) {
    InstallResult result;
    std::string output;
    const auto rc = runProgram({"xdg-open", package.string()}, &output);
    if (rc == 0) {
        result.outcome = InstallResult::Outcome::HandedToDesktop;
        result.detail = "opened with xdg-open";
    } else {
        // A status when xdg-open ran and failed; otherwise output gives the reason.
        result.detail = "xdg-open: " + (rc ? "exit status " + std::to_string(*rc) : output);
    }
    return result;
}

InstallResult installPackage(const fs::path& package) {
    std::string details;
    // Each road is tried only when the one before it failed. The first Installed or
    // HandedToDesktop result is returned as it is.
    for (auto road : {installWithPackageKit, installWithPkexec, openWithDesktop}) {
        InstallResult result = road(package);
        core::logf("Installing %s: %s", package.c_str(), result.detail.c_str());
        if (result.outcome != InstallResult::Outcome::Failed) return result;
        // Example: when all three fail with details A, B and C, the result is Failed with A, B and
        // C on separate lines.
        details += (details.empty() ? "" : "\n") + result.detail;
    }
    return InstallResult{InstallResult::Outcome::Failed, details};
}

}  // namespace orvanta::control
