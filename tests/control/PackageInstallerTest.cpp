/*
 * Drives installPackage and installWithPackageKit against a private message bus set as the system
 * bus, a Python program that takes PackageKit's bus name, and shell scripts named pkexec and
 * xdg-open placed first on PATH. Each of these appends its calls to one record file, so every case
 * can check which roads were taken and with which arguments, beside the result's outcome and
 * detail text. The Python program answers CreateTransaction with the path /1 and writes
 * InstallFiles' flags and files as a JSON line. Fifty milliseconds after replying it emits
 * Finished, preceded by ErrorCode in its fail mode. Cases share one bus and run in order; any case
 * that starts the Python program kills it before the next case begins.
 */
#include "control/PackageInstaller.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "support/ChildProcess.h"
#include "support/MessageBus.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

using namespace orvanta;
using namespace orvanta::control;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// PackageKit as the system bus offers it: CreateTransaction gives a transaction, whose InstallFiles
// is recorded (flags and files, one JSON line each) and ends with Finished — after an ErrorCode when
// told to fail.
constexpr const char* kPackageKitStandIn = R"PY(
import json, sys
from gi.repository import Gio, GLib
record, mode = sys.argv[1], sys.argv[2]
xml = '''<node>
<interface name="org.freedesktop.PackageKit">
  <method name="CreateTransaction"><arg type="o" direction="out"/></method>
</interface>
<interface name="org.freedesktop.PackageKit.Transaction">
  <method name="InstallFiles"><arg type="t" direction="in"/><arg type="as" direction="in"/></method>
  <signal name="ErrorCode"><arg type="u"/><arg type="s"/></signal>
  <signal name="Finished"><arg type="u"/><arg type="u"/></signal>
</interface></node>'''
info = Gio.DBusNodeInfo.new_for_xml(xml)
bus = Gio.bus_get_sync(Gio.BusType.SYSTEM, None)
def emit(name, signature, values):
    bus.emit_signal(None, '/1', 'org.freedesktop.PackageKit.Transaction', name, GLib.Variant(signature, values))
def finish():
    if mode == 'fail':
        emit('ErrorCode', '(us)', (5, 'the package conflicts with the installed one'))
        emit('Finished', '(uu)', (2, 10))
    else:
        emit('Finished', '(uu)', (1, 10))
    return False
def call(connection, sender, path, interface, method, parameters, invocation):
    if method == 'CreateTransaction':
        invocation.return_value(GLib.Variant('(o)', ('/1',)))
    elif method == 'InstallFiles':
        flags, files = parameters.unpack()
        with open(record, 'a') as out:
            out.write(json.dumps([flags, files]) + '\n')
        invocation.return_value(None)
        GLib.timeout_add(50, finish)
bus.register_object('/org/freedesktop/PackageKit', info.interfaces[0], call, None, None)
bus.register_object('/1', info.interfaces[1], call, None, None)
Gio.bus_own_name_on_connection(bus, 'org.freedesktop.PackageKit', 0, None, None)
GLib.MainLoop().run()
)PY";

// Reads the whole file as text; a record no tool wrote to reads as an empty string, so every
// "taken" check in that case comes out false.
std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes a shell script and makes it executable by its owner only, which is enough for the
// installer, running as the same user, to find and run it through PATH.
void writeScript(const fs::path& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
}

