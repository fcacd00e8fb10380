#pragma once

#include <functional>
#include <memory>

#include "control/ApplicationCore.h"
#include "core/RunLoop.h"
#include "ui/QtRunLoopDriver.h"
#include "ui/QtUserInterface.h"

namespace orvanta::ui {

class GlobalHotkeys;
class MainWindow;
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

    // What a later launch of the program handed over (an orvanta-recorder: URL, a hot key's action),
    // or the URL of this launch's own command line (before launch()).
    void handleRequest(const InstanceRequest& request);

    control::ApplicationCore& core() { return *core_; }
    GlobalHotkeys& hotkeys() { return *hotkeys_; }
    QtUserInterface& userInterface() { return ui_; }
    MainWindow& window() { return *window_; }
    bool isFinished() const { return finished_; }

private:
    QtRunLoopDriver driver_;
    QtUserInterface ui_;
    std::unique_ptr<control::ApplicationCore> core_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<GlobalHotkeys> hotkeys_;
    std::function<void()> onFinished_;
    bool finished_ = false;
};

}  // namespace orvanta::ui
