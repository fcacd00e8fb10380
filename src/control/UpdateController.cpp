/*
 * Runs an update across two threads. installUpdate starts a worker that makes a download folder,
 * downloads, renames the file, checks the package and runs the installer. Every change to the
 * stage, the stored paths, the sheet and alerts is posted back to the main loop. finishInstall
 * then does one of three things: it starts the relaunch helper and quits, it leaves the package to
 * the desktop's installer, or it reports a failure. Posted tasks are dropped once the controller
 * is gone, and the destructor cancels and joins the worker.
 */
#include "control/UpdateController.h"

#include <unistd.h>

#include "core/Log.h"
#include "core/Paths.h"
#include "core/ProgramFiles.h"
#include "orvanta/BuildInfo.h"
#include "service/FileDownload.h"

namespace orvanta::control {

namespace fs = std::filesystem;

namespace {

// The sheet's bar moves at most this often.
constexpr std::chrono::milliseconds kProgressInterval{100};
// Where the download is written until it is whole.
constexpr const char* kPartialName = ".download.part";

}  // namespace

// Builds the real environment from build constants and program paths. The installer is the free
// function installPackage, and programs are started detached by startDetachedProgram.
UpdateEnvironment UpdateEnvironment::system() {
    UpdateEnvironment env;
    env.applicationName = core::kApplicationName;
    env.runningVersion = build::kBundleVersion;
    env.packageName = build::kExecutableName;
    env.programName = build::kExecutableName;
    env.temporaryFolder = core::temporaryFolder();
    env.install = installPackage;
    env.relaunchHelper = core::programFilePath(core::ProgramFileKind::Helper, core::kRelaunchProgram);
    env.startDetached = startDetachedProgram;
    // After an upgrade the running file is gone ("… (deleted)"): its folder still names the place.
    env.runningProgram = core::programFolder() / build::kExecutableName;
    // This id becomes the relaunch helper's last argument in finishInstall.
    env.processId = ::getpid();
    return env;
}

UpdateController::UpdateController(core::RunLoop& mainLoop, core::AppUserInterface& ui, UpdateUserInterface& sheet,
                                   UpdateEnvironment environment)
    : mainLoop_(mainLoop), ui_(ui), sheet_(sheet), env_(std::move(environment)) {}

// Setting cancel_ before the join lets a download under way end early rather than run to
// completion while the destructor waits.
UpdateController::~UpdateController() {
    cancel_ = true;
    if (worker_.joinable()) worker_.join();
}

// Relaunching, HandedToDesktop, Cancelled and Failed count as finished, so a new installUpdate is
// accepted after any of them.
bool UpdateController::isRunning() const {
    const Stage stage = stage_.get();
    return stage == Stage::Downloading || stage == Stage::Checking || stage == Stage::Installing;
}

// Each task holds only a weak reference to alive_. Once the controller is destroyed, alive_
// expires and a task the worker posted is dropped instead of touching destroyed members.
void UpdateController::post(std::function<void()> task) {
    mainLoop_.post([alive = std::weak_ptr<int>(alive_), task = std::move(task)] {
        if (alive.lock()) task();
    });
}

void UpdateController::installUpdate(const std::string& url) {
    if (isRunning()) {
        core::logf("%s: an update is under way already", ORV_FUNC);
        return;
    }
    // A finished worker must be joined before a new thread is assigned, because assigning to a
    // joinable std::thread calls std::terminate.
    if (worker_.joinable()) worker_.join();
    core::logf("Download url: %s", url.c_str());
    // Reset for each run, so that a cancel from the last run does not stop this one and the last
    // run's paths are not reported.
    cancel_ = false;
    folder_.clear();
    file_.clear();
    // The stage is set before the worker starts, so a second call straight after this one is
    // refused by isRunning.
    stage_.set(Stage::Downloading);
    sheet_.beginProgress("Downloading update\u2026", [this] { cancelDownload(); });
    worker_ = std::thread([this, url] { work(url); });
}

// Only the download stage can be stopped. Once the stage is Checking or Installing, a Cancel press
// does nothing.
void UpdateController::cancelDownload() {
    if (stage_.get() != Stage::Downloading) return;
    core::logf("%s", ORV_FUNC);
    cancel_ = true;
}

// Runs on the worker thread. It reads env_ and cancel_ directly, and every change to members, the
// sheet or alerts goes through post.
void UpdateController::work(std::string url) {
    std::string tried;
    auto folder = makeUpdateFolder(env_.temporaryFolder, env_.applicationName, env_.runningVersion, &tried);
    if (!folder) {
        post([this, tried] {
            fail("The update could not be downloaded.",
                 "Can't make a temporary directory for the update download at " + tried + ".");
        });
        return;
    }
    const fs::path partial = *folder / kPartialName;
    // folder_ is written only on the main loop, so the worker posts the new path rather than
    // setting it.
    post([this, f = *folder] { folder_ = f; });
    auto lastShown = std::chrono::steady_clock::time_point{};
    // Throttles progress. Because lastShown starts at the clock's zero, the first report gets
    // through; after that, a report less than 100 ms after the last one shown is dropped. For
    // example, calls at 0, 40 and 130 ms show only 0 and 130.
    auto progress = [&](uint64_t received, std::optional<uint64_t> total) {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastShown < kProgressInterval) return;
        lastShown = now;
        post([this, received, total] { sheet_.updateProgress(received, total); });
    };
    // cancel_ goes to the download while it runs, so a Cancel on the main loop can reach it
    // mid-transfer.
    const service::DownloadResult result = service::downloadFile(url, partial, progress, cancel_);
    std::error_code ec;
    // Any outcome other than Done removes the folder along with the partial file. A cancel ends
    // quietly with stage Cancelled; every other outcome shows its failure text in an alert.
    if (result.outcome != service::DownloadResult::Outcome::Done) {
        fs::remove_all(*folder, ec);
        if (result.outcome == service::DownloadResult::Outcome::Cancelled) {
            core::logf("The update download was cancelled; %s removed", folder->c_str());
            post([this] {
                sheet_.endProgress();
                stage_.set(Stage::Cancelled);
            });
        } else {
            post([this, failure = result.failure] { fail("The update could not be downloaded.", failure); });
        }
        return;
    }
    // The partial file takes the server's suggested name less a final ".txt"; for example,
    // "recorder.deb.txt" becomes "recorder.deb".
    const fs::path file = *folder / updateFileName(result.suggestedFilename);
    fs::rename(partial, file, ec);
    if (ec) {
        fs::remove_all(*folder, ec);
        post([this, file, message = ec.message()] {
            fail("The update could not be downloaded.", "Cannot save " + file.string() + ": " + message);
        });
        return;
    }
    core::logf("Update downloaded to %s (%llu bytes)", file.c_str(), static_cast<unsigned long long>(result.bytes));
    // The byte count is passed as both received and total, so the bar shows full even when the
    // server sent no total.
    post([this, file, bytes = result.bytes] {
        file_ = file;
        sheet_.updateProgress(bytes, bytes);
        stage_.set(Stage::Checking);
        sheet_.setStatus("Checking the update\u2026", false);
    });

