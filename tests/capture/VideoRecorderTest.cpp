/*
 * Drives a VideoRecorder against StaticDeviceDirectory devices, a temporary settings file and a
 * test user interface, pumping the main run loop until delegate events or interface prompts
 * appear. The tests cover the external validator script that decides whether every device is
 * listed, restoring and saving device selection, cameras that are busy, slow, or stop delivering,
 * audio-only recording, and recordings split into numbered files. Each recorder must be created,
 * given its delegate and validator, and then sent awakeFromNib before it can list devices.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "capture/MovieStitcher.h"
#include "capture/RecorderTestSupport.h"
#include "capture/StaticDeviceDirectory.h"
#include "capture/camera/VideoRecorder.h"
#include "core/Settings.h"
#include "core/SettingsKeys.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/TestUserInterface.h"

namespace orvanta::capture {
namespace {

using namespace std::chrono_literals;
using test::StaticDeviceDirectory;

// "-" stands for no device, so a null selection can be compared as a plain string.
std::string nameOf(const CaptureDevicePtr& d) { return d ? d->localizedDisplayName : "-"; }

class VideoRecorderTest : public ::testing::Test {
protected:
    // Settings live in the temporary folder, so each test starts with none stored; "Front Camera"
    // comes first, so it is the directory's default camera.
    VideoRecorderTest() : settings(temp.path() / "settings.json") {
        directory->setDevices({StaticDeviceDirectory::camera("Front Camera"), StaticDeviceDirectory::camera("Desk Camera")},
                              {StaticDeviceDirectory::microphone("USB Microphone"),
                               StaticDeviceDirectory::microphone("Headset")});
    }
    ~VideoRecorderTest() override {
        // The recorder is dropped first, and the loop then runs briefly so that work it posted
        // during teardown runs while the directory, settings and interface still exist.
        recorder.reset();
        test::runMainLoopFor(10ms);
    }

    std::string validator(const std::string& body) {
        // The counter gives each script its own file, so a later case never overwrites a script an
        // earlier recorder may still be running.
        const auto path = temp.path() / ("validator-" + std::to_string(validators++));
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        // owner_all includes execute permission, which the recorder needs to run the script
        // directly.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path.string();
    }

    // A recorder that has listed the devices.
    void makeRecorder(const std::string& validatorPath = "/bin/true", std::chrono::milliseconds limit = 10s) {
        // setValidator must come before awakeFromNib, because awakeFromNib starts the listing that
        // runs the validator.
        recorder = std::make_unique<VideoRecorder>(directory, settings, core::RunLoop::main(), &ui);
        recorder->setDelegate(&events);
        recorder->setValidator(validatorPath, limit);
        recorder->awakeFromNib();
        ASSERT_TRUE(test::runMainLoopUntil([&] { return recorder->devicesAreListed(); }, 20s));
    }

    // Waits for started and finished to equal exactly 1, and never resets the counters, so it
    // works only once per fixture.
    void record(const std::filesystem::path& streamPath, std::chrono::milliseconds length) {
        recorder->startSession();
        recorder->setRecording(true, streamPath.string(), nullptr);
        ASSERT_TRUE(test::runMainLoopUntil([&] { return events.started == 1; }, 10s));
        test::runMainLoopFor(length);
        recorder->setRecording(false, nullptr);
        ASSERT_TRUE(test::runMainLoopUntil([&] { return events.finished == 1; }, 20s));
    }

    test::TempDir temp;
    core::Settings settings;
    std::shared_ptr<StaticDeviceDirectory> directory = std::make_shared<StaticDeviceDirectory>();
    test::TestUserInterface ui;
    test::RecorderEvents events;
    std::unique_ptr<VideoRecorder> recorder;
    int validators = 0;
};

TEST_F(VideoRecorderTest, TheValidatorDecidesWhetherAllDevicesAreListed) {
    struct Case {
        const char* what;
        std::string script;
        std::chrono::milliseconds limit;
        std::size_t cameras, microphones;
        bool driverAlert;
    };
    // With a failing exit code or a script that outlives its 300 ms limit, only one camera and one
    // microphone stay listed, and the user gets a driver alert.
    const std::vector<Case> cases{
        {"all devices safe", "exit 0", 10s, 2, 2, false},
        {"a device failed", "exit 3", 10s, 1, 1, true},
        {"the validator hangs", "sleep 3", 300ms, 1, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ui.alerts.clear();
        makeRecorder(validator(c.script), c.limit);
        EXPECT_EQ(recorder->videoDevices().size(), c.cameras);
        EXPECT_EQ(recorder->audioDevices().size(), c.microphones);
        // ASSERT rather than EXPECT, so alerts[0] below is read only when exactly one alert was
        // shown.
        ASSERT_EQ(ui.alerts.size(), c.driverAlert ? 1u : 0u);
        if (c.driverAlert) {
            EXPECT_EQ(ui.alerts[0].messageText, "Device Driver Error");
            EXPECT_EQ(nameOf(recorder->videoDevices()[0]), "Front Camera");  // the system's default
        }
        // Dropped before the next case builds a new recorder, so two recorders never run
        // validators at once.
        recorder.reset();
    }
}

// The validator runs for the recorder that asked for it: a recorder that goes away while its
// validator still runs ends the validator with it, and no later answer reaches anyone.
TEST_F(VideoRecorderTest, AValidatorStillRunningEndsWithItsRecorder) {
    const auto pidFile = temp.path() / "validator.pid";
    // The PID goes to a temporary name first and is then renamed, so the file appears only when
    // complete. exec makes the sleep take over the shell's PID, so the PID written is the process
    // that must die.
    const std::string script = validator("echo $$ > '" + pidFile.string() + ".tmp'\nmv '" + pidFile.string() +
                                         ".tmp' '" + pidFile.string() + "'\nexec sleep 60");
    recorder = std::make_unique<VideoRecorder>(directory, settings, core::RunLoop::main(), &ui);
    recorder->setValidator(script, 60s);
    recorder->awakeFromNib();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return std::filesystem::exists(pidFile); }, 20s));
    std::string pid;
    std::ifstream(pidFile) >> pid;
    ASSERT_FALSE(pid.empty());
    // On Linux a /proc entry exists while the process has not yet been reaped.
    ASSERT_TRUE(std::filesystem::exists("/proc/" + pid));
    EXPECT_FALSE(recorder->devicesAreListed());

    // Checked right away, without running the loop, so destroying the recorder must kill and reap
    // its validator before returning.
    recorder.reset();
    // Killed and collected before the recorder was gone.
    EXPECT_FALSE(std::filesystem::exists("/proc/" + pid));
    // The loop then runs so that any late validator answer could arrive; an empty alert list shows
    // it was dropped.
    test::runMainLoopFor(50ms);
    EXPECT_TRUE(ui.alerts.empty());
}

TEST_F(VideoRecorderTest, SelectionFollowsSettingsAndDevicesThatComeAndGo) {
    settings.setString(core::kLastVideoDevice, "Front Camera");
    settings.setString(core::kLastAudioDevice, "Headset");
    makeRecorder();
    EXPECT_EQ(nameOf(recorder->selectedVideoDevice()), "Front Camera");
    EXPECT_EQ(nameOf(recorder->selectedAudioDevice()), "Headset");

    int announcements = 0;
    // The subscription lives in watch until the test ends, so every later change of the selected
    // camera is counted.
    auto watch = recorder->observe("selectedVideoDevice", [&](const std::string&) { ++announcements; });
    // The camera and the headset are unplugged.
    directory->changeDevices({StaticDeviceDirectory::camera("Desk Camera")},
                             {StaticDeviceDirectory::microphone("USB Microphone")});
    // The directory's notice is handled through the main loop, so the test waits for the new list
    // instead of reading it at once.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return recorder->videoDevices().size() == 1; }, 10s));
    // With the remembered camera gone, the selection becomes none rather than moving to "Desk
    // Camera"; the missing headset gives way to the remaining microphone. The camera change is
    // announced once.
    EXPECT_EQ(nameOf(recorder->selectedVideoDevice()), "-");
    EXPECT_EQ(nameOf(recorder->selectedAudioDevice()), "USB Microphone");
    EXPECT_EQ(announcements, 1);

    // No camera is stored as "None", which differs from a missing setting.
    recorder->rememberSelectedDevices();
    EXPECT_EQ(settings.stringForKey(core::kLastVideoDevice), "None");
    EXPECT_EQ(settings.stringForKey(core::kLastAudioDevice), "USB Microphone");

    // "None" is kept at the next start even though a camera is there.
    recorder.reset();
    // Unlike a missing setting, "None" keeps the camera unselected even though "Desk Camera" is
    // present.
    makeRecorder();
    EXPECT_EQ(nameOf(recorder->selectedVideoDevice()), "-");
}

TEST_F(VideoRecorderTest, ABusyCameraIsDeselectedOnceTheUserSawWhy) {
    directory->setDevices({StaticDeviceDirectory::camera("Busy Camera", "busy")},
                          {StaticDeviceDirectory::microphone("USB Microphone")});
    makeRecorder();
    ASSERT_EQ(nameOf(recorder->selectedVideoDevice()), "Busy Camera");
    recorder->startSession();  // the camera is opened off the main loop
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !ui.sheets.empty(); }, 10s));
    ASSERT_EQ(ui.sheets.size(), 1u);
    EXPECT_EQ(ui.sheets[0].messageText, "The camera is in use by another program.");
    test::runMainLoopFor(50ms);
    EXPECT_EQ(nameOf(recorder->selectedVideoDevice()), "Busy Camera");  // still, while the sheet is open
    // Only after the sheet is answered does the recorder clear the busy camera.
    ui.answerSheet(0);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !recorder->selectedVideoDevice(); }, 5s));
    // The microphone alone still counts as a recording device.
    EXPECT_TRUE(recorder->hasRecordingDevice());  // the microphone
    recorder->cancelSession();
}

TEST_F(VideoRecorderTest, ACameraSlowToOpenNeverHoldsUpTheMainLoop) {
    directory->setDevices({StaticDeviceDirectory::camera("Slow Camera", "slow")},
                          {StaticDeviceDirectory::microphone("USB Microphone")});
    makeRecorder();
    ASSERT_EQ(nameOf(recorder->selectedVideoDevice()), "Slow Camera");
    const auto asked = std::chrono::steady_clock::now();
    recorder->startSession();
    const auto stream = temp.path() / "G.DV.mov";
    recorder->setRecording(true, stream.string(), nullptr);
    // Opening this camera sleeps two seconds, so a return within one second shows that neither
    // call opened it on the main loop.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s) << "the main loop waited for the camera";
    // Once the camera is open its pictures reach the recording.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return events.started == 1; }, 15s));
    recorder->setRecording(false, nullptr);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return events.finished == 1; }, 20s));
    EXPECT_TRUE(events.errors.empty());
    EXPECT_TRUE(ui.sheets.empty());
}

TEST_F(VideoRecorderTest, WithoutACameraTheSoundGoesIntoTheStreamPathItself) {
    // "None" leaves no camera selected, so only the microphone records.
    settings.setString(core::kLastVideoDevice, "None");
    makeRecorder();
    const auto stream = temp.path() / "G.AUDIO.mov";
    record(stream, 3s);
    EXPECT_TRUE(events.errors.empty());
    ASSERT_TRUE(std::filesystem::exists(stream));
    // Without a camera nothing is numbered: the sound goes straight to G.AUDIO.mov.
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "G_0.AUDIO.mov"));
    const auto streams = test::movieStreams(stream);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].codec, "aac");
    EXPECT_NEAR(streams[0].duration, 3.0, 0.5);
    // The tone is loud: the meter read well above silence while the session ran.
    ASSERT_FALSE(events.levels.empty());
    // Levels reached the delegate during the session; 5.0 sits well above what silence would read.
    EXPECT_GT(*std::max_element(events.levels.begin(), events.levels.end()), 5.0f);
}

TEST_F(VideoRecorderTest, CameraRecordingMovesThroughNumberedFilesThatJoin) {
    settings.setString(core::kVideoCompressionOption, "QTCompressionOptions240SizeMPEG4Video");
    makeRecorder();
    test::LogCapture log;
    const auto stream = temp.path() / "G.DV.mov";
    recorder->startSession();
    recorder->setRecording(true, stream.string(), nullptr);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return events.started == 1; }, 10s));
    test::runMainLoopFor(2s);
    // About two seconds in, recording moves to a second numbered file without ending the session.
    recorder->switchToNewRecordingFile();
    test::runMainLoopFor(2s);
    recorder->setRecording(false, nullptr);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return events.finished == 1; }, 20s));

    EXPECT_EQ(events.started, 1);  // once, though two files were started
    EXPECT_TRUE(events.errors.empty());
    EXPECT_TRUE(log.contains("Stopping normally"));
    EXPECT_FALSE(log.contains("Force stopping recording"));
    // In camera mode the stream path itself is never written; it is left free for the stitched
    // movie.
    EXPECT_FALSE(std::filesystem::exists(stream));
    // The index goes after the part of the name before the first dot: "G.DV.mov" yields
    // "G_0.DV.mov" and "G_1.DV.mov".
    const std::vector<std::string> parts{(temp.path() / "G_0.DV.mov").string(), (temp.path() / "G_1.DV.mov").string()};
    double total = 0;
    for (const auto& part : parts) {
        SCOPED_TRACE(part);
        const auto streams = test::movieStreams(part);
        ASSERT_EQ(streams.size(), 2u);
        EXPECT_EQ(streams[0].type, "video");
        EXPECT_EQ(streams[0].codec, "mpeg4");
        EXPECT_EQ(streams[1].codec, "aac");
        // Within each part the picture and sound must last about the same time, or joining would
        // drift.
        EXPECT_NEAR(streams[0].duration, streams[1].duration, 0.1);
        total += streams[0].duration;
    }
    // Two parts of about two seconds each add up to about four.
    EXPECT_NEAR(total, 4.0, 0.5);
    core::Error error;
    // The parts are joined into the still unused stream path, and the result must keep their total
    // length.
    ASSERT_TRUE(MovieStitcher::stitchMovies(parts, stream.string(), &error)) << error.localizedDescription();
    EXPECT_NEAR(test::movieStreams(stream).at(0).duration, total, 0.1);
}

TEST_F(VideoRecorderTest, ACameraThatStopsDeliveringEndsTheRecordingButKeepsTheFile) {
    directory->setDevices({StaticDeviceDirectory::camera("Loose Camera", "short")},
                          {StaticDeviceDirectory::microphone("USB Microphone")});
    makeRecorder();
    const auto stream = temp.path() / "G.DV.mov";
    recorder->startSession();
    recorder->setRecording(true, stream.string(), nullptr);
    // No stop is requested: the camera source ends after one second, and that alone must finish
    // the recording.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return events.finished == 1; }, 15s));
    ASSERT_EQ(events.errors.size(), 1u);
    EXPECT_EQ(events.errors[0].domain, kCaptureErrorDomain);
    const auto streams = test::movieStreams(temp.path() / "G_0.DV.mov");
    ASSERT_FALSE(streams.empty());
    // The kept file holds about the one second the camera delivered.
    EXPECT_NEAR(streams[0].duration, 1.0, 0.3);
}

}  // namespace
}  // namespace orvanta::capture
