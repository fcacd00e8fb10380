// Frames of a screen that changes little: refreshes driven by hand on a clock the test sets, a real
// X server drawn on and pointed at, a real movie writer; what each slot cost (grab, patch, repeat)
// and what the movie shows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ScreenMovieProbe.h"
#include "ScreenPainter.h"
#include "capture/screen/GlScreenCapture.h"
#include "capture/screen/QueueController.h"
#include "core/RunLoop.h"
#include "core/Settings.h"
#include "core/SettingsKeys.h"
#include "support/TempDir.h"
#include "support/XServer.h"

using namespace orvanta;
using namespace orvanta::capture;

namespace {

constexpr int kWidth = 320, kHeight = 240;
constexpr std::uint32_t kBackground = 0x000080;

bool near(const std::vector<int>& rgb, int r, int g, int b) {
    return std::abs(rgb[0] - r) <= 40 && std::abs(rgb[1] - g) <= 40 && std::abs(rgb[2] - b) <= 40;
}

std::string describe(const std::vector<int>& rgb) {
    return "(" + std::to_string(rgb[0]) + ", " + std::to_string(rgb[1]) + ", " + std::to_string(rgb[2]) + ")";
}

}  // namespace

class ScreenCaptureDamage : public testing::Test {
protected:
    // One X server at 24-bit depth serves every test of the suite; each test gets its own painter,
    // settings, run loop, capture and movie in a fresh temporary folder.
    static void SetUpTestSuite() { server_ = std::make_unique<test::XServer>(kWidth, kHeight, 24); }
    static void TearDownTestSuite() { server_.reset(); }

    // Background, cursor and pointer are painted and synced before the capture starts, so its
    // first grab already shows them: the 16-pixel square cursor at (20, 20) covers (28, 28), which
    // the tests read as red.
    void SetUp() override {
        painter_ = std::make_unique<test::ScreenPainter>(server_->display());
        painter_->fill(kBackground);
        painter_->setSquareCursor(16, 0xFFFF, 0, 0, 0, 0);
        painter_->movePointer(20, 20);
        painter_->sync();

        // Five frames a second gives the 0.2 s interval that slot() steps the clock by.
        settings_.setInteger(core::kScreenCaptureFrameRate, 5);
        ScreenCaptureEnvironment environment(settings_, loop_);
        environment.displayName = server_->display();
        environment.clock = [this] { return clock_.load(); };
        // With refresh not driven, a frame is made only when slot() calls displayLinkCallback, and
        // the capture's clock reads only the times slot() sets.
        environment.driveRefresh = false;
        capture_ = std::make_unique<GlScreenCapture>(environment);
        capture_->captureScreenToPath(movie_.string());
        ASSERT_TRUE(capture_->isRecording());
        // The queue controller is kept so slot() can count frames that are filled but not yet
        // queued.
        pool_ = capture_->frameQueueController();
        ASSERT_TRUE(pool_);
    }

    // The next slot (every 0.2 s from 1.0), and waits until its frame has been made.
    void slot() {
        // The post-increment makes the first slot 1.0 s, then 1.2 s and so on, and leaves slots_
        // as the number of slots asked for; the movie's times still start at 0.
        clock_ = 1.0 + 0.2 * slots_++;
        ASSERT_TRUE(capture_->displayLinkCallback());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        auto made = [&] {
            const ScreenCaptureStatistics s = capture_->statistics();
            // A slot counts as made once it has ended in any of four ways: queued, filled and
            // waiting in the pool, grab skipped, or grab failed.
            return s.framesQueued + pool_->filledCount() + s.grabsSkipped + s.grabsFailed >= slots_;
        };
        // Polls every 2 ms for up to 5 s; on timeout the assertion below fails the slot.
        while (!made() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(made()) << "slot " << slots_;
    }

    std::vector<double> finish() {
        // The test's hold on the queue controller is dropped before recording ends.
        pool_.reset();
        capture_->endRecording();
        EXPECT_FALSE(capture_->lastError());
        return test::videoFrameTimes(movie_);
    }
    test::RgbPicture frameAt(double seconds) { return test::decodeFrame(movie_, seconds, kWidth, kHeight); }

    static std::unique_ptr<test::XServer> server_;
    std::unique_ptr<test::ScreenPainter> painter_;
    test::TempDir dir_;
    core::Settings settings_{dir_.path() / "settings.json"};
    core::RunLoop loop_;
    std::atomic<double> clock_{0};
    std::uint64_t slots_ = 0;
    std::filesystem::path movie_ = dir_.path() / "screen.mov";
    std::unique_ptr<GlScreenCapture> capture_;
    std::shared_ptr<QueueController> pool_;
};
std::unique_ptr<test::XServer> ScreenCaptureDamage::server_;

TEST_F(ScreenCaptureDamage, AnUnchangedScreenIsGrabbedOnceAndItsPictureRepeated) {
    for (int i = 0; i < 5; ++i) slot();
    const ScreenCaptureStatistics s = capture_->statistics();
    // Five unchanged slots cost one grab; the other four repeat its picture.
    EXPECT_EQ(s.grabsStarted, 1u);
    EXPECT_EQ(s.picturesRepeated, 4u);
    EXPECT_EQ(s.cursorRepaints, 0u);

    const std::vector<double> times = finish();
    ASSERT_EQ(times.size(), 5u);  // still a frame every interval
    // Frames stay 0.2 s apart from 0 to 0.8 s, within a third of a 100th of a second.
    for (std::size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], 0.2 * static_cast<double>(i), 1.0 / 300);
    const test::RgbPicture last = frameAt(0.8);
    ASSERT_FALSE(last.empty());
    EXPECT_TRUE(near(last.at(28, 28), 255, 0, 0)) << describe(last.at(28, 28));      // the cursor
    EXPECT_TRUE(near(last.at(100, 100), 0, 0, 128)) << describe(last.at(100, 100));  // the screen
}

