#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "capture/devices/FileDescriptor.h"
#include "extras/GlibHandles.h"

namespace orvanta::extras {

// What the desktop granted: a PipeWire connection that sees the shared screen's node.
struct ScreenCastGrant {
    capture::FileDescriptor pipeWire;
    std::uint32_t nodeId = 0;
    std::int32_t width = 0, height = 0;  // 0 when the desktop does not say
    // The token that shares the same screen again without asking; none when the desktop gave none.
    std::optional<std::string> restoreToken;
};

// Why the screen was not shared.
struct ScreenCastRefusal {
    bool declined = false;    // the user said no in the desktop's share dialog
    bool callFailed = false;  // the portal refused the call itself (an error, not an answer)
    std::string reason;       // one sentence
};

// Stops a portal conversation from another thread.
class ScreenCastCancellation {
public:
    ScreenCastCancellation();
    void cancel();
    bool cancelled() const { return cancelled_; }
    GCancellable* cancellable() const { return cancellable_.get(); }
    GMainContext* context() const { return context_.get(); }

private:
    std::atomic<bool> cancelled_{false};
    CancellablePtr cancellable_;
    MainContextPtr context_;  // where the conversation's signals arrive
};

// A conversation with xdg-desktop-portal's ScreenCast interface on the session bus, on a private
// connection, run on one thread that has pushed the cancellation's main context as its default.
// Asks for one monitor, the cursor as metadata where the desktop offers it (else drawn into the
// picture), and a share that persists until revoked (persist_mode 2), restored from a token when one
// is given. The session is closed when the conversation ends.
class ScreenCastPortal {
public:
    // Null, with *error set, when the session bus cannot be reached.
    static std::unique_ptr<ScreenCastPortal> connect(const ScreenCastCancellation& cancellation, std::string* error);
    ~ScreenCastPortal();
    ScreenCastPortal(const ScreenCastPortal&) = delete;
    ScreenCastPortal& operator=(const ScreenCastPortal&) = delete;

    // CreateSession, SelectSources, Start and OpenPipeWireRemote. Waits for as long as the desktop's
    // dialog is shown, or until cancelled. Nothing with *refusal filled when the screen is not shared.
    std::optional<ScreenCastGrant> start(const std::optional<std::string>& restoreToken, ScreenCastRefusal* refusal);
    // Waits until the desktop closes the session (true: the share was ended, e.g. revoked by the
    // user) or the conversation is cancelled (false).
    bool waitUntilClosed();

private:
    ScreenCastPortal(const ScreenCastCancellation& cancellation, DBusConnectionPtr connection);
    // Calls a method that answers through a Request object and waits for its Response.
    std::optional<VariantPtr> request(const char* method, GVariant* parameters, const std::string& token,
                                      ScreenCastRefusal* refusal);
    std::optional<std::uint32_t> property(const char* name);
    std::string newToken();
    void closeSession();

    const ScreenCastCancellation& cancellation_;
    DBusConnectionPtr connection_;
    std::string senderPath_;  // the unique name as request paths carry it
    std::string session_;
    unsigned closedSubscription_ = 0;
    bool closed_ = false;
    unsigned tokenCounter_ = 0;
};

}  // namespace orvanta::extras
