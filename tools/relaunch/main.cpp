// orvanta-relaunch PROGRAM PID [ARGUMENT...]
//
// Waits until the process PID has ended, then starts PROGRAM with the arguments that follow. The
// recorder starts it before quitting, so that it comes back once it is gone (after installing an
// update or an add-on). The helper goes on in a process of its own, in a session of its own, so
// that whatever ends the recorder's session or process group does not end it too; the process
// started returns at once.
//
// Exit status: 2 for bad arguments, 1 when the waiting process could not be made, else 0. A
// PROGRAM that cannot be started is reported on standard error.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "capture/devices/FileDescriptor.h"

namespace {

bool parseProcessId(std::string_view text, pid_t& pid) {
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value <= 0 || value > 0x3fffffff) return false;
    pid = static_cast<pid_t>(value);
    return true;
}

// A process that has ended but was not yet collected by its parent counts as ended.
bool isZombie(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Polls for kernels without process descriptors.
void waitByPolling(pid_t pid) {
    while (!(::kill(pid, 0) != 0 && errno == ESRCH) && !isZombie(pid))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void waitForEnd(pid_t pid) {
    orvanta::capture::FileDescriptor process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (process.get() < 0) {
        if (errno == ESRCH) return;  // already gone
        waitByPolling(pid);
        return;
    }
    // The descriptor becomes readable when the process ends.
    pollfd entry{process.get(), POLLIN, 0};
    while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    pid_t pid = 0;
    if (argc < 3 || argv[1][0] == '\0' || !parseProcessId(argv[2], pid)) {
        std::fprintf(stderr, "usage: orvanta-relaunch PROGRAM PID [ARGUMENT...]\n"
                             "Starts PROGRAM once the process PID has ended.\n");
        return 2;
    }
    // A process group leader cannot start a session: the waiting is done by a child. This process
    // returns only once the child is in its own session, so ending the caller's process group right
    // after (as a quitting desktop session does) cannot end the waiting too.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "orvanta-relaunch: cannot wait for %d: %s\n", static_cast<int>(pid), std::strerror(errno));
        return 1;
    }
    orvanta::capture::FileDescriptor readEnd(ends[0]), writeEnd(ends[1]);
    const pid_t waiter = ::fork();
    if (waiter < 0) {
        std::fprintf(stderr, "orvanta-relaunch: cannot wait for %d: %s\n", static_cast<int>(pid), std::strerror(errno));
        return 1;
    }
    if (waiter > 0) {
        writeEnd.reset();
        char ready = 0;
        ssize_t got;
        while ((got = ::read(readEnd.get(), &ready, 1)) < 0 && errno == EINTR) {
        }
        return got == 1 ? 0 : 1;
    }
    readEnd.reset();
    ::setsid();
    const char ready = 1;
    if (::write(writeEnd.get(), &ready, 1) != 1) ::_exit(1);
    writeEnd.reset();
    waitForEnd(pid);

    std::vector<char*> arguments{argv[1]};
    for (int i = 3; i < argc; ++i) arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    ::execvp(argv[1], arguments.data());
    std::fprintf(stderr, "orvanta-relaunch: cannot start %s: %s\n", argv[1], std::strerror(errno));
    ::_exit(1);
}
