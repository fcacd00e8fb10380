// The frame pump driven by hand: refreshes at chosen times on a clock the test sets, real grabs of
// an X server, a real movie writer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "ScreenMovieProbe.h"
#include "capture/screen/FrameReader.h"
#include "capture/screen/GlScreenCapture.h"
#include "capture/screen/QueueController.h"
#include "core/RunLoop.h"
#include "core/Settings.h"
#include "core/SettingsKeys.h"
#include "support/TempDir.h"
#include "support/XServer.h"

using namespace orvanta;
using namespace orvanta::capture;

class ScreenCapturePump : public testing::Test {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<test::XServer>(320, 240, 24); }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        settings_.setInteger(core::kScreenCaptureFrameRate, 5);
        ScreenCaptureEnvironment environment(settings_, loop_);
        environment.displayName = server_->display();
        environment.clock = [this] { return clock_.load(); };
        environment.driveRefresh = false;
        environment.followScreenChanges = false;  // every slot is a whole grab
        capture_ = std::make_unique<GlScreenCapture>(environment);
        capture_->captureScreenToPath(movie_.string());
        ASSERT_TRUE(capture_->isRecording());
        ASSERT_FALSE(capture_->lastError());
        ASSERT_DOUBLE_EQ(capture_->frameInterval(), 0.2);
        EXPECT_EQ(capture_->refreshRate(), 0.0);  // the test drives the refreshes
        pool_ = capture_->frameQueueController();
        ASSERT_TRUE(pool_);
        ASSERT_EQ(pool_->freeCount(), GlScreenCapture::kReaderCount);
    }

    // One display refresh at time t.
    void tick(double t) {
        clock_ = t;
        EXPECT_TRUE(capture_->displayLinkCallback());
    }

    // Waits until n grabs in all have been made: each is in the filled queue or, when it landed there
    // before the refresh that started it was over, already handed to the writer.
    testing::AssertionResult grabbed(std::uint64_t n) {
        return waitFor([&] { return capture_->statistics().framesQueued + pool_->filledCount() >= n; });
    }
    // Waits until no reader is in flight: every one is in the free or the filled queue.
    testing::AssertionResult settled() {
        return waitFor([&] { return pool_->freeCount() + pool_->filledCount() == GlScreenCapture::kReaderCount; });
    }
    template <typename Condition>
    testing::AssertionResult waitFor(Condition done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (done()) return testing::AssertionSuccess();
        const ScreenCaptureStatistics s = capture_->statistics();
        return testing::AssertionFailure() << "filled " << pool_->filledCount() << " free " << pool_->freeCount()
                                           << " grabs " << s.grabsStarted << " failed " << s.grabsFailed << " queued "
                                           << s.framesQueued;
    }

    std::vector<double> finish() {
        pool_.reset();
        capture_->endRecording();
        EXPECT_FALSE(capture_->isRecording());
        EXPECT_FALSE(capture_->lastError());
        return test::videoFrameTimes(movie_);
    }

    static std::unique_ptr<test::XServer> server_;
    test::TempDir dir_;
    core::Settings settings_{dir_.path() / "settings.json"};
    core::RunLoop loop_;
    std::atomic<double> clock_{0};
    std::filesystem::path movie_ = dir_.path() / "screen.mov";
    std::unique_ptr<GlScreenCapture> capture_;
    std::shared_ptr<QueueController> pool_;
};
std::unique_ptr<test::XServer> ScreenCapturePump::server_;

TEST_F(ScreenCapturePump, GrabsAtTheRefreshNearestEachSlotOfTheSchedule) {
    const double t0 = 0.25;
    const double halfRefresh = 1.0 / 120;  // the server names no rate: 60 Hz

    tick(t0);  // the first refresh starts the clock and grabs
    EXPECT_EQ(capture_->statistics().grabsStarted, 1u);
    ASSERT_TRUE(grabbed(1));

    tick(t0 + 0.2 - halfRefresh * 1.2);  // the next refresh is nearer to the slot: no grab yet,
    EXPECT_EQ(capture_->statistics().grabsStarted, 1u);
    EXPECT_EQ(capture_->statistics().framesQueued, 1u);  // but the grabbed frame goes to the writer
    EXPECT_EQ(pool_->filledCount(), 0u);

    tick(t0 + 0.2 - halfRefresh * 0.5);  // this one is the nearest: grab, a little before the slot
    EXPECT_EQ(capture_->statistics().grabsStarted, 2u);
    ASSERT_TRUE(grabbed(2));
    tick(t0 + 0.3);
    EXPECT_EQ(capture_->statistics().grabsStarted, 2u);
    tick(t0 + 0.4 + halfRefresh * 0.5);  // the slots keep their places: 0.4 s, not 0.2 s after that grab
    EXPECT_EQ(capture_->statistics().grabsStarted, 3u);
    ASSERT_TRUE(grabbed(3));
    tick(t0 + 0.5);

    const std::vector<double> times = finish();
    ASSERT_EQ(times.size(), 3u);
    EXPECT_NEAR(times[0], 0.0, 1e-6);
    EXPECT_NEAR(times[1], std::floor((0.2 - halfRefresh * 0.5) * 600) / 600, 1e-6);
    EXPECT_NEAR(times[2], std::floor((0.4 + halfRefresh * 0.5) * 600) / 600, 1e-6);
}

