/*
 * Logs the user in to the recorder server. Each attempt runs on its own worker thread, while every
 * state change happens on the main thread. logIn gives each attempt an increasing id and starts
 * loginCore. loginCore normalizes the server name, tries one of the three login roads in
 * performLogin, and hands each outcome to the main loop through publish. publish drops the outcome
 * once a newer attempt has started. lastAttempt_ decides whose outcome counts, and currentAttempt_
 * decides whether logIn may start another attempt. Ended threads are joined lazily by the next
 * logIn, by waitForLoginThread or by the destructor.
 */
#include "control/LoginController.h"

#include <exception>
#include <stdexcept>
#include <system_error>

#include "control/Keychain.h"
#include "core/Log.h"
#include "core/MachineInfo.h"
#include "core/SettingsKeys.h"
#include "orvanta/BuildInfo.h"
#include "service/RecorderService.h"
#include "service/ServiceConstants.h"

namespace orvanta::control {

namespace {

// A missing value and an empty string both count as unset.
bool isSet(const std::optional<std::string>& text) { return text && !text->empty(); }

// The gray, link-less text shown whenever nobody is logged in; the constructor also uses it as the
// starting value.
model::StyledText manageLinkLoggedOut() {
    model::StyledText text;
    text.text = kManageOnlineRecordings;
    text.color = model::StyledText::Color::Gray;
    return text;
}

}  // namespace

LoginController::LoginController(core::Settings& settings, core::RunLoop& mainLoop, core::Property<bool>& loggedIn,
                                 LoginUserInterface* ui)
    : settings_(settings),
      mainLoop_(mainLoop),
      loggedIn_(loggedIn),
      ui_(ui),
      handOver_(mainLoop),
      providerCalls_(std::make_unique<ServiceCalls>(
          mainLoop, [this] {
              // The factory reads "Server" and "LogSoap" whenever it is called, so the next
              // provider call sees edits made since.
              return std::make_unique<service::RecorderService>(
                  normalizeServerName(settings_.stringForKey(core::kServer).value_or("")),
                  settings_.boolForKey(core::kLogSoap));
          })),
      self_(std::make_shared<LoginController*>(this)) {
    manageUrl_.set(manageLinkLoggedOut());
    // Sets the provider button's enabled state from the "Server" setting.
    serverChanged();

    loggedInSubscription_ = loggedIn_.observe([this](const bool& value) { loggedInWasSet(value); });
    // The worker rewrites "Server"; what the pop-up shows changes on the main thread only.
    std::weak_ptr<LoginController*> weak = self_;
    core::RunLoop* loop = &mainLoop_;
    // The observer captures the weak pointer and the loop, not this. When "Server" is written on a
    // worker, the reaction is posted to the main loop and checks the controller still exists
    // before running.
    serverSubscription_ = settings_.observe(core::kServer, [weak, loop](const std::string&) {
        auto react = [weak] {
            if (auto self = weak.lock()) (*self)->serverChanged();
        };
        if (loop->isLoopThread())
            react();
        else
            loop->post(react);
    });
}

// The order matters. Abandoning the calls lets workers blocked on the server return. Closing the
// hand-over stops their unstarted main-thread tasks from being waited for while this thread is
// busy here. Only then can the threads be joined.
LoginController::~LoginController() {
    cancelPendingCalls();
    handOver_.close();
    for (auto& attempt : attempts_) attempt->thread.join();
    attempts_.clear();
    providerCalls_.reset();
    serverSubscription_.reset();
    loggedInSubscription_.reset();
    self_.reset();
}

// ---- starting, cancelling and waiting

void LoginController::logIn() {
    // At most one current attempt; a second logIn while one runs is ignored.
    if (currentAttempt_ != 0) return;
    if (!isSet(settings_.stringForKey(core::kServer))) return;
    // Without an OAuth address, a login name plus either a typed or a saved encrypted password is
    // needed. For example, a login name with an empty password and nothing saved starts nothing.
    if (!isSet(settings_.stringForKey(core::kOAuthURL)) &&
        (!isSet(settings_.stringForKey(core::kLogin)) ||
         (password_.get().empty() && savedEncryptedPassword_.get().empty())))
        return;

    // Threads that have already returned are joined first, so attempts_ does not grow with every
    // login.
    joinEndedAttempts();
    auto attempt = std::make_unique<Attempt>();
    // Ids start at 1, leaving 0 to mean "none" in currentAttempt_. Raising lastAttempt_ before the
    // thread starts turns any older attempt still running into a superseded one.
    attempt->id = lastAttempt_.load() + 1;
    lastAttempt_ = attempt->id;
    currentAttempt_ = attempt->id;
    showMessageArea_.set(true);
    loginStatus_.set(kLoggingIn);
    // The raw pointer stays valid: the Attempt lives on the heap, its owner is moved into
    // attempts_, and it is only freed after its thread is joined.
    Attempt* running = attempt.get();
    try {
        running->thread = std::thread([this, running] {
            loginCore(running->id);
            // Set only after loginCore, including finishAttempt, has returned, so joining an ended
            // attempt never blocks on the login.
            running->ended = true;
        });
    } catch (const std::system_error& e) {
        core::logf("%s cannot start the login thread: %s", ORV_FUNC, e.what());
        currentAttempt_ = 0;
        loginStatus_.set(kNotLoggedIn);
        return;
    }
    attempts_.push_back(std::move(attempt));
}

void LoginController::logOut() {
    // Clearing the saved encrypted password means the next login needs a typed password.
    savedEncryptedPassword_.set("");
    setLoggedIn(false);
    loginStatus_.set(kNotLoggedIn);
}

void LoginController::cancelLogin() {
    // Zeroing currentAttempt_ lets logIn start again at once. The old worker goes on, and its
    // outcome is still applied unless a newer attempt starts.
    if (currentAttempt_ != 0) {
        core::logf("%s login attempt %llu cancelled", ORV_FUNC, static_cast<unsigned long long>(currentAttempt_.load()));
        currentAttempt_ = 0;
        loginStatus_.set(kNotLoggedIn);
    }
    closeLoginSheet();
    // "LastLogIn" is only written by a successful login in applyResult, so cancelling before the
    // first success quits.
    if (!settings_.contains(core::kLastLogIn) && ui_) ui_->terminateApplication();
}

bool LoginController::isLoginRunning() const { return currentAttempt_ != 0; }

bool LoginController::allAttemptsEnded() const {
    for (const auto& attempt : attempts_)
        if (!attempt->ended) return false;
    return true;
}

void LoginController::joinEndedAttempts() {
    // Only threads whose body has returned are joined and removed; running ones stay.
    std::erase_if(attempts_, [](const std::unique_ptr<Attempt>& attempt) {
        if (!attempt->ended) return false;
        attempt->thread.join();
        return true;
    });
}

void LoginController::waitForLoginThread() {
    // An attempt hands its outcome to the main thread and waits for it, so the loop must go on
    // running while we wait on its thread.
    if (mainLoop_.isLoopThread()) {
        // The loop runs in slices of at most 100 ms until every attempt has ended. A shut-down
        // loop ends the wait, since queued hand-overs would never run.
        while (!allAttemptsEnded() && !mainLoop_.isShutDown())
            mainLoop_.runUntil([this] { return allAttemptsEnded(); }, std::chrono::milliseconds(100));
    }
    for (auto& attempt : attempts_) attempt->thread.join();
    attempts_.clear();
}

void LoginController::cancelPendingCalls() {
    // Abandons the login services registered in inFlight_ as well as the provider calls.
    inFlight_.abandonAll();
    providerCalls_->abandonAll();
}

// ---- the worker

void LoginController::loginCore(uint64_t attempt) {
    core::logf("%s", ORV_FUNC);
    const std::string server = normalizeServerName(settings_.stringForKey(core::kServer).value_or(""));
    settings_.setString(core::kServer, server);

    try {
        const service::LoginResult result = performLogin(attempt, server);
        // The offset is measured against the local time at which the result arrived, before any
        // wait for the main thread.
        const double offset = timeOffsetFromServerTime(result.Runtime.ServerTime, std::chrono::system_clock::now());
        publish(attempt, [&] { applyResult(result, offset); });
    } catch (const std::exception& e) {
        core::logf("Exception: %s", e.what());
        // Only a SOAP failure whose inner error is the URL-domain untrusted-certificate code shows
        // the certificate text. Every other exception, such as a missing password, reports the
        // server as unreachable.
        const auto* soap = dynamic_cast<const core::OrvantaSoapException*>(&e);
        const bool untrusted = soap && soap->innerError().domain == core::kURLErrorDomain &&
                               soap->innerError().code == core::kURLErrorServerCertificateUntrusted;
        // publish rethrows what the handed-over task threw; this is caught so that finishAttempt
        // below still runs.
        try {
            publish(attempt,
                    [this, untrusted] { applyFailure(untrusted ? kUntrustedCertificate : kServerUnreachable); });
        } catch (const std::exception& inner) {
            core::logf("Exception: %s", inner.what());
        }
    }

    try {
        // Handed over directly rather than through publish, so even a superseded attempt can clear
        // currentAttempt_ when that still names it.
        handOver_.run([this, attempt] { finishAttempt(attempt); });
    } catch (const std::exception& e) {
        core::logf("Exception: %s", e.what());
    }
}

service::LoginResult LoginController::performLogin(uint64_t attempt, const std::string& server) {
    service::RecorderService service(server);
    // While the registration lives, cancelPendingCalls can abandon this service's call.
    InFlightServices::Registration registration(inFlight_, service);
    const std::string version = build::kShortVersion;
    const core::MachineInfo machine = core::MachineInfo::current();

    // An OAuth address takes precedence. A known login name is first tried with the saved cookie,
    // and on failure the address is used.
    if (const auto oauthUrl = settings_.stringForKey(core::kOAuthURL); isSet(oauthUrl)) {
        if (const auto login = settings_.stringForKey(core::kLogin); isSet(login)) {
            service::LoginResult result = service.LoginWithCookieUserName(*login, version, machine);
            if (result.LoginSuccess) {
                core::logf("Logged in with cookie.");
                return result;
            }
            core::logf("Could not log in with cookie, proceeding to manual login with OAuth.");
        }
        service::LoginResult result = service.LoginWithOAuthURI(*oauthUrl, version, machine);
        // The derived login name is stored whatever the result was.
        settings_.setString(core::kLogin, loginNameFromOAuthURL(*oauthUrl));
        return result;
    }

    const std::string login = settings_.stringForKey(core::kLogin).value_or("");
    const std::string password = password_.get();
    std::string encrypted;
    // A typed password wins over the saved encrypted one.
    if (password.empty()) {
        // No password typed: the one kept in the credentials file, as the server takes it.
        encrypted = savedEncryptedPassword_.get();
        if (encrypted.empty()) throw std::runtime_error("no password to log in with");
    } else {
        const auto made = service::encryptPassword(password);
        if (!made) throw std::runtime_error("the password could not be encrypted");
        encrypted = *made;
        // A password that cannot be saved does not stop the login.
        if (settings_.boolForKey(core::kSaveLogin)) saveLogin(attempt, server, login, password, encrypted);
    }
    // Published before the server call, so loggedInWasSet can build the manage link from it. Only
    // this road sets it.
    publish(attempt, [&] { encryptedPassword_.set(encrypted); });
    return service.LoginWithPasswordWithUser(login, encrypted, version, machine);
}

void LoginController::saveLogin(uint64_t attempt, const std::string& server, const std::string& login,
                                const std::string& password, const std::string& encryptedPassword) {
    // The keyring comes first; a file left from a time without one would only be a second copy.
    if (Keychain::storePassword(server, login, password)) {
        credentials_.remove();
        return;
    }
    std::string problem;
    if (!credentials_.store(server, login, encryptedPassword, &problem)) {
        core::logf("The login could not be saved: no keyring, and %s", problem.c_str());
        return;
    }
    const std::string note = "No keyring available: the login is kept in " + credentials_.path().string() +
                             ", readable only by you.";
    core::logf("%s", note.c_str());
    // Shown on the main thread unless a newer attempt has started.
    publish(attempt, [&] { savedLoginNote_.set(note); });
}

// Returns false when the attempt was superseded, or when the hand-over was closed or the loop shut
// down before the change started. The by-reference captures are fine because run waits for the
// task.
bool LoginController::publish(uint64_t attempt, const std::function<void()>& change) {
    bool ran = false;
    handOver_.run([&] {
        if (isSuperseded(attempt)) {
            core::logf("%s login attempt %llu was cancelled and a newer one started; its outcome is dropped",
                       ORV_FUNC, static_cast<unsigned long long>(attempt));
            return;
        }
        change();
        ran = true;
    });
    return ran;
}

void LoginController::applyResult(const service::LoginResult& result, double offset) {
    loginInfo_.set(result.Runtime);
    timeOffset_.set(offset);
    // Both flags are needed. For example, LoginSuccess true with RecorderIsSupported false leaves
    // the user logged out and takes the out-of-date branch below.
    setLoggedIn(result.LoginSuccess && result.RecorderIsSupported);

    if (result.RecorderIsSupported) {
        if (loggedIn_.get()) {
            loginMessage_.set("");
            loginStatus_.set(kLoggedIn);
            // The date that cancelLogin and showLoginWindow test for a first use.
            settings_.setDate(core::kLastLogIn, std::chrono::system_clock::now());
            closeLoginSheet();
        } else {
            loginMessage_.set(kInvalidLogin);
            loginStatus_.set(kInvalidLogin);
        }
        return;
    }
    loginMessage_.set(kRecorderOutOfDate);
    closeLoginSheet();
    // Holds the download address the server named for the required recorder.
    requiredVersion_.set(result.RecorderDownloadUrl);
    core::logf("Required version: %s", result.RecorderDownloadUrl.c_str());
    if (ui_) ui_->showNewVersionSheet();
    loginStatus_.set(kNotLoggedIn);
}

void LoginController::applyFailure(const char* message) {
    setLoggedIn(false);
    loginMessage_.set(message);
    loginStatus_.set(kNotLoggedIn);
}

void LoginController::finishAttempt(uint64_t attempt) {
    // After a cancel and a new start, currentAttempt_ names the newer attempt and is left alone.
    // loginFinished is emitted for the newest attempt only.
    if (currentAttempt_ == attempt) currentAttempt_ = 0;
    if (!isSuperseded(attempt)) loginFinished.emit();
}

// ---- logged-in state

void LoginController::setLoggedIn(bool value) {
    // The reactions follow every setting of the flag, also one that does not change it; the
    // property itself only announces changes.
    const bool unchanged = loggedIn_.get() == value;
    loggedIn_.set(value);
    // A change reaches loggedInWasSet through the observer set up in the constructor; a repeat of
    // the same value is passed on here.
    if (unchanged) loggedInWasSet(value);
}

void LoginController::loggedInWasSet(bool value) {
    // Logging out forgets the auth cookie and the OAuth address, so the next login goes by
    // password or a fresh provider page.
    if (!value) {
        manageUrl_.set(manageLinkLoggedOut());
        settings_.removeObjectForKey(core::kAuthCookie);
        settings_.removeObjectForKey(core::kOAuthURL);
        return;
    }
    model::StyledText link;
    link.text = kManageOnlineRecordings;
    link.color = model::StyledText::Color::Blue;
    link.underlined = true;
    link.link = manageRecordingsAddress(settings_.stringForKey(core::kServer).value_or(""),
                                        settings_.stringForKey(core::kLogin).value_or(""), encryptedPassword_.get());
    manageUrl_.set(link);
}

// ---- the login sheet

void LoginController::showLoginWindow() {
    if (loginWindowShowing_.get()) return;
    loginWindowShowing_.set(true);
    externalLoginShowing_.set(false);
    // Only with no attempt running is the message area hidden and, without "SaveLogin", the login
    // name and password forgotten.
    if (currentAttempt_ == 0) {
        showMessageArea_.set(false);
        if (!settings_.boolForKey(core::kSaveLogin)) {
            settings_.removeObjectForKey(core::kLogin);
            password_.set("");
        }
    }
    if (settings_.contains(core::kLastLogIn)) {
        cancelLoginText_.set(kCancelTitle);
    } else {
        loginMessage_.set(kFirstUseWelcome);
        showMessageArea_.set(true);
        cancelLoginText_.set(kQuitTitle);
    }
    // If no sheet could be shown, the flag is reset so a later call can try again.
    if (!ui_ || !ui_->showLoginSheet()) loginWindowShowing_.set(false);
}

void LoginController::didEndSheet() { loginWindowShowing_.set(false); }

void LoginController::closeLoginSheet() {
    // Does nothing when no sheet is showing.
    if (!loginWindowShowing_.get()) return;
    if (ui_) ui_->closeLoginSheet();
    didEndSheet();
}

void LoginController::retrieveSettings() {
    const auto login = settings_.stringForKey(core::kLogin);
    const auto server = settings_.stringForKey(core::kServer);
    if (!isSet(login) || !isSet(server)) return;
    // A keyring password is loaded as if typed; the credentials file is then not consulted.
    if (auto saved = Keychain::findPassword(*server, *login)) {
        password_.set(*saved);
        return;
    }
    std::string problem;
    if (auto encrypted = credentials_.find(*server, *login, &problem)) savedEncryptedPassword_.set(*encrypted);
    // Set even when empty, which clears a problem reported by an earlier call.
    savedLoginProblem_.set(problem);
    if (!problem.empty()) {
        core::logf("%s", problem.c_str());
        loginMessage_.set(problem);
    }
}

}  // namespace orvanta::control
