// Whole recordings of a real X server: the refresh thread, the grab thread and the movie writer
// together, checked with ffprobe and by decoding frames; and the failures that end a capture.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "MovieProbe.h"
#include "ScreenMovieProbe.h"
#include "ScreenPainter.h"
#include "capture/screen/GlScreenCapture.h"
#include "capture/screen/ScreenCaptureErrors.h"
#include "core/RunLoop.h"
#include "core/Settings.h"
#include "core/SettingsKeys.h"
#include "support/Files.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"
#include "support/XServer.h"

using namespace orvanta;
using namespace orvanta::capture;
using namespace std::chrono_literals;

namespace {

// A capture of one display at 5 frames per second, with its own settings and main loop.
struct Recorder {
    // Each Recorder writes its settings and movie into a directory of its own.
    test::TempDir dir;
    // Declared after dir, so dir is built first and its path is ready.
    core::Settings settings{dir.path() / "settings.json"};
    core::RunLoop loop;
    std::filesystem::path movie = dir.path() / "screen.mov";
    std::vector<core::Error> stopErrors;  // what reached the main loop
    // Declared last, so it is destroyed first, while the loop and settings it was built with still
    // exist.
    std::unique_ptr<GlScreenCapture> capture;

    explicit Recorder(const std::string& display) {
        // The rate is set before the capture is built, when it first reads its settings.
        settings.setInteger(core::kScreenCaptureFrameRate, 5);
        ScreenCaptureEnvironment environment(settings, loop);
        environment.displayName = display;
        capture = std::make_unique<GlScreenCapture>(environment);
        // Reports come through the main loop, so they show up here only while runFor or
        // waitForStopError runs that loop.
        capture->setStopRecordingHandler([this](const core::Error& error) { stopErrors.push_back(error); });
    }

