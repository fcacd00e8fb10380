/*
 * Runs orvanta-devserver as a child process on port 0 and learns its port, and whether it serves
 * https, from the first line it prints. Pipe and SpawnActions release the pipe and spawn actions
 * on every path out of the constructor, including throws. stop() ends the child with SIGTERM,
 * falls back to SIGKILL after 10 s and reaps it; the destructor and each failed start call it.
 * After stop, pid_ is -1, so repeated calls just return the saved status.
 */
#include "support/DevServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace orvanta::test {

namespace {

constexpr const char* kListening = "listening on 127.0.0.1:";

class Pipe {
public:
    Pipe() {
        // O_CLOEXEC keeps the pipe ends out of the child apart from the stdout copy made by dup2.
        if (pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    int readEnd() const { return fds_[0]; }
    int writeEnd() const { return fds_[1]; }
    void closeRead() { closeFd(fds_[0]); }
    void closeWrite() { closeFd(fds_[1]); }

private:
    // Setting the descriptor to -1 lets closeWrite before destruction avoid a second close.
    static void closeFd(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int fds_[2] = {-1, -1};
};

class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// The first line the child writes, waiting at most until the deadline; empty on end of file.
std::string readFirstLine(int fd, std::chrono::steady_clock::time_point deadline) {
    std::string line;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw std::runtime_error("orvanta-devserver did not report its port in time");
        pollfd p{fd, POLLIN, 0};
        // A poll timeout loops back to the deadline check, which throws.
        int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) continue;
        char c;
        // One byte at a time, so nothing after the first line is consumed.
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        // End of file returns what was read so far; the constructor then rejects it as not being
        // the ready line.
        if (n <= 0) return line;
        if (c == '\n') return line;
        line += c;
    }
}

}  // namespace

std::string DevServer::executable() {
    // A non-empty ORVANTA_DEVSERVER wins over any other choice.
    if (const char* path = std::getenv("ORVANTA_DEVSERVER"); path && *path) return path;
    // The build puts every program in one folder: the server sits next to the test program.
    char self[4096];
    // readlink does not add a terminator; only the first n bytes are used.
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string dir(self, static_cast<size_t>(n));
        // Keeps the path up to and including its last slash.
        dir.resize(dir.find_last_of('/') + 1);
        std::string sibling = dir + "orvanta-devserver";
        if (::access(sibling.c_str(), X_OK) == 0) return sibling;
    }
    return "orvanta-devserver";  // from PATH
}

DevServer::DevServer(std::vector<std::string> extraArgs) {
    // Port 0 lets the server pick a free port, which it reports back.
    std::vector<std::string> args = {executable(), "--port", "0"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    // argv points into args, which stays alive until the spawn has run.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    Pipe out;
    SpawnActions actions;
    posix_spawn_file_actions_adddup2(actions.get(), out.writeEnd(), STDOUT_FILENO);
    int rc = posix_spawnp(&pid_, argv[0], actions.get(), nullptr, argv.data(), environ);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
    // The parent's write end must be closed, or reading would never see end of file if the child
    // exits silently.
    out.closeWrite();

    std::string line;
    try {
        line = readFirstLine(out.readEnd(), std::chrono::steady_clock::now() + std::chrono::seconds(20));
    } catch (...) {
        stop();
        throw;
    }
    if (line.rfind(kListening, 0) != 0) {
        stop();
        throw std::runtime_error("orvanta-devserver did not start (first line: \"" + line + "\")");
    }
    port_ = std::stoi(line.substr(std::strlen(kListening)));
    secure_ = line.ends_with(" (https)");
}

DevServer::~DevServer() { stop(); }

int DevServer::stop() {
    if (pid_ <= 0) return status_;
    ::kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        pid_t r = ::waitpid(pid_, &status_, WNOHANG);
        // An error other than EINTR (e.g. a child already reaped) also ends the wait.
        if (r == pid_ || (r < 0 && errno != EINTR)) break;
        // After 10 s without an exit, SIGKILL and a blocking wait.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    return status_;
}

std::string DevServer::baseUrl() const {
    return (secure_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}
std::string DevServer::serverName() const {
    // The https form keeps its scheme; the plain form is host and port alone.
    return (secure_ ? "https://127.0.0.1:" : "127.0.0.1:") + std::to_string(port_);
}
std::string DevServer::recorderUrl() const { return baseUrl() + "/Orvanta/services/Recorder.asmx"; }
std::string DevServer::receiverUrl() const { return baseUrl() + "/Orvanta/services/DataReceiver.svc"; }

}  // namespace orvanta::test
