/*
 * Starts a private dbus-daemon for the test and shuts it down when the object is destroyed. The
 * constructor writes a bus configuration into the temporary directory, launches the daemon as a
 * ChildProcess and reads the bus address from the first line the daemon prints. The destructor
 * resumes a paused daemon before ending it. waitForBusName instead polls whatever bus the
 * environment names, using dbus-send.
 */
#include "support/MessageBus.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/Files.h"

namespace orvanta::test {

MessageBus::MessageBus() {
    const auto config = dir_.path() / "bus.conf";
    // The bus listens on a socket inside the temporary directory, and its default policy lets
    // every connection send, eavesdrop and own any name.
    std::ofstream(config) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" << (dir_.path() / "bus").string()
                          << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    // --nofork keeps the daemon as this child, so it can be signalled and waited for;
    // --print-address=1 writes its address to standard output.
    daemon_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "dbus-daemon", "--nofork", "--print-address=1", "--config-file=" + config.string()});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polling stops at the first complete line, after 10 s, or when the daemon exits; in the last
    // two cases address_ stays empty.
    while (address_.empty() && std::chrono::steady_clock::now() < deadline && daemon_->running()) {
        const std::string out = daemon_->output();
        // Only text up to a newline is taken, so a half-written address is never used.
        if (auto eol = out.find('\n'); eol != std::string::npos) address_ = out.substr(0, eol);
        if (address_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

MessageBus::~MessageBus() {
    setStopped(false);  // a stopped process would not act on the signal that ends it
    daemon_->kill(SIGTERM);
    daemon_->wait(std::chrono::seconds(10));
}

void MessageBus::setStopped(bool stopped) {
    if (daemon_->running()) daemon_->kill(stopped ? SIGSTOP : SIGCONT);
}

bool waitForBusName(const std::string& name, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        // Standard error is merged, so a bus that cannot be reached produces no "boolean true" and
        // the loop simply retries.
        const std::string reply = commandOutput(
            "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
            "org.freedesktop.DBus.NameHasOwner string:" + name + " 2>&1");
        if (reply.find("boolean true") != std::string::npos) return true;
        // The deadline is checked after the query, so even a zero limit asks once.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace orvanta::test
