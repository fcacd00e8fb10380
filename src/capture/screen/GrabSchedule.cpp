#include "capture/screen/GrabSchedule.h"

#include <algorithm>
#include <cmath>

namespace orvanta::capture {

GrabSchedule::GrabSchedule(double interval, double tickPeriod)
    : interval_(interval > 0 ? interval : 0.2), halfTick_(tickPeriod > 0 ? tickPeriod / 2 : 0) {}

bool GrabSchedule::due(double elapsed) {
    if (elapsed + halfTick_ < static_cast<double>(next_) * interval_) return false;
    const auto nearest = static_cast<std::int64_t>(std::llround(elapsed / interval_));
    next_ = std::max(next_, nearest) + 1;
    return true;
}

}  // namespace orvanta::capture
