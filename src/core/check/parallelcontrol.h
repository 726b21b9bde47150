#pragma once

#include <QtGlobal>

#include <chrono>

namespace vandrel {

// The limit of probes in flight of a run whose limit was not told
// (--parallel auto): it doubles while the probes finished a second
// still grow (or hold: the probes of the last rise may still be waiting for
// their time-out), falls back when they drop or the event loop falls behind,
// between a floor and the most the open-file limit allows.
class ParallelControl
{
public:
    static constexpr int Start = 200;
    static constexpr int Floor = 50;
    // The loop is behind when a sample comes this much later than due.
    static constexpr std::chrono::milliseconds LagLimit{100};

    explicit ParallelControl(int most);

    int limit() const { return limit_; }
    // One sample: `finished` probes ended in the last `period`, the sample
    // came `lag` later than due, and the run had `inFlight` probes going.
    // Returns the new limit.
    int sample(qsizetype finished, std::chrono::milliseconds period, std::chrono::milliseconds lag, qsizetype inFlight);

private:
    int most_;
    int limit_;
    double lastRate_ = 0;
};

} // namespace vandrel
