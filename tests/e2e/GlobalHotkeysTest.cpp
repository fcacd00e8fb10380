// The desktop program's system-wide keys and its one-instance hand-off, whole: orvanta-recorder on
// an X server of the test's own, on a private session bus with the accessibility bus; keys come
// from xdotool (the X server's test extension, as from a keyboard) while another client may hold
// one of them; a later launch of the program hands a web login's URL over.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <xcb/xcb.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/Paths.h"
#include "core/Util.h"
#include "support/AccessibilityBus.h"
#include "support/ChildProcess.h"
#include "support/CommandLineHome.h"
#include "support/DevServer.h"
#include "support/Files.h"
#include "support/MessageBus.h"
#include "support/PulseServer.h"
#include "support/SecretService.h"
#include "support/XServer.h"

using namespace orvanta;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kRecorder = ORVANTA_RECORDER_PATH;
constexpr const char* kDesktopUser = DESKTOP_USER_SCRIPT;

class GlobalHotkeysTest : public ::testing::Test {
protected:
    test::CommandLineHome home;
    test::MessageBus bus;
    test::XServer display{1024, 768, 24};
    test::PulseServer pulse;
    std::optional<test::SecretService> keyring;
    std::optional<test::DevServer> server;
    std::optional<test::AccessibilityBus> accessibility;
    std::optional<test::ChildProcess> program;

    void SetUp() override {
        ASSERT_FALSE(bus.address().empty()) << "the session bus did not start";
        auto& env = home.environment();
        const fs::path runtime = home.path() / "runtime";
        fs::create_directories(runtime);
        ::chmod(runtime.c_str(), 0700);
        env.set("XDG_RUNTIME_DIR", runtime.string());
        env.set("XDG_SESSION_TYPE", "x11");
        env.set("WAYLAND_DISPLAY", std::nullopt);
        env.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
        env.set("DISPLAY", display.display());
        env.set("ORVANTA_TEST_DEVICES", "1");
        env.set("ORVANTA_LIBREOFFICE_PROGRAM_DIR", runtime.string());
        env.set("ORVANTA_PASSWORD", std::nullopt);
        env.set("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        pulse.playTone(440);
        keyring.emplace();
        ASSERT_TRUE(keyring->started()) << keyring->errors();
        accessibility.emplace(runtime);
        ASSERT_TRUE(accessibility->started()) << accessibility->errors();
        server.emplace(std::vector<std::string>{"--quiet"});
        // Logged in once before, without a saved login: the launch neither asks nor logs in.
        home.writeSettings(R"({"hasRun": true, "AutoUpload": false, "SaveLogin": false,
                               "LastLogIn": {"$date": 1767225600.0}, "recordAudioVideo": true,
                               "lastVideoDevice": "None", "lastAudioDevice": ")" +
                           std::string(test::PulseServer::kMicrophoneName) + R"("})");
    }

    void TearDown() override {
        if (program && program->running()) program->kill(SIGTERM);
        if (program) program->wait(20s);
        accessibility.reset();
    }

    void start() {
        program.emplace(std::vector<std::string>{kRecorder});
    }

    ::testing::AssertionResult user(const std::vector<std::string>& action) {
        std::vector<std::string> argv = {"/usr/bin/python3", kDesktopUser};
        argv.insert(argv.end(), action.begin(), action.end());
        auto result = test::runProcess(argv, {}, 2min);
        if (result.code == 0) return ::testing::AssertionSuccess();
        auto shown = test::runProcess({"/usr/bin/python3", kDesktopUser, "names"});
        return ::testing::AssertionFailure() << action[0] << " " << action[1] << ": " << result.err
                                             << "\nshowing:\n" << shown.out << "\nprogram said:\n"
                                             << (program ? program->errors() : "");
    }

    // The end of a web login: a later launch of the program with the URL the login page sent.
    ::testing::AssertionResult logInThroughUrl() {
        const std::string url = "orvanta-recorder://" + server->serverName() + "/login?" +
                                core::encodeBase64(std::string("oauth_consumer_key=orvantainternal&userkey=presenter"));
        auto later = test::runProcess({kRecorder, url}, {}, 30s);
        if (later.code != 0)
            return ::testing::AssertionFailure() << "the later launch ended with " << later.code << ": " << later.err;
        if (!logSays("Received URL " + url)) return ::testing::AssertionFailure() << "no URL received:\n" << log();
        return user({"wait", "Logged In"});
    }

    // A new recording of the given session, offline, with its view shown.
    ::testing::AssertionResult openRecordingView(const std::string& session) {
        if (auto pressed = user({"press", "New Recording", "push button"}); !pressed) return pressed;
        return user({"type", "Session:", session});
    }

    // Keys typed on the X server's keyboard, whichever window has the focus.
    void key(const std::string& keys) {
        auto result = test::runProcess({"xdotool", "key", keys});
        ASSERT_EQ(result.code, 0) << result.err;
    }

