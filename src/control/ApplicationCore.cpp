/*
 * Implements the headless core. The constructor sets up process-wide logging and crash handling
 * when asked, loads the settings with their defaults, and builds the application, its controllers
 * and a service caller in that order; the destructor tears them down in reverse. The recording
 * stack and the recordings list are built lazily by their accessors and share one courses
 * controller. whenRecordingFinished keeps waiters that a repeating timer and state observers
 * check, logIn retries over timers, and shutdown stops work, then polls every 50 ms until nothing
 * waits on a server before saving. A shared alive_ flag lets posted tasks do nothing once the core
 * is gone.
 */
#include "control/ApplicationCore.h"

#include "capture/AVFCaptureFactory.h"
#include "capture/AggregateCaptureFactory.h"
#include "capture/FfmpegLog.h"
#include "capture/GlScreenCaptureFactory.h"
#include "capture/camera/VideoRecorder.h"
#include "capture/devices/DeviceDirectory.h"
#include "control/CoursesController.h"
#include "control/CreateRecordingController.h"
#include "control/ImpressRecorder.h"
#include "control/PdfRecorder.h"
#include "control/RecordingsController.h"
#include "control/ServiceCalls.h"
#include "control/SessionChooserController.h"
#include "control/SessionChooserFolderChooser.h"
#include "control/SessionStatus.h"
#include "core/CrashHandler.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/Util.h"
#include "core/SettingsKeys.h"
#include "model/Recording.h"
#include "orvanta/BuildInfo.h"
#include "service/RecorderService.h"

