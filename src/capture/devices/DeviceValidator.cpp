/*
 * Runs the device validator as a child process and turns its end into a single number for the
 * caller. runValidator spawns it with posix_spawn in a new process group, then polls waitpid
 * without blocking, backing off from 1 ms to 50 ms between checks, until it exits, the limit
 * passes or a stop is requested. On a timeout or stop the whole group is killed and reaped for at
 * most kReapLimit before -1 is returned. validatorPath picks the program from the environment or
 * the helper folder.
 */
#include "capture/devices/DeviceValidator.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/Log.h"
#include "core/ProgramFiles.h"

// Passed to posix_spawn so the validator inherits this process's environment.
extern char** environ;

namespace orvanta::capture {

namespace {

// Owns the attributes of one posix_spawn call.
class SpawnAttributes {
public:
    // ok_ records whether init succeeded, so destroy runs only on initialized attributes.
    SpawnAttributes() { ok_ = posix_spawnattr_init(&attributes_) == 0; }
    ~SpawnAttributes() {
        if (ok_) posix_spawnattr_destroy(&attributes_);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    bool ok() const { return ok_; }
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
    bool ok_ = false;
};

// How long a killed validator is waited for.
constexpr auto kReapLimit = std::chrono::milliseconds(500);

int exitStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Maps like a shell status: a validator killed by SIGKILL (9) gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    // -1 for any status that is neither an exit nor a signal.
    return -1;
}

}  // namespace

std::string validatorPath() {
    // An empty ORVANTA_VALIDATOR is ignored like an unset one.
    if (const char* path = std::getenv("ORVANTA_VALIDATOR"); path && *path) return path;
    return core::programFilePath(core::ProgramFileKind::Helper, core::kValidatorProgram).string();
}

int runValidator(const std::string& path, std::chrono::seconds limit, std::stop_token stop) {
    SpawnAttributes attributes;
    // A process group of its own, so that a hanging validator goes together with whatever it started.
    if (!attributes.ok() || posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETPGROUP) != 0 ||
        posix_spawnattr_setpgroup(attributes.get(), 0) != 0) {
        core::logf("Cannot prepare to start the validator");
        return -1;
    }
    std::string argument = "--device";
    // path and argument keep these strings alive across the spawn; the const_cast fits the char*
    // array posix_spawn takes.
    std::vector<char*> argv{const_cast<char*>(path.c_str()), argument.data(), nullptr};
    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno.
    if (const int error = posix_spawn(&pid, path.c_str(), nullptr, attributes.get(), argv.data(), environ)) {
        core::logf("Cannot start the validator %s: %s", path.c_str(), std::strerror(error));
        return -1;
    }

    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        int status = 0;
        // WNOHANG returns 0 while the child still runs; EINTR is retried.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return exitStatus(status);
        if (done < 0 && errno != EINTR) {
            core::logf("Lost the validator process: %s", std::strerror(errno));
            return -1;
        }
        if (stop.stop_requested()) {
            core::logf("The validator is no longer wanted; stopping it");
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            core::logf("The validator did not finish within %lld s; stopping it",
                       static_cast<long long>(limit.count()));
            break;
        }
        std::this_thread::sleep_for(pause);
        // Pauses go 1, 2, 4, 8, 16, 32, then 50 ms each, so a stop request is seen within about 50
        // ms.
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    ::kill(-pid, SIGKILL);
    // A process stuck inside a driver dies only when the driver lets go of it; the caller does not
    // wait for that beyond a moment (the process is then left to the kernel, unreaped).
    const auto reapDeadline = std::chrono::steady_clock::now() + kReapLimit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        // A failure other than EINTR, such as no such child, leaves nothing to reap.
        if (done == pid || (done < 0 && errno != EINTR)) break;
        if (std::chrono::steady_clock::now() >= reapDeadline) {
            core::logf("The validator (process %d) does not end; it is left behind", static_cast<int>(pid));
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Every kill path returns -1, whether or not the process was reaped.
    return -1;
}

}  // namespace orvanta::capture
