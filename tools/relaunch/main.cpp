// orvanta-relaunch PID PROGRAM [ARGUMENT...]: waits until the process PID has ended, then runs
// PROGRAM with its arguments in its place. The recorder uses it to start itself and LibreOffice
// again after it has installed the Impress extension and quit.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr auto kLongestWait = std::chrono::minutes(10);

bool running(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// True once the process has ended; false when it still runs after the longest wait.
bool waitForExit(pid_t pid) {
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        int rc;
        while ((rc = poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kLongestWait).count()))) < 0 &&
               errno == EINTR) {
        }
        close(fd);
        return rc > 0;
    }
    if (errno == ESRCH) return true;
    const auto deadline = std::chrono::steady_clock::now() + kLongestWait;
    while (running(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: orvanta-relaunch PID PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    char* end = nullptr;
    const long pid = std::strtol(argv[1], &end, 10);
    if (!end || *end || pid <= 0) {
        std::fprintf(stderr, "orvanta-relaunch: '%s' is not a process id\n", argv[1]);
        return 2;
    }
    if (!waitForExit(static_cast<pid_t>(pid))) {
        std::fprintf(stderr, "orvanta-relaunch: process %ld did not end; %s is not started\n", pid, argv[2]);
        return 1;
    }
    execvp(argv[2], argv + 2);
    std::fprintf(stderr, "orvanta-relaunch: cannot start %s: %s\n", argv[2], std::strerror(errno));
    return 127;
}
