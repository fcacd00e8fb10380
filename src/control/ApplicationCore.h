#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "control/AppController.h"
#include "control/ApplicationControllers.h"
#include "control/LoginUserInterface.h"
#include "core/AppUserInterface.h"
#include "core/RunLoop.h"
#include "core/Settings.h"
#include "core/Observable.h"

namespace orvanta::capture {
class DeviceDirectory;
class VideoRecorder;
class ScreenCaptureFactory;
}  // namespace orvanta::capture

namespace orvanta::model {
class Recording;
}

namespace orvanta::service {
class RecorderService;
}

namespace orvanta::control {

class CoursesController;
class SessionChooserController;
class RecordingsController;
class CreateRecordingController;
class SessionChooserFolderChooser;
class ServiceCalls;
class ImpressRecorder;
class PdfRecorder;

// The recorder without a face: everything the desktop program and the command line share. It builds
// and owns the settings, the application object with its store and queues, the login and upload
// controllers, the folder list with the recording view's chooser and the recordings list's chooser,
// the recordings list, the camera and microphone recorder and the recording session controller with
// its screen-capture factory. A front end creates one, binds to the observable properties of the
// parts it hands out, calls their actions, implements AppUserInterface (and LoginUserInterface),
// and drives the main loop.
//
// Start-up (start): the log, the crash handler, the preference defaults, recovery of recordings cut
// short, then the launch sequence (banner, crash-report harvest, main window, login decision). The
// recording stack (devices, folders, the session controller) is built on first use, so a command
// that only lists recordings never opens a sound server.
//
// Shut-down (shutdown): asynchronous. Timers and refreshes stop, server calls that nobody waits
// for are given up (a recording whose new session had not been made stays offline), uploads are
// paused, the store is saved and the settings are written; then `done` runs on the main loop. The
// front end keeps its loop running until then and destroys the core afterwards; no destructor runs
// a loop of its own.
//
// Threads: everything here on the main loop's thread.
class ApplicationCore {
public:
    struct Options {
        // The settings file; empty: the user's settings file.
        std::filesystem::path settingsFile;
        // Cameras and microphones; null: the system's.
        std::shared_ptr<capture::DeviceDirectory> devices;
        // Installs the fatal-signal handler and writes the log file (off for tests in one process).
        bool processWide = true;
        // Offers to install the LibreOffice Impress extension when the recording view is first shown
        // (off for the command line, which has nobody to ask and must not quit by itself).
        bool offerImpressExtension = true;
    };

    ApplicationCore(core::RunLoop& mainLoop, core::AppUserInterface& ui, LoginUserInterface* loginUi = nullptr);
    ApplicationCore(core::RunLoop& mainLoop, core::AppUserInterface& ui, LoginUserInterface* loginUi,
                    Options options);
    ~ApplicationCore();
    ApplicationCore(const ApplicationCore&) = delete;
    ApplicationCore& operator=(const ApplicationCore&) = delete;

    // The launch sequence of the desktop program (main window, login decision). The command line
    // does not call it: it logs in when a command needs the server.
    void applicationDidFinishLaunching();

    core::Settings& settings() { return *settings_; }
    core::RunLoop& mainLoop() { return mainLoop_; }
    AppController& app() { return *app_; }
    ApplicationControllers& controllers() { return *controllers_; }
    LoginController& login() { return controllers_->loginController(); }
    upload::UploadController& uploads() { return controllers_->uploadController(); }

    // The recording stack, built on first use.
    CoursesController& courses();
    SessionChooserController& recordingChooser();
    capture::VideoRecorder& videoRecorder();
    CreateRecordingController& recorder();
    // The recordings list with its own folder chooser, built on first use.
    RecordingsController& recordings();
    SessionChooserController& uploadChooser();

    // Logs in with what the settings and the login controller hold; a server that cannot be reached
    // gets two more tries a second apart. `done` runs on the main loop with the outcome.
    void logIn(std::function<void(bool loggedIn)> done);

    // Calls `done` on the main loop once the recording has finished: stopped, its movies joined, and
    // its session settled (the server's answer came, or a few seconds passed after joining and the
    // recording stays offline).
    void whenRecordingFinished(std::shared_ptr<model::Recording> recording, std::function<void()> done);
    static bool isAtRest(const model::Recording& recording);

    // One call to the server's recorder service off the main loop; `done` runs on the main loop with
    // the failure text ("" on success).
    void callServer(std::function<void(service::RecorderService&)> call, std::function<void(std::string failure)> done);
    // Asks the server for the status and viewer links of the listed recordings; `done` runs on the
    // main loop with the failure text ("" on success).
    void refreshSessionStatus(std::function<void(std::string failure)> done);

    // See the class comment. Calling it again before it is done only adds `done`.
    void shutdown(std::function<void()> done);
    bool isShutDown() const { return shutDown_; }

private:
    void buildRecordingStack();
    std::unique_ptr<service::RecorderService> makeService();
    void continueShutdown();
    void checkFinishedRecordings();
    void logInAttempt(int attempt, std::shared_ptr<std::function<void(bool)>> done);

    core::RunLoop& mainLoop_;
    core::AppUserInterface& ui_;
    LoginUserInterface* loginUi_;
    Options options_;
    std::unique_ptr<core::Settings> settings_;
    std::unique_ptr<AppController> app_;
    std::unique_ptr<ApplicationControllers> controllers_;
    std::unique_ptr<CoursesController> courses_;
    std::unique_ptr<SessionChooserController> recordingChooser_, uploadChooser_;
    std::unique_ptr<SessionChooserFolderChooser> uploadFolderChooser_;
    std::unique_ptr<capture::VideoRecorder> videoRecorder_;
    std::unique_ptr<CreateRecordingController> recorder_;
    std::unique_ptr<ImpressRecorder> impress_;
    std::unique_ptr<PdfRecorder> pdf_;
    std::unique_ptr<RecordingsController> recordings_;
    std::unique_ptr<ServiceCalls> statusCalls_;

    bool shuttingDown_ = false, shutDown_ = false;
    std::vector<std::function<void()>> shutdownDone_;
    core::TimerHandle shutdownPoll_;
    struct FinishWaiter {
        std::shared_ptr<model::Recording> recording;
        std::function<void()> done;
        std::optional<std::chrono::steady_clock::time_point> restSince;
        core::Subscription stateChanges;
    };
    std::vector<FinishWaiter> finishWaiters_;
    core::TimerHandle finishTimer_;
    core::Subscription loginFinished_;
    core::TimerHandle loginRetry_;
    std::chrono::steady_clock::time_point shutdownStarted_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orvanta::control