namespace orvanta::control {

namespace {
// How long a shut-down waits for the server to answer a recording's session before the recording
// is left offline.
constexpr std::chrono::seconds kSessionAnswerGrace{5};
}  // namespace

ApplicationCore::ApplicationCore(core::RunLoop& mainLoop, core::AppUserInterface& ui, LoginUserInterface* loginUi)
    : ApplicationCore(mainLoop, ui, loginUi, Options{}) {}

ApplicationCore::ApplicationCore(core::RunLoop& mainLoop, core::AppUserInterface& ui, LoginUserInterface* loginUi,
                                 Options options)
    : mainLoop_(mainLoop), ui_(ui), loginUi_(loginUi), options_(std::move(options)) {
    // The log file, crash handler and FFmpeg log routing act on the whole process, so they are
    // skipped when processWide is off.
    if (options_.processWide) {
        core::Logger::instance().setLogFile(core::logFilePath());
        core::installCrashHandler(core::diagnosticReportsFolder(), build::kExecutableName);
        capture::routeFfmpegMessagesToLog();
    }
    // An empty settingsFile means the user's settings file; the defaults are applied before any
    // controller reads a key.
    settings_ = std::make_unique<core::Settings>(options_.settingsFile.empty() ? core::settingsFilePath()
                                                                               : options_.settingsFile);
    core::applyPreferenceDefaults(*settings_, core::defaultRecordingDirectory().string());
    // AppController needs the settings and ApplicationControllers needs the AppController, so this
    // order is required; the destructor undoes it in reverse.
    app_ = std::make_unique<AppController>(*settings_, mainLoop_, ui_);
    // Wires login and uploads, and recovers recordings a crash cut short.
    controllers_ = std::make_unique<ApplicationControllers>(*app_, ui_, loginUi_);
    // The factory builds a service from the settings as they stand when it is invoked.
    statusCalls_ = std::make_unique<ServiceCalls>(mainLoop_, [this] { return makeService(); });
}

ApplicationCore::~ApplicationCore() {
    // In the reverse order of building; shutdown() has stopped whatever waits on the loop.
    statusCalls_.reset();
    recordings_.reset();
    uploadFolderChooser_.reset();
    uploadChooser_.reset();
    recorder_.reset();
    pdf_.reset();
    impress_.reset();
    videoRecorder_.reset();
    recordingChooser_.reset();
    courses_.reset();
    // controllers_ clears the application's hooks in its destructor, so it must go before app_,
    // whose hooks it writes.
    controllers_.reset();
    app_.reset();
    settings_.reset();
}

std::unique_ptr<service::RecorderService> ApplicationCore::makeService() {
    return service::RecorderService::serviceFromSettings(*settings_);
}

void ApplicationCore::applicationDidFinishLaunching() { app_->applicationDidFinishLaunching(); }

// ---- the recording stack

void ApplicationCore::buildRecordingStack() {
    // recorder_ serves as the built flag; a second call returns at once.
    if (recorder_) return;
    // courses_ may already exist if recordings() ran first; both paths share one instance.
    if (!courses_) courses_ = std::make_unique<CoursesController>(*settings_, mainLoop_, app_->loggedIn(), &ui_);
    recordingChooser_ = std::make_unique<SessionChooserController>(*courses_, mainLoop_);
    auto devices = options_.devices ? options_.devices : capture::systemDeviceDirectory();
    videoRecorder_ = std::make_unique<capture::VideoRecorder>(devices, *settings_, mainLoop_, &ui_);
    videoRecorder_->awakeFromNib();
    // Calling recordings() here builds the recordings list too if it does not exist yet, so the
    // recording stack always comes with it.
    recorder_ = std::make_unique<CreateRecordingController>(*controllers_, *recordingChooser_, recordings(),
                                                            *videoRecorder_);
    // Wayland sessions record through the add-on, X11 sessions through the X server.
    auto factory = std::make_shared<capture::AggregateCaptureFactory>();
    factory->addScreenCaptureFactory(std::make_shared<capture::AVFCaptureFactory>(*settings_, mainLoop_));
    factory->addScreenCaptureFactory(
        std::make_shared<capture::GlScreenCaptureFactory>(capture::ScreenCaptureEnvironment(*settings_, mainLoop_)));
    recorder_->setScreenCaptureFactory(factory);
    // Slides from LibreOffice Impress, through its extension on the session bus.
    presentation::ImpressCapture::Environment impress{mainLoop_, [this] { return recorder_->currentRecording(); },
                                                      [this] { app_->saveManagedObjects(); }, std::string(),
                                                      std::chrono::seconds(1)};
    // The extension installer is made only when offerImpressExtension is on; otherwise the Impress
    // recorder gets null. Both presentation recorders reach the current recording and the store
    // through lambdas bound to this.
    impress_ = std::make_unique<ImpressRecorder>(
        std::move(impress), options_.offerImpressExtension
                                ? std::make_unique<presentation::ImpressExtensionInstaller>(
                                      mainLoop_, ui_, presentation::ImpressInstallPlaces::system())
                                : nullptr);
    // Slides from PDF presenters (Okular, zathura), asked over the session bus.
    pdf_ = std::make_unique<PdfRecorder>(
        presentation::PresentationCapture::Environment{mainLoop_, [this] { return recorder_->currentRecording(); },
                                                       [this] { app_->saveManagedObjects(); }},
        presentation::PdfCapture::Options{});
    // Impress comes before PDF in the list handed to the session controller.
    recorder_->setPresentationRecorders({impress_.get(), pdf_.get()});
    // awakeFromNib runs last, once the capture factory and both presentation recorders are
    // attached.
    recorder_->awakeFromNib();
}

// Each stack accessor builds the whole stack on first call, so asking for one part creates all of
// them.
CoursesController& ApplicationCore::courses() {
    buildRecordingStack();
    return *courses_;
}

SessionChooserController& ApplicationCore::recordingChooser() {
    buildRecordingStack();
    return *recordingChooser_;
}

capture::VideoRecorder& ApplicationCore::videoRecorder() {
    buildRecordingStack();
    return *videoRecorder_;
}

CreateRecordingController& ApplicationCore::recorder() {
    buildRecordingStack();
    return *recorder_;
}

RecordingsController& ApplicationCore::recordings() {
    // The recordings list gets its own session chooser and folder chooser, separate from the
    // recording view's, but shares courses_ with it.
    if (!recordings_) {
        if (!courses_) courses_ = std::make_unique<CoursesController>(*settings_, mainLoop_, app_->loggedIn(), &ui_);
        uploadChooser_ = std::make_unique<SessionChooserController>(*courses_, mainLoop_);
        uploadFolderChooser_ = std::make_unique<SessionChooserFolderChooser>(*uploadChooser_);
        recordings_ = std::make_unique<RecordingsController>(*controllers_, uploadFolderChooser_.get());
    }
    return *recordings_;
}

SessionChooserController& ApplicationCore::uploadChooser() {
    recordings();
    return *uploadChooser_;
}

// At rest means none of the four active states (recording, paused, stopped, post-processing);
// every other state value counts as at rest.
bool ApplicationCore::isAtRest(const model::Recording& recording) {
    const int state = recording.State();
    return state != model::kStateRecording && state != model::kStatePaused && state != model::kStateStopped &&
           state != model::kStatePostProcessing;
}

void ApplicationCore::whenRecordingFinished(std::shared_ptr<model::Recording> recording, std::function<void()> done) {
    // Checked at every change of its state, so that the caller hears of the end before whatever
    // comes next (an upload) has begun; and every 100 ms while its session is awaited.
    auto changes = recording->observe("State", [this](const std::string&) {
        // The observer only posts a check to the main loop; the weak copy of alive_ makes the
        // posted task do nothing if the core was destroyed meanwhile.
        mainLoop_.post([this, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.lock()) checkFinishedRecordings();
        });
    });
    // The state subscription is stored with the waiter, so observing stops when the waiter is
    // erased.
    finishWaiters_.push_back({std::move(recording), std::move(done), std::nullopt, std::move(changes)});
    // One repeating 100 ms timer serves all waiters; a new one is made only when none is running.
    if (!finishTimer_.isValid())
        finishTimer_ = mainLoop_.schedule(std::chrono::milliseconds(100), true, [this] { checkFinishedRecordings(); });
    // An immediate check lets a recording already at rest and not awaiting a session finish at
    // once, so done may run before this method returns.
    checkFinishedRecordings();
}

