/*
 * Builds the desktop program and wires its parts together. The constructor makes the core on the
 * given loop, then the window, login sheets and hotkeys, and fills the hook functions that the
 * core and the preferences call with lambdas capturing this. Quitting goes through the user
 * interface's quit rules. The first asks the app whether to terminate. The second shuts the core
 * down; only when that completes does it mark the object finished and call the finished callback.
 * The update controller and its sheet are made on first use.
 */
#include "ui/DesktopApplication.h"

#include "ui/GlobalHotkeys.h"
#include "ui/MainWindow.h"
#include "ui/UpdateSheet.h"

namespace orvanta::ui {

DesktopApplication::DesktopApplication(core::RunLoop& loop, control::ApplicationCore::Options options,
                                       std::function<void()> finished)
    : driver_(loop),
      core_(std::make_unique<control::ApplicationCore>(loop, ui_, &loginSheets_, std::move(options))),
      onFinished_(std::move(finished)) {
    // Made in the body because it needs the core, which exists only once the initializer list has
    // run.
    window_ = std::make_unique<MainWindow>(*core_, ui_);
    core_->app().hooks().installUpdate = [this](const std::string& url) { startUpdate(url); };
    loginSheets_.attach(*window_, core_->login(), core_->settings(), loop);
    setUpdateInstaller([this](const std::string& url) { startUpdate(url); });
    // The system-wide keys, held while the settings allow them.
    hotkeys_ = std::make_unique<GlobalHotkeys>(*core_);
    core_->app().hooks().registerHotkeys = [this] { hotkeys_->controller().registerHotkeys(); };
    auto& preferences = window_->preferences().hooks();
    preferences.isRegistered = [this] { return hotkeys_->controller().isRegistered(); };
    preferences.registerHotkeys = [this] { hotkeys_->controller().registerHotkeys(); };
    preferences.unregisterHotkeys = [this] { hotkeys_->controller().unregisterHotkeys(); };
    preferences.hotkeyStatus = [this] { return hotkeys_->statusText(); };
    // Called after every hook is set, so anything it triggers finds them in place.
    core_->app().awakeFromNib();
    ui_.setQuitRules({
        [this] { return core_->app().applicationShouldTerminate(); },
        [this] {
            // finished_ and onFinished_ are reached only from the shutdown's completion callback.
            core_->shutdown([this] {
                core_->app().applicationWillTerminate();
                finished_ = true;
                if (onFinished_) onFinished_();
            });
        },
    });
}

DesktopApplication::~DesktopApplication() {
    // An update under way stops before the window its sheet is on.
    updater_.reset();
    updateSheet_.reset();
    // The window's bindings end before the parts they show; the core was shut down by the quit.
    hotkeys_.reset();
    window_.reset();
    core_.reset();
}

void DesktopApplication::launch() { core_->applicationDidFinishLaunching(); }

void DesktopApplication::setUpdateEnvironment(control::UpdateEnvironment environment) {
    updateEnvironment_ = std::move(environment);
}

control::UpdateController& DesktopApplication::updater() {
    // On the first call the sheet is made on the window, then the controller. A
    // setUpdateEnvironment after that call does not reach the existing controller.
    if (!updater_) {
        updateSheet_ = std::make_unique<UpdateSheet>(window_.get());
        updater_ = std::make_unique<control::UpdateController>(
            core_->mainLoop(), ui_, *updateSheet_,
            updateEnvironment_ ? *updateEnvironment_ : control::UpdateEnvironment::system());
    }
    return *updater_;
}

void DesktopApplication::startUpdate(const std::string& url) { updater().installUpdate(url); }

}  // namespace orvanta::ui
