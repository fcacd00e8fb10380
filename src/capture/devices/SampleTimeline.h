#pragma once

#include <cstddef>
#include <cstdint>

namespace orvanta::capture {

// Presentation times, in microseconds, for the buffers of one sound source that delivers its
// samples in order. A buffer follows on from the one before, so the times never go back; they move
// forward only across a real hole: one the source reports (skip), or samples that went missing
// unreported, seen as the buffers' reckoned times (when they were heard, counted back from when
// they arrived) staying well ahead of the running time for a while. A reader that was held up
// receives its buffers late, but the backlog is read out quickly afterwards, so that alone never
// moves the time.
class SampleTimeline {
public:
    explicit SampleTimeline(int sampleRate) : sampleRate_(sampleRate) {}

    // The time of the first of `frames` frames that had all been heard by `nowMicros`.
    std::int64_t place(std::size_t frames, std::int64_t nowMicros);

    // `frames` frames the source lost: the next buffer starts after them.
    void skip(std::size_t frames);

    // How far ahead the reckoned times must stay, and for how much sound, before the time jumps.
    static constexpr std::int64_t kHoleMicros = 200000;
    static constexpr std::int64_t kHoleConfirmMicros = 500000;

private:
    std::int64_t next() const;
    std::int64_t duration(std::int64_t frames) const;

    const int sampleRate_;
    bool started_ = false;
    // The running time: `base_` plus the frames placed since.
    std::int64_t base_ = 0;
    std::int64_t framesSinceBase_ = 0;
    // While the reckoned times run ahead: the smallest lead seen and how much sound it has lasted.
    std::int64_t smallestLead_ = 0;
    std::int64_t aheadFor_ = 0;
};

}  // namespace orvanta::capture
