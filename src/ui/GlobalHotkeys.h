#pragma once

#include <memory>
#include <string>

#include "control/HotkeyController.h"

namespace orvanta::control {
class ApplicationCore;
}

namespace orvanta::ui {

// The desktop program's system-wide keys: the hot key controller on the recording controller,
// with the desktop's shortcut service — the X server's key grabs in an X11 session, the desktop's
// GlobalShortcuts portal in a Wayland session where it has one, else none (the status text then
// says how to bind the command-line actions to keys).
class GlobalHotkeys {
public:
    explicit GlobalHotkeys(control::ApplicationCore& core);
    ~GlobalHotkeys();
    GlobalHotkeys(const GlobalHotkeys&) = delete;
    GlobalHotkeys& operator=(const GlobalHotkeys&) = delete;

    control::HotkeyController& controller() { return *controller_; }

    // For the preferences window: whether the keys work, else why not and what to do.
    std::string statusText() const { return controller_->statusText().get(); }
    // Changes of that text; observe it on the main loop (core::Property::observe(callback, loop)).
    const core::Property<std::string>& status() const { return controller_->statusText(); }

private:
    std::unique_ptr<control::HotkeyController> controller_;
};

}  // namespace orvanta::ui
