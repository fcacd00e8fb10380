#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "control/ApplicationCore.h"
#include "control/UpdateController.h"
#include "core/RunLoop.h"
#include "ui/LoginSheets.h"
#include "ui/QtRunLoopDriver.h"
#include "ui/QtUserInterface.h"

namespace orvanta::ui {

class GlobalHotkeys;
class MainWindow;
class UpdateSheet;
struct InstanceRequest;

// The desktop program's parts wired together: the Qt loop driving the main loop, the Qt user
// interface, the application core and the main window. A quit the quit rules allow shuts the core
// down and then calls finished (the program: leave the Qt event loop). Destroy it only after that
// (or before the launch): no destructor here runs a loop.
class DesktopApplication {
public:
    DesktopApplication(core::RunLoop& loop, control::ApplicationCore::Options options, std::function<void()> finished);
    ~DesktopApplication();
    DesktopApplication(const DesktopApplication&) = delete;
    DesktopApplication& operator=(const DesktopApplication&) = delete;

    // The launch sequence: the window comes up and the login decision is made.
    void launch();

    // Downloads and installs the update at the server's download address, under a progress sheet
    // on the main window, then starts the program again (see control::UpdateController). Called by
    // the new-version sheet's install button, also through AppController::installUpdate.
    void startUpdate(const std::string& url);
    // The updater, made on first use with this machine's environment unless one was given first.
    control::UpdateController& updater();
    void setUpdateEnvironment(control::UpdateEnvironment environment);
    // What a later launch of the program handed over (an orvanta-recorder: URL, a hot key's action),
    // or the URL of this launch's own command line (before launch()).
    void handleRequest(const InstanceRequest& request);

    control::ApplicationCore& core() { return *core_; }
    GlobalHotkeys& hotkeys() { return *hotkeys_; }
    QtUserInterface& userInterface() { return ui_; }
    MainWindow& window() { return *window_; }
    bool isFinished() const { return finished_; }
    // The login sheet and the new-version sheet.
    LoginSheets& loginSheets() { return loginSheets_; }
    // Installs the version a refused login asks for: the new-version sheet's "Download and Install"
    // hands it the download address (without one, the address opens in the web browser).
    void setUpdateInstaller(std::function<void(const std::string& url)> installer) {
        loginSheets_.setInstaller(std::move(installer));
    }

private:
    QtRunLoopDriver driver_;
    QtUserInterface ui_;
    LoginSheets loginSheets_{ui_};
    std::unique_ptr<control::ApplicationCore> core_;
    std::unique_ptr<MainWindow> window_;
    std::optional<control::UpdateEnvironment> updateEnvironment_;
    std::unique_ptr<UpdateSheet> updateSheet_;
    std::unique_ptr<control::UpdateController> updater_;
    std::unique_ptr<GlobalHotkeys> hotkeys_;
    std::function<void()> onFinished_;
    bool finished_ = false;
};

}  // namespace orvanta::ui
