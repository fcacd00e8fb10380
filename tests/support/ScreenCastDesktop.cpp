/*
 * Assembles a screen-sharing desktop one step at a time, stopping at the first step that fails and
 * recording why in failure_; the constructor itself never throws for these failures. It checks the
 * needed programs, starts a private bus, prepares a runtime directory and a portal description,
 * and points the environment at all of them. It then starts pipewire, wireplumber, the permission
 * store, the fake backend and the real portal, appending each to processes_. The destructor stops
 * them in reverse order, then the bus; members destroyed afterwards restore the environment and
 * remove the directory.
 */
#include "support/ScreenCastDesktop.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace orvanta::test {

namespace {

constexpr const char* kPortal = "/usr/libexec/xdg-desktop-portal";
constexpr const char* kPermissionStore = "/usr/libexec/xdg-permission-store";

}  // namespace

ScreenCastDesktop::ScreenCastDesktop(const std::string& fakePortal, const std::vector<std::string>& arguments) {
    namespace fs = std::filesystem;
    // Every program is checked before anything starts, so a missing one leaves no processes
    // behind.
    for (const std::string& program : {std::string(kPortal), std::string(kPermissionStore),
                                      std::string("/usr/bin/pipewire"), std::string("/usr/bin/wireplumber"),
                                      fakePortal}) {
        if (!fs::exists(program)) {
            failure_ = program + " is not installed (scripts/install-deps installs it)";
            return;
        }
    }
    bus_ = std::make_unique<MessageBus>();
    if (bus_->address().empty()) {
        failure_ = "the session bus did not start";
        return;
    }
    const fs::path runtime = dir_.path() / "run";
    // The XDG base directory rules require the runtime directory to be accessible only to its
    // owner.
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    const fs::path portals = dir_.path() / "portals";
    fs::create_directories(portals);
    // UseIn=fake matches XDG_CURRENT_DESKTOP below, which makes the portal choose this file's
    // backend for ScreenCast.
    std::ofstream(portals / "fake.portal") << "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.fake\n"
                                              "Interfaces=org.freedesktop.impl.portal.ScreenCast\nUseIn=fake\n";
    log_ = dir_.path() / "backend.log";

    env_.set("DBUS_SESSION_BUS_ADDRESS", bus_->address());
    env_.set("XDG_RUNTIME_DIR", runtime.string());
    // With these unset, PipeWire clients find the server through pipewire-0 in XDG_RUNTIME_DIR;
    // unsetting DISPLAY keeps programs from falling back to X11.
    env_.set("PIPEWIRE_RUNTIME_DIR", std::nullopt);
    env_.set("PIPEWIRE_REMOTE", std::nullopt);
    env_.set("XDG_CURRENT_DESKTOP", "fake");
    env_.set("XDG_DESKTOP_PORTAL_DIR", portals.string());
    env_.set("XDG_SESSION_TYPE", "wayland");
    env_.set("WAYLAND_DISPLAY", "wayland-0");
    env_.set("DISPLAY", std::nullopt);

    processes_.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{"pipewire"}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // PipeWire counts as ready once its socket file exists; it is given up to 20 s.
    while (!fs::exists(runtime / "pipewire-0") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!fs::exists(runtime / "pipewire-0")) {
        failure_ = "pipewire did not start: " + processes_.back()->errors();
        return;
    }
    // Nothing waits for wireplumber; no bus name is checked for it.
    processes_.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{"wireplumber"}));
    if (!startAndWaitForName({kPermissionStore, "--replace"}, "org.freedesktop.impl.portal.PermissionStore")) return;
    std::vector<std::string> backend{fakePortal, "--log", log_.string()};
    backend.insert(backend.end(), arguments.begin(), arguments.end());
    // The portal reads its backend's properties once, when it starts: the backend comes first.
    if (!startAndWaitForName(backend, "org.freedesktop.impl.portal.desktop.fake")) return;
    // Set only after the backend has taken its name, so revoke() does nothing when the backend did
    // not start.
    backend_ = processes_.back().get();
    // The result is not needed here; on failure the helper has already set failure_.
    startAndWaitForName({kPortal, "--replace"}, "org.freedesktop.portal.Desktop");
}

// gdbus waits on the session bus named by the environment set above. Its own 30 s timeout is
// shorter than runProcess's 40 s, so an absent name is reported as gdbus's nonzero exit, with its
// errors appended to failure_.
bool ScreenCastDesktop::startAndWaitForName(const std::vector<std::string>& argv, const std::string& name) {
    processes_.push_back(std::make_unique<ChildProcess>(argv));
    const ProcessResult waited =
        runProcess({"gdbus", "wait", "--session", "--timeout", "30", name}, {}, std::chrono::seconds(40));
    if (waited.code != 0) {
        failure_ = argv[0] + " did not take " + name + ": " + processes_.back()->errors() + waited.err;
        return false;
    }
    return true;
}

ScreenCastDesktop::~ScreenCastDesktop() {
    for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) {
        if ((*it)->running()) (*it)->kill(SIGTERM);
        // Each process is waited for even if it was no longer running; one that outlives SIGTERM
        // by 5 s gets SIGKILL.
        if (!(*it)->wait(std::chrono::seconds(5))) (*it)->kill(SIGKILL);
        (*it)->wait(std::chrono::seconds(5));
    }
    processes_.clear();
    // The bus goes last because every process was connected to it.
    bus_.reset();
}

// The log is re-read in full on each call; a missing file yields no lines.
std::vector<std::string> ScreenCastDesktop::backendLog() const {
    std::vector<std::string> lines;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void ScreenCastDesktop::revoke() {
    // The fake backend takes SIGUSR1 as the user ending the share.
    if (backend_) backend_->kill(SIGUSR1);
}

}  // namespace orvanta::test
