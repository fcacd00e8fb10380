#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/MessageBus.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

namespace orvanta::test {

// A Wayland desktop's screen sharing without a compositor, for a test of its own: a session bus,
// PipeWire, WirePlumber, xdg-permission-store and the real xdg-desktop-portal, with
// orvanta-fake-portal (a synthetic screen) as the desktop's ScreenCast backend. While it exists the
// environment says "Wayland session" and points at these, so programs started meanwhile use them;
// the destructor ends every process and restores the environment.
class ScreenCastDesktop {
public:
    // fakePortal: the orvanta-fake-portal program; arguments: its options (size, format, cursor).
    ScreenCastDesktop(const std::string& fakePortal, const std::vector<std::string>& arguments);
    ~ScreenCastDesktop();
    ScreenCastDesktop(const ScreenCastDesktop&) = delete;
    ScreenCastDesktop& operator=(const ScreenCastDesktop&) = delete;

    // Empty when everything runs; otherwise what is missing or did not start.
    const std::string& failure() const { return failure_; }
    // What the fake backend did, one line each ("Start dialog", "Start restored", "revoked", ...).
    std::vector<std::string> backendLog() const;
    // Ends the share as a user revoking it in the desktop would.
    void revoke();
    ScopedEnvironment& environment() { return env_; }

private:
    bool startAndWaitForName(const std::vector<std::string>& argv, const std::string& name);

    TempDir dir_;
    ScopedEnvironment env_;
    std::unique_ptr<MessageBus> bus_;
    std::vector<std::unique_ptr<ChildProcess>> processes_;  // in the order started
    ChildProcess* backend_ = nullptr;
    std::filesystem::path log_;
    std::string failure_;
};

}  // namespace orvanta::test
