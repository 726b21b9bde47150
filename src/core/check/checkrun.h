#pragma once

#include "core/check/probe.h"
#include "core/check/proberesult.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vandrel {

class CheckSession;
class CurlMulti;
class ParallelControl;
class ProbeEngine;
class OutputError;
class ProbeRouter;
class RunOutput;

// How a run goes about its rows.
struct RunOptions
{
    ProbeInput probe;
    // Probes in flight at most; rows start in table order. 0 lets the run
    // find it (ParallelControl): it rises while the probes finished a second
    // grow and falls back when they do not or the loop falls behind.
    int parallel = 1;
    // 0 for none. The tick cap holds whatever they are.
    std::chrono::milliseconds connectTimeout{0};
    std::chrono::milliseconds timeout{0};
    // The most of a page each probe keeps: memory stays within `parallel`
    // times this, whatever the proxies send.
    qsizetype maxPageSize = Probe::DefaultMaxPageSize;
    // The outputs are told every tick how far each running row has got
    // (RunOutput::rowTicked), for a front end that shows the Time cells
    // counting up.
    bool liveTimes = false;
    // Engines the probes are spread over, each a thread with its own event
    // loop and multi handle taking a share of the rows as they come: for the
    // command line, where one loop cannot keep up with a large list. 1 (the
    // window's only choice) runs every probe on the run's own thread. The
    // outputs are called on the run's thread all the same; with more than one
    // engine the rows' activities are not told and live times are not kept.
    // 0 picks the number from the cores and the work (engineCount()).
    int engines = 1;
};

// One pass over every row of a session's table. The run schedules only:
// which row next (a row to try again before a new one), how many in flight,
// Stop, the ticker for live times. It
// reads the entries from the table (locked against loads while it runs) and
// hands every probe's ProbeResult to its outputs (core/check/runoutput.h,
// which also states the order and the thread they may rely on); it writes
// nothing itself, neither cells nor files. The run is driven by the event
// loop: start() returns at once, the probes run side by side up to the limit
// on one libcurl multi handle, and finished() tells the end.
class CheckRun : public QObject
{
    Q_OBJECT

public:
    using Clock = std::chrono::steady_clock;

    explicit CheckRun(CheckSession &session, QObject *parent = nullptr);
    ~CheckRun() override;

    // Length of one tick, the unit of the Time cells and of the cap; tests
    // shorten it to reach the cap in seconds.
    void setTickInterval(std::chrono::milliseconds interval) { tickInterval_ = interval; }
    std::chrono::milliseconds tickInterval() const { return tickInterval_; }

    // Adds an output, told of every run from the next start() on, after
    // those added before it. Not owned: it must outlive the run's use of it.
    // Changes nothing while a run is in progress.
    void addOutput(RunOutput *output);
    // Routes the tries over test pages and decides on their results
    // (core/check/proberouter.h); none: every row is tried once, through the
    // options' test page. Not owned. Changes nothing while a run is in
    // progress.
    void setRouter(ProbeRouter *router);

    // For the router, while a run is in progress. A held result goes to the
    // outputs, with `blame` (None: as the probe said)...
    void release(qsizetype row, FailureBlame blame = FailureBlame::None);
    // ... or the row is tried again, the held result handed on as
    // superseded, with `blame`.
    void rerun(qsizetype row, FailureBlame blame = FailureBlame::None);
    // Probes may start again (ProbeRouter::mayStart() said no before).
    void resume();
    qsizetype heldCount() const { return qsizetype(held_.size()); }

    CheckSession &session() const { return session_; }
    bool isRunning() const { return running_; }
    bool stopRequested() const { return stopped_; }
    qsizetype total() const { return total_; }
    qsizetype finishedCount() const { return finished_; }
    // The rows being probed now, in the order they started.
    QList<qsizetype> runningRows() const;
    // The first of them, or -1 when none runs.
    qsizetype currentRow() const;
    // The limit of probes in flight this run keeps to: the one asked for, or
    // less when the open-file limit would not let it; the one found so far
    // when it was not told.
    int parallel() const { return parallel_; }
    // Why the last run ended early: the message of the first output that
    // failed (a save that could not be written); empty when none did.
    QString error() const { return error_; }

