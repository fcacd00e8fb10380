// The hot keys of a Wayland desktop through the real xdg-desktop-portal, with a stand-in desktop
// (fake-shortcuts-portal.py) as its GlobalShortcuts backend, on a session bus of the test's own.
#include <sys/stat.h>

#include <fstream>

#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/MessageBus.h"
#include "support/TempDir.h"
#include "ui/DesktopHarness.h"
#include "ui/GlobalHotkeys.h"
#include "ui/PortalGlobalShortcuts.h"

namespace orvanta::ui::test {
namespace {

namespace fs = std::filesystem;

// Script that startPortal runs with python3 as the GlobalShortcuts backend; it gets the backend
// log path as its only argument.
constexpr const char* kFakePortal = FAKE_SHORTCUTS_PORTAL_SCRIPT;

// One private desktop session per test. It has its own session bus, portal description directory
// and runtime directory, and sets environment variables that point every process started
// afterwards at them.
struct ShortcutsDesktop {
    orvanta::test::TempDir dir;
    orvanta::test::ScopedEnvironment environment;
    std::unique_ptr<orvanta::test::MessageBus> bus = std::make_unique<orvanta::test::MessageBus>();
    // Kept in start order: backend, permission store, portal. The destructor stops them in
    // reverse, so the portal goes before the backend it talks to.
    std::vector<std::unique_ptr<orvanta::test::ChildProcess>> processes;
    // The backend script writes the calls it receives here, such as Bind and Close. Tests read it
    // through backendLog.
    fs::path log = dir.path() / "backend.log";

    ShortcutsDesktop() {
        const fs::path portals = dir.path() / "portals";
        fs::create_directories(portals);
        // Portal description read from XDG_DESKTOP_PORTAL_DIR. It names the backend's bus name,
        // lists GlobalShortcuts as its only interface, and applies to the desktop called "fake",
        // which XDG_CURRENT_DESKTOP is set to below.
        std::ofstream(portals / "fake.portal") << "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.fake\n"
                                                  "Interfaces=org.freedesktop.impl.portal.GlobalShortcuts\nUseIn=fake\n";
        const fs::path runtime = dir.path() / "runtime";
        fs::create_directories(runtime);
        ::chmod(runtime.c_str(), 0700);
        // From here on, children and in-process clients reach this bus rather than the user's
        // session bus.
        environment.set("DBUS_SESSION_BUS_ADDRESS", bus->address());
        environment.set("XDG_RUNTIME_DIR", runtime.string());
        environment.set("XDG_CURRENT_DESKTOP", "fake");
        environment.set("XDG_DESKTOP_PORTAL_DIR", portals.string());
    }
    // The desktop's portal, its backend first (the portal reads its backends once, at its start).
    bool startPortal() {
        processes.push_back(std::make_unique<orvanta::test::ChildProcess>(
            std::vector<std::string>{"/usr/bin/python3", kFakePortal, log.string()}));
        // The backend must own its bus name before the portal starts, or the portal would never
        // see it.
        if (!orvanta::test::waitForBusName("org.freedesktop.impl.portal.desktop.fake")) return false;
        processes.push_back(std::make_unique<orvanta::test::ChildProcess>(
            std::vector<std::string>{"/usr/libexec/xdg-permission-store", "--replace"}));
        processes.push_back(std::make_unique<orvanta::test::ChildProcess>(
            std::vector<std::string>{"/usr/libexec/xdg-desktop-portal", "--replace"}));
        // The portal can be slow to register its name, so this wait is longer than the default.
        return orvanta::test::waitForBusName("org.freedesktop.portal.Desktop", 20s);
    }
    // Empty until the backend has written its first line.
    std::string backendLog() const { return fs::exists(log) ? orvanta::test::readFile(log) : ""; }
    void press(const std::string& id) {
        // Calls the backend's Press method, which reports the shortcut with this id as activated,
        // as a real key press would.
        auto result = orvanta::test::runProcess({"gdbus", "call", "--session", "-d",
                                                 "org.freedesktop.impl.portal.desktop.fake", "-o",
                                                 "/org/orvanta/test/FakeShortcuts", "-m",
                                                 "org.orvanta.test.FakeShortcuts.Press", id});
        EXPECT_EQ(result.code, 0) << result.err;
    }
    ~ShortcutsDesktop() {
        // Each child gets SIGTERM and up to ten seconds to exit, newest first.
        for (auto it = processes.rbegin(); it != processes.rend(); ++it) {
            (*it)->kill(SIGTERM);
            (*it)->wait(std::chrono::seconds(10));
        }
    }
};

TEST(PortalShortcutsTest, TheDesktopGrantsBothKeysAndReportsTheirPresses) {
    ShortcutsDesktop desktop;
    ASSERT_FALSE(desktop.bus->address().empty());
    // Nothing owns the portal name on the private bus yet, so no shortcuts object can be made.
    EXPECT_EQ(PortalGlobalShortcuts::ifAvailable(), nullptr) << "no portal on this bus yet";
    ASSERT_TRUE(desktop.startPortal());

    auto shortcuts = PortalGlobalShortcuts::ifAvailable();
    ASSERT_NE(shortcuts, nullptr);
    std::vector<control::Hotkey> pressed;
    shortcuts->bind([&](control::Hotkey key) { pressed.push_back(key); });
    // The grant arrives asynchronously: right after bind the problem text is still set, and it
    // clears once the desktop has answered.
    EXPECT_FALSE(shortcuts->problem().get().empty()) << "not granted before the desktop answered";
    ASSERT_TRUE(waitFor([&] { return shortcuts->problem().get().empty(); }, 20s)) << shortcuts->problem().get();
    const auto log = desktop.backendLog();
    // The log records the accelerator requested for each shortcut id.
    EXPECT_NE(log.find("Bind toggle-recording CTRL+ALT+r"), std::string::npos) << log;
    EXPECT_NE(log.find("Bind toggle-pause CTRL+ALT+p"), std::string::npos) << log;

    desktop.press("toggle-recording");
    desktop.press("toggle-pause");
    ASSERT_TRUE(waitFor([&] { return pressed.size() == 2; }, 10s)) << pressed.size();
    // Presses arrive in order: toggle-recording maps to StartStop and toggle-pause maps to Pause.
    EXPECT_EQ(pressed, (std::vector<control::Hotkey>{control::Hotkey::StartStop, control::Hotkey::Pause}));

    // Given back: the session closes and presses no longer arrive.
    shortcuts->unbind();
    // A Close line in the log shows the portal session ended. The press after it must leave the
    // count at two, checked after a 300 ms wait.
    EXPECT_TRUE(waitFor([&] { return desktop.backendLog().find("Close") != std::string::npos; }, 10s));
    desktop.press("toggle-recording");
    QTest::qWait(300);
    EXPECT_EQ(pressed.size(), 2u);
}

// The private bus is set up but startPortal is never called, so the Wayland session has no
// shortcuts service.
TEST(PortalShortcutsTest, AWaylandDesktopWithoutThePortalGetsTheCommandsToBind) {
    ShortcutsDesktop desktop;
    DesktopHarness harness;
    // Built as the program builds it, in a Wayland session whose desktop has no shortcuts service.
    orvanta::test::ScopedEnvironment wayland;
    wayland.set("XDG_SESSION_TYPE", "wayland");
    GlobalHotkeys hotkeys(harness.core());
    hotkeys.controller().registerHotkeys();
    // After registering fails, the status text is kBindCommandsHint.
    EXPECT_EQ(hotkeys.statusText(), control::kBindCommandsHint);
}

}  // namespace
}  // namespace orvanta::ui::test
