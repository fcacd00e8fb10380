/*
 * Helpers for the updater: making a private download folder, naming the saved file, running
 * external programs through posix_spawnp, and reading a Debian package with dpkg-deb and dpkg.
 * runProgram collects a child's combined output through a pipe and waits for it to end.
 * startDetachedProgram starts a child in its own session and returns at once. readUpdatePackage
 * and isNewerVersion are built on runProgram, and small RAII holders release the spawn structures
 * and pipe ends on every return path.
 */
#include "control/UpdatePackage.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "core/Log.h"

// The current environment, passed on unchanged to each spawned program.
extern char** environ;

namespace orvanta::control {

namespace fs = std::filesystem;

namespace {

// With numbers 0 to 999999, up to a million folder names are tried before giving up.
constexpr int kLastFolderNumber = 999999;

// Initialised on construction and destroyed on every exit path. Copying is deleted so that the
// object is destroyed only once.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

struct SpawnAttributes {
    posix_spawnattr_t attributes;
    SpawnAttributes() { posix_spawnattr_init(&attributes); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

// Owns one descriptor, with -1 meaning none. reset closes it early, and the destructor closes it
// if it is still open.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// The result points into `strings`, which must outlive it and must not change. The final null
// entry ends the list, as posix_spawnp requires, and the non-const strings supply the char* it
// takes.
std::vector<char*> argumentVector(std::vector<std::string>& strings) {
    std::vector<char*> argv;
    argv.reserve(strings.size() + 1);
    for (auto& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    return argv;
}

// Cuts spaces, tabs and line ends from both ends. For example, "  1.2-3\n" gives "1.2-3", and text
// made only of those characters gives "".
std::string trimmed(std::string text) {
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return {};
    const auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

}  // namespace

std::optional<fs::path> makeUpdateFolder(const fs::path& temporaryFolder, const std::string& name,
                                         const std::string& version, std::string* failure) {
    const std::string base = name + " " + version + " Update";
    fs::path tried;
    // Each name is tried in turn: if "<base>" and "<base> 1" both exist, "<base> 2" is made, with
    // mode 0700.
    for (int number = 0; number <= kLastFolderNumber; ++number) {
        tried = temporaryFolder / (number == 0 ? base : base + " " + std::to_string(number));
        // mkdir makes a new folder or fails: an existing folder (or a link put in its place) is
        // never used.
        if (::mkdir(tried.c_str(), 0700) == 0) return tried;
        // Any error other than "exists", such as no permission or a missing parent, stops the
        // search at once, and tried then names the path that failed.
        if (errno != EEXIST) break;
    }
    if (failure) *failure = tried.string();
    return std::nullopt;
}

std::string updateFileName(const std::string& suggestedFilename) {
    static constexpr std::string_view kText = ".txt";
    // The name must be longer than four characters, so ".txt" alone is kept. The comparison is
    // case-sensitive, so "notes.TXT" is unchanged.
    if (suggestedFilename.size() > kText.size() &&
        suggestedFilename.compare(suggestedFilename.size() - kText.size(), kText.size(), kText) == 0)
        return suggestedFilename.substr(0, suggestedFilename.size() - kText.size());
    return suggestedFilename;
}

std::optional<int> runProgram(const std::vector<std::string>& args, std::string* output) {
    int pipeFds[2];
    // O_CLOEXEC keeps both pipe ends out of the child. The dup2 actions give the child copies as
    // stdout and stderr that do not carry that flag.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
    Descriptor readEnd(pipeFds[0]), writeEnd(pipeFds[1]);
    SpawnActions actions;
    posix_spawn_file_actions_addopen(&actions.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions.actions, writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions.actions, writeEnd.get(), STDERR_FILENO);
    // args is copied because argumentVector needs modifiable strings and args is const.
    std::vector<std::string> strings = args;
    auto argv = argumentVector(strings);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, strings[0].c_str(), &actions.actions, nullptr, argv.data(), environ);
    // The parent's write end must be closed before reading. While it stays open, read never sees
    // end of file and would block after the child exits.
    writeEnd.reset();
    if (rc != 0) {
        // The child never ran, so the output holds only this message.
        if (output) *output = "cannot start " + args[0] + ": " + std::strerror(rc);
        return std::nullopt;
    }
    char buffer[4096];
    // Reads until end of file or an error, retrying any read that a signal interrupted.
    for (;;) {
        const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (output) output->append(buffer, static_cast<size_t>(n));
    }
    int status = 0;
    // Interrupted waits are retried, so the child is reaped before returning.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A killed child is mapped to 128 plus the signal, so SIGKILL (9) gives 137 and callers always
    // see a non-zero code.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

bool startDetachedProgram(const std::vector<std::string>& args) {
    SpawnAttributes attributes;
    // The child runs in a new session, is never waited for, and inherits the recorder's stdout and
    // stderr.
    posix_spawnattr_setflags(&attributes.attributes, POSIX_SPAWN_SETSID);
    SpawnActions actions;
    posix_spawn_file_actions_addopen(&actions.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> strings = args;
    auto argv = argumentVector(strings);
    pid_t pid = -1;
    if (const int rc = ::posix_spawnp(&pid, strings[0].c_str(), &actions.actions, &attributes.attributes, argv.data(),
                                      environ)) {
        core::logf("Cannot start %s: %s", strings[0].c_str(), std::strerror(rc));
        return false;
    }
    core::logf("Started %s (pid %d)", strings[0].c_str(), static_cast<int>(pid));
    return true;
}

std::optional<UpdatePackage> readUpdatePackage(const fs::path& file, const std::string& programName,
                                               std::string* failure) {
    std::string fields;
    // dpkg-deb -f prints the two fields as "Package: …" and "Version: …" lines. A failed start or
    // a non-zero exit means the file is not a readable package, and the trimmed output becomes the
    // reason.
    const auto rc = runProgram({"dpkg-deb", "-f", file.string(), "Package", "Version"}, &fields);
    if (!rc || *rc != 0) {
        if (failure) *failure = trimmed(fields);
        return std::nullopt;
    }
    UpdatePackage package;
    std::istringstream lines(fields);
    for (std::string line; std::getline(lines, line);) {
        // "Package:" and "Version:" are both eight characters long, so substr(8) leaves the value
        // with only the leading space to trim.
        if (line.rfind("Package:", 0) == 0) package.name = trimmed(line.substr(8));
        if (line.rfind("Version:", 0) == 0) package.version = trimmed(line.substr(8));
    }
    if (package.name.empty() || package.version.empty()) {
        if (failure) *failure = "the package names no Package or no Version";
        return std::nullopt;
    }
    // "-rwxr-xr-x root/root 1234 2026-01-01 00:00 ./usr/bin/orvanta-recorder"
    std::string contents;
    // The comparison holds only when dpkg-deb ran and exited 0. Otherwise program stays unset and
    // the package is still returned.
    if (runProgram({"dpkg-deb", "-c", file.string()}, &contents) == 0) {
        std::istringstream entries(contents);
        const std::string tail = "/bin/" + programName;
        for (std::string line; std::getline(entries, line);) {
            // Only regular-file lines, which start with "-", are considered, and link lines
            // containing " -> " are skipped.
            if (line.empty() || line.front() != '-' || line.find(" -> ") != std::string::npos) continue;
            // The path is the last space-separated field, for example
            // "./usr/bin/orvanta-recorder".
            const auto space = line.rfind(' ');
            std::string path = line.substr(space + 1);
            if (path.size() < tail.size() || path.compare(path.size() - tail.size(), tail.size(), tail) != 0)
                continue;
            // "./usr/bin/x" becomes "/usr/bin/x". The loop stops at the first entry ending in
            // "/bin/<programName>", and a path that is still not absolute leaves program unset.
            if (path.rfind("./", 0) == 0) path.erase(0, 1);
            if (!path.empty() && path.front() == '/') package.program = fs::path(path);
            break;
        }
    }
    return package;
}

bool isNewerVersion(const std::string& candidate, const std::string& running) {
    // An exit of 0 means "gt" holds. A non-zero exit, or a dpkg that cannot start, gives false.
    return runProgram({"dpkg", "--compare-versions", candidate, "gt", running}) == 0;
}

}  // namespace orvanta::control
