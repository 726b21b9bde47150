#include "core/check/checkrun.h"

#include "core/check/parallelcontrol.h"
#include "core/check/probeengine.h"
#include "core/check/proberouter.h"
#include "core/check/runoutput.h"
#include "core/list/checksession.h"
#include "core/list/proxytable.h"
#include "core/net/curlmulti.h"
#include "core/system/platform.h"

#include <QMetaMethod>
#include <QThread>

#include <algorithm>

namespace vandrel {

namespace {

// Descriptors kept free for everything else the process opens: the list file,
// its temporary twin, the settings file, the display, libraries.
constexpr qint64 ReservedFiles = 64;

// How many probes may run at once without running out of descriptors: one
// socket each.
int probesThatFit(int wanted)
{
    static const bool raised = [] {
        raiseOpenFileLimit();
        return true;
    }();
    Q_UNUSED(raised);
    const qint64 left = openFilesLeft();
    if (left < 0)
        return wanted;
    return int(std::clamp<qint64>(left - ReservedFiles, 1, wanted));
}

} // namespace

struct CheckRun::Engine
{
    QThread thread;
    ProbeEngine *engine = nullptr; // lives on `thread`, deleted there when it ends
    qsizetype inFlight = 0;
    std::vector<ProbeEngine::Start> starts; // handed over at the end of fill()
};

CheckRun::CheckRun(CheckSession &session, QObject *parent)
    : QObject(parent)
    , session_(session)
{
    connect(&ticker_, &QTimer::timeout, this, &CheckRun::tick);
    controlTimer_.setInterval(std::chrono::milliseconds(500));
    connect(&controlTimer_, &QTimer::timeout, this, &CheckRun::adjustParallel);
}

CheckRun::~CheckRun()
{
    // Probes first: their transfers leave the multi handle before it goes.
    ticking_.clear();
    probes_.clear();
    spent_.clear();
    stopEngines();
    if (running_)
        session_.setRunning(false);
}

QList<qsizetype> CheckRun::runningRows() const
{
    QList<qsizetype> rows;
    rows.reserve(qsizetype(probes_.size()));
    for (const auto &[row, probe] : probes_)
        rows.append(row);
    for (const auto &[row, engine] : engineRows_)
        rows.append(row);
    std::sort(rows.begin(), rows.end());
    return rows;
}

void CheckRun::addOutput(RunOutput *output)
{
    if (!running_ && output && std::find(outputs_.begin(), outputs_.end(), output) == outputs_.end())
        outputs_.push_back(output);
}

void CheckRun::setRouter(ProbeRouter *router)
{
    if (!running_)
        router_ = router;
}

qsizetype CheckRun::currentRow() const
{
    if (!engineRows_.empty())
        return engineRows_.begin()->first;
    return probes_.empty() ? -1 : probes_.begin()->first;
}

void CheckRun::start(const RunOptions &options)
{
    if (running_ || session_.isRunning())
        return;
    options_ = options;
    // Found: from ParallelControl::Start up to what the open files allow.
    constexpr int MostFound = 10000;
    const bool find = options.parallel <= 0;
    const int wanted = find ? MostFound : options.parallel;
    parallel_ = probesThatFit(wanted);
    const int most = parallel_;
    control_.reset();
    if (find) {
        control_ = std::make_unique<ParallelControl>(parallel_);
        parallel_ = control_->limit();
        lastSample_ = Clock::now();
        finishedAtSample_ = 0;
        controlTimer_.start();
    }
    running_ = true;
    session_.setRunning(true);
    stopped_ = false;
    finishing_ = false;
    flushPending_ = false;
    error_.clear();
    total_ = session_.table().rowCount();
    next_ = 0;
    finished_ = 0;
    tries_.assign(size_t(total_), 0);
    again_.clear();
    waiting_.clear();
    held_.clear();
    if (options_.engines == 0)
        options_.engines = engineCount(total_, most);
    if (options_.engines > 1)
        startEngines();
    else
        multi_ = std::make_shared<CurlMulti>();
    ticker_.setInterval(tickInterval_);
    for (RunOutput *output : outputs_)
        output->runStarted(total_);
    // Even an empty run ends from the event loop, after start() returned.
    QTimer::singleShot(0, this, [this, wanted, find] {
        if (!find && parallel_ < wanted)
            Q_EMIT parallelLowered(wanted, parallel_);
        fill();
    });
}

void CheckRun::stop()
{
    if (!running_ || stopped_)
        return;
    stopped_ = true;
    for (RunOutput *output : outputs_)
        output->runStopping();
    settleAll();
    abortAll();
    if (inFlight() == 0)
        scheduleAfterProbe();
}

void CheckRun::settleAll()
{
    std::map<qsizetype, ProbeResult> left;
    left.swap(held_);
    left.merge(waiting_);
    waiting_.clear();
    again_.clear();
    for (auto &[row, result] : left) {
        if (router_)
            router_->settle(result);
        deliver(result);
    }
}

// The held result of `row`, with `blame` unless that is None; nothing when
// none is held or no run is in progress.
std::optional<ProbeResult> CheckRun::takeHeld(qsizetype row, FailureBlame blame)
{
    const auto found = held_.find(row);
    if (!running_ || found == held_.end())
        return std::nullopt;
    ProbeResult result = std::move(found->second);
    held_.erase(found);
    if (blame != FailureBlame::None)
        result.blame = blame;
    return result;
}

void CheckRun::release(qsizetype row, FailureBlame blame)
{
    if (const std::optional<ProbeResult> result = takeHeld(row, blame)) {
        deliver(*result);
        scheduleAfterProbe();
    }
}

void CheckRun::rerun(qsizetype row, FailureBlame blame)
{
    if (std::optional<ProbeResult> result = takeHeld(row, blame)) {
        waiting_[row] = std::move(*result);
        again_.push_back(row);
        scheduleAfterProbe();
    }
}

void CheckRun::resume()
{
    if (running_)
        scheduleAfterProbe();
}

// Every abort ends its probe from the event loop, not inside this call; an
// engine's from its own.
// The rows handed to engines in this turn go over, each engine's in one go,
// in the order they started.
void CheckRun::handOverStarts()
{
    for (const auto &engine : engines_) {
        if (engine->starts.empty())
            continue;
        QMetaObject::invokeMethod(
            engine->engine, [e = engine->engine, starts = std::move(engine->starts)] { e->startAll(starts); },
            Qt::QueuedConnection);
        engine->starts.clear();
    }
}

void CheckRun::abortAll()
{
    // Those started before the Stop get there before it.
    handOverStarts();
    for (const auto &[row, probe] : probes_)
        probe->abort();
    for (const auto &engine : engines_)
        QMetaObject::invokeMethod(engine->engine, &ProbeEngine::abortAll, Qt::QueuedConnection);
}

void CheckRun::startEngines()
{
    for (int i = 0; i < options_.engines; ++i) {
        auto engine = std::make_unique<Engine>();
        const size_t index = engines_.size();
        // Called on the engine's thread: the results go over to this one.
        auto deliver = [this, index](std::vector<ProbeResult> results) {
            QMetaObject::invokeMethod(
                this,
                [this, index, results = std::move(results)] {
                    for (const ProbeResult &result : results)
                        engineFinished(index, result);
                },
                Qt::QueuedConnection);
        };
        engine->engine = new ProbeEngine(options_, tickInterval_, std::move(deliver));
        engine->engine->moveToThread(&engine->thread);
        connect(&engine->thread, &QThread::finished, engine->engine, &QObject::deleteLater);
        engine->thread.setObjectName(QStringLiteral("engine %1").arg(i + 1));
        engine->thread.start();
        engines_.push_back(std::move(engine));
    }
}

// Each engine's thread ends, its probes and multi handle with it; by the run's
// end none has a probe left.
void CheckRun::stopEngines()
{
    for (const auto &engine : engines_)
        engine->thread.quit();
    for (const auto &engine : engines_)
        engine->thread.wait();
    engines_.clear();
    engineRows_.clear();
}

void CheckRun::fill()
{
    if (!running_)
        return;
    while (!stopped_ && error_.isEmpty() && inFlight() < parallel_ && (!router_ || router_->mayStart())) {
        if (!again_.empty()) {
            const qsizetype row = again_.front();
            again_.pop_front();
            startProbe(row);
        } else if (next_ < total_) {
            startProbe(next_++);
        } else {
            break;
        }
    }
    handOverStarts();
    if (inFlight() == 0) {
        // Nothing in flight: the run is over, or waits for its router.
        if (allDone())
            finish();
        return;
    }
    if (options_.liveTimes && !ticker_.isActive())
        ticker_.start();
}

bool CheckRun::allDone() const
{
    if (stopped_ || !error_.isEmpty())
        return true;
    return next_ >= total_ && again_.empty() && held_.empty();
}

void CheckRun::startProbe(qsizetype row)
{
    // The try before this one is superseded now, not before: a Stop until
    // then hands it on as the row's result.
    if (const auto found = waiting_.find(row); found != waiting_.end()) {
        ProbeResult before = std::move(found->second);
        waiting_.erase(found);
        deliverSuperseded(std::move(before));
    }
    ProbeInput input = options_.probe;
    if (router_)
        router_->route(row, tries_[size_t(row)], input);
    const ProxyTable &table = session_.table();
    if (!engines_.empty()) {
        // To the engine with the fewest in flight.
        const auto least = std::min_element(engines_.begin(), engines_.end(),
                                            [](const auto &a, const auto &b) { return a->inFlight < b->inFlight; });
        Engine &engine = **least;
        ++engine.inFlight;
        engineRows_.emplace(row, size_t(least - engines_.begin()));
        engine.starts.push_back({row, table.cell(row, ProxyTable::Host).toByteArray(),
                                 table.cell(row, ProxyTable::Port).toByteArray(), std::move(input)});
        for (RunOutput *output : outputs_)
            output->rowStarted(row);
        Q_EMIT rowStarted(row);
        return;
    }
    auto owned = std::make_unique<Probe>(multi_, table.cell(row, ProxyTable::Host).toByteArray(),
                                         table.cell(row, ProxyTable::Port).toByteArray(), row, std::move(input));
    Probe *probe = owned.get();
    probe->setTickInterval(tickInterval_);
    probe->setConnectTimeout(options_.connectTimeout);
    probe->setTimeout(options_.timeout);
    probe->setMaxPageSize(options_.maxPageSize);
    static const QMetaMethod activitySignal = QMetaMethod::fromSignal(&CheckRun::probeActivity);
    if (isSignalConnected(activitySignal))
        connect(probe, &Probe::activity, this,
                [this, row](ProbeActivity activity) { Q_EMIT probeActivity(row, activity); });
    connect(probe, &Probe::finished, this, [this, probe] { probeFinished(probe); });
    probes_.emplace(row, std::move(owned));
    tickingStale_ = true;
    // Started before anyone hears of it, so that a Stop from there aborts it;
    // it ends from the event loop all the same.
    probe->start();
    for (RunOutput *output : outputs_)
        output->rowStarted(row);
    Q_EMIT rowStarted(row);
}

void CheckRun::probeFinished(Probe *probe)
{
    const auto found = probes_.find(probe->row());
    if (found == probes_.end() || found->second.get() != probe)
        return;
    // Still inside the probe's own signal: let it go once that returns, with
    // all that end in this turn of the loop (afterProbe() follows).
    spent_.push_back(std::move(found->second));
    probes_.erase(found);
    tickingStale_ = true;
    if (probes_.empty())
        ticker_.stop();
    resultArrived(probe->result());
}

void CheckRun::engineFinished(size_t engine, const ProbeResult &result)
{
    const auto found = engineRows_.find(result.row);
    if (found == engineRows_.end() || found->second != engine)
        return;
    engineRows_.erase(found);
    --engines_[engine]->inFlight;
    resultArrived(result);
}

void CheckRun::resultArrived(const ProbeResult &arrived)
{
    ProbeResult result = arrived;
    int &tries = tries_[size_t(result.row)];
    tries += result.tries;
    result.tries = tries;
    const bool cutShort = stopped_ || !error_.isEmpty() || result.failure == ProbeFailure::Aborted;
    switch (router_ && !cutShort ? router_->dispose(result) : ProbeRouter::Disposition::Release) {
    case ProbeRouter::Disposition::Release:
        deliver(result);
        break;
    case ProbeRouter::Disposition::Retry:
        waiting_[result.row] = result;
        again_.push_back(result.row);
        break;
    case ProbeRouter::Disposition::Hold:
        held_[result.row] = result;
        break;
    }
    scheduleAfterProbe();
}

void CheckRun::deliver(const ProbeResult &result)
{
    ++finished_;
    for (RunOutput *output : outputs_)
        output->resultReady(result);
    Q_EMIT rowFinished(result);
    Q_EMIT progressChanged(finished_, total_);
    flushPending_ = true;
}

void CheckRun::deliverSuperseded(ProbeResult result)
{
    result.superseded = true;
    for (RunOutput *output : outputs_)
        output->resultReady(result);
}

// The outputs' flush and the next probes follow from the event loop: every
// probe that ends meanwhile is covered by the same flush, and a Stop that
// comes first starts no other probe.
void CheckRun::scheduleAfterProbe()
{
    // Once for all that end in one turn of the loop.
    if (afterProbePosted_)
        return;
    afterProbePosted_ = true;
    QMetaObject::invokeMethod(this, &CheckRun::afterProbe, Qt::QueuedConnection);
}

void CheckRun::afterProbe()
{
    afterProbePosted_ = false;
    spent_.clear();
    if (!running_ || !flushPending_)
        return fill();
    flushPending_ = false;
    for (RunOutput *output : outputs_) {
        try {
            output->flush();
        } catch (const OutputError &error) {
            fail(error);
        }
    }
    fill();
}

// The run ends: what is in flight is cut short, and no other probe starts.
void CheckRun::fail(const OutputError &error)
{
    const bool first = error_.isEmpty();
    if (first)
        error_ = error.message();
    Q_EMIT outputFailed(error.message());
    if (!first)
        return;
    settleAll();
    abortAll();
}

void CheckRun::tick()
{
    // The probes in flight as a flat list, made again only after one started
    // or ended: while they all wait, a tick walks no tree.
    if (tickingStale_) {
        ticking_.clear();
        ticking_.reserve(probes_.size());
        for (const auto &[row, probe] : probes_)
            ticking_.emplace_back(row, probe.get());
        tickingStale_ = false;
    }
    for (const auto &[row, probe] : ticking_) {
        const qint32 ticks = probe->elapsedTicks();
        for (RunOutput *output : outputs_)
            output->rowTicked(row, ticks);
    }
    for (RunOutput *output : outputs_)
        output->ticked();
}

void CheckRun::finish()
{
    if (finishing_ || !running_)
        return;
    finishing_ = true;
    ticker_.stop();
    controlTimer_.stop();
    RunEnd end{stopped_, finished_, total_, error_};
    for (RunOutput *output : outputs_) {
        try {
            output->runFinished(end);
        } catch (const OutputError &error) {
            if (error_.isEmpty())
                error_ = error.message();
            end.error = error_;
            Q_EMIT outputFailed(error.message());
        }
    }
    multi_.reset();
    stopEngines();
    running_ = false;
    session_.setRunning(false);
    Q_EMIT finished();
}

void CheckRun::adjustParallel()
{
    if (!control_ || !running_)
        return;
    const Clock::time_point now = Clock::now();
    const auto period = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastSample_);
    auto lag = period - std::chrono::milliseconds(controlTimer_.interval());
    // The run's own multi handle knows when its sockets came faster than
    // one turn of the loop takes.
    if (multi_ && multi_->behind())
        lag = std::max(lag, ParallelControl::LagLimit + std::chrono::milliseconds(1));
    parallel_ = control_->sample(finished_ - finishedAtSample_, period, lag, inFlight());
    lastSample_ = now;
    finishedAtSample_ = finished_;
    fill();
}

int engineCount(qsizetype rows, int parallel)
{
    // An engine is worth its thread once it has a few thousand probes in
    // flight or to do; below that one loop keeps up. More engines than that
    // cost processor time (each loop's own turns, the kernel's locks in
    // connect()) for no gain on a run its time-outs bound: 2500 in flight
    // an engine took 100k mixed entries from 6.2-6.9 s to 5.4-5.9 s of CPU.
    constexpr int ProbesInFlightAnEngine = 2500;
    constexpr qsizetype RowsAnEngine = 5000;
    const qsizetype byWork = std::min<qsizetype>(parallel / ProbesInFlightAnEngine, rows / RowsAnEngine);
    const int cores = std::max(1, QThread::idealThreadCount());
    return int(std::clamp<qsizetype>(byWork, 1, cores));
}

QString parallelLoweredText(int requested, int allowed)
{
    return QStringLiteral("Only %1 of %2 probes can run at once: the limit of open files allows no more")
        .arg(allowed)
        .arg(requested);
}

} // namespace vandrel