    // Only a later version of this program is installed, whatever the server sent.
    std::string failure;
    // Three checks run in order, and the first one that fails sets refusal. Any refusal means the
    // package is never handed to the installer.
    auto package = readUpdatePackage(file, env_.programName, &failure);
    std::string refusal, detail;
    if (!package) {
        refusal = "The downloaded update is not a package this system can install.";
        detail = failure;
    } else if (package->name != env_.packageName) {
        refusal = "The downloaded update is not a package of Orvanta Recorder.";
        detail = "It is the package \"" + package->name + "\".";
    } else if (!isNewerVersion(package->version, env_.runningVersion)) {
        refusal = "The downloaded update is not newer than the Orvanta Recorder you have.";
        detail = "It holds version " + package->version + "; this is version " + env_.runningVersion +
                 ". It was not installed.";
    }
    // A refused package is deleted with its folder before the alert is shown.
    if (!refusal.empty()) {
        core::logf("Update %s refused: %s %s", file.c_str(), refusal.c_str(), detail.c_str());
        fs::remove_all(*folder, ec);
        post([this, refusal, detail] { fail(refusal, detail); });
        return;
    }
    core::logf("Update %s: %s %s", file.c_str(), package->name.c_str(), package->version.c_str());
    post([this] {
        stage_.set(Stage::Installing);
        sheet_.setStatus("Installing the update\u2026", false);
    });
    // The installer runs on the worker. An environment without one counts as a failed
    // installation.
    InstallResult installed = env_.install ? env_.install(file) : InstallResult{InstallResult::Outcome::Failed, "no installer"};
    // installed and package are captured by value, so finishInstall gets its own copies on the
    // main loop.
    post([this, installed, package] { finishInstall(installed, package); });
}

// The main-loop end of a run, chosen by the installer's outcome.
void UpdateController::finishInstall(const InstallResult& result, const std::optional<UpdatePackage>& package) {
    core::logf("Update installation: %s", result.detail.c_str());
    switch (result.outcome) {
        case InstallResult::Outcome::Installed: {
            // The download is removed only after a real installation. For the other two outcomes
            // the package stays, and the messages quote its path.
            removeDownload();
            // The program where the package put it: the running file may be gone, or be another
            // copy (a build) than the one just installed.
            const fs::path program = package && package->program ? *package->program : env_.runningProgram;
            // For example {helper, "/usr/bin/orvanta-recorder", "4321"}: the helper, the program
            // to start, and this process's id.
            const std::vector<std::string> argv{env_.relaunchHelper.string(), program.string(),
                                                std::to_string(env_.processId)};
            // A missing starter or a failed start leaves the recorder running with the update
            // already installed, and this is reported as a failure.
            if (!env_.startDetached || !env_.startDetached(argv)) {
                fail("The update was installed, but Orvanta Recorder could not be started again.",
                     "Quit Orvanta Recorder and start it again to use the new version.");
                return;
            }
            sheet_.endProgress();
            stage_.set(Stage::Relaunching);
            ui_.terminateApplication();
            return;
        }
        case InstallResult::Outcome::HandedToDesktop:
            sheet_.endProgress();
            stage_.set(Stage::HandedToDesktop);
            ui_.showSheet(core::Alert{core::Alert::Style::Informational,
                                      "The update was opened in your software installer.",
                                      "Install it there, then start Orvanta Recorder again. The package is " +
                                          file_.string() + ".",
                                      {"OK"}},
                          [](int) {});
            return;
        case InstallResult::Outcome::Failed:
            fail("The update could not be installed.", result.detail + "\n\nThe package is " + file_.string() + ".");
            return;
    }
}

// Every failure path ends here. The sheet closes, the stage becomes Failed and a critical alert
// shows, while the recorder keeps running.
void UpdateController::fail(const std::string& message, const std::string& detail) {
    core::logf("Update failed: %s %s", message.c_str(), detail.c_str());
    sheet_.endProgress();
    stage_.set(Stage::Failed);
    ui_.showSheet(core::Alert{core::Alert::Style::Critical, message, detail, {"OK"}}, [](int) {});
}

// folder_ is empty when no folder was ever posted, for example when making it failed.
void UpdateController::removeDownload() {
    if (folder_.empty()) return;
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

}  // namespace orvanta::control
