/*
 * Runs the recorder on this machine's devices, selected by name through settings rather than by
 * choosing them in a user interface. The fixture fills the settings and the environment before any
 * recorder exists. makeRecorder then builds the recorder, wakes it and pumps the main loop until
 * its device lists are filled, so each test must call it (or repeat its steps) before starting a
 * session. Each test drives the recorder through startSession and setRecording and learns what
 * happened only from the events the delegate gathers while the main loop runs.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "capture/MovieStitcher.h"
#include "capture/RecorderTestSupport.h"
#include "capture/camera/VideoRecorder.h"
#include "core/Settings.h"
#include "core/SettingsKeys.h"
#include "support/PulseServer.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"
#include "support/TestUserInterface.h"

namespace orvanta::capture {
namespace {

using namespace std::chrono_literals;

// The recorder on this machine's own devices: the test-pattern camera and a PulseAudio microphone
// (the monitor of a null sink the test plays a tone into).
class CameraRecordingTest : public ::testing::Test {
protected:
    // settings can be built from temp.path() here because temp is declared before settings, and
    // members are constructed in declaration order.
    CameraRecordingTest() : settings(temp.path() / "settings.json") {
        // Set before any recorder is made, so the recorder's device listing sees it; the settings
        // below name the devices the recorder should pick once that listing is done.
        environment.set("ORVANTA_TEST_DEVICES", "1");
        settings.setString(core::kVideoCompressionOption, "QTCompressionOptionsSD480SizeH264Video");
        settings.setDouble(core::kVideoFrameRate, 15);
        settings.setString(core::kLastVideoDevice, "Test Camera");
        settings.setString(core::kLastAudioDevice, test::PulseServer::kMicrophoneName);
    }
    ~CameraRecordingTest() override {
        // The recorder goes first and the main loop then runs briefly, before the PulseAudio
        // server and settings it used are destroyed.
        recorder.reset();
        test::runMainLoopFor(10ms);
    }

    void makeRecorder(const std::string& camera) {
        settings.setString(core::kLastVideoDevice, camera);
        recorder = std::make_unique<VideoRecorder>(systemDeviceDirectory(), settings, core::RunLoop::main(), &ui);
        recorder->setDelegate(&events);
        // The validator is /bin/true, which exits 0 at once, so the check before recording always
        // passes.
        recorder->setValidator("/bin/true", 10s);
        recorder->awakeFromNib();
        // Device listing finishes on the main loop, so it must be pumped; the microphone check
        // below confirms the saved name was matched to the PulseAudio source.
        ASSERT_TRUE(test::runMainLoopUntil([&] { return recorder->devicesAreListed(); }, 20s));
        ASSERT_TRUE(recorder->selectedAudioDevice());
        ASSERT_EQ(recorder->selectedAudioDevice()->localizedDisplayName, test::PulseServer::kMicrophoneName);
    }

    test::TempDir temp;
    test::ScopedEnvironment environment;
    test::PulseServer pulse;
    core::Settings settings;
    test::TestUserInterface ui;
    test::RecorderEvents events;
    std::unique_ptr<VideoRecorder> recorder;
};

// Playing the tone before recording lets each part pass the -40 dB loudness check below.
TEST_F(CameraRecordingTest, TwentySecondsOfCameraAndMicrophoneJoinIntoOneMovie) {
    pulse.playTone(440);
    makeRecorder("Test Camera");
    ASSERT_TRUE(recorder->selectedVideoDevice());
    const auto stream = temp.path() / "G.DV.mov";
    recorder->startSession();
    recorder->setRecording(true, stream.string(), nullptr);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return events.started == 1; }, 10s));
    test::runMainLoopFor(10s);
    recorder->switchToNewRecordingFile();  // as a device would ask mid-recording
    test::runMainLoopFor(10s);
    recorder->setRecording(false, nullptr);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return events.finished == 1; }, 20s));
    EXPECT_TRUE(events.errors.empty());
    EXPECT_TRUE(events.silences.empty());

    // One switch mid-recording gives two parts, numbered 0 and 1 and named from the stream path;
    // each part must hold h264 video and aac audio of nearly equal length.
    const std::vector<std::string> parts{(temp.path() / "G_0.DV.mov").string(), (temp.path() / "G_1.DV.mov").string()};
    for (const auto& part : parts) {
        SCOPED_TRACE(part);
        const auto streams = test::movieStreams(part);
        ASSERT_EQ(streams.size(), 2u);
        EXPECT_EQ(streams[0].codec, "h264");
        EXPECT_EQ(streams[1].codec, "aac");
        EXPECT_NEAR(streams[0].duration, streams[1].duration, 0.1);
        EXPECT_GT(test::meanVolume(part), -40.0);
    }
    core::Error error;
    // Joining the two 10 s halves must give about 20 s, within 0.6 s, with sound and picture still
    // within 0.1 s of each other.
    ASSERT_TRUE(MovieStitcher::stitchMovies(parts, stream.string(), &error)) << error.localizedDescription();
    const auto joined = test::movieStreams(stream);
    ASSERT_EQ(joined.size(), 2u);
    EXPECT_NEAR(joined[0].duration, 20.0, 0.6);
    EXPECT_NEAR(joined[0].duration, joined[1].duration, 0.1);
}

TEST_F(CameraRecordingTest, TenSecondsOfDigitalSilenceAreReportedOnce) {
    // With no camera only sound is recorded, and no tone plays yet, so the monitor delivers
    // silence until the warning threshold is reached.
    makeRecorder("None");
    recorder->startSession();
    recorder->setRecording(true, (temp.path() / "G.AUDIO.mov").string(), nullptr);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !events.silences.empty(); }, 15s));
    EXPECT_GE(events.silences[0], VideoRecorder::kSilenceWarningSeconds);
    // Sound arrives after the warning; the single silence event checked below shows the warning is
    // not repeated.
    pulse.playTone(440);
    test::runMainLoopFor(1s);
    recorder->setRecording(false, nullptr);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return events.finished == 1; }, 20s));
    EXPECT_EQ(events.silences.size(), 1u);
}

TEST_F(CameraRecordingTest, AMicrophoneUnpluggedMidRecordingEndsItAndKeepsTheFile) {
    // A second null sink stands in for a removable microphone; unloading its module later removes
    // the device while recording.
    const int module = pulse.loadNullSink("orvanta_usb", "USB Microphone");
    settings.setString(core::kLastAudioDevice, "Monitor of USB Microphone");
    settings.setString(core::kLastVideoDevice, "Test Camera");
    recorder = std::make_unique<VideoRecorder>(systemDeviceDirectory(), settings, core::RunLoop::main(), &ui);
    recorder->setDelegate(&events);
    recorder->setValidator("/bin/true", 10s);
    recorder->awakeFromNib();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return recorder->devicesAreListed(); }, 20s));
    ASSERT_EQ(recorder->selectedAudioDevice()->localizedDisplayName, "Monitor of USB Microphone");
    const auto stream = temp.path() / "G.DV.mov";
    recorder->startSession();
    recorder->setRecording(true, stream.string(), nullptr);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return events.started == 1; }, 10s));
    test::runMainLoopFor(2s);
    pulse.unloadModule(module);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return events.finished == 1; }, 20s));
    ASSERT_EQ(events.errors.size(), 1u);
    EXPECT_EQ(events.errors[0].code, kCaptureDeviceNotConnected);
    const auto streams = test::movieStreams(temp.path() / "G_0.DV.mov");
    ASSERT_EQ(streams.size(), 2u);
    // About the 2 s recorded before the unplugging survive in the first part.
    EXPECT_NEAR(streams[0].duration, 2.0, 0.5);
}

}  // namespace
}  // namespace orvanta::capture