TEST_F(ScreenCapturePump, ThirtyFramesASecondAtSixtyRefreshesMakeThirtyFramesASecond) {
    finish();
    settings_.setInteger(core::kScreenCaptureFrameRate, 30);
    capture_->captureScreenToPath(movie_.string());
    ASSERT_TRUE(capture_->isRecording());
    pool_ = capture_->frameQueueController();
    ASSERT_TRUE(pool_);
    const int refreshes = 120;  // 2 s
    for (int i = 0; i < refreshes; ++i) {
        tick(1.0 + i / 60.0);
        ASSERT_TRUE(settled());
    }
    const std::vector<double> times = finish();
    EXPECT_EQ(times.size(), 60u);
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_NEAR(times[i] - times[i - 1], 1.0 / 30, 1.0 / 300);
}

TEST_F(ScreenCapturePump, SlotsPassedWithoutARefreshRepeatThePictureBefore) {
    tick(1.0);
    ASSERT_TRUE(grabbed(1));
    tick(1.65);  // held up past the slots at 0.2 and 0.4 s; takes the one at 0.6 s
    ASSERT_TRUE(grabbed(4));
    EXPECT_EQ(capture_->statistics().grabsStarted, 2u);
    EXPECT_EQ(capture_->statistics().picturesRepeated, 2u);
    tick(1.7);
    const std::vector<double> times = finish();
    ASSERT_EQ(times.size(), 4u);
    EXPECT_NEAR(times[1], 0.2, 1.0 / 300);
    EXPECT_NEAR(times[2], 0.4, 1.0 / 300);
    EXPECT_NEAR(times[3], 0.65, 1.0 / 300);
}

TEST_F(ScreenCapturePump, TimeStampIsTheGrabTimeInTheTimeScaleTruncated) {
    tick(0.25);
    ASSERT_TRUE(grabbed(1));
    tick(0.25 + 1.2345);  // grabs 1.2345 s after the start (the five slots passed repeat the first picture)
    ASSERT_TRUE(grabbed(7));
    tick(0.25 + 1.3);
    EXPECT_EQ(capture_->statistics().framesQueued, 7u);

    const std::vector<double> times = finish();
    ASSERT_EQ(times.size(), 7u);
    EXPECT_NEAR(times.back(), 740.0 / 600, 1e-6);  // 1.2345 s
}

TEST_F(ScreenCapturePump, SkipsTheGrabWhileEveryReaderIsInUse) {
    tick(0.25);
    ASSERT_TRUE(grabbed(1));
    ASSERT_TRUE(settled());
    // The free readers are all busy elsewhere.
    std::vector<std::shared_ptr<FrameReader>> busy;
    while (auto reader = pool_->removeOldestItemFromFreeQ()) busy.push_back(reader);
    ASSERT_GE(busy.size(), GlScreenCapture::kReaderCount - 1);

    tick(0.45);  // a grab is due, but there is no reader for it: the picture before stands in
    EXPECT_EQ(capture_->statistics().grabsStarted, 1u);
    EXPECT_EQ(capture_->statistics().grabsSkipped, 1u);
    ASSERT_TRUE(waitFor([&] { return capture_->statistics().picturesRepeated == 1; }));
    EXPECT_EQ(capture_->statistics().framesQueued, 2u);  // the frame already grabbed, then the repeat

    for (auto& reader : busy) pool_->addItemToFreeQ(reader);
    busy.clear();
    tick(0.55);  // the next slot keeps its place: 0.4 s after the start
    EXPECT_EQ(capture_->statistics().grabsStarted, 1u);
    tick(0.65);
    EXPECT_EQ(capture_->statistics().grabsStarted, 2u);
    ASSERT_TRUE(grabbed(3));
    tick(0.7);

    // Every frame carries its own time, not a count of frames.
    const std::vector<double> times = finish();
    ASSERT_EQ(times.size(), 3u);
    EXPECT_NEAR(times[1], 0.2, 1.0 / 300);
    EXPECT_NEAR(times[2], 0.4, 1.0 / 300);
}

TEST_F(ScreenCapturePump, TheLastGrabIsWrittenWhenTheRecordingEnds) {
    tick(0.25);
    ASSERT_TRUE(grabbed(1));
    tick(0.45);
    ASSERT_TRUE(grabbed(2));
    tick(0.65);
    // The last grab may not even have been made when the recording ends; it is written all the same.
    const std::vector<double> times = finish();
    ASSERT_EQ(times.size(), 3u);
    EXPECT_NEAR(times[1], 0.2, 1.0 / 300);
    EXPECT_NEAR(times[2], 0.4, 1.0 / 300);
    EXPECT_EQ(pool_, nullptr);
    EXPECT_EQ(capture_->frameQueueController(), nullptr);  // the pool goes with the recording
}
