#pragma once

#include "core/check/proberesult.h"

#include <QString>

#include <functional>
#include <stdexcept>

namespace vandrel {

// A failure of an output that ends the run (a save that could not be
// written). what() holds the message in UTF-8.
class OutputError : public std::runtime_error
{
public:
    explicit OutputError(const QString &message);
    const QString &message() const { return message_; }

private:
    QString message_;
};

// How a run ended, as its outputs are told.
struct RunEnd
{
    bool stopped = false; // Stop was asked for (by the user or a signal)
    qsizetype finished = 0;
    qsizetype total = 0;
    // Why the run ended early: the first output that failed; empty when none
    // did.
    QString error;
};

// A subscriber to the results of a check run (CheckRun::addOutput): the
// table writer, the list file, the JSON lines, a front end's tally. The run
// schedules and hands out; what becomes of a result is the outputs' business,
// so a new output is a new subscriber and no change to the run.
//
// The contract an output may rely on:
// - Every call comes on the thread the run lives in, from its event loop,
//   never from inside a libcurl callback, and never two at once. (A run that
//   probes on several threads hands the results over to the run's own thread
//   first.) An output may stop the run from any call, but must not delete it.
// - The outputs are called in the order they were added, each call to all of
//   them before the next call.
// - runStarted() comes first, once; then, for each row probed, rowStarted(),
//   rowTicked() while it runs (live times only: once a tick for every row
//   running, then one ticked() for them all) and exactly one
//   resultReady() without `superseded` (any superseded ones before it).
//   A row tried again (a retry, a test page that was down) starts again:
//   rowStarted() once more, after the superseded result of the try before.
//   Rows start first in table order, a row tried again before the next new
//   one; results come in the order they are released, which with probes side
//   by side is not table order, and with a router that holds failures until
//   it knows whose fault they were (core/check/proberouter.h) may come well
//   after the probe ended.
// - flush() follows one or more results, from the event loop, before any
//   other probe starts: every result that came meanwhile is covered by it.
//   An output writes what it has to write there and throws OutputError when
//   it cannot; the run then ends: nothing more starts and what is in flight
//   is aborted (those results still come).
// - runStopping() comes once, when Stop is asked for, before the probes in
//   flight are aborted; their results follow, with ProbeFailure::Aborted.
// - runFinished() comes last, once, after the last result and flush. An
//   OutputError thrown there is the run's error too (CheckRun::error()), and
//   the outputs after it are still told.
class RunOutput
{
public:
    virtual ~RunOutput();

    virtual void runStarted(qsizetype total);
    virtual void rowStarted(qsizetype row);
    // The Time cell of a running row would now show `ticks`.
    virtual void rowTicked(qsizetype row, qint32 ticks);
    // Every running row has had its rowTicked() of this tick.
    virtual void ticked();
    virtual void resultReady(const ProbeResult &result) = 0;
    virtual void flush();
    virtual void runStopping();
    virtual void runFinished(const RunEnd &end);
};

// An output that hands each final result to a function: for a front end
// that only counts or forwards them.
class ResultCallbackOutput : public RunOutput
{
public:
    explicit ResultCallbackOutput(std::function<void(const ProbeResult &)> take);
    void resultReady(const ProbeResult &result) override;

private:
    std::function<void(const ProbeResult &)> take_;
};

} // namespace vandrel
