/*
 * Builds the hot key controller from the application core's settings, main loop and recorder
 * actions, and hands it the shortcut service that matches the current display session. The
 * controller is held by a unique pointer and goes away with this object.
 */
#include "ui/GlobalHotkeys.h"

#include <cstdlib>

#include "capture/DisplaySession.h"
#include "control/ApplicationCore.h"
#include "ui/PortalGlobalShortcuts.h"
#include "ui/X11GlobalShortcuts.h"

namespace orvanta::ui {

namespace {

std::unique_ptr<control::GlobalShortcuts> desktopShortcuts() {
    switch (capture::currentDisplaySession()) {
        case capture::DisplaySession::Wayland:
            // X11 grabs under XWayland see keys only while an X11 window has the focus.
            return PortalGlobalShortcuts::ifAvailable();
        case capture::DisplaySession::X11:
            return std::make_unique<X11GlobalShortcuts>();
        // An unrecognised session gets no shortcut service, so the controller receives null.
        case capture::DisplaySession::Unknown:
            break;
    }
    return nullptr;
}

}  // namespace

GlobalHotkeys::GlobalHotkeys(control::ApplicationCore& core)
    : controller_(std::make_unique<control::HotkeyController>(
          core.settings(), core.mainLoop(), control::HotkeyController::recorderActions(core.recorder()),
          desktopShortcuts())) {}

GlobalHotkeys::~GlobalHotkeys() = default;

}  // namespace orvanta::ui