void ApplicationCore::checkFinishedRecordings() {
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::function<void()>> finished;
    // restSince holds the time of the first check that saw the recording at rest. E.g. rest seen
    // at t=0, checks every 100 ms: until t=5 s a recording still awaiting its session stays; at
    // t=5.0 all of the session controller's server calls are abandoned and the recording finishes
    // offline.
    std::erase_if(finishWaiters_, [&](FinishWaiter& waiter) {
        if (!isAtRest(*waiter.recording)) return false;
        if (!waiter.restSince) waiter.restSince = now;
        auto awaiting = [&] { return recorder_ && recorder_->isAwaitingSession(*waiter.recording); };
        // awaiting is asked again after abandoning, so a wait that abandoning ended lets the
        // waiter finish in the same pass.
        if (awaiting() && now - *waiter.restSince >= kSessionAnswerGrace) recorder_->abandonServerCalls();
        if (awaiting()) return false;
        finished.push_back(std::move(waiter.done));
        return true;
    });
    // Callbacks run only after erase_if has finished and the timer is stopped, so a callback that
    // adds a waiter or checks again sees a settled list.
    if (finishWaiters_.empty()) finishTimer_.invalidate();
    for (auto& done : finished) done();
}

// ---- logging in

void ApplicationCore::logIn(std::function<void(bool loggedIn)> done) {
    // The callback lives in a shared_ptr so every retry and signal handler share one copy.
    logInAttempt(1, std::make_shared<std::function<void(bool)>>(std::move(done)));
}

void ApplicationCore::logInAttempt(int attempt, std::shared_ptr<std::function<void(bool)>> done) {
    constexpr int kAttempts = 3;
    auto& controller = login();
    // Assigning loginFinished_ drops any earlier connection, and the handler clears its own before
    // acting, so at most one is connected.
    loginFinished_ = controller.loginFinished.connect([this, attempt, done] {
        loginFinished_ = {};
        // Attempts 1 and 2 that end with an unreachable server schedule the next a second later;
        // attempt 3 reports whatever the login state is.
        auto& controller = login();
        // One failed request should not end a command that then has nothing to resume.
        if (app_->isLoggedIn() || attempt == kAttempts || controller.loginMessage().get() != kServerUnreachable ||
            shuttingDown_) {
            (*done)(app_->isLoggedIn());
            return;
        }
        // Kept in loginRetry_ so the pending retry stays scheduled.
        loginRetry_ = mainLoop_.schedule(std::chrono::seconds(1), false,
                                         [this, attempt, done] { logInAttempt(attempt + 1, done); });
    });
    controller.logIn();
    // When no login is running after logIn returns, the outcome is reported at once and the
    // connection dropped, so done is not left waiting on a signal.
    if (!controller.isLoginRunning()) {
        loginFinished_ = {};
        (*done)(app_->isLoggedIn());
    }
}

// ---- server calls for the front ends