TEST_F(ScreenCaptureDamage, APointerMoveRepaintsOnlyTheCursor) {
    slot();
    // From (201, 151) the cursor square covers (208, 158); (28, 28) must be background again.
    painter_->movePointer(201, 151);  // odd places: the patch still lies on the even grid
    painter_->sync();
    slot();
    // At (6, 230) the 16-pixel square runs past the bottom edge at 240, so only part of it is
    // painted.
    painter_->movePointer(6, 230);  // partly off the screen
    painter_->sync();
    slot();
    slot();
    const ScreenCaptureStatistics s = capture_->statistics();
    EXPECT_EQ(s.grabsStarted, 1u);
    // Two pointer moves give two cursor repaints and no new grab; the fourth, unchanged slot
    // repeats.
    EXPECT_EQ(s.cursorRepaints, 2u);
    EXPECT_EQ(s.picturesRepeated, 1u);

    const std::vector<double> times = finish();
    ASSERT_EQ(times.size(), 4u);
    const test::RgbPicture moved = frameAt(times[1]);
    ASSERT_FALSE(moved.empty());
    EXPECT_TRUE(near(moved.at(208, 158), 255, 0, 0)) << describe(moved.at(208, 158));  // the cursor now
    EXPECT_TRUE(near(moved.at(28, 28), 0, 0, 128)) << describe(moved.at(28, 28));      // where it was
    const test::RgbPicture edge = frameAt(times[2]);
    ASSERT_FALSE(edge.empty());
    EXPECT_TRUE(near(edge.at(12, 236), 255, 0, 0)) << describe(edge.at(12, 236));
    EXPECT_TRUE(near(edge.at(208, 158), 0, 0, 128)) << describe(edge.at(208, 158));
    EXPECT_TRUE(near(edge.at(28, 28), 0, 0, 128)) << describe(edge.at(28, 28));
}

TEST_F(ScreenCaptureDamage, AChangeAnywhereIsGrabbedWhole) {
    struct Change {
        int x, y, width, height;
    };
    // Both corners and a single pixel each must cause a whole new grab.
    const Change changes[] = {{0, 0, 2, 2}, {kWidth - 2, kHeight - 2, 2, 2}, {150, 100, 1, 1}};
    slot();
    std::uint64_t grabs = 1;
    for (const Change& change : changes) {
        painter_->fillRect(change.x, change.y, change.width, change.height, 0x00FF00);
        painter_->sync();
        slot();
        EXPECT_EQ(capture_->statistics().grabsStarted, ++grabs) << change.x << "," << change.y;
        // The slot after a change is unchanged and must not grab again.
        slot();  // and nothing after it
        EXPECT_EQ(capture_->statistics().grabsStarted, grabs);
    }
    // A change with the pointer moving is a whole grab with the cursor in it.
    painter_->fillRect(60, 60, 40, 40, 0xFFFFFF);
    painter_->movePointer(150, 20);
    painter_->sync();
    slot();
    EXPECT_EQ(capture_->statistics().grabsStarted, grabs + 1);
    // With the screen changed as well, the pointer move makes no cursor repaint; the new grab
    // already holds the cursor.
    EXPECT_EQ(capture_->statistics().cursorRepaints, 0u);

    const std::vector<double> times = finish();
    // One first slot, two slots for each of the three changes, and one final slot make 8 frames.
    ASSERT_EQ(times.size(), 8u);
    const test::RgbPicture last = frameAt(times.back());
    ASSERT_FALSE(last.empty());
    EXPECT_TRUE(near(last.at(80, 80), 255, 255, 255)) << describe(last.at(80, 80));
    EXPECT_TRUE(near(last.at(156, 26), 255, 0, 0)) << describe(last.at(156, 26));
    EXPECT_TRUE(near(last.at(28, 28), 0, 0, 128)) << describe(last.at(28, 28));
}
