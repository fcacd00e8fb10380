/*
 * Decides at each refresh tick whether a grab slot is due, and moves the slot index past any slots
 * that a late tick skipped.
 */
#include "capture/screen/GrabSchedule.h"

#include <algorithm>
#include <cmath>

namespace orvanta::capture {

GrabSchedule::GrabSchedule(double interval, double tickPeriod)
    : interval_(interval > 0 ? interval : 0.2), halfTick_(tickPeriod > 0 ? tickPeriod / 2 : 0) {}

bool GrabSchedule::due(double elapsed, std::int64_t* missed) {
    if (missed) *missed = 0;
    if (elapsed + halfTick_ < static_cast<double>(next_) * interval_) return false;
    // For example, with interval 0.2, next_ 1 and a late tick at 0.65, slot 3 is taken, missed is
    // 2 and next_ becomes 4.
    const std::int64_t taken = std::max(next_, static_cast<std::int64_t>(std::llround(elapsed / interval_)));
    if (missed) *missed = taken - next_;
    next_ = taken + 1;
    return true;
}

}  // namespace orvanta::capture
