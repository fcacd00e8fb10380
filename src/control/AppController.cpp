/*
 * Implements the shared controller. It opens the recording store lazily under the instance lock,
 * creates the upload and stitching queues on first request, runs the launch sequence (crash-log
 * harvest, recording folder, main window, then the login window or a stored login) and decides how
 * quitting proceeds. Work that needs windows goes through AppUserInterface, and work owned by
 * other controllers goes through Hooks, each checked for emptiness before it is called. A quit
 * first saves pending store changes. If uploads are queued, it cancels them and answers Later,
 * while a waiter thread waits for the queue and posts the final reply to the main loop.
 */
#include "control/AppController.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <thread>

#include "core/CrashReports.h"
#include "core/Error.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/SettingsKeys.h"
#include "core/Util.h"
#include "orvanta/BuildInfo.h"

namespace orvanta::control {

namespace {
// Set by the constructor and cleared by the destructor only while it still points at that object.
AppController* gInstance = nullptr;  // the single instance, set while it exists
}

AppController::AppController(core::Settings& settings, core::RunLoop& mainLoop, core::AppUserInterface& ui)
    : settings_(settings), mainLoop_(mainLoop), ui_(ui) {
    gInstance = this;
}

AppController::~AppController() {
    // Cancelling before the join lets a running quit waiter's waitUntilAllOperationsAreFinished
    // return, so the join below does not block on uploads that would otherwise run to completion.
    if (uploadQueue_) uploadQueue_->cancelAllOperations();
    if (stitchingQueue_) stitchingQueue_->cancelAllOperations();
    if (quitWaiter_ && quitWaiter_->joinable()) quitWaiter_->join();
    // Queues join their threads before the store goes away.
    uploadQueue_.reset();
    stitchingQueue_.reset();
    context_.reset();
    // The check keeps the destruction of an older instance from clearing the pointer to a newer
    // one.
    if (gInstance == this) gInstance = nullptr;
}

AppController* AppController::instance() { return gInstance; }

std::filesystem::path AppController::applicationSupportFolder() { return core::applicationSupportFolder(); }
std::filesystem::path AppController::managedObjectDataFile() { return core::storeFilePath(); }
std::string AppController::defaultRecordingDirectory() { return core::defaultRecordingDirectory().string(); }
std::string AppController::applicationName() { return build::kExecutableName; }

std::string AppController::recordingDirectory() {
    std::string folder = settings_.stringForKey(core::kRecordingFolder).value_or("");
    // An empty setting would mean the current directory, wherever the program was started from.
    if (folder.empty()) folder = defaultRecordingDirectory();
    core::logf("Recording to: %s", folder.c_str());
    return folder;
}

model::ManagedObjectContext* AppController::managedObjectContext() {
    std::lock_guard lock(mutex_);
    // storeOpened_ is set even when opening fails, so a failed open is tried only once. Later
    // calls return null and schedule no second alert.
    if (storeOpened_) return context_.get();
    storeOpened_ = true;
    std::error_code ec;
    auto folder = applicationSupportFolder();
    // Errors are only collected in ec here; a folder that cannot be made surfaces as the open
    // failure below.
    if (!std::filesystem::exists(folder, ec)) std::filesystem::create_directories(folder, ec);
    core::Error error;
    model::StoreOptions options{defaultRecordingDirectory()};
    context_ = model::ManagedObjectContext::open(managedObjectDataFile(), this, options, &error);
    if (!context_) {
        core::logf("%s ERROR: %s", "-[AppController persistentStoreCoordinator]", error.localizedDescription().c_str());
        // The alert is deferred one second on the main loop, as a one-shot timer whose handle is
        // kept in migrationAlertTimer_, rather than shown while the lock is held inside this call.
        migrationAlertTimer_ = mainLoop_.schedule(std::chrono::duration<double>(1.0), false,
                                                  [this] { presentMigrationError(); });
    }
    return context_.get();
}

void AppController::presentMigrationError() {
    core::Alert alert;
    alert.style = core::Alert::Style::Critical;
    alert.messageText = "Unable to upgrade your Orvanta Recorder";
    alert.informativeText =
        "We're sorry, but the Orvanta Recorder has experienced an error while upgrading recording data from the "
        "existing version. Please contact Orvanta Support or your on-site support contact.\n\n"
        "Please accept our apologies for the inconvenience";
    alert.buttons = {"Exit"};
    // The sheet's only button ends the application.
    ui_.showSheet(alert, [this](int) { ui_.terminateApplication(); });
}

void AppController::saveManagedObjects() {
    if (!mainLoop_.isLoopThread())
        throw core::InternalInconsistency("saveManagedObjects called on non-main thread!");
    // The store is the main thread's alone; the alert below must not hold any lock.
    model::ManagedObjectContext* context = nullptr;
    {
        // Only the pointer is read under the lock, which is released before saving and before any
        // modal alert.
        std::lock_guard lock(mutex_);
        context = context_.get();
    }
    if (!context) return;
    // Each failed save shows the alert again. Button 1 ("Try Again") retries, and any other result
    // calls terminate, which refuses while recording and leaves the changes pending.
    for (;;) {
        auto error = context->save();
        if (!error) return;
        // The store could not be written (a full disk, a folder that became read-only): the changes
        // are still pending in memory, so the user may try again or quit.
        core::logf("managedObjectContext error: %s", error->localizedDescription().c_str());
        core::Alert alert;
        alert.style = core::Alert::Style::Critical;
        alert.messageText = "Error saving Recording Database";
        alert.informativeText = "There was a failure trying to save your list of recordings. What would you like to do?";
        alert.buttons = {"Quit", "Try Again"};
        if (ui_.runModalAlert(alert) != 1) {
            terminate();
            return;
        }
    }
}

core::OperationQueue& AppController::uploadOperationQueue() {
    std::lock_guard lock(mutex_);
    if (!uploadQueue_) {
        // Both queues get the same default concurrency.
        int count = core::OperationQueue::defaultMaxConcurrent();
        core::logf("%s initializing NSOperationQueue with %d max concurrent operations",
                   "-[AppController uploadOperationQueue]", count);
        uploadQueue_ = std::make_unique<core::OperationQueue>(count, "upload");
    }
    return *uploadQueue_;
}

core::OperationQueue& AppController::stitchingOperationQueue() {
    std::lock_guard lock(mutex_);
    if (!stitchingQueue_) {
        int count = core::OperationQueue::defaultMaxConcurrent();
        core::logf("%s initializing NSOperationQueue with %d max concurrent operations",
                   "-[AppController stitchingOperationQueue]", count);
        stitchingQueue_ = std::make_unique<core::OperationQueue>(count, "stitching");
    }
    return *stitchingQueue_;
}

void AppController::awakeFromNib() {
    // Hotkeys are on by default: they are registered when the setting is missing or true.
    if (!settings_.contains(core::kHotkeysEnabled) || settings_.boolForKey(core::kHotkeysEnabled))
        if (hooks_.registerHotkeys) hooks_.registerHotkeys();
}

void AppController::harvestCrashLog() {
    // Nothing happens when no crash log is found.
    auto log = core::getLastCrashLogPath(settings_, applicationName(), core::diagnosticReportsFolder(),
                                         core::machineCrashFolder());
    if (!log) return;
    settings_.flush();  // the report carries what the settings say now
    auto desktop = core::desktopFolder();
    // The report goes to the desktop, or to the temporary folder when the desktop path is empty.
    core::createCrashReport({*log, managedObjectDataFile(), core::Logger::instance().logFile(),
                             desktop.empty() ? core::temporaryFolder() : desktop, core::temporaryFolder()});
}

void AppController::applicationDidFinishLaunching() {
    launched_ = true;
    core::logf("********************** Orvanta Recorder launched version %s (%s): **********************",
               build::kBundleVersion, build::kShortVersion);
    harvestCrashLog();
    prepareRecordingFolder();
    ui_.showMainWindow();
    // With neither a last login nor an OAuth URL, this is treated as a first run and the login
    // window is shown. Otherwise the stored login is used only when kSaveLogin is true. A last
    // login with kSaveLogin false leads to neither.
    if (!settings_.contains(core::kLastLogIn) && !settings_.contains(core::kOAuthURL)) {
        if (hooks_.showLoginWindow) hooks_.showLoginWindow();
    } else if (settings_.boolForKey(core::kSaveLogin)) {
        if (hooks_.retrieveSettings) hooks_.retrieveSettings();
        if (hooks_.logIn) hooks_.logIn();
    }
    if (hooks_.loadPreview) hooks_.loadPreview();
}

void AppController::prepareRecordingFolder() {
    const std::filesystem::path folder = recordingDirectory();
    std::error_code ec;
    // An existing directory needs nothing. When a regular file sits at the path,
    // create_directories returns false without an error code, so not_a_directory is logged
    // instead.
    if (std::filesystem::is_directory(folder, ec)) return;
    if (!std::filesystem::create_directories(folder, ec) || ec)
        core::logf("Cannot create the recording folder %s: %s", folder.c_str(),
                   (ec ? ec : std::make_error_code(std::errc::not_a_directory)).message().c_str());
}

void AppController::installUpdate(const std::string& url) {
    if (hooks_.installUpdate) hooks_.installUpdate(url);
    else core::logf("%s: no updater here; the update is at %s", ORV_FUNC, url.c_str());
}

void AppController::applicationWillTerminate() {
    core::logf("********************** Orvanta Recorder terminating version %s (%s): **********************",
               build::kBundleVersion, build::kShortVersion);
}

void AppController::terminate() {
    // While a recording runs, quitting is refused with a one-button sheet whose answer does
    // nothing.
    if (isRecording()) {
        core::Alert alert;
        alert.messageText = "Unable to quit while recording.";
        alert.informativeText = "You must stop recording before quitting the application.";
        alert.buttons = {"Ok"};
        ui_.showSheet(alert, [](int) {});
        return;
    }
    ui_.terminateApplication();
}

bool AppController::applicationShouldTerminateAfterLastWindowClosed() {
    // Always returns false: any quit goes through terminate and its recording check instead.
    terminate();
    return false;
}

TerminateReply AppController::applicationShouldTerminate() {
    // Pending changes are saved before anything else. If that fails, button 0 ("Quit anyway")
    // continues and any other answer cancels the quit.
    if (context_ && context_->hasChanges()) {
        if (auto error = context_->save()) {
            core::logf("managedObjectContext error: %s", error->localizedDescription().c_str());
            core::Alert alert;
            alert.messageText = "Could not save changes while quitting. Quit anyway?";
            alert.informativeText = error->localizedDescription();
            alert.buttons = {"Quit anyway", "Cancel"};
            if (ui_.runModalAlert(alert) != 0) return TerminateReply::Cancel;
        }
    }
    // With no upload queue, or an empty one, the program quits at once.
    if (!uploadQueue_ || uploadQueue_->operationCount() == 0) return TerminateReply::Now;
    core::OperationQueue& queue = *uploadQueue_;
    // The waiter is created only once, so a repeated quit request reuses it. The queue is
    // cancelled after the waiter starts; the waiter then returns once the cancelled operations
    // finish.
    if (!quitWaiter_) quitWaiter_ = std::make_unique<std::thread>([this, &queue] { waitForOperations(queue); });
    queue.cancelAllOperations();
    return TerminateReply::Later;
}

void AppController::waitForOperations(core::OperationQueue& queue) {
    core::logf("Waiting for upload operations to complete");
    queue.waitUntilAllOperationsAreFinished();
    // The reply is posted to the main loop rather than given from the waiter thread.
    mainLoop_.post([this] { delayedTerminate(); });
}

void AppController::delayedTerminate() { ui_.replyToApplicationShouldTerminate(true); }

std::string decodeLoginUrl(const std::string& urlText) {
    auto pos = urlText.find('?');
    // The text is returned unchanged when it has no '?', has more than one, or when the part after
    // the '?' is not valid Base64.
    if (pos == std::string::npos || urlText.find('?', pos + 1) != std::string::npos) return urlText;
    auto decoded = core::decodeBase64(std::string_view(urlText).substr(pos + 1));
    if (!decoded) return urlText;
    return urlText.substr(0, pos) + "?" + std::string(decoded->begin(), decoded->end());
}

std::string urlHost(const std::string& url) {
    auto scheme = url.find("://");
    if (scheme == std::string::npos) return "";
    std::string rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
    // A bracketed IPv6 host keeps its brackets, so "[::1]:80" gives "[::1]", and the colons inside
    // it are not taken for a port separator.
    if (!rest.empty() && rest.front() == '[') return rest.substr(0, rest.find(']') + 1);
    return rest.substr(0, rest.find(':'));
}

std::string urlServer(const std::string& url) {
    const std::string host = urlHost(url);
    if (host.empty()) return host;
    // The port, when the address names one, stays with the host: a server on another port than
    // the default one is reached only there.
    auto scheme = url.find("://");
    std::string authority = url.substr(scheme + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
    // rest is what follows the host in the authority. ":8443" is all digits after the colon, so
    // "host.example:8443" is returned. A bare ":" or ":http" leaves the host alone.
    const std::string rest = authority.substr(std::min(authority.size(), host.size()));
    if (rest.size() > 1 && rest.front() == ':' && rest.find_first_not_of("0123456789", 1) == std::string::npos)
        return host + rest;
    return host;
}

void AppController::getUrl(const std::string& urlText) {
    std::string url = decodeLoginUrl(urlText);
    // All five settings change in one applyChanges call. The old login and cookie are cleared, and
    // kSaveLogin is forced true, so the next launch takes the stored-login branch.
    settings_.applyChanges({{core::kLogin, std::nullopt},
                            {core::kAuthCookie, std::nullopt},
                            {core::kOAuthURL, core::SettingValue(std::in_place_type<std::string>, url)},
                            {core::kServer, core::SettingValue(std::in_place_type<std::string>, urlServer(url))},
                            {core::kSaveLogin, core::SettingValue(std::in_place_type<bool>, true)}});
    // Before launch, no login starts here; applicationDidFinishLaunching finds kOAuthURL and
    // kSaveLogin set and logs in then.
    if (launched_ && hooks_.logIn) hooks_.logIn();
}

core::Subscription AppController::observeLoggedIn(std::function<void(bool)> callback) {
    return loggedIn_.observe([cb = std::move(callback)](const bool& v) { cb(v); });
}

void AppController::performOnMainThread(std::function<void()> task, bool wait) {
    // With wait set, the caller blocks until the main loop has run the task.
    if (wait)
        mainLoop_.postAndWait(std::move(task));
    else
        mainLoop_.post(std::move(task));
}

void AppController::uploadRecording(const std::shared_ptr<model::Recording>& recording) {
    // With no hook installed, upload, pause and stitching requests do nothing.
    if (hooks_.uploadRecording) hooks_.uploadRecording(recording);
}

void AppController::pauseUploadForRecording(const std::shared_ptr<model::Recording>& recording) {
    if (hooks_.pauseUploadForRecording) hooks_.pauseUploadForRecording(recording);
}

void AppController::stitchFiles(const std::shared_ptr<model::Recording>& recording) {
    if (hooks_.stitchFiles) hooks_.stitchFiles(recording);
}

}  // namespace orvanta::control
