// The device validator program and the way the recorder runs it.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stop_token>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/devices/DeviceValidator.h"
#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/Latch.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

using namespace orvanta;
using namespace orvanta::capture;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Writes an executable shell script; the file stream is a temporary, so it is flushed and closed
// before the permissions change.
fs::path writeScript(const fs::path& folder, const std::string& name, const std::string& body) {
    const fs::path path = folder / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    // owner_all replaces every permission bit with read, write and execute for the owner, which
    // makes the script runnable.
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

// Gone: no such process, or only its exit status left for a parent to collect.
bool processGone(pid_t pid) {
    // Polls every 20 ms until test::kGenerous has passed, then reports the process as still
    // present.
    const auto deadline = std::chrono::steady_clock::now() + test::kGenerous;
    for (;;) {
        const std::string stat = test::readFile("/proc/" + std::to_string(pid) + "/stat");
        // The state letter sits two characters after the last ')', since the command name in
        // parentheses may itself hold ')'; 'Z' means a zombie awaiting collection, and an empty
        // read means no such process.
        const auto close = stat.rfind(')');
        if (stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z'))
            return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

}  // namespace

TEST(DeviceValidator, ThisMachinesCamerasAllAnswer) {
    // No cameras here (or only working ones): the real validator says all is well.
    EXPECT_EQ(runValidator(ORVANTA_VALIDATOR_PATH, 30s), 0);
}

// Builds fake sysfs and /dev trees so the validator checks made-up cameras instead of the
// machine's own.
TEST(DeviceValidator, ProgramNamesCamerasThatFailAndRejectsBadUsage) {
    test::TempDir dir;
    const fs::path sys = dir.path() / "sys";
    const fs::path dev = dir.path() / "dev";
    // Both entries share one name; the expected errors show the second reported as "Broken Camera
    // (2)".
    for (const char* entry : {"video0", "video2"}) {
        fs::create_directories(sys / entry);
        std::ofstream(sys / entry / "name") << "Broken Camera\n";
        std::ofstream(sys / entry / "index") << "0\n";
    }
    fs::create_directories(dev);
    // video0 opens but is no camera; video2 has no node at all.
    fs::create_symlink("/dev/null", dev / "video0");
    const std::string validator = ORVANTA_VALIDATOR_PATH;

    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        int code;
        std::vector<std::string> errors;
    };
    // Exit codes: 3 when a camera fails, 0 when none is found (a missing sysfs root counts as
    // none), 2 with a usage message for bad arguments.
    const std::vector<Case> cases = {
        {"failing cameras",
         {"--device", "--sysfs-root", sys.string(), "--dev-root", dev.string()},
         3,
         {(dev / "video0").string() + " (Broken Camera): does not report its capabilities",
          (dev / "video2").string() + " (Broken Camera (2)): cannot be opened"}},
        {"no cameras", {"--device", "--sysfs-root", (dir.path() / "none").string()}, 0, {}},
        {"no arguments", {}, 2, {"usage:"}},
        {"unknown argument", {"--device", "--everything"}, 2, {"usage:"}},
        {"missing folder argument", {"--device", "--sysfs-root"}, 2, {"usage:"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv{validator};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const auto result = test::runProcess(argv, {}, 30s);
        EXPECT_EQ(result.code, c.code) << result.err;
        for (const std::string& error : c.errors) EXPECT_NE(result.err.find(error), std::string::npos) << result.err;
        // A passing run with no failures must also write nothing to standard error.
        if (c.errors.empty()) {
            EXPECT_EQ(result.err, "");
        }
    }
}

TEST(DeviceValidator, RunReturnsTheExitStatus) {
    test::TempDir dir;
    struct Case {
        const char* what;
        std::string script;
        int status;
    };
    // The third case exits 9 unless exactly one argument "--device" arrives, so status 0 shows the
    // argument is passed as is; a shell-style death by signal maps to 128 plus the signal number.
    const std::vector<Case> cases = {
        {"all answered", "exit 0", 0},
        {"a camera failed", "exit 3", 3},
        {"asked to check the devices, without a shell in between", "[ \"$#\" = 1 ] && [ \"$1\" = --device ] || exit 9",
         0},
        {"killed by a signal", "kill -KILL $$", 128 + SIGKILL},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each script name contains a space, so the path only works if it reaches the program as
        // one argument.
        const fs::path script = writeScript(dir.path(), "validator " + std::to_string(n++), c.script);
        EXPECT_EQ(runValidator(script.string(), 10s), c.status);
    }
}

// A validator that hangs is killed with whatever it started, both when its time runs out and when
// whoever waits for it asks to stop (long before the time would run out).
TEST(DeviceValidator, RunStopsAValidatorThatHangsWithEverythingItStarted) {
    for (const bool askToStop : {false, true}) {
        SCOPED_TRACE(askToStop ? "asked to stop" : "out of time");
        test::TempDir dir;
        const fs::path pids = dir.path() / "pids";
        // The script starts a background sleep and writes its own pid and the sleeper's to a
        // temporary file renamed into place, so the test reads both ids or none.
        const fs::path script = writeScript(dir.path(), "hanging-validator",
                                            "sleep 60 &\necho $$ $! > '" + pids.string() + ".tmp'\nmv '" +
                                                pids.string() + ".tmp' '" + pids.string() + "'\nwait");
        if (askToStop) {
            std::stop_source stop;
            int status = 0;
            // The 600 s limit is far beyond the test, so only the stop request can end this run;
            // the request waits until the pids file shows the script has started.
            std::thread waiter([&] { status = runValidator(script.string(), 600s, stop.get_token()); });
            const auto deadline = std::chrono::steady_clock::now() + test::kGenerous;
            while (!fs::exists(pids) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
            stop.request_stop();
            waiter.join();
            EXPECT_EQ(status, -1);
        } else {
            EXPECT_EQ(runValidator(script.string(), 1s), -1);
        }
        std::istringstream ids(test::readFile(pids));
        pid_t shell = 0, sleeper = 0;
        ASSERT_TRUE(ids >> shell >> sleeper) << "the script did not start in time";
        // The validator itself has been collected by the time the run returns.
        EXPECT_FALSE(fs::exists("/proc/" + std::to_string(shell)));
        // The sleeper's parent was killed, so it may linger as a zombie until reaped; processGone
        // accepts that.
        EXPECT_TRUE(processGone(sleeper));
    }
}

TEST(DeviceValidator, RunFailsWhenTheValidatorCannotBeStarted) {
    test::TempDir dir;
    std::ofstream(dir.path() / "not-executable") << "#!/bin/sh\nexit 0\n";
    // A missing path, a file without execute permission and a directory all fail to start, and
    // each gives -1.
    for (const fs::path& path : {dir.path() / "missing", dir.path() / "not-executable", dir.path()}) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(runValidator(path.string(), 5s), -1);
    }
}

TEST(DeviceValidator, PathIsTheOverrideOrBesideTheProgram) {
    test::ScopedEnvironment environment;
    environment.set("ORVANTA_VALIDATOR", "/opt/tools/validator");
    EXPECT_EQ(validatorPath(), "/opt/tools/validator");
    // An unset variable and an empty one both fall back to orvanta-validator in the folder of the
    // running executable.
    for (const std::optional<std::string>& unset : {std::optional<std::string>(), std::optional<std::string>("")}) {
        environment.set("ORVANTA_VALIDATOR", unset);
        EXPECT_EQ(validatorPath(), (fs::read_symlink("/proc/self/exe").parent_path() / "orvanta-validator").string());
    }
}