    // Runs the main loop for a while, so that reported errors arrive.
    void runFor(std::chrono::milliseconds time) {
        // The condition never holds, so the loop runs for the whole time given.
        loop.runUntil([] { return false; }, time);
    }
    bool waitForStopError() {
        // Returns false if no report arrives within 10 s.
        return loop.runUntil([this] { return !stopErrors.empty(); }, 10s);
    }
};

// Equal neighbours count as a failure; an empty list or a list of one value passes.
bool isStrictlyIncreasing(const std::vector<double>& values) {
    for (std::size_t i = 1; i < values.size(); ++i)
        if (!(values[i] > values[i - 1])) return false;
    return true;
}

// Reddish, bluish... within what H.264 does to flat colours.
bool near(const std::vector<int>& rgb, int r, int g, int b) {
    return std::abs(rgb[0] - r) <= 40 && std::abs(rgb[1] - g) <= 40 && std::abs(rgb[2] - b) <= 40;
}

// Formats a pixel for failure messages.
std::string describe(const std::vector<int>& rgb) {
    return "(" + std::to_string(rgb[0]) + ", " + std::to_string(rgb[1]) + ", " + std::to_string(rgb[2]) + ")";
}

// Keeps changing the top part of the screen while it exists.
class Animation {
public:
    // The thread starts in the initialiser list; stop_ is declared before thread_, so it is
    // already false when the thread first reads it.
    Animation(const std::string& display, int height)
        : thread_([this, display, height] {
              test::ScreenPainter painter(display);
              // A light bar 40 pixels wide moves 7 pixels a step across the top rows and wraps at
              // the screen width; for example, on a 640-pixel screen step 100 puts it at 700 % 640
              // = 60.
              for (std::uint32_t step = 0; !stop_; ++step) {
                  painter.fillRect(0, 0, painter.width(), height, 0x101010);
                  painter.fillRect(static_cast<int>(step * 7 % static_cast<std::uint32_t>(painter.width())), 0, 40,
                                   height, 0xF0F0F0);
                  painter.sync();
                  // About twenty changes a second, several for every frame at 5 frames per second.
                  std::this_thread::sleep_for(50ms);
              }
          }) {}
    // The thread is stopped and joined before the members it uses are destroyed.
    ~Animation() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

TEST(ScreenRecording, TenSecondsAtFiveFramesPerSecondWithTheCursor) {
    test::XServer server(640, 480, 24);
    test::ScreenPainter painter(server.display());
    // 0x000080 is the background colour that the points outside the cursor are checked against, as
    // 0, 0, 128.
    painter.fill(0x000080);
    painter.setSquareCursor(32, 0xFFFF, 0, 0, 0, 0);
    // The 32-pixel cursor square starts at the pointer, covering x 400 to 431 and y 300 to 331.
    painter.movePointer(400, 300);
    Recorder recorder(server.display());

    {
        // Scoped so the animation stops and its thread joins right after endRecording, before the
        // movie is read.
        Animation animation(server.display(), 100);
        recorder.capture->captureScreenToPath(recorder.movie.string());
        ASSERT_TRUE(recorder.capture->isRecording());
        EXPECT_DOUBLE_EQ(recorder.capture->refreshRate(), 60.0);  // the server names no rate
        // The main loop runs for 10 s while the refresh and grab threads record.
        recorder.runFor(10s);
        recorder.capture->endRecording();
    }
    EXPECT_FALSE(recorder.capture->isRecording());
    EXPECT_TRUE(recorder.stopErrors.empty());
    EXPECT_FALSE(recorder.capture->lastError());

    const auto tracks = test::movieTracks(recorder.movie);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].type, "video");
    EXPECT_EQ(tracks[0].codec, "h264");
    EXPECT_EQ(tracks[0].width, 640);
    EXPECT_EQ(tracks[0].height, 480);
    // Frames from the start to the end, in the order they were taken, never more than the rate
    // allows; how many a busy machine manages is for the screen benchmark.
    const std::vector<double> times = test::videoFrameTimes(recorder.movie);
    ASSERT_GE(times.size(), 2u);
    EXPECT_NEAR(times.front(), 0.0, 1e-6);
    // 10 s at 5 frames per second gives 50 slots after the frame at time 0, so 51 at most.
    EXPECT_LE(times.size(), 51u);
    EXPECT_TRUE(isStrictlyIncreasing(times));
    std::vector<double> decodeTimes;
    // Decode times are checked on their own, as well as the presentation times above.
    for (const auto& packet : test::moviePackets(recorder.movie)) decodeTimes.push_back(double(packet.dts));
    EXPECT_TRUE(isStrictlyIncreasing(decodeTimes));
    EXPECT_NEAR(test::movieDuration(recorder.movie), 10.0, 0.3);
    const ScreenCaptureStatistics stats = recorder.capture->statistics();
    // Every frame handed to the writer is in the movie.
    EXPECT_EQ(stats.framesQueued, times.size());
    EXPECT_EQ(stats.grabsFailed, 0u);

    // The cursor is where the pointer was; the rest of the screen is as drawn.
    const test::RgbPicture middle = test::decodeFrame(recorder.movie, 5.0, 640, 480);
    ASSERT_FALSE(middle.empty());
    // These points lie inside the cursor square, diagonally from its corner at 400, 300.
    for (auto [x, y] : {std::pair{404, 304}, {416, 316}, {428, 328}})
        EXPECT_TRUE(near(middle.at(x, y), 255, 0, 0)) << x << "," << y << " " << describe(middle.at(x, y));
    // Just outside the square on each side: 390 to its left, 450 to its right, 290 above it and
    // 345 below it.
    for (auto [x, y] : {std::pair{390, 316}, {450, 316}, {416, 290}, {416, 345}})
        EXPECT_TRUE(near(middle.at(x, y), 0, 0, 128)) << x << "," << y << " " << describe(middle.at(x, y));

    // The picture changed while recording.
    const test::RgbPicture early = test::decodeFrame(recorder.movie, 1.0, 640, 480);
    ASSERT_FALSE(early.empty());
    bool changed = false;
    // Row 50 is within the 100 animated rows; the scan takes every fourth pixel and stops at the
    // first difference.
    for (int x = 0; x < 640 && !changed; x += 4) changed = early.at(x, 50) != middle.at(x, 50);
    EXPECT_TRUE(changed);
}

