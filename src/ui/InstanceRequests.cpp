// What the desktop program does with a request another launch of it handed over.
#include "core/Log.h"
#include "ui/DesktopApplication.h"
#include "ui/GlobalHotkeys.h"
#include "ui/MainWindow.h"
#include "ui/SingleInstance.h"

namespace orvanta::ui {

namespace {

void bringToFront(MainWindow& window) {
    if (window.isMinimized()) window.showNormal();
    window.show();
    window.raise();
    window.activateWindow();
}

}  // namespace

void DesktopApplication::handleRequest(const InstanceRequest& request) {
    switch (request.kind) {
        case InstanceRequest::Kind::Activate:
            bringToFront(*window_);
            return;
        case InstanceRequest::Kind::OpenUrl:
            // The end of a web login: the login page sent the browser to our URL.
            core::logf("Received URL %s", request.url.c_str());
            core_->app().getUrl(request.url);
            if (core_->app().launched()) bringToFront(*window_);
            return;
        case InstanceRequest::Kind::ToggleRecording:
            hotkeys_->controller().hotKeyPressed(control::Hotkey::StartStop);
            return;
        case InstanceRequest::Kind::TogglePause:
            hotkeys_->controller().hotKeyPressed(control::Hotkey::Pause);
            return;
    }
}

}  // namespace orvanta::ui
