#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "control/PackageInstaller.h"
#include "control/UpdatePackage.h"
#include "core/AppUserInterface.h"
#include "core/Observable.h"
#include "core/RunLoop.h"

namespace orvanta::control {

// What installing an update needs from the machine; each part can be replaced (tests).
struct UpdateEnvironment {
    // The name and version the download folder is named after, and the version a package must be
    // later than.
    std::string applicationName;
    std::string runningVersion;
    // The package's name, and the program in it that is started again.
    std::string packageName;
    std::string programName;
    std::filesystem::path temporaryFolder;
    // Installs a checked package; runs on the update's worker.
    std::function<InstallResult(const std::filesystem::path& package)> install;
    // orvanta-relaunch, and how it is started (detached: it outlives the recorder).
    std::filesystem::path relaunchHelper;
    std::function<bool(const std::vector<std::string>& argv)> startDetached;
    // The program started again when the package does not say where it puts it.
    std::filesystem::path runningProgram;
    pid_t processId = 0;

    // This program on this machine: the version built, the temporary folder, installPackage, the
    // relaunch helper and the program found beside the running one.
    static UpdateEnvironment system();
};

// What the update shows while it runs: a sheet with a title, a progress bar and a Cancel button.
class UpdateUserInterface {
public:
    virtual ~UpdateUserInterface() = default;
    // Shows the sheet; `cancel` is what its Cancel button does.
    virtual void beginProgress(const std::string& title, std::function<void()> cancel) = 0;
    // Bytes received so far, and the total when the server said.
    virtual void updateProgress(uint64_t received, std::optional<uint64_t> total) = 0;
    // A later step (checking, installing): its text, and whether Cancel still applies.
    virtual void setStatus(const std::string& text, bool cancellable) = 0;
    virtual void endProgress() = 0;
};

// Downloads the update the server names, checks it, installs it and starts the program again.
//
// installUpdate(url): the sheet "Downloading update…" with Cancel comes up; the file is downloaded
// into a fresh folder of its own in the temporary folder (makeUpdateFolder, "<name> <version>
// Update", then " 1", " 2", …) under the name the server suggests less a final ".txt". It must be a
// Debian package of this program (its Package field the package name) with a later version than
// the running one: an older or equal one is never installed, whatever the server says. Then the
// installer (installPackage: PackageKit, else pkexec apt-get, else the desktop) runs, and once the
// package is installed orvanta-relaunch is started with the installed program and this process's
// id, and the application is asked to quit, so the new version starts when this one has ended.
//
// Cancel during the download stops it and removes the partial file and the folder. Every failure
// (download, a file that is not our package, an old version, the installation, the relaunch) is
// shown in an alert and the recorder goes on as before. A package handed to the desktop's installer
// is left for it, with a note to start the recorder again once it is installed.
//
// The download, the check and the installation run on a worker; everything else, and every call
// of the two interfaces, on the main loop.
class UpdateController {
public:
    enum class Stage { Idle, Downloading, Checking, Installing, Relaunching, HandedToDesktop, Cancelled, Failed };

    UpdateController(core::RunLoop& mainLoop, core::AppUserInterface& ui, UpdateUserInterface& sheet,
                     UpdateEnvironment environment);
    // Stops a download under way and waits for the worker.
    ~UpdateController();
    UpdateController(const UpdateController&) = delete;
    UpdateController& operator=(const UpdateController&) = delete;

    // Starts an update from the download address; ignored while one runs.
    void installUpdate(const std::string& url);
    // The sheet's Cancel: stops the download (later steps cannot be cancelled).
    void cancelDownload();

    const core::Property<Stage>& stage() const { return stage_; }
    bool isRunning() const;
    // The folder and file of the last download (empty before one).
    const std::filesystem::path& downloadFolder() const { return folder_; }
    const std::filesystem::path& downloadPath() const { return file_; }

private:
    struct Checked {
        std::optional<UpdatePackage> package;
        std::string failure;  // why it is not installed
    };
    void work(std::string url);
    void downloaded(const std::string& suggestedFilename);
    void fail(const std::string& message, const std::string& detail);
    void finishInstall(const InstallResult& result, const std::optional<UpdatePackage>& package);
    void removeDownload();
    void post(std::function<void()> task);

    core::RunLoop& mainLoop_;
    core::AppUserInterface& ui_;
    UpdateUserInterface& sheet_;
    UpdateEnvironment env_;
    core::Property<Stage> stage_{Stage::Idle};
    std::thread worker_;
    std::atomic<bool> cancel_{false};
    std::filesystem::path folder_, file_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace orvanta::control
