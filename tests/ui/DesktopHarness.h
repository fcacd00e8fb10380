#pragma once

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include "control/ApplicationCore.h"
#include "control/CreateRecordingController.h"
#include "core/RunLoop.h"
#include "core/Settings.h"
#include "core/SettingsKeys.h"
#include "control/CoursesController.h"
#include "control/LoginController.h"
#include "core/Paths.h"
#include "support/DevServer.h"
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

// A folder on the reference server: {"longName": name, "sessions": [{"longName": ...}, ...]}.
inline nlohmann::json serverFolder(const std::string& name, const std::vector<std::string>& sessions = {}) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& session : sessions) list.push_back({{"longName", session}});
    return {{"longName", name}, {"sessions", list}};
}

// What the desktop program starts with.
struct DesktopSetup {
    // The test camera as well as the tone microphone.
    bool camera = false;
    // No recording was ever made here ("hasRun" off).
    bool firstRun = false;
    // A reference server with the account "presenter" and these folders, named in the settings.
    std::optional<nlohmann::json> serverFolders;
    std::vector<std::string> serverArgs;
    // More accounts and the identity providers of that server ({"name", "password", "provider"} and
    // {"Name", "Description"}).
    nlohmann::json serverUsers = nlohmann::json::array();
    nlohmann::json serverProviders = nlohmann::json::array();
    // Nobody ever logged in here (no "LastLogIn"): the launch opens the login sheet.
    bool neverLoggedIn = false;
};

// The desktop program in this process, on the test devices (a tone microphone, and the test camera
// when asked for), with fresh user folders; recordings are made offline unless a server is asked for
// and the test logs in.
struct DesktopHarness {
    orvanta::test::UserFolders folders;
    orvanta::test::ScopedEnvironment environment;
    std::unique_ptr<orvanta::test::DevServer> server;
    std::unique_ptr<DesktopApplication> desktop;

    explicit DesktopHarness(const DesktopSetup& setup = {}) {
        if (setup.serverFolders) {
            const auto data = folders.path("tmp") / "server.json";
            nlohmann::json users = {{{"name", "presenter"}, {"password", "presenter"}}};
            for (const auto& user : setup.serverUsers) users.push_back(user);
            nlohmann::json content = {
                {"users", users}, {"providers", setup.serverProviders}, {"folders", *setup.serverFolders}};
            std::ofstream(data) << content.dump();
            std::vector<std::string> args{"--quiet", "--data", data.string()};
            args.insert(args.end(), setup.serverArgs.begin(), setup.serverArgs.end());
            server = std::make_unique<orvanta::test::DevServer>(args);
        }
        environment.set("ORVANTA_TEST_DEVICES", "1");
        environment.set("PULSE_SERVER", "unix:" + folders.path("tmp").string() + "/no-sound-server");
        {
            core::Settings settings(core::settingsFilePath());
            settings.setBool(core::kHasRun, !setup.firstRun);
            settings.setBool(core::kAutoUpload, false);
            settings.setString(core::kLastVideoDevice, setup.camera ? "Test Camera" : "None");
            settings.setString(core::kLastAudioDevice, "Test Tone Microphone");
            settings.setBool(core::kRecordAudioVideo, true);
            if (server) settings.setString(core::kServer, server->serverName());
            if (!setup.neverLoggedIn) settings.setDate(core::kLastLogIn, std::chrono::system_clock::now());
            settings.flush();
        }
        control::ApplicationCore::Options options;
        options.processWide = false;
        options.offerImpressExtension = false;  // the machine's LibreOffice is none of these tests' business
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

    // Logs in as "presenter" on the reference server, as typed into the login sheet, and waits for
    // the first folder list.
    bool logIn() {
        core().settings().setString(core::kLogin, "presenter");
        core().login().password().set("presenter");
        std::optional<bool> loggedIn;
        core().logIn([&](bool value) { loggedIn = value; });
        if (!waitFor([&] { return loggedIn.has_value(); }) || !*loggedIn) {
            ADD_FAILURE() << "login: " << core().login().loginStatus().get() << " / " << core().login().loginMessage().get();
            return false;
        }
        return waitFor([&] { return core().courses().updatedSinceLastLogin(); });
    }

    // Launches the program and opens the recording view; false when the window did not come up or
    // the switch did not end.
    bool openRecordingView() {
        desktop->launch();
        if (!QTest::qWaitForWindowExposed(&window())) return false;
        window().showRecordingView();
        return window().isRecordingViewShown() && waitFor([&] { return !window().isSwitching(); });
    }

    MainWindow& window() { return desktop->window(); }
    control::ApplicationCore& core() { return desktop->core(); }
};

}  // namespace orvanta::ui::test