TEST(ScreenRecording, GoesOnIntoTheSameFileWhenTheScreenChangesSize) {
    // An Xvnc server, whose screen size xrandr -s changes below.
    test::XServer server(800, 600, 24, test::XServer::Kind::Xvnc);
    test::ScreenPainter painter(server.display());
    painter.fill(0xFF0000);
    painter.sync();
    Recorder recorder(server.display());
    recorder.capture->captureScreenToPath(recorder.movie.string());
    ASSERT_TRUE(recorder.capture->isRecording());
    EXPECT_EQ(recorder.capture->displayRect(), (DisplayRect{0, 0, 800, 600}));
    // About six frames at the first size.
    recorder.runFor(1200ms);

    // echo rc=$? adds xrandr's exit status to the output, so it is checked together with any error
    // text.
    const std::string resize =
        test::commandOutput("DISPLAY=" + server.display() + " xrandr -s 1024x768 2>&1; echo rc=$?");
    ASSERT_NE(resize.find("rc=0"), std::string::npos) << resize;
    test::ScreenPainter after(server.display());
    after.fill(0x00FF00);
    // Waits up to 5 s, running the main loop, until the capture has taken up the new size.
    ASSERT_TRUE(recorder.loop.runUntil(
        [&] { return recorder.capture->displayRect() == DisplayRect{0, 0, 1024, 768}; }, 5s));
    recorder.runFor(1500ms);
    recorder.capture->endRecording();

    EXPECT_TRUE(recorder.stopErrors.empty());
    const auto tracks = test::movieTracks(recorder.movie);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].width, 800);  // the movie keeps the size it started with
    EXPECT_EQ(tracks[0].height, 600);
    const std::vector<double> times = test::videoFrameTimes(recorder.movie);
    // Roughly 2.7 s of recording at 5 frames per second.
    EXPECT_GE(times.size(), 9u);
    EXPECT_TRUE(isStrictlyIncreasing(times));
    ASSERT_FALSE(times.empty());
    EXPECT_GT(times.back(), 2.0);

    // Before the change red, after it green, scaled down into the movie's size. (The pointer sits in
    // the middle of the screen.)
    const test::RgbPicture first = test::decodeFrame(recorder.movie, 0.0, 800, 600);
    const test::RgbPicture last = test::decodeFrame(recorder.movie, times.back(), 800, 600);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(last.empty());
    EXPECT_TRUE(near(first.at(200, 150), 255, 0, 0)) << describe(first.at(200, 150));
    EXPECT_TRUE(near(last.at(200, 150), 0, 255, 0)) << describe(last.at(200, 150));
    // A point near the movie's corner is green too, so the whole 1024 by 768 screen was fitted
    // into 800 by 600.
    EXPECT_TRUE(near(last.at(790, 590), 0, 255, 0)) << describe(last.at(790, 590));
}

TEST(ScreenRecording, DisplayNotAt32BitsEndsTheCaptureWithError1001) {
    // Depth 16, which this test expects to end the capture with error 1001.
    test::XServer server(640, 480, 16);
    Recorder recorder(server.display());
    recorder.capture->captureScreenToPath(recorder.movie.string());
    // The report is delivered through the main loop, so the loop runs until it arrives.
    ASSERT_TRUE(recorder.waitForStopError());
    const core::Error& error = recorder.stopErrors.front();
    EXPECT_EQ(error.domain, "Orvanta");
    EXPECT_EQ(error.code, 1001);
    EXPECT_EQ(error.description, "Color configuration not supported");
    EXPECT_EQ(error.failureReason,
              "Orvanta Recorder only supports 32 bit color when recording Screen Capture. Please change your display "
              "settings to Millions of colors and restart the application.");
    EXPECT_FALSE(recorder.capture->isRecording());
    ASSERT_TRUE(recorder.capture->lastError());
    EXPECT_EQ(recorder.capture->lastError()->code, 1001);
    recorder.runFor(300ms);
    // Running the loop further brings no second report.
    EXPECT_EQ(recorder.stopErrors.size(), 1u);  // reported once
    recorder.capture->endRecording();          // what the recording controller does next
    // The depth is refused before any grab starts.
    EXPECT_EQ(recorder.capture->statistics().grabsStarted, 0u);
}