void ApplicationCore::callServer(std::function<void(service::RecorderService&)> call,
                                 std::function<void(std::string failure)> done) {
    // A null exception_ptr means success and becomes the empty failure text.
    statusCalls_->run(std::move(call), [done = std::move(done)](std::exception_ptr failure) {
        if (!failure) return done("");
        try {
            std::rethrow_exception(failure);
        } catch (const core::OrvantaSoapException& e) {
            // A SOAP fault reports the message read from its inner error when there is one, else
            // the exception's own text.
            done(core::messageFromError(&e.innerError()).value_or(e.what()));
        } catch (const std::exception& e) {
            done(e.what());
        }
    });
}

void ApplicationCore::refreshSessionStatus(std::function<void(std::string failure)> done) {
    auto* store = app_->managedObjectContext();
    // Without a store the call fails at once, before any server call.
    if (!store) return done("the recording store is not available");
    auto recordings = store->all<model::Recording>("Recording");
    std::vector<std::string> ids;
    for (const auto& r : recordings)
        if (auto id = r->SessionID(); id && !id->empty()) ids.push_back(*id);
    if (ids.empty()) return done("");
    // The worker fills this shared vector off the main loop and the completion reads it on the
    // main loop after the call has ended.
    auto sessions = std::make_shared<std::vector<model::ObjectPtr>>();
    callServer([ids, sessions](service::RecorderService& service) { *sessions = service.GetSessions(ids); },
               [this, recordings, sessions, done](const std::string& failure) {
                   // Statuses are applied only on success, together with the saved login name and
                   // the login controller's encrypted password.
                   if (failure.empty())
                       updateSessionStatus(recordings, *sessions,
                                           settings_->stringForKey(core::kLogin).value_or(""),
                                           login().encryptedPassword().get());
                   done(failure);
               });
}

// ---- shut-down

void ApplicationCore::shutdown(std::function<void()> done) {
    // done is queued first, so a call during a shut-down in progress only adds a callback that
    // continueShutdown runs at the end.
    if (done) shutdownDone_.push_back(std::move(done));
    // After shut-down has completed, new callbacks are posted to the loop rather than run inline.
    if (shutDown_) {
        auto callbacks = std::exchange(shutdownDone_, {});
        for (auto& callback : callbacks) mainLoop_.post(callback);
        return;
    }
    if (shuttingDown_) return;
    shuttingDown_ = true;
    // Start of the grace period that continueShutdown measures before abandoning the session
    // controller's server calls.
    shutdownStarted_ = std::chrono::steady_clock::now();
    core::logf("%s", ORV_FUNC);
    // Periodic refreshes stop first, then pending calls are abandoned, so timers start no new
    // calls while old ones are dropped.
    if (courses_) courses_->setUpdating(false);
    if (recordings_) recordings_->setUpdating(false);
    if (videoRecorder_) videoRecorder_->endSession();
    statusCalls_->abandonAll();
    login().cancelPendingCalls();
    if (courses_) courses_->cancelPendingCalls();
    continueShutdown();
}

void ApplicationCore::continueShutdown() {
    // E.g. started at t=0: polls about 50 ms apart wait for the session controller until t=5 s,
    // then abandon its calls; login attempts and the two list refreshes are waited for without a
    // limit.
    const bool graceOver = std::chrono::steady_clock::now() - shutdownStarted_ >= kSessionAnswerGrace;
    if (recorder_ && recorder_->isWaitingForServer() && graceOver) recorder_->abandonServerCalls();
    const bool busy = (recorder_ && recorder_->isWaitingForServer()) || !login().attemptsEnded() ||
                      (courses_ && courses_->isRefreshRunning()) || (recordings_ && recordings_->isRefreshRunning());
    if (busy) {
        // Workers hand their outcome to this loop; it keeps running until they are done.
        std::weak_ptr<bool> alive = alive_;
        shutdownPoll_ = mainLoop_.schedule(std::chrono::milliseconds(50), false, [this, alive] {
            if (alive.lock()) continueShutdown();
        });
        return;
    }
    // Saving and flushing happen only once nothing waits on a server, so the outcomes of those
    // calls are in the store.
    app_->saveManagedObjects();
    settings_->flush();
    shutDown_ = true;
    core::logf("%s done", ORV_FUNC);
    // The callbacks are swapped out before running, so one that calls shutdown again takes the
    // already-shut-down path and is posted.
    auto callbacks = std::exchange(shutdownDone_, {});
    for (auto& callback : callbacks) callback();
}

}  // namespace orvanta::control
