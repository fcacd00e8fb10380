#include "capture/devices/SampleTimeline.h"

#include <algorithm>

namespace orvanta::capture {

std::int64_t SampleTimeline::duration(std::int64_t frames) const { return frames * 1000000 / sampleRate_; }

std::int64_t SampleTimeline::next() const { return base_ + duration(framesSinceBase_); }

std::int64_t SampleTimeline::place(std::size_t frames, std::int64_t nowMicros) {
    const auto count = static_cast<std::int64_t>(frames);
    const std::int64_t reckoned = nowMicros - duration(count);
    if (!started_) {
        started_ = true;
        base_ = reckoned;
        framesSinceBase_ = 0;
    } else {
        const std::int64_t lead = reckoned - next();
        if (lead >= kHoleMicros) {
            smallestLead_ = aheadFor_ == 0 ? lead : std::min(smallestLead_, lead);
            aheadFor_ += duration(count);
            if (aheadFor_ >= kHoleConfirmMicros) {
                // Samples went missing: the rest of the sound moves to where it was heard. The
                // buffers that showed it have already been placed and keep their times.
                base_ = next() + smallestLead_;
                framesSinceBase_ = 0;
                aheadFor_ = 0;
            }
        } else {
            aheadFor_ = 0;
        }
    }
    const std::int64_t first = next();
    framesSinceBase_ += count;
    return first;
}

void SampleTimeline::skip(std::size_t frames) {
    if (!started_) return;
    framesSinceBase_ += static_cast<std::int64_t>(frames);
}

}  // namespace orvanta::capture
