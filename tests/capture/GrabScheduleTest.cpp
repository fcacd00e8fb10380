// The grab schedule against ticks that come regularly, irregularly and late.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "capture/screen/GrabSchedule.h"

using orvanta::capture::GrabSchedule;

namespace {

constexpr double kRefresh = 1.0 / 60;

struct Case {
    const char* name;
    int framesPerSecond;
    double jitter;  // ticks come up to this fraction of a tick period early or late
};

// Grabs over `seconds` of ticks at 60 Hz, each moved by a random amount within the jitter.
int grabsOver(double seconds, const Case& c, unsigned seed) {
    GrabSchedule schedule(1.0 / c.framesPerSecond, kRefresh);
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> offset(-c.jitter, c.jitter);
    int grabs = 0;
    double previous = -1;
    for (int tick = 0; tick * kRefresh < seconds; ++tick) {
        double t = tick == 0 ? 0 : (tick + offset(random)) * kRefresh;
        if (t <= previous) t = previous + 1e-6;
        previous = t;
        if (schedule.due(t)) ++grabs;
    }
    return grabs;
}

}  // namespace

TEST(GrabSchedule, HoldsTheAskedRateAtRegularAndIrregularTicks) {
    const Case cases[] = {
        {"5 fps, 60 Hz", 5, 0},        {"15 fps, 60 Hz", 15, 0},        {"30 fps, 60 Hz", 30, 0},
        {"7 fps, 60 Hz", 7, 0},        {"5 fps, irregular", 5, 0.45},   {"15 fps, irregular", 15, 0.45},
        {"30 fps, irregular", 30, 0.45}, {"24 fps, irregular", 24, 0.45},
    };
    const double seconds = 60;
    for (const Case& c : cases) {
        for (unsigned seed : {1u, 2u, 3u}) {
            const double expected = c.framesPerSecond * seconds;
            const int grabs = grabsOver(seconds, c, seed);
            EXPECT_NEAR(grabs, expected, expected * 0.02) << c.name << ", seed " << seed;
            if (c.jitter == 0) {
                EXPECT_EQ(grabs, static_cast<int>(expected)) << c.name;
            }
        }
    }
}

TEST(GrabSchedule, TakesTheTickNearestEachSlot) {
    GrabSchedule schedule(0.2, kRefresh);
    EXPECT_TRUE(schedule.due(0));                       // the first tick grabs
    EXPECT_FALSE(schedule.due(0.2 - kRefresh * 0.6));   // more than half a tick early
    EXPECT_TRUE(schedule.due(0.2 - kRefresh * 0.4));    // nearer to the slot than the next tick
    EXPECT_FALSE(schedule.due(0.2 + kRefresh * 0.6));   // that slot is taken
    EXPECT_FALSE(schedule.due(0.4 - kRefresh));
    EXPECT_TRUE(schedule.due(0.4 + kRefresh * 0.2));    // a little late still takes its slot
    EXPECT_EQ(schedule.nextSlot(), 3);
}

TEST(GrabSchedule, ALateTickLosesThePassedSlotsButNotThePlaceOfLaterOnes) {
    GrabSchedule schedule(0.2, kRefresh);
    ASSERT_TRUE(schedule.due(0));
    std::int64_t missed = -1;
    EXPECT_TRUE(schedule.due(0.71, &missed));  // held up past slots 1, 2 and 3: takes slot 4 (0.8), its nearest
    EXPECT_EQ(missed, 3);
    EXPECT_EQ(schedule.nextSlot(), 5);
    EXPECT_FALSE(schedule.due(0.95));
    EXPECT_TRUE(schedule.due(1.0));   // slot 5 is where it always was
    // Ticks slower than the frame rate: one grab a tick, never two.
    GrabSchedule fast(1.0 / 30, kRefresh);
    int grabs = 0;
    for (int tick = 0; tick < 100; ++tick) grabs += fast.due(tick * 0.05) ? 1 : 0;
    EXPECT_EQ(grabs, 100);
}
