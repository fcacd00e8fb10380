// The monitor a screen capture records, on an X server whose screen is split into two monitors
// (RandR monitors defined with xrandr --setmonitor), the right one primary.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "MovieProbe.h"
#include "ScreenMovieProbe.h"
#include "ScreenPainter.h"
#include "capture/screen/GlScreenCapture.h"
#include "capture/screen/Monitors.h"
#include "core/RunLoop.h"
#include "core/Settings.h"
#include "core/SettingsKeys.h"
#include "support/TempDir.h"
#include "support/XServer.h"

using namespace orvanta;
using namespace orvanta::capture;

namespace {

// True when each of the three channels is within 40 of its target.
bool near(const std::vector<int>& rgb, int r, int g, int b) {
    return std::abs(rgb[0] - r) <= 40 && std::abs(rgb[1] - g) <= 40 && std::abs(rgb[2] - b) <= 40;
}

}  // namespace

class ScreenCaptureMonitor : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // One screen of 1280 by 480 at depth 24, which the two xrandr monitors below split in
        // half.
        server_ = std::make_unique<test::XServer>(1280, 480, 24, test::XServer::Kind::Xvnc);
        // The xrandr command prefix for this server; each monitor is given as width/mm x height/mm
        // + x + y, with no output.
        const std::string xrandr = "xrandr -d " + server_->display() + " --setmonitor ";
        // LEFT covers x 0 to 639.
        ASSERT_EQ(std::system((xrandr + "LEFT 640/160x480/120+0+0 none").c_str()), 0);
        // The leading * makes RIGHT the primary monitor; it starts at x 640.
        ASSERT_EQ(std::system((xrandr + "*RIGHT 640/160x480/120+640+0 none").c_str()), 0);
    }
    static void TearDownTestSuite() { server_.reset(); }

    static std::unique_ptr<test::XServer> server_;
};
// The server is shared by every test in the suite: it is made once in SetUpTestSuite and removed
// in TearDownTestSuite.
std::unique_ptr<test::XServer> ScreenCaptureMonitor::server_;

TEST_F(ScreenCaptureMonitor, TheMonitorsAreListedWithTheirPlaces) {
    std::string error;
    const std::vector<Monitor> monitors = listMonitors(server_->display(), &error);
    ASSERT_TRUE(error.empty()) << error;
    auto find = [&](const std::string& name) -> const Monitor* {
        for (const Monitor& m : monitors)
            if (m.name == name) return &m;
        return nullptr;
    };
    ASSERT_TRUE(find("LEFT") && find("RIGHT"));
    EXPECT_EQ(find("LEFT")->bounds, (DisplayRect{0, 0, 640, 480}));
    EXPECT_FALSE(find("LEFT")->primary);
    EXPECT_EQ(find("RIGHT")->bounds, (DisplayRect{640, 0, 640, 480}));
    EXPECT_TRUE(find("RIGHT")->primary);

    // A display that cannot be reached gives an empty list and sets the error text.
    EXPECT_TRUE(listMonitors(":98765", &error).empty());
    EXPECT_FALSE(error.empty());
}

TEST_F(ScreenCaptureMonitor, RecordsTheChosenMonitorOrElseThePrimaryOne) {
    struct Case {
        const char* setting;
        float x;
        std::uint32_t colour;  // what that monitor shows
    };
    // An empty setting and the unknown name NOPE both fall back to the primary RIGHT monitor, at x
    // 640.
    const Case cases[] = {
        {"", 640, 0x00FF00}, {"LEFT", 0, 0xFF0000}, {"RIGHT", 640, 0x00FF00}, {"NOPE", 640, 0x00FF00}};
    test::ScreenPainter painter(server_->display());
    // The left half gets one colour and the right half another, so a frame tells which monitor was
    // recorded.
    painter.fillRect(0, 0, 640, 480, 0xFF0000);
    painter.fillRect(640, 0, 640, 480, 0x00FF00);
    painter.setSquareCursor(16, 0, 0, 0xFFFF, 0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("setting \"") + c.setting + "\"");
        // The pointer on the recorded monitor, 100 pixels into it.
        painter.movePointer(static_cast<int>(c.x) + 100, 100);
        painter.sync();
        test::TempDir dir;
        core::Settings settings(dir.path() / "settings.json");
        settings.setInteger(core::kScreenCaptureFrameRate, 5);
        // An empty setting leaves the key unset instead of storing an empty string.
        if (*c.setting) settings.setString(core::kScreenCaptureMonitor, c.setting);
        core::RunLoop loop;
        // The capture reads time only through this lambda, so the test sets the clock by hand.
        std::atomic<double> clock{1.0};
        ScreenCaptureEnvironment environment(settings, loop);
        environment.displayName = server_->display();
        environment.clock = [&] { return clock.load(); };
        // The test calls displayLinkCallback itself instead of a refresh thread.
        environment.driveRefresh = false;
        GlScreenCapture capture(environment);
        const auto movie = dir.path() / "screen.mov";
        capture.captureScreenToPath(movie.string());
        ASSERT_TRUE(capture.isRecording());
        // The recorded rectangle starts at the chosen monitor's left edge and has that monitor's
        // size.
        EXPECT_EQ(capture.displayRect(), (DisplayRect{c.x, 0, 640, 480}));
        for (int i = 0; i < 3; ++i) {
            // With 5 frames per second the slots are 0.2 s apart, so the times 1.0, 1.2 and 1.4
            // each fall on a new slot.
            clock = 1.0 + 0.2 * i;
            ASSERT_TRUE(capture.displayLinkCallback());
            // Gives the grab of this refresh time to finish before the next one.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        capture.endRecording();
        ASSERT_FALSE(capture.lastError());

        const std::vector<test::TrackInfo> tracks = test::movieTracks(movie);
        ASSERT_EQ(tracks.size(), 1u);
        // The movie is one monitor wide, 640, and not the whole screen's 1280.
        EXPECT_EQ(tracks[0].width, 640);
        EXPECT_EQ(tracks[0].height, 480);
        const test::RgbPicture picture = test::decodeFrame(movie, 0.0, 640, 480);
        ASSERT_FALSE(picture.empty());
        // Red is the top byte and green the middle one; blue is expected to be 0 for both colours.
        const int r = static_cast<int>(c.colour >> 16), g = static_cast<int>((c.colour >> 8) & 0xFF);
        EXPECT_TRUE(near(picture.at(320, 300), r, g, 0));
        // 108, 108 lies inside the 16-pixel square that starts at the pointer's 100, 100, counted
        // in the recorded monitor's coordinates.
        EXPECT_TRUE(near(picture.at(108, 108), 0, 0, 255));  // the cursor, where it is on that monitor
    }
}
