#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include "control/ApplicationCore.h"
#include "control/CreateRecordingController.h"
#include "core/RunLoop.h"
#include "core/Settings.h"
#include "core/SettingsKeys.h"
#include "core/Paths.h"
#include "support/ScopedEnvironment.h"
#include "support/UserFolders.h"
#include "ui/DesktopApplication.h"
#include "ui/MainWindow.h"

namespace orvanta::ui::test {

using namespace std::chrono_literals;

// Runs the Qt event loop (which drives the main loop) until cond holds or the time is up.
inline bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = 30s) {
    return QTest::qWaitFor(cond, static_cast<int>(limit.count()));
}

// The message box shown over the window, if any.
inline QMessageBox* visibleMessageBox() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return box;
    return nullptr;
}

// The desktop program in this process, on the test devices (a tone microphone, no camera chosen),
// with fresh user folders and no server: recordings are made offline.
struct DesktopHarness {
    orvanta::test::UserFolders folders;
    orvanta::test::ScopedEnvironment environment;
    std::unique_ptr<DesktopApplication> desktop;

    DesktopHarness() {
        environment.set("ORVANTA_TEST_DEVICES", "1");
        environment.set("PULSE_SERVER", "unix:" + folders.path("tmp").string() + "/no-sound-server");
        {
            core::Settings settings(core::settingsFilePath());
            settings.setBool(core::kHasRun, true);
            settings.setBool(core::kAutoUpload, false);
            settings.setString(core::kLastVideoDevice, "None");
            settings.setString(core::kLastAudioDevice, "Test Tone Microphone");
            settings.setBool(core::kRecordAudioVideo, true);
            settings.flush();
        }
        control::ApplicationCore::Options options;
        options.processWide = false;
        desktop = std::make_unique<DesktopApplication>(core::RunLoop::main(), options, [] {});
    }

    ~DesktopHarness() {
        // A test that did not quit leaves the core running: stop whatever records, then quit.
        auto& ui = desktop->userInterface();
        if (!desktop->isFinished()) {
            if (auto* box = visibleMessageBox()) box->done(0);
            auto& recorder = core().recorder();
            if (recorder.isRecording().get()) {
                recorder.startStopRecording();
                waitFor([&] { return !recorder.isRecording().get(); }, 60s);
            }
            if (!ui.isQuitting()) ui.terminateApplication();
            waitFor([&] { return desktop->isFinished(); }, 60s);
        }
        desktop.reset();
    }

    MainWindow& window() { return desktop->window(); }
    control::ApplicationCore& core() { return desktop->core(); }
};

}  // namespace orvanta::ui::test