TEST(ScreenRecording, NoDisplayIsAClearError) {
    test::ScopedEnvironment environment;
    // DISPLAY is unset as well, so neither case has a display to reach.
    environment.set("DISPLAY", std::nullopt);
    // An empty name, and a display number with no server on it.
    for (const char* display : {"", ":9999"}) {
        SCOPED_TRACE(display);
        Recorder recorder(display);
        recorder.capture->captureScreenToPath(recorder.movie.string());
        // The capture is not recording right after the call; the report still reaches the loop.
        EXPECT_FALSE(recorder.capture->isRecording());
        ASSERT_TRUE(recorder.waitForStopError());
        const core::Error& error = recorder.stopErrors.front();
        EXPECT_EQ(error.domain, "Orvanta");
        EXPECT_EQ(error.code, kDisplayUnavailableErrorCode);
        EXPECT_EQ(error.description, "Screen capture not available");
        EXPECT_NE(error.failureReason.find("Could not connect to the X display"), std::string::npos)
            << error.failureReason;
        // No movie file is left behind.
        EXPECT_FALSE(std::filesystem::exists(recorder.movie));
        recorder.capture->endRecording();
    }
}

TEST(ScreenRecording, LosingTheDisplayEndsTheCaptureAndKeepsTheMovie) {
    // Held in a unique_ptr, so the server can be shut down in the middle of the recording.
    auto server = std::make_unique<test::XServer>(320, 240, 24);
    Recorder recorder(server->display());
    recorder.capture->captureScreenToPath(recorder.movie.string());
    ASSERT_TRUE(recorder.capture->isRecording());
    recorder.runFor(1500ms);
    // Shutting down the server takes the display away from the capture while it is recording.
    server.reset();

    ASSERT_TRUE(recorder.waitForStopError());
    EXPECT_EQ(recorder.stopErrors.front().code, kDisplayUnavailableErrorCode);
    EXPECT_NE(recorder.stopErrors.front().failureReason.find("was lost"), std::string::npos)
        << recorder.stopErrors.front().failureReason;
    EXPECT_FALSE(recorder.capture->isRecording());
    recorder.capture->endRecording();

    const std::vector<double> times = test::videoFrameTimes(recorder.movie);
    // The frames from the 1.5 s before the display went away stay in the movie.
    EXPECT_GE(times.size(), 4u);
    EXPECT_TRUE(isStrictlyIncreasing(times));
}

TEST(ScreenRecording, AMovieFileThatCannotBeCreatedStopsTheRecording) {
    test::XServer server(320, 240, 24);
    Recorder recorder(server.display());
    // A folder cannot be made inside a plain file.
    const auto blocker = recorder.dir.path() / "file";
    { std::ofstream(blocker) << "x"; }
    // The movie's folder would have to be made inside the plain file.
    recorder.capture->captureScreenToPath((blocker / "screen.mov").string());
    EXPECT_FALSE(recorder.capture->isRecording());
    EXPECT_EQ(recorder.capture->refreshRate(), 0.0);  // no refresh thread was started
    ASSERT_TRUE(recorder.capture->lastError());
    // The domain here is lowercase "orvanta", while the display errors above use "Orvanta".
    EXPECT_EQ(recorder.capture->lastError()->domain, "orvanta");
    ASSERT_TRUE(recorder.waitForStopError());
    EXPECT_EQ(recorder.stopErrors.front().domain, "orvanta");
    // Either of the two codes 80 and 81 passes.
    EXPECT_TRUE(recorder.stopErrors.front().code == 80 || recorder.stopErrors.front().code == 81)
        << recorder.stopErrors.front().code;
    recorder.capture->endRecording();
}
