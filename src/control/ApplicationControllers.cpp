/*
 * Builds the login and upload controllers for an application controller, tunes the uploader from
 * two settings, and plugs lambdas into the application's hooks so other parts reach login, upload,
 * stitching and the recording flag through them. The destructor clears all seven hooks it set, so
 * none keeps calling into a destroyed object. Recovery of interrupted recordings runs last in the
 * constructor, once the hooks are in place.
 */
#include "control/ApplicationControllers.h"

#include "capture/RecordingStitcher.h"
#include "control/RecordingRecovery.h"
#include "core/SettingsKeys.h"

namespace orvanta::control {

ApplicationControllers::ApplicationControllers(AppController& app, core::AppUserInterface& ui,
                                               LoginUserInterface* loginUi)
    : app_(app), ui_(ui) {
    // Shares the application's loggedIn property rather than keeping a login flag of its own.
    login_ = std::make_unique<LoginController>(app_.settings(), app_.mainLoop(), app_.loggedIn(), loginUi);
    upload_ = std::make_unique<upload::UploadController>(*this);
    // Only positive settings override the upload defaults; a zero or negative value keeps the
    // controller's own.
    auto options = upload_->options();
    auto& settings = app_.settings();
    if (double interval = settings.doubleForKey(core::kUploadPollingInterval); interval > 0)
        options.pollingInterval = interval;
    if (double delay = settings.doubleForKey(core::kUploadRetryDelay); delay > 0)
        options.retryPolicy.baseDelay = std::chrono::duration<double>(delay);
    upload_->setOptions(options);

    auto& hooks = app_.hooks();
    // Every hook captures this, so each is valid only while this object lives; the destructor
    // resets each to null.
    hooks.isRecording = [this] { return recording_.get(); };
    hooks.showLoginWindow = [this] { login_->showLoginWindow(); };
    hooks.retrieveSettings = [this] { login_->retrieveSettings(); };
    hooks.logIn = [this] { login_->logIn(); };
    hooks.uploadRecording = [this](const std::shared_ptr<model::Recording>& r) { upload_->uploadRecording(r); };
    hooks.pauseUploadForRecording = [this](const std::shared_ptr<model::Recording>& r) {
        upload_->pauseUploadForRecording(r);
    };
    hooks.stitchFiles = [this](const std::shared_ptr<model::Recording>& r) {
        capture::stitchFiles(r, app_, app_.stitchingOperationQueue());
    };

    // Recordings that a crash or power loss cut short are finished before anything else uses them.
    if (auto* store = app_.managedObjectContext())
        recoverInterruptedRecordings(*store, app_, app_.stitchingOperationQueue());
}

ApplicationControllers::~ApplicationControllers() {
    auto& hooks = app_.hooks();
    hooks.isRecording = nullptr;
    hooks.showLoginWindow = nullptr;
    hooks.retrieveSettings = nullptr;
    hooks.logIn = nullptr;
    hooks.uploadRecording = nullptr;
    hooks.pauseUploadForRecording = nullptr;
    hooks.stitchFiles = nullptr;
}

std::string ApplicationControllers::dataReceiverEndpoint() const {
    // Read on every call from the login controller's current login info; nothing is cached here.
    return login_->loginInfo().get().DataReceiverEndpoint;
}

core::Subscription ApplicationControllers::observeIsRecording(std::function<void(bool)> callback) {
    // Wraps the caller's callback to take the flag by const reference; the caller keeps the
    // returned subscription.
    return recording_.observe([cb = std::move(callback)](const bool& value) { cb(value); });
}

}  // namespace orvanta::control
