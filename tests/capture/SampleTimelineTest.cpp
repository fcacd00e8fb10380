#include "capture/devices/SampleTimeline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvanta::capture {
namespace {

constexpr int kRate = 48000;
constexpr std::size_t kBuffer = 960;        // 20 ms
constexpr std::int64_t kBufferMicros = 20000;
constexpr std::int64_t kStart = 5000000;    // when the first buffer had been heard

// One step of a source: a buffer of `frames` frames arriving at `now`, or `frames` frames reported
// lost (skip).
struct Step {
    std::size_t frames;
    std::int64_t now;
    bool skip = false;
};

// `count` buffers arriving on time, the first one complete at `from`.
void onTime(std::vector<Step>& steps, std::int64_t from, int count) {
    for (int i = 0; i < count; ++i) steps.push_back({kBuffer, from + i * kBufferMicros});
}

struct Case {
    std::string name;
    std::vector<Step> steps;
    // How far the last buffer's time lies after the running time without any jump.
    std::int64_t expectedJump;
};

std::vector<Case> cases() {
    std::vector<Case> all;
    {
        Case c{"steady", {}, 0};
        onTime(c.steps, kStart, 100);
        all.push_back(c);
    }
    {
        // The reader was held up for 300 ms, then read the backlog at once: nothing was lost.
        Case c{"reader held up", {}, 0};
        onTime(c.steps, kStart, 10);
        const std::int64_t late = kStart + 10 * kBufferMicros + 300000;
        for (int i = 0; i < 16; ++i) c.steps.push_back({kBuffer, late});
        onTime(c.steps, late + kBufferMicros, 50);
        all.push_back(c);
    }
    {
        // Buffers reckoned earlier than the running time (a reader that took its time with the
        // first one, a device clock a little fast) never move the time back.
        Case c{"reckoned early", {}, 0};
        c.steps.push_back({kBuffer, kStart + 40000});
        onTime(c.steps, kStart + kBufferMicros, 50);
        all.push_back(c);
    }
    {
        // Jitter of a few milliseconds either way.
        Case c{"jitter", {}, 0};
        for (int i = 0; i < 100; ++i)
            c.steps.push_back({kBuffer, kStart + i * kBufferMicros + (i % 3 == 0 ? 25000 : i % 3 == 1 ? -3000 : 9000)});
        all.push_back(c);
    }
    {
        // 400 ms of sound lost without a word from the source: the time moves across it.
        Case c{"unreported hole", {}, 400000};
        onTime(c.steps, kStart, 10);
        onTime(c.steps, kStart + 10 * kBufferMicros + 400000, 60);
        all.push_back(c);
    }
    {
        // A hole the source reports moves the time at once, by exactly its length.
        Case c{"reported hole", {}, 100000};
        onTime(c.steps, kStart, 10);
        c.steps.push_back({4800, 0, true});
        onTime(c.steps, kStart + 10 * kBufferMicros + 100000, 10);
        all.push_back(c);
    }
    return all;
}

// Times of one source never go back and follow on buffer after buffer; they move forward only
// across a hole, which they then follow.
TEST(SampleTimelineTest, TimesFollowOnAndMoveForwardOnlyAcrossHoles) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        SampleTimeline timeline(kRate);
        std::int64_t previousEnd = -1;
        std::int64_t placedFrames = 0;
        std::int64_t first = 0;
        std::int64_t last = 0;
        for (const Step& step : c.steps) {
            if (step.skip) {
                timeline.skip(step.frames);
                continue;
            }
            const std::int64_t time = timeline.place(step.frames, step.now);
            if (previousEnd < 0) {
                first = time;
                EXPECT_EQ(time, step.now - kBufferMicros);
            } else {
                ASSERT_GE(time, previousEnd) << "buffer " << placedFrames / kBuffer << " goes back";
            }
            previousEnd = time + static_cast<std::int64_t>(step.frames) * 1000000 / kRate;
            last = time;
            placedFrames += static_cast<std::int64_t>(step.frames);
        }
        const std::int64_t runningLast = first + (placedFrames - static_cast<std::int64_t>(kBuffer)) * 1000000 / kRate;
        EXPECT_EQ(last - runningLast, c.expectedJump);
    }
}

}  // namespace
}  // namespace orvanta::capture
