#include "ui/DesktopApplication.h"

#include "ui/GlobalHotkeys.h"
#include "ui/MainWindow.h"

namespace orvanta::ui {

DesktopApplication::DesktopApplication(core::RunLoop& loop, control::ApplicationCore::Options options,
                                       std::function<void()> finished)
    : driver_(loop),
      core_(std::make_unique<control::ApplicationCore>(loop, ui_, &ui_, std::move(options))),
      onFinished_(std::move(finished)) {
    window_ = std::make_unique<MainWindow>(*core_, ui_);
    // The system-wide keys, held while the settings allow them.
    hotkeys_ = std::make_unique<GlobalHotkeys>(*core_);
    core_->app().hooks().registerHotkeys = [this] { hotkeys_->controller().registerHotkeys(); };
    core_->app().awakeFromNib();
    ui_.setQuitRules({
        [this] { return core_->app().applicationShouldTerminate(); },
        [this] {
            core_->shutdown([this] {
                core_->app().applicationWillTerminate();
                finished_ = true;
                if (onFinished_) onFinished_();
            });
        },
    });
}

DesktopApplication::~DesktopApplication() {
    // The window's bindings end before the parts they show; the core was shut down by the quit.
    hotkeys_.reset();
    window_.reset();
    core_.reset();
}

void DesktopApplication::launch() { core_->applicationDidFinishLaunching(); }

}  // namespace orvanta::ui
