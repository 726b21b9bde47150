#include "core/check/parallelcontrol.h"

#include <algorithm>

namespace vandrel {

ParallelControl::ParallelControl(int most)
    : most_(std::max(1, most))
    , limit_(std::min(Start, most_))
{
}

int ParallelControl::sample(qsizetype finished, std::chrono::milliseconds period, std::chrono::milliseconds lag,
                            qsizetype inFlight)
{
    if (period.count() <= 0)
        return limit_;
    const double rate = double(finished) * 1000.0 / double(period.count());
    const int floor = std::min(Floor, most_);
    if (lag > LagLimit) {
        // The loop cannot keep up: fewer probes start, none is failed.
        limit_ = std::max(floor, limit_ * 3 / 4);
    } else if (inFlight < limit_) {
        // The limit was not reached (the list is ending): the rate says
        // nothing of it.
    } else if (rate >= lastRate_ * 0.95) {
        // Still growing, or at least holding while the probes of the last
        // rise have yet to end (a silent proxy takes its whole time-out).
        limit_ = std::min(most_, limit_ * 2);
    } else if (rate < lastRate_ * 0.8) {
        limit_ = std::max(floor, limit_ * 9 / 10);
    }
    lastRate_ = rate;
    return limit_;
}

} // namespace vandrel
