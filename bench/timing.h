#pragma once

#include <QElapsedTimer>

#include <utility>
#include <vector>

// Wall-clock milliseconds that one call of `work` takes.
template <typename Work>
double timeMs(Work &&work)
{
    QElapsedTimer timer;
    timer.start();
    std::forward<Work>(work)();
    return double(timer.nsecsElapsed()) / 1e6;
}

// The middle value; the mean of the two middle ones for an even count.
// Expects at least one value.
double median(std::vector<double> values);
