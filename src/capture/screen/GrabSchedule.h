#pragma once

#include <cstdint>

namespace orvanta::capture {

// When the screen is grabbed: on the ideal times start + k × interval, each at the refresh tick
// nearest to it, so that R frames a second for T seconds are R × T grabs whatever the refresh
// rate. A tick counts for the slot it is nearest to: one that comes up to half a tick period
// before a slot takes it. A tick that comes late (the refresh thread was held up) takes the slot
// nearest to it and the slots it passed are lost; later slots keep their places, so the rate does
// not drift.
class GrabSchedule {
public:
    // interval: seconds between grabs; tickPeriod: seconds between refresh ticks (nominal).
    GrabSchedule(double interval, double tickPeriod);

    // At a tick `elapsed` seconds after the first: whether a grab is due now. `missed`, when given,
    // receives how many slots before the one taken now were passed without a tick.
    bool due(double elapsed, std::int64_t* missed = nullptr);

    double interval() const { return interval_; }
    // Index of the next slot to be taken.
    std::int64_t nextSlot() const { return next_; }

private:
    double interval_;
    double halfTick_;
    std::int64_t next_ = 0;
};

}  // namespace orvanta::capture
