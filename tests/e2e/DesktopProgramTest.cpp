// The desktop program as a presenter uses it: orvanta-recorder on an X server of the test's own,
// on a session bus with a keyring and the accessibility bus, logged in with a saved login. A user
// (desktop-user.py, acting through the accessibility bus) records with a pause from the buttons,
// the recording uploads, and the server holds its files byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e/ServerFiles.h"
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

constexpr const char* kOrvanta = ORVANTA_CLI_PATH;
constexpr const char* kRecorder = ORVANTA_RECORDER_PATH;
constexpr const char* kDesktopUser = DESKTOP_USER_SCRIPT;

class DesktopProgramTest : public ::testing::Test {
protected:
    test::CommandLineHome home;
    test::MessageBus bus;
    test::XServer display{1280, 800, 24};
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
        env.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
        env.set("DISPLAY", display.display());
        env.set("ORVANTA_TEST_DEVICES", "1");
        // No LibreOffice here, so the program does not offer its Impress extension.
        env.set("ORVANTA_LIBREOFFICE_PROGRAM_DIR", runtime.string());
        env.set("ORVANTA_PASSWORD", std::nullopt);
        // Qt offers its widgets to assistive programs only when asked, or always with this.
        env.set("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        pulse.playTone(440);

        keyring.emplace();
        ASSERT_TRUE(keyring->started()) << keyring->errors();
        accessibility.emplace(runtime);
        ASSERT_TRUE(accessibility->started()) << accessibility->errors();

        server.emplace(std::vector<std::string>{"--quiet"});
        home.writeSettings(R"({"hasRun": true, "AutoUpload": true, "UploadPollingInterval": 0.2,
                               "UploadRetryDelay": 0.5, "recordAudioVideo": true,
                               "lastVideoDevice": "Test Camera",
                               "lastAudioDevice": ")" +
                           std::string(test::PulseServer::kMicrophoneName) + R"("})");
        // The saved login: its password goes into the keyring.
        auto login = test::runProcess({kOrvanta, "login", "--server", server->serverName(), "--user", "presenter",
                                       "--password-stdin", "--save"},
                                      "presenter\n");
        ASSERT_EQ(login.code, 0) << login.out << login.err;
        ASSERT_EQ(login.out.find("No keyring"), std::string::npos) << login.out;
    }

    void TearDown() override {
        if (program && program->running()) program->kill(SIGTERM);
        if (program) program->wait(20s);
        accessibility.reset();
    }

    // The user does one thing; a failure says what the user could not find.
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

    nlohmann::json serverState() const {
        return nlohmann::json::parse(test::commandOutput("curl -s " + server->baseUrl() + "/devserver/state"));
    }

};

TEST_F(DesktopProgramTest, ARecordingWithAPauseMadeFromTheButtonsUploadsAsRecorded) {
    const std::string folder = serverState()["sessions"][0]["folderName"].get<std::string>();
    program.emplace(std::vector<std::string>{kRecorder});
    ASSERT_TRUE(user({"wait", "Logged In"}));  // the saved login, at launch

    ASSERT_TRUE(user({"press", "New Recording", "push button"}));
    ASSERT_TRUE(user({"choose", "None (Record Offline)", folder}));
    ASSERT_TRUE(user({"type", "Session:", "Desktop Lecture"}));
    ASSERT_TRUE(user({"press", "Start Recording"}));
    ASSERT_TRUE(user({"wait", "Stop Recording"}));
    std::this_thread::sleep_for(4s);
    ASSERT_TRUE(user({"press", "Pause"}));
    ASSERT_TRUE(user({"wait", "Resume"}));
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(user({"press", "Resume"}));
    ASSERT_TRUE(user({"wait", "Pause"}));
    std::this_thread::sleep_for(6s);
    ASSERT_TRUE(user({"press", "Stop Recording"}));

    // The list shows the recording until the server has it all.
    ASSERT_TRUE(user({"wait-text", "Completed"}));
    ASSERT_TRUE(user({"press", "File"}));
    ASSERT_TRUE(user({"press", "Quit"}));
    const auto code = program->wait(60s);
    ASSERT_TRUE(code.has_value()) << "the program did not quit";
    EXPECT_EQ(*code, 0) << program->errors();

    // One recording, in the chosen folder and session, with its movies on the server byte for byte.
    const fs::path recordings = home.path() / "Documents" / "Orvanta Recordings";
    std::vector<fs::path> made;
    for (const auto& entry : fs::directory_iterator(recordings))
        if (entry.is_directory()) made.push_back(entry.path());
    ASSERT_EQ(made.size(), 1u);
    const std::string guid = made[0].filename().string();
    const auto state = serverState();
    // The camera's parts joined into one movie.
    EXPECT_EQ(test::expectMoviesOnServer(made[0], state), 1);

    // The manifest keeps the two stretches either side of the pause.
    std::string manifest;
    for (const auto& m : state["manifests"])
        if (m["recording"] == guid) manifest = test::readFile(m["path"].get<std::string>());
    ASSERT_FALSE(manifest.empty()) << state.dump(2);
    std::size_t segments = 0;
    for (auto at = manifest.find("<Segment>"); at != std::string::npos; at = manifest.find("<Segment>", at + 1))
        ++segments;
    EXPECT_EQ(segments, 2u) << manifest;
    bool inSession = false;
    for (const auto& session : state["sessions"])
        inSession |= session["longName"] == "Desktop Lecture" && session["folderName"] == folder;
    EXPECT_TRUE(inSession) << state["sessions"].dump(2);

    const auto list = test::runProcess({kOrvanta, "list"});
    EXPECT_NE(list.out.find(guid + "\tCompleted"), std::string::npos) << list.out;
}

}  // namespace

// The login sheet in the real program: a machine where nobody is logged in any more starts with the
// sheet (its server and user name kept); the password typed there logs in and goes into the
// keyring, so that the next start logs in by itself without the sheet.
TEST_F(DesktopProgramTest, TheFirstLoginFromTheSheetIsSavedForTheNextStart) {
    auto logout = test::runProcess({kOrvanta, "logout"});
    ASSERT_EQ(logout.code, 0) << logout.out << logout.err;

    program.emplace(std::vector<std::string>{kRecorder});
    ASSERT_TRUE(user({"wait-text", "You must log in before using the application for the first time."}));
    ASSERT_TRUE(user({"wait", "Quit", "push button"}));
    ASSERT_TRUE(user({"type", "Password", "presenter"}));
    ASSERT_TRUE(user({"press", "Log In", "push button"}));
    ASSERT_TRUE(user({"wait", "Logged In"}));
    ASSERT_TRUE(user({"gone", "Log In", "push button"}));
    ASSERT_TRUE(user({"press", "File"}));
    ASSERT_TRUE(user({"press", "Quit"}));
    auto code = program->wait(60s);
    ASSERT_TRUE(code.has_value()) << "the program did not quit";
    EXPECT_EQ(*code, 0) << program->errors();

    program.emplace(std::vector<std::string>{kRecorder});
    ASSERT_TRUE(user({"wait", "Logged In"}));  // with the password from the keyring
    EXPECT_TRUE(user({"gone", "Log In", "push button"}));
    ASSERT_TRUE(user({"press", "File"}));
    ASSERT_TRUE(user({"press", "Quit"}));
    code = program->wait(60s);
    ASSERT_TRUE(code.has_value()) << "the program did not quit";
    EXPECT_EQ(*code, 0) << program->errors();
}