    // Starts a run over the rows the table has now. Does nothing while a run
    // of this or another run object over the same session is in progress.
    void start(const RunOptions &options);
    // Ends the run: every probe in flight is aborted and no other starts.
    void stop();

Q_SIGNALS:
    void rowStarted(qsizetype row);
    void probeActivity(qsizetype row, vandrel::ProbeActivity activity);
    // After the outputs had it.
    void rowFinished(const vandrel::ProbeResult &result);
    // After every probe: how many have finished of how many.
    void progressChanged(qsizetype finished, qsizetype total);
    // The open-file limit lets fewer probes run at once than asked for; once
    // per run, as it starts.
    void parallelLowered(int requested, int allowed);
    // An output failed (a save); the run ends.
    void outputFailed(const QString &message);
    void finished();

private:
    void fill();
    bool allDone() const;
    void startProbe(qsizetype row);
    void probeFinished(Probe *probe);
    void engineFinished(size_t engine, const ProbeResult &result);
    void resultArrived(const ProbeResult &result);
    void startEngines();
    void handOverStarts();
    void stopEngines();
    void abortAll();
    void adjustParallel();
    qsizetype inFlight() const { return qsizetype(probes_.size() + engineRows_.size()); }
    // To the outputs: a row's last result, counted, or a superseded one.
    void deliver(const ProbeResult &result);
    void deliverSuperseded(ProbeResult result);
    // Everything held or waiting for a next try goes to the outputs as it is.
    void settleAll();
    std::optional<ProbeResult> takeHeld(qsizetype row, FailureBlame blame);
    void scheduleAfterProbe();
    void tick();
    void afterProbe();
    void fail(const OutputError &error);
    void finish();

    CheckSession &session_;
    std::chrono::milliseconds tickInterval_ = Probe::DefaultTickInterval;
    std::vector<RunOutput *> outputs_;
    ProbeRouter *router_ = nullptr;

    RunOptions options_;
    bool running_ = false;
    bool stopped_ = false;
    bool finishing_ = false;
    int parallel_ = 1;
    qsizetype total_ = 0;
    qsizetype next_ = 0; // the row to probe next
    qsizetype finished_ = 0;
    bool flushPending_ = false;     // results came since the outputs' last flush
    bool afterProbePosted_ = false; // afterProbe() is on its way
    QString error_;
    std::shared_ptr<CurlMulti> multi_;
    // In flight, by row: first tries start in table order.
    std::map<qsizetype, std::unique_ptr<Probe>> probes_;
    std::vector<std::unique_ptr<Probe>> spent_; // ended, deleted by the next afterProbe()
    // probes_ in row order for the ticker, stale once one started or ended.
    std::vector<std::pair<qsizetype, Probe *>> ticking_;
    bool tickingStale_ = true;
    // With engines: each one's thread and the engine living there, and the
    // rows in flight on any of them, with the engine each went to.
    struct Engine;
    std::vector<std::unique_ptr<Engine>> engines_;
    std::map<qsizetype, size_t> engineRows_;
    std::vector<int> tries_;                   // of every row, made so far
    std::deque<qsizetype> again_;              // rows to try again, before the next new one
    std::map<qsizetype, ProbeResult> waiting_; // their last results, until the next try starts
    std::map<qsizetype, ProbeResult> held_;    // results the router decides on later
    QTimer ticker_;
    // With the limit to be found: its control, sampled on its own timer.
    std::unique_ptr<ParallelControl> control_;
    QTimer controlTimer_;
    Clock::time_point lastSample_;
    qsizetype finishedAtSample_ = 0;
};

// The engines a run of `rows` rows with up to `parallel` probes in flight is
// given when it may choose: as many as are kept busy, one a core at most.
int engineCount(qsizetype rows, int parallel);

// The warning a front end shows once when a run lowered its limit.
QString parallelLoweredText(int requested, int allowed);

} // namespace vandrel
