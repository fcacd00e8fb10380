// The application core against a server that takes a recording's calls and never answers them:
// capture starts at once, the main loop never waits, and the recording ends offline.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "capture/camera/VideoRecorder.h"
#include "control/ApplicationCore.h"
#include "control/CoursesController.h"
#include "control/CreateRecordingController.h"
#include "control/LoginController.h"
#include "control/SessionChooserController.h"
#include "core/RunLoop.h"
#include "core/SettingsKeys.h"
#include "model/Recording.h"
#include "support/DevServer.h"
#include "support/ScopedEnvironment.h"
#include "support/TestUserInterface.h"
#include "support/UserFolders.h"

namespace orvanta::control {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Builds the whole application core against a development server started with the given arguments.
// Members are constructed in declaration order, so the environment variables are set before the
// server and the core exist, and they are restored only after both are gone.
struct CoreHarness {
    test::UserFolders folders;
    test::ScopedEnvironment environment;
    core::RunLoop& loop = core::RunLoop::main();
    test::TestUserInterface ui;
    std::unique_ptr<test::DevServer> server;
    std::unique_ptr<ApplicationCore> core;

    explicit CoreHarness(std::vector<std::string> serverArgs) {
        environment.set("ORVANTA_TEST_DEVICES", "1");
        // Points the sound library at a socket path inside the test's own temporary folder rather
        // than at the machine's sound server.
        environment.set("PULSE_SERVER", "unix:" + folders.path("tmp").string() + "/no-sound-server");
        // Appended after the caller's arguments, so every harness server runs with it whatever the
        // test passes.
        serverArgs.push_back("--quiet");
        server = std::make_unique<test::DevServer>(serverArgs);
        ui.sheetAnswer = 0;
        ApplicationCore::Options options;
        options.processWide = false;
        options.offerImpressExtension = false;  // the machine's LibreOffice is not this test's business
        core = std::make_unique<ApplicationCore>(loop, ui, nullptr, options);
        // The settings are written after the core is built, through the core's own settings
        // object. With the video device "None", only the test-tone microphone feeds a recording.
        auto& settings = core->settings();
        settings.setBool(core::kHasRun, true);
        settings.setBool(core::kAutoUpload, false);
        settings.setString(core::kLastVideoDevice, "None");
        settings.setString(core::kLastAudioDevice, "Test Tone Microphone");
        settings.setBool(core::kRecordAudioVideo, true);
        settings.setString(core::kServer, server->serverName());
        settings.setString(core::kLogin, "presenter");
        // `/bin/true` always exits with success, so the validation step accepts every recorded
        // file within the 10 s limit.
        core->videoRecorder().setValidator("/bin/true", 10s);
    }

    // Shutdown finishes through a callback, so the loop runs until it fires (up to 60 s) before
    // the core is released. The core goes explicitly here, so it is destroyed before the server
    // member it talks to.
    ~CoreHarness() {
        bool done = false;
        core->shutdown([&] { done = true; });
        loop.runUntil([&] { return done; }, 60s);
        core.reset();
    }

