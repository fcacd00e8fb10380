/*
 * Installs the shipped LibreOffice Impress extension when the installed version differs and the
 * user agrees. ImpressInstallPlaces::system gathers the paths from the environment and the
 * program's location. installKeynotePlugin checks them and asks through a sheet;
 * installKeynotePluginAlert starts a worker for install. install asks running soffice.bin
 * processes to quit, runs unopkg and posts the result to the main loop. installed then relaunches
 * LibreOffice and the recorder and ends the application, or restarts LibreOffice and shows an
 * alert. alive_ turns callbacks that arrive after the installer is gone into no-ops.
 */
#include "presentation/ImpressCaptureInstall.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <regex>
#include <sstream>

#include "core/Error.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/ProgramFiles.h"
#include "orvanta/BuildInfo.h"

extern char** environ;

namespace orvanta::presentation {

namespace fs = std::filesystem;

namespace {

constexpr const char* kExtensionFileName = "orvanta-impress.oxt";

// The recorder's own folder: files it ships are found beside it (build tree) or in the installed tree.
fs::path programFolder() {
    std::error_code ec;
    // If the link cannot be read the folder is empty, and paths built on it become relative.
    const auto program = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : program.parent_path();
}

fs::path firstExisting(std::initializer_list<fs::path> candidates) {
    std::error_code ec;
    for (const auto& c : candidates)
        if (fs::exists(c, ec)) return c;
    // When none exists the first candidate is returned, so callers still have a definite path to
    // check or log.
    return *candidates.begin();
}

// Runs the program and waits for it; its output (standard output and error) goes to *output.
bool runAndWait(const std::vector<std::string>& args, std::string* output) {
    int pipeFds[2];
    // O_CLOEXEC keeps the pipe ends out of other programs; the child's stdout and stderr copies
    // made by dup2 do not carry the flag.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    // Standard input is /dev/null, so a prompt in the child reads end of file instead of waiting.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    std::vector<std::string> strings = args;
    for (auto& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so args[0] must be a path to the program.
    const int rc = posix_spawn(&pid, strings[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the write end, so read reports end of file once the child side has closed.
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        *output = "cannot start " + args[0] + ": " + std::strerror(rc);
        return false;
    }
    char buffer[4096];
    ssize_t n;
    // Reads until end of file or an error, retrying after EINTR.
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) output->append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal or exiting with a nonzero status counts as failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Starts the program in a session of its own, so that it outlives the recorder; not waited for.
void startDetached(const std::vector<std::string>& args) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // POSIX_SPAWN_SETSID puts the child in a new session; it is never reaped here.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::vector<std::string> strings = args;
    std::vector<char*> argv;
    for (auto& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (const int rc = posix_spawn(&pid, strings[0].c_str(), nullptr, &attributes, argv.data(), environ))
        core::logf("Cannot start %s: %s", strings[0].c_str(), std::strerror(rc));
    else
        core::logf("Started %s (pid %d)", strings[0].c_str(), static_cast<int>(pid));
    posix_spawnattr_destroy(&attributes);
}

// A process that has ended but not been reaped yet (a zombie) counts as ended.
bool processRunning(pid_t pid) {
    // Signal 0 only probes; EPERM means the process exists but belongs to someone else, so it is
    // still checked.
    if (kill(pid, 0) != 0 && errno != EPERM) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    // The stat line reads "pid (comm) state ...", and the state sits two characters after the last
    // ')' because comm may contain ')'. For example, "42 (soffice.bin) Z" gives false. An
    // unreadable file leaves line empty and counts as running.
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

}  // namespace

std::optional<std::string> extensionVersion(const fs::path& descriptionXml) {
    std::ifstream in(descriptionXml);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    // For example, <version value="X"/> yields "X"; only the first match counts, and single-quoted
    // values do not match.
    static const std::regex version(R"re(<version\s+value\s*=\s*"([^"]*)")re");
    std::smatch match;
    const std::string s = text.str();
    if (!std::regex_search(s, match, version)) return std::nullopt;
    return match[1].str();
}

std::vector<pid_t> runningOfficeProcesses() {
    std::vector<pid_t> found;
    std::error_code ec;
    const uid_t me = getuid();
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Only entries with purely numeric names are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream comm(it->path() / "comm");
        std::string command;
        std::getline(comm, command);
        if (command != "soffice.bin") continue;
        std::ifstream status(it->path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Uid:", 0) == 0) {
                // The first number after "Uid:" is the real uid, and strtoul skips the tab before
                // it; other users' LibreOffice processes are left alone.
                if (static_cast<uid_t>(std::strtoul(line.c_str() + 4, nullptr, 10)) == me)
                    found.push_back(static_cast<pid_t>(std::stol(name)));
                break;
            }
        }
    }
    return found;
}

ImpressInstallPlaces ImpressInstallPlaces::system() {
    ImpressInstallPlaces places;
    const fs::path config = [] {
        const char* xdg = std::getenv("XDG_CONFIG_HOME");
        // Used only when absolute; otherwise the configuration lives in ~/.config.
        if (xdg && *xdg == '/') return fs::path(xdg);
        return core::homeFolder() / ".config";
    }();
    places.userProfile = config / "libreoffice" / "4" / "user";
    // LibreOffice installed elsewhere (its own packages put it under /opt).
    if (const char* program = std::getenv("ORVANTA_LIBREOFFICE_PROGRAM_DIR"); program && *program) {
        places.officeProgramFolder = program;
        places.unopkg = places.officeProgramFolder / "unopkg";
        places.office = places.officeProgramFolder / "soffice";
    }
    const fs::path here = programFolder();
    places.shippedExtension = firstExisting({here / "plugins" / "impress" / kExtensionFileName,
                                             core::programFilePath(core::ProgramFileKind::Resource, kExtensionFileName)});
    // installKeynotePlugin compares this text exactly with the installed version.
    places.shippedVersion = build::kBundleVersion;
    places.relaunch = core::programFilePath(core::ProgramFileKind::Helper, core::kRelaunchProgram);
    std::error_code ec;
    places.recorderExecutable = fs::read_symlink("/proc/self/exe", ec);
    places.runningOffice = runningOfficeProcesses;
    return places;
}

ImpressExtensionInstaller::ImpressExtensionInstaller(core::RunLoop& mainLoop, core::AppUserInterface& ui,
                                                     ImpressInstallPlaces places)
    : mainLoop_(mainLoop), ui_(ui), places_(std::move(places)) {}

ImpressExtensionInstaller::~ImpressExtensionInstaller() {
    // Waits for an install that is still running, which can take up to quitLimit plus the unopkg
    // run.
    if (worker_.joinable()) worker_.join();
}

bool ImpressExtensionInstaller::isImpressInstalled() const {
    std::error_code ec;
    // LibreOffice counts as installed when libsdlo.so is in its program folder.
    return fs::exists(places_.officeProgramFolder / "libsdlo.so", ec);
}

std::optional<std::string> ImpressExtensionInstaller::installedVersion() const {
    // unopkg unpacks a user's extension into uno_packages/cache/uno_packages/<id>/<file name>/.
    std::error_code ec;
    const fs::path cache = places_.userProfile / "uno_packages" / "cache" / "uno_packages";
    // The first cache entry whose description has a version wins; the order of directory_iterator
    // is unspecified.
    for (fs::directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path description = it->path() / kExtensionFileName / "description.xml";
        if (auto version = extensionVersion(description)) {
            core::logf("Impress extension in the user's profile: %s version %s", description.c_str(), version->c_str());
            return version;
        }
    }
    // Only when the user's profile has none is the shared copy consulted.
    if (auto version = extensionVersion(places_.bundledExtension / "description.xml")) {
        core::logf("Impress extension shared: %s version %s", places_.bundledExtension.c_str(), version->c_str());
        return version;
    }
    return std::nullopt;
}

void ImpressExtensionInstaller::installKeynotePlugin() {
    core::logf("%s", __PRETTY_FUNCTION__);
    if (!isImpressInstalled()) {
        core::logf("%s: LibreOffice Impress is not installed in %s", __PRETTY_FUNCTION__,
                   places_.officeProgramFolder.c_str());
        return;
    }
    const auto installed = installedVersion();
    core::logf("%s: installed %s, shipped %s (%s)", __PRETTY_FUNCTION__, installed ? installed->c_str() : "none",
               places_.shippedVersion.c_str(), places_.shippedExtension.c_str());
    // Any different version, older or newer, leads to the question below.
    if (installed && *installed == places_.shippedVersion) return;
    std::error_code ec;
    if (!fs::exists(places_.shippedExtension, ec)) {
        core::logf("%s: the extension %s is missing; nothing to offer", __PRETTY_FUNCTION__,
                   places_.shippedExtension.c_str());
        return;
    }
    core::Alert question{core::Alert::Style::Informational,
                         "Would you like to enable capture support in LibreOffice Impress?",
                         "Your version of LibreOffice Impress does not currently have support for Orvanta capture "
                         "applications. Click Enable to add capture support to LibreOffice Impress. Clicking Enable "
                         "will automatically quit and relaunch Orvanta Recorder and LibreOffice Impress (if running).",
                         {"Enable", "Cancel"}};
    // The answer arrives later; the weak pointer skips it if the installer is gone by then.
    ui_.showSheet(question, [this, alive = std::weak_ptr<int>(alive_)](int returnCode) {
        if (alive.lock()) installKeynotePluginAlert(returnCode);
    });
}

void ImpressExtensionInstaller::installKeynotePluginAlert(int returnCode) {
    // 0 is the first button, "Enable"; any other code is treated as Cancel.
    if (returnCode != 0) return;
    if (worker_.joinable()) {
        // A finished worker must be joined before the assignment below, since assigning to a
        // joinable std::thread terminates the program.
        if (!installationFinished) return;  // one installation at a time
        worker_.join();
    }
    // Runs off the main thread, because waiting for LibreOffice to quit and running unopkg can
    // take a while.
    worker_ = std::thread([this] { install(); });
}

void ImpressExtensionInstaller::install() {
    // A running LibreOffice is asked to quit first: its profile is locked while it runs.
    std::vector<pid_t> quit = places_.runningOffice ? places_.runningOffice() : std::vector<pid_t>{};
    for (pid_t pid : quit) {
        core::logf("Asking LibreOffice (pid %d) to quit", static_cast<int>(pid));
        // Asks the process to quit; the result of kill is not checked.
        kill(pid, SIGTERM);
    }
    const auto deadline = std::chrono::steady_clock::now() + places_.quitLimit;
    // One deadline covers all processes, so the total wait is at most quitLimit.
    for (pid_t pid : quit)
        while (processRunning(pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string output;
    bool ok = false;
    // If any process is still running, unopkg is not run and the attempt fails.
    if (std::any_of(quit.begin(), quit.end(), processRunning)) {
        output = "LibreOffice did not quit";
    } else {
        ok = runAndWait({places_.unopkg.string(), "add", "-f", "-s", places_.shippedExtension.string()}, &output);
    }
    // ok, output and quit are captured by value because install's locals end when it returns.
    mainLoop_.post([this, alive = std::weak_ptr<int>(alive_), ok, output, quit] {
        if (alive.lock()) installed(ok, output, quit);
    });
}

void ImpressExtensionInstaller::installed(bool ok, const std::string& output, const std::vector<pid_t>& quitOffice) {
    if (ok) {
        core::logf("installKeynotePluginAlert: copy plugin success");
        const std::string self = std::to_string(getpid());
        // Each helper gets the program to start and this process's id; LibreOffice is relaunched
        // only when it had been running.
        if (!quitOffice.empty()) startDetached({places_.relaunch.string(), places_.office.string(), self});
        startDetached({places_.relaunch.string(), places_.recorderExecutable.string(), self});
        if (installationFinished) installationFinished(true);
        // The recorder ends right after starting the helpers.
        ui_.terminateApplication();
        return;
    }
    // The message is the same whatever the cause; unopkg's output is only logged.
    const core::Error error(core::kOrvantaErrorDomain, 2, "Failed to install Orvanta LibreOffice Impress Capture Plugin",
                            "You must be logged into an administrator account to install LibreOffice Impress "
                            "functionality.");
    core::logf("installKeynotePluginAlert: copy plugin failed %s (%s)", error.localizedDescription().c_str(),
               output.c_str());
    // LibreOffice was quit for nothing: it starts again at once.
    if (!quitOffice.empty()) startDetached({places_.office.string()});
    // Runs modally, and installationFinished(false) follows once the alert is dismissed.
    ui_.runModalAlert(core::Alert{core::Alert::Style::Critical, error.localizedDescription(),
                                  error.localizedFailureReason(), {"OK"}});
    if (installationFinished) installationFinished(false);
}

}  // namespace orvanta::presentation