// Polls the bus up to 200 times at 50 ms, about ten seconds in all, asking whether the PackageKit
// name has an owner yet; the Python program only claims it after starting up, and installing
// before that would find no PackageKit.
bool waitForPackageKit(const std::string& address) {
    for (int i = 0; i < 200; ++i) {
        const auto names = test::runProcess({"gdbus", "call", "--address", address, "--dest", "org.freedesktop.DBus",
                                             "--object-path", "/org/freedesktop/DBus", "--method",
                                             "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.PackageKit"});
        if (names.out.find("true") != std::string::npos) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// The roads are tried in turn: PackageKit, then pkexec apt-get, then the desktop; the first that
// works ends it, and when none does every road's reason is told.
TEST(PackageInstallerTest, TheRoadsAreTriedInTurn) {
    test::TempDir dir;
    test::MessageBus bus;
    // An empty address means the private bus did not start, and nothing below could reach it.
    ASSERT_FALSE(bus.address().empty());
    test::ScopedEnvironment env;
    // Points the system bus at the private one, so the installer and the Python program meet there
    // and not on the machine's real bus.
    env.set("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
    const fs::path bin = dir.path() / "bin";
    fs::create_directories(bin);
    // The scripts' folder goes first so they shadow any real pkexec or xdg-open.
    env.set("PATH", bin.string() + ":" + std::getenv("PATH"));
    const fs::path script = dir.path() / "packagekit.py";
    std::ofstream(script) << kPackageKitStandIn;
    // The folder name has spaces, so each road must be handed the full path as one piece for the
    // record checks below to find it.
    const fs::path package = dir.path() / "Orvanta Recorder 2.0 Update" / "orvanta-recorder_2.0_all.deb";
    fs::create_directories(package.parent_path());
    std::ofstream(package) << "package";

    using Outcome = InstallResult::Outcome;
    // One row per way the roads can end: which PackageKit mode runs, the two scripts' exit codes,
    // and what the result and the record must then show.
    struct Case {
        std::optional<std::string> packageKit;  // the stand-in's mode; none: no PackageKit on the bus
        int pkexecExit, xdgOpenExit;
        Outcome outcome;
        std::string detail;
        bool pkexecRuns, xdgOpenRuns;
    };
    // Traced in order: PackageKit succeeds and nothing else runs; PackageKit fails and pkexec
    // succeeds; no PackageKit and pkexec exits 127, so xdg-open opens the file; no PackageKit,
    // pkexec 126 and xdg-open 3, so all roads fail.
    const Case cases[] = {
        {"ok", 0, 0, Outcome::Installed, "installed by PackageKit", false, false},
        {"fail", 0, 0, Outcome::Installed, "installed by apt-get", true, false},
        {std::nullopt, 127, 0, Outcome::HandedToDesktop, "opened with xdg-open", true, true},
        {std::nullopt, 126, 3, Outcome::Failed, "pkexec apt-get install: exit status 126", true, true},
    };
    for (const auto& c : cases) {
        // Removing the record each time means every case sees only the calls it caused.
        const fs::path record = dir.path() / "record";
        fs::remove(record);
        // pkexec records its arguments, writes a reason to stderr and exits with the case's code;
        // the all-fail case expects that stderr text in the detail.
        writeScript(bin / "pkexec", "echo \"pkexec $*\" >> '" + record.string() + "'\necho 'pkexec says no' >&2\nexit " +
                                        std::to_string(c.pkexecExit));
        writeScript(bin / "xdg-open",
                    "echo \"xdg-open $*\" >> '" + record.string() + "'\nexit " + std::to_string(c.xdgOpenExit));
        std::unique_ptr<test::ChildProcess> packageKit;
        if (c.packageKit) {
            packageKit = std::make_unique<test::ChildProcess>(
                std::vector<std::string>{"/usr/bin/python3", script.string(), record.string(), *c.packageKit});
            // On failure the Python program's error output is shown, since it is usually why the
            // name never appeared.
            ASSERT_TRUE(waitForPackageKit(bus.address())) << packageKit->errors();
        }
        const InstallResult result = installPackage(package);
        // Labels every failure message with the PackageKit mode and pkexec's exit code, so a
        // failing row can be told apart.
        const std::string what = c.packageKit.value_or("no PackageKit") + ", pkexec " + std::to_string(c.pkexecExit);
        EXPECT_EQ(result.outcome, c.outcome) << what << ": " << result.detail;
        EXPECT_NE(result.detail.find(c.detail), std::string::npos) << what << ": " << result.detail;
        const std::string seen = readFile(record);
        if (c.packageKit) {
            // PackageKit must have been asked with flags 0 and the one package path, written in
            // the JSON form the Python program records.
            EXPECT_NE(seen.find("[0, [\"" + package.string() + "\"]]"), std::string::npos) << seen;
        }
        EXPECT_EQ(seen.find("pkexec apt-get install -y " + package.string()) != std::string::npos, c.pkexecRuns)
            << what << ": " << seen;
        EXPECT_EQ(seen.find("xdg-open " + package.string()) != std::string::npos, c.xdgOpenRuns) << what << ": " << seen;
        if (c.packageKit && *c.packageKit == "fail") {
            // The next road is taken only after PackageKit's reason was kept for the log.
            EXPECT_EQ(result.outcome, Outcome::Installed);
        }
        // When every road fails, the detail must carry each road's reason: PackageKit's prefix,
        // pkexec's stderr and xdg-open's exit status.
        if (c.outcome == Outcome::Failed) {
            EXPECT_NE(result.detail.find("PackageKit: "), std::string::npos) << result.detail;
            EXPECT_NE(result.detail.find("pkexec says no"), std::string::npos) << result.detail;
            EXPECT_NE(result.detail.find("xdg-open: exit status 3"), std::string::npos) << result.detail;
        }
        // Killing PackageKit here lets the following no-PackageKit cases find the name without an
        // owner.
        if (packageKit) {
            packageKit->kill(SIGTERM);
            packageKit->wait(10s);
        }
    }

    // PackageKit's own reason, when it refuses.
    auto packageKit = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{"/usr/bin/python3", script.string(), (dir.path() / "record").string(), "fail"});
    // A fresh Python program in fail mode, so installWithPackageKit alone is checked without the
    // other roads.
    ASSERT_TRUE(waitForPackageKit(bus.address()));
    const InstallResult refused = installWithPackageKit(package);
    EXPECT_EQ(refused.outcome, Outcome::Failed);
    // The detail joins the ErrorCode message with its code 5, exactly in this form.
    EXPECT_EQ(refused.detail, "PackageKit: the package conflicts with the installed one (PackageKit error 5)");
    packageKit->kill(SIGTERM);
}

}  // namespace
