/*
 * Tests how the recording controller decides whether a recording may start, and how it starts,
 * pauses and stops recordings, using the test devices. RecordingHarness builds settings, the app
 * and its controllers, the course and session chooser, the recordings list and the video recorder
 * in dependency order, and tears them down in reverse. The controller reads time from a lambda
 * that returns the harness's `now`, so at() moves the clock by hand and segment bounds come out
 * exact. The tests cover the missing-input messages, screen capture under Wayland and X11, pause
 * segments and the manifest, a pause after the stop, and the first-recording sheet.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "capture/AggregateCaptureFactory.h"
#include "capture/camera/VideoRecorder.h"
#include "control/AppController.h"
#include "control/ApplicationControllers.h"
#include "control/CoursesController.h"
#include "control/CreateRecordingController.h"
#include "control/RecordingsController.h"
#include "control/SessionChooserController.h"
#include "core/Paths.h"
#include "core/RunLoop.h"
#include "core/Settings.h"
#include "core/SettingsKeys.h"
#include "model/Segment.h"
#include "model/Stream.h"
#include "support/Files.h"
#include "support/ScopedEnvironment.h"
#include "support/TestUserInterface.h"
#include "support/UserFolders.h"

namespace orvanta::control {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The recording session with everything it works with, on the test devices (a tone microphone, a
// test-pattern camera) and no server. Segment times come from a clock the test moves.
struct RecordingHarness {
    test::UserFolders folders;
    test::ScopedEnvironment environment;
    // A reference to the shared main loop: every harness runs on the same loop, and each runUntil
    // below pumps it.
    core::RunLoop& loop = core::RunLoop::main();
    std::unique_ptr<core::Settings> settings;
    test::TestUserInterface ui;
    std::unique_ptr<AppController> app;
    std::unique_ptr<ApplicationControllers> controllers;
    std::unique_ptr<CoursesController> courses;
    std::unique_ptr<SessionChooserController> chooser;
    std::unique_ptr<RecordingsController> recordings;
    std::unique_ptr<capture::VideoRecorder> video;
    // `now` is declared before `start`, so `start` (declared last) copies the same instant. Until
    // startOffline runs, at() measures from harness construction.
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    std::unique_ptr<CreateRecordingController> controller;

    RecordingHarness() {
        // The environment is set before Settings and any device code is built, so they read these
        // values from the start. The PulseAudio client is pointed at a socket path inside the
        // test's own folders instead of the desktop's sound server.
        environment.set("ORVANTA_TEST_DEVICES", "1");
        environment.set("PULSE_SERVER", "unix:" + folders.path("tmp").string() + "/no-sound-server");
        settings = std::make_unique<core::Settings>(core::settingsFilePath());
        // A video device of "None" with the tone microphone makes every recording audio-only. The
        // offline test checks this through the stream tag "AUDIO".
        settings->setString(core::kLastVideoDevice, "None");
        settings->setString(core::kLastAudioDevice, "Test Tone Microphone");
        settings->setBool(core::kRecordAudioVideo, true);
        // Sheets are answered at once with button 0, so a stop finishes without waiting.
        // APauseAfterTheStopChangesNothing clears this to keep the end sheet up.
        ui.sheetAnswer = 0;
        // Each object takes references to the ones built before it, so this order matters. The
        // destructor releases them in reverse.
        app = std::make_unique<AppController>(*settings, loop, ui);
        controllers = std::make_unique<ApplicationControllers>(*app, ui);
        courses = std::make_unique<CoursesController>(*settings, loop, controllers->loginController().loggedIn(), &ui);
        chooser = std::make_unique<SessionChooserController>(*courses, loop);
        recordings = std::make_unique<RecordingsController>(*controllers, nullptr);
        video = std::make_unique<capture::VideoRecorder>(capture::systemDeviceDirectory(), *settings, loop, &ui);
        // /bin/true always exits with success.
        video->setValidator("/bin/true", 10s);
        video->awakeFromNib();
        // Waits up to 20 s for the device list before the controller exists. Without it,
        // selectedAudioDevice could still be empty and canRecord would report a missing device.
        loop.runUntil([&] { return video->devicesAreListed(); }, 20s);
        // The clock lambda captures `this`, so the controller sees every later change that at()
        // makes to `now`.
        controller = std::make_unique<CreateRecordingController>(*controllers, *chooser, *recordings, *video,
                                                                 [this] { return now; });
        controller->awakeFromNib();
    }
    ~RecordingHarness() {
        // The controller goes first because it holds references to video, recordings, chooser and
        // controllers.
        controller.reset();
        video.reset();
        recordings.reset();
        chooser.reset();
        courses.reset();
        // Pumps the loop for 20 ms with nothing to wait for, giving pending work a turn while
        // controllers and app still exist.
        loop.runUntil([] { return false; }, 20ms);
        controllers.reset();
        app.reset();
    }

    // Sets the clock to `seconds` after the recording start. For example, at(2.5) gives now =
    // start + 2.5 s, so at(10) then at(15) become segment bounds 10 and 15.
    void at(double seconds) { now = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(seconds)); }
    void startOffline(const std::string& session) {
        chooser->sessionName().set(session);
        controller->startStopRecording();
        // `start` is taken after the recording begins, so the first segment starts at 0.
        start = now;
    }
    // Stops and waits until the recording is handed on (joined, for camera and microphone).
    std::shared_ptr<model::Recording> stop() {
        // Takes the recording before the toggle, since the stop hands it on. The wait's result is
        // not checked: after 20 s the recording is returned anyway, and the caller's asserts
        // report the state.
        auto recording = controller->currentRecording();
        controller->startStopRecording();
        loop.runUntil([&] { return !controller->isRecording().get() && recording->State() == model::kStateReady; },
                      20s);
        return recording;
    }

    std::chrono::steady_clock::time_point start = now;
};

// Works on a copy of the segments sorted by start time, because they may come back in any order.
// Each bound is truncated to an int, and an unended segment prints "open". Two segments give
// "[0,10][15,20]", and no segments give "".
std::string describeSegments(const model::Recording& recording) {
    auto segments = recording.Segments();
    std::sort(segments.begin(), segments.end(), [](const auto& a, const auto& b) { return a->Start() < b->Start(); });
    std::string out;
    for (const auto& s : segments)
        out += "[" + std::to_string(static_cast<int>(s->Start())) + "," +
               (s->End() ? std::to_string(static_cast<int>(*s->End())) : std::string("open")) + "]";
    return out;
}

TEST(CreateRecordingControllerTest, CanRecordSaysWhatIsMissing) {
    RecordingHarness h;
    // The microphone chosen through the harness settings, kept so that each case can select it
    // again or clear it.
    const auto microphone = h.video->selectedAudioDevice();
    ASSERT_TRUE(microphone);
    struct Case {
        const char* what;
        std::string session;
        bool audioVideo, screen, presentations, device;
        bool canRecord;
        std::string message;  // empty: whatever it was (a recording may start)
    };
    const std::vector<Case> cases{
        {"no session name", "", true, true, true, true, false, "Specify a Session to begin recording."},
        {"no source", "Lecture", false, false, false, true, false, "Choose a capture source to begin recording."},
        {"camera and microphone without devices", "Lecture", true, false, false, false, false,
         "Select a Video or Audio device to begin recording."},
        {"microphone", "Lecture", true, false, false, true, true, ""},
        {"screen alone", "Lecture", false, true, false, false, true, ""},
        {"presentations alone", "Lecture", false, false, true, false, true, ""},
    };
    // All cases share one harness, and every case sets every input, so one case's results do not
    // depend on the case before it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        h.video->setSelectedAudioDevice(c.device ? microphone : nullptr);
        h.controller->recordAudioVideo().set(c.audioVideo);
        h.controller->recordScreenCapture().set(c.screen);
        h.controller->recordPresentations().set(c.presentations);
        h.chooser->sessionName().set(c.session);
        EXPECT_EQ(h.controller->canRecord().get(), c.canRecord);
        // An empty message skips the text check.
        if (!c.message.empty()) {
            EXPECT_EQ(h.controller->toRecordMessage().get(), c.message);
        }
    }
}

// A factory that offers screen capture (its handler is never used here).
class OfferingFactory final : public capture::ScreenCaptureFactory {
public:
    bool supportsScreenCapture() const override { return true; }
    // Returning null is enough here: only supportsScreenCapture enters into canRecord.
    std::shared_ptr<capture::ScreenCaptureHandler> createScreenCaptureHandler() override { return nullptr; }
};

// On a Wayland desktop the screen shows only through the add-on: without it, choosing the screen
// says that screen capture is not available instead of recording a movie of nothing.
TEST(CreateRecordingControllerTest, ScreenCaptureNotAvailableOnWaylandIsSaid) {
    RecordingHarness h;
    h.controller->recordAudioVideo().set(false);
    h.controller->recordPresentations().set(false);
    h.chooser->sessionName().set("Lecture");
    h.controller->recordScreenCapture().set(true);
    auto none = std::make_shared<capture::AggregateCaptureFactory>();  // no back end supports it
    struct Case {
        const char* session;
        std::shared_ptr<capture::ScreenCaptureFactory> factory;
        bool canRecord;
    };
    const Case cases[] = {
        {"wayland", none, false},
        {"wayland", std::make_shared<OfferingFactory>(), true},
        {"x11", none, true},  // the X11 capture reports its own failures when it starts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.session);
        h.environment.set("XDG_SESSION_TYPE", c.session);
        // The session type is set before the factory, and canRecord is read after both.
        h.controller->setScreenCaptureFactory(c.factory);
        EXPECT_EQ(h.controller->canRecord().get(), c.canRecord);
        if (!c.canRecord) {
            EXPECT_EQ(h.controller->toRecordMessage().get(), kScreenCaptureUnavailableMessage);
        }
    }
    // Without the screen nothing is missing on that account.
    h.environment.set("XDG_SESSION_TYPE", "wayland");
    h.controller->setScreenCaptureFactory(none);
    h.controller->recordPresentations().set(true);
    h.controller->recordScreenCapture().set(false);
    EXPECT_TRUE(h.controller->canRecord().get());
}

TEST(CreateRecordingControllerTest, PausesBecomeTheKeptSegments) {
    struct Case {
        const char* what;
        std::vector<std::pair<double, const char*>> steps;  // at t: "pause" (pause or resume)
        double stopAt;
        std::string segments;
    };
    const std::vector<Case> cases{
        {"never paused", {}, 20, ""},
        {"pause at 10, resume at 15, stop at 20", {{10, "pause"}, {15, "pause"}}, 20, "[0,10][15,20]"},
        {"stopped while paused", {{10, "pause"}}, 20, "[0,10]"},
    };
    // Each case gets a fresh harness, so recordings and the first-run flag do not carry across
    // cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingHarness h;
        h.settings->setBool(core::kHasRun, true);
        h.startOffline("Lecture");
        ASSERT_TRUE(h.controller->isRecording().get());
        auto recording = h.controller->currentRecording();
        // Every step toggles: the first pauses and the second resumes. Each toggle closes or opens
        // a segment at the current clock time.
        for (const auto& [t, action] : c.steps) {
            h.at(t);
            h.controller->pauseRecording();
            // After each toggle, the recording's state follows the controller's paused flag.
            EXPECT_EQ(recording->State(), h.controller->isPaused().get() ? model::kStatePaused : model::kStateRecording);
        }
        h.loop.runUntil([] { return false; }, 300ms);  // some sound in the file
        h.at(c.stopAt);
        h.stop();
        EXPECT_EQ(describeSegments(*recording), c.segments);
        EXPECT_EQ(recording->State(), model::kStateReady);
        EXPECT_FALSE(h.controller->isRecording().get());
        EXPECT_EQ(h.controller->startStopTitle().get(), "Start Recording");
        EXPECT_TRUE(h.ui.sheets.empty());
        // The manifest lies beside the media and carries the segments.
        const fs::path manifest = fs::path(recording->RecordingPath()) / (*recording->Guid() + ".xml");
        ASSERT_TRUE(fs::exists(manifest));
        const std::string text = test::readFile(manifest);
        // A manifest holds <Segment> entries only when pauses produced segments; the never-paused
        // case writes none.
        EXPECT_EQ(text.find("<Segment>") != std::string::npos, !c.segments.empty()) << text;
        // The media file is written whether or not the recording was paused.
        EXPECT_TRUE(fs::exists(recording->VideoStream()->FilePath()));
    }
}

// Until the end sheet is answered the stopped recording is still the current one: a pause asked for
// then (a hot key, a late click) must not mark it paused again or add a segment.
TEST(CreateRecordingControllerTest, APauseAfterTheStopChangesNothing) {
    RecordingHarness h;
    h.ui.sheetAnswer.reset();  // the first recording's sheet stays up
    h.startOffline("Lecture");
    auto recording = h.controller->currentRecording();
    h.at(10);
    h.controller->pauseRecording();
    h.at(15);
    h.controller->pauseRecording();
    h.loop.runUntil([] { return false; }, 300ms);
    h.at(20);
    h.controller->startStopRecording();
    // Asking to stop turns pause off at once, before the sheet appears.
    EXPECT_FALSE(h.controller->pauseEnabled().get());
    ASSERT_TRUE(h.loop.runUntil([&] { return h.ui.hasPendingSheet(); }, 20s));
    // While the end sheet is pending, the controller still counts as recording.
    ASSERT_TRUE(h.controller->isRecording().get());
    // The state and segments are captured before the late pause, so they can be compared with the
    // values after it.
    const int state = recording->State();
    h.at(25);
    h.controller->pauseRecording();
    EXPECT_EQ(recording->State(), state);
    EXPECT_EQ(describeSegments(*recording), "[0,10][15,20]");
    // Answering the sheet completes the stop.
    h.ui.answerSheet(0);
    EXPECT_FALSE(h.controller->isRecording().get());
}

TEST(CreateRecordingControllerTest, AnOfflineRecordingKeepsItsSessionNameAndThanksOnce) {
    RecordingHarness h;
    h.startOffline("Monday Lecture");
    auto first = h.controller->currentRecording();
    EXPECT_EQ(first->SessionName(), "Monday Lecture");
    // An offline recording has a session name but no session ID.
    EXPECT_FALSE(first->SessionID());
    EXPECT_EQ(first->VideoStream()->Tag(), "AUDIO");
    // Starting an audio-only recording leaves the audio and video setting on.
    EXPECT_TRUE(h.settings->boolForKey(core::kRecordAudioVideo));
    h.stop();
    ASSERT_EQ(h.ui.sheets.size(), 1u);
    EXPECT_EQ(h.ui.sheets[0].messageText, "You have completed your first recording.");
    // The finished recording becomes the selection in the recordings list.
    EXPECT_EQ(h.recordings->selectedRecording(), first);

    h.startOffline("Tuesday Lecture");
    h.stop();
    // kHasRun was never set by this test, so the first sheet comes from the first recording alone
    // and the second adds none.
    EXPECT_EQ(h.ui.sheets.size(), 1u);  // only the first time
}

}  // namespace
}  // namespace orvanta::control