    // Returns false if the login callback has not come within 30 s or reports a refusal. It then
    // also waits up to 30 s for a non-empty folder list, because the tests read
    // `arrangedObjects().front()`.
    bool logIn() {
        core->login().password().set("presenter");
        std::optional<bool> loggedIn;
        core->logIn([&](bool value) { loggedIn = value; });
        if (!loop.runUntil([&] { return loggedIn.has_value(); }, 30s) || !*loggedIn) return false;
        return loop.runUntil([&] { return !core->courses().arrangedObjects().empty(); }, 30s);
    }
};

// The longest stretch between two fires of a 100 ms timer on the main loop while `body` runs the loop.
struct LoopWatch {
    core::RunLoop& loop;
    Clock::time_point last = Clock::now();
    Clock::duration longest{};
    // Declared after `last` and `longest`, so those are initialised before the timer can fire. The
    // first gap is measured from construction. If the loop stalls for 1.3 s, `longest` becomes
    // about 1.3 s, while normal gaps stay near 100 ms.
    core::TimerHandle timer = loop.schedule(100ms, true, [this] {
        const auto now = Clock::now();
        longest = std::max(longest, now - last);
        last = now;
    });
    double longestSeconds() const { return std::chrono::duration<double>(longest).count(); }
};

TEST(ApplicationCoreTest, ASilentServerNeverHoldsUpCaptureOrTheMainLoop) {
    // The server answers login and folder listing but takes AddSession and StartRecording and
    // never replies to them.
    CoreHarness h({"--silent", "AddSession,StartRecording"});
    ASSERT_TRUE(h.logIn());
    auto& recorder = h.core->recorder();
    auto& chooser = h.core->recordingChooser();
    ASSERT_TRUE(h.loop.runUntil([&] { return h.core->videoRecorder().devicesAreListed(); }, 20s));
    const std::string folder = h.core->courses().arrangedObjects().front()->displayName();
    // The session name is new, so the chooser has a folder but no session until the server creates
    // one.
    chooser.resetWithSessionGroupName(folder, "A Lecture Nobody Hears Of");
    ASSERT_TRUE(chooser.selectedSessionGroup().get());
    ASSERT_FALSE(chooser.selectedSession().get());
    recorder.recordScreenCapture().set(false);
    recorder.recordAudioVideo().set(true);
    recorder.onDisplay(true);
    ASSERT_TRUE(recorder.canRecord().get()) << recorder.toRecordMessage().get();

    // Started before the recording begins, so the stop, the finish and the offline hand-over are
    // all inside the measured span.
    LoopWatch watch{h.loop};
    const auto asked = Clock::now();
    recorder.startStopRecording();
    ASSERT_TRUE(recorder.isRecording().get());
    auto recording = recorder.currentRecording();
    ASSERT_TRUE(recording);
    // The start must return within 1 s even though AddSession is still unanswered.
    EXPECT_LT(Clock::now() - asked, 1s) << "the start waited for the server";
    EXPECT_TRUE(recorder.isAwaitingSession(*recording));
    EXPECT_FALSE(recording->SessionID()) << "no session until the server has made one";

    // Sound arrives while the server says nothing.
    ASSERT_TRUE(h.loop.runUntil([&] { return recorder.startStopEnabled().get(); }, 5s)) << "capture did not start";
    // The predicate is never true, so this just keeps the loop running for 3 s while sound is
    // captured.
    h.loop.runUntil([] { return false; }, 3s);
    recorder.startStopRecording();
    bool finished = false;
    // Registered after the stop. `finished` only turns true once the core gives up waiting for the
    // session.
    h.core->whenRecordingFinished(recording, [&] { finished = true; });
    ASSERT_TRUE(h.loop.runUntil([&] { return finished; }, 30s));

    EXPECT_LT(watch.longestSeconds(), 1.0) << "the main loop was held up";
    EXPECT_EQ(recording->State(), model::kStateReady);
    EXPECT_FALSE(recording->SessionID()) << "a recording whose session never came stays offline";
    EXPECT_EQ(recording->SessionName(), "A Lecture Nobody Hears Of");
    EXPECT_FALSE(recorder.isWaitingForServer());
    // Giving up on a silent server must not raise the session-creation alert.
    EXPECT_TRUE(std::none_of(h.ui.sheets.begin(), h.ui.sheets.end(),
                             [](const core::Alert& a) { return a.messageText == "Error trying to create a new Session."; }))
        << "given up at the end, not failed";
}

TEST(ApplicationCoreTest, ASessionThatArrivesAfterTheStopIsTheRecordingsOwn) {
    // Every answer takes 1.5 s: the recording stops before its session is made.
    CoreHarness h({"--slow-ms", "1500"});
    ASSERT_TRUE(h.logIn());
    auto& recorder = h.core->recorder();
    ASSERT_TRUE(h.loop.runUntil([&] { return h.core->videoRecorder().devicesAreListed(); }, 20s));
    h.core->recordingChooser().resetWithSessionGroupName(h.core->courses().arrangedObjects().front()->displayName(),
                                                         "Late Session");
    recorder.recordScreenCapture().set(false);
    recorder.recordAudioVideo().set(true);
    recorder.onDisplay(true);
    recorder.startStopRecording();
    auto recording = recorder.currentRecording();
    ASSERT_TRUE(recording);
    h.loop.runUntil([] { return false; }, 300ms);
    recorder.startStopRecording();
    EXPECT_TRUE(recorder.isAwaitingSession(*recording));

    bool finished = false;
    h.core->whenRecordingFinished(recording, [&] { finished = true; });
    ASSERT_TRUE(h.loop.runUntil([&] { return finished; }, 30s));
    EXPECT_EQ(recording->State(), model::kStateReady);
    ASSERT_TRUE(recording->SessionID());
    EXPECT_FALSE(recording->SessionID()->empty());
    EXPECT_EQ(recording->SessionName(), "Late Session");
    EXPECT_TRUE(h.ui.sheets.empty());
}

TEST(ApplicationCoreTest, TheRecordingsListAndTheRecordingViewShareOneFolderList) {
    CoreHarness h({});
    // The order of first access matters here: the recordings list, then the folder list, then the
    // recorder, all before login. The folder-list reference taken early must still be the core's
    // one afterwards.
    h.core->recordings();  // the recordings list first, as a window showing it at launch does
    auto& courses = h.core->courses();
    h.core->recorder();
    ASSERT_TRUE(h.logIn());
    EXPECT_EQ(&courses, &h.core->courses());
    for (auto* chooser : {&h.core->uploadChooser(), &h.core->recordingChooser()}) {
        // Builds the menu as it would be shown. The check is at least the folder count, not an
        // exact count, so the menu may hold further items beyond the folders.
        chooser->folderPopupWillPopUp();
        EXPECT_GE(chooser->foldersPopup().get().items.size(), h.core->courses().arrangedObjects().size());
    }
}

}  // namespace
}  // namespace orvanta::control
