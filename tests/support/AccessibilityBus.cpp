/*
 * Starts the accessibility bus launcher, waits for its bus name, and on teardown stops the
 * launcher and then searches the process list for the bus daemon listening on this runtime
 * folder's socket.
 */
#include "support/AccessibilityBus.h"

#include <csignal>
#include <fstream>
#include <iterator>

#include "support/MessageBus.h"

namespace orvanta::test {

namespace fs = std::filesystem;

AccessibilityBus::AccessibilityBus(fs::path runtimeFolder) : runtimeFolder_(std::move(runtimeFolder)) {
    launcher_.emplace(std::vector<std::string>{"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"});
    // started_ stays false if the name never appears; the launcher's output then explains why.
    started_ = waitForBusName("org.a11y.Bus");
}

AccessibilityBus::~AccessibilityBus() {
    launcher_->kill(SIGTERM);
    launcher_->wait(std::chrono::seconds(10));
    // The bus daemon is the process whose address lies in this runtime folder.
    const std::string address = "unix:path=" + (runtimeFolder_ / "at-spi").string();
    std::error_code error;
    // The error_code overload turns a missing /proc into an empty loop instead of an exception.
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Only all-digit entries are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "cmdline");
        const std::string cmdline(std::istreambuf_iterator<char>(in), {});
        // Matching both the program name and the socket address limits the signal to the daemon of
        // this runtime folder.
        if (cmdline.find("dbus-daemon") != std::string::npos && cmdline.find(address) != std::string::npos)
            ::kill(std::stoi(name), SIGTERM);
    }
}

}  // namespace orvanta::test