    std::string log() const {
        std::ifstream in(core::logFilePath());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool logSays(const std::string& text, std::chrono::seconds limit = 20s) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (log().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(100ms);
        }
        return true;
    }
    std::vector<fs::path> recordings() const {
        std::vector<fs::path> made;
        const fs::path folder = home.path() / "Documents" / "Orvanta Recordings";
        if (fs::exists(folder))
            for (const auto& entry : fs::directory_iterator(folder))
                if (entry.is_directory()) made.push_back(entry.path());
        return made;
    }
    bool numLockOn() const {
        auto state = test::runProcess({"xset", "q"});
        auto at = state.out.find("Num Lock:");
        return at != std::string::npos && state.out.compare(state.out.find_first_not_of(' ', at + 9), 2, "on") == 0;
    }
};

TEST_F(GlobalHotkeysTest, TheKeysRecordPauseAndStopFromAnywhereAlsoWithNumLockOn) {
    start();
    ASSERT_TRUE(user({"wait", "New Recording", "push button"}));
    ASSERT_TRUE(logSays("Hot keys: Ctrl+Alt+R starts and stops recording")) << log();

    // On the recordings list the keys do nothing.
    key("ctrl+alt+r");
    ASSERT_TRUE(logSays("hotKeyPressed(orvanta::control::Hotkey) 1"));
    ASSERT_TRUE(user({"wait", "New Recording", "push button"}));

    ASSERT_TRUE(logInThroughUrl());
    ASSERT_TRUE(openRecordingView("Hot Key Lecture"));
    // Pausing before recording does nothing.
    key("ctrl+alt+p");
    key("ctrl+alt+r");
    ASSERT_TRUE(user({"wait", "Stop Recording"}));
    ASSERT_TRUE(user({"wait", "Pause"}));
    std::this_thread::sleep_for(2s);
    key("ctrl+alt+p");
    ASSERT_TRUE(user({"wait", "Resume"}));
    std::this_thread::sleep_for(1s);
    // The lock keys change the modifiers the X server reports; the keys work the same.
    key("Num_Lock");
    ASSERT_TRUE(numLockOn());
    key("ctrl+alt+p");
    ASSERT_TRUE(user({"wait", "Pause"}));
    std::this_thread::sleep_for(2s);
    key("Caps_Lock");
    key("ctrl+alt+r");
    ASSERT_TRUE(user({"wait", "New Recording", "push button"})) << "the recording stopped, the list is back";
    key("Caps_Lock");

    const auto made = recordings();
    ASSERT_EQ(made.size(), 1u);
    // The pause shows in the manifest as two stretches of recording.
    std::string manifest;
    for (const auto& entry : fs::directory_iterator(made[0]))
        if (entry.path().extension() == ".xml") manifest = test::readFile(entry.path());
    std::size_t segments = 0;
    for (auto at = manifest.find("<Segment>"); at != std::string::npos; at = manifest.find("<Segment>", at + 1))
        ++segments;
    EXPECT_EQ(segments, 2u) << manifest;
}

TEST_F(GlobalHotkeysTest, AKeyAnotherProgramHoldsIsReportedAndTheOtherStillWorks) {
    // Another X client holds Ctrl+Alt+R (without lock keys, as most programs grab it).
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> other(xcb_connect(display.display().c_str(), nullptr),
                                                                       &xcb_disconnect);
    ASSERT_EQ(xcb_connection_has_error(other.get()), 0);
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other.get())).data->root;
    auto keycode = test::runProcess({"sh", "-c", "xmodmap -pke | awk '$4 == \"r\" {print $2; exit}'"});
    const int code = std::stoi(keycode.out);
    auto cookie = xcb_grab_key_checked(other.get(), 1, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1,
                                       static_cast<xcb_keycode_t>(code), XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    ASSERT_EQ(xcb_request_check(other.get(), cookie), nullptr);

    start();
    ASSERT_TRUE(logSays("Hot keys: Ctrl+Alt+R is already used by another program")) << log();
    ASSERT_TRUE(user({"wait", "New Recording", "push button"}));
    ASSERT_TRUE(logInThroughUrl());
    ASSERT_TRUE(openRecordingView("Held Key Lecture"));
    ASSERT_TRUE(user({"press", "Start Recording"}));
    ASSERT_TRUE(user({"wait", "Pause"}));
    key("ctrl+alt+p");
    ASSERT_TRUE(user({"wait", "Resume"})) << "Ctrl+Alt+P is still the recorder's";
    ASSERT_TRUE(user({"press", "Stop Recording"}));
    ASSERT_TRUE(user({"wait", "New Recording", "push button"}));
}

TEST_F(GlobalHotkeysTest, ALaterLaunchWithALoginUrlLogsTheRunningProgramIn) {
    start();
    ASSERT_TRUE(user({"wait", "New Recording", "push button"}));
    ASSERT_TRUE(logInThroughUrl());
    // One program runs, logged in as the user the URL named.
    EXPECT_TRUE(program->running());
    nlohmann::json settings = nlohmann::json::object();
    for (int i = 0; i < 100 && settings.value("Login", "") != "presenter"; ++i) {
        std::this_thread::sleep_for(100ms);
        settings = nlohmann::json::parse(test::readFile(core::settingsFilePath()), nullptr, false);
        if (!settings.is_object()) settings = nlohmann::json::object();
    }
    EXPECT_EQ(settings.value("Login", ""), "presenter") << settings.dump(2);
    EXPECT_EQ(settings.value("Server", ""), server->serverName());
    // A later launch without a URL only brings the running one to the front.
    auto again = test::runProcess({kRecorder}, {}, 30s);
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_TRUE(program->running());
}

}  // namespace
