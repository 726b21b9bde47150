/*
 * Walks the table row by row on the event loop. start() resets the run's state and queues
 * nextProbe(), which creates one Probe; its finished signal leads to probeFinished(), which saves
 * as the policy asks and queues nextProbe() again. A stop, a failed save or the end of the rows
 * leads to finish() instead.
 */
#include "core/checkrun.h"

#include "core/listfile.h"
#include "core/progress.h"
#include "core/proxytable.h"

#include <QTimer>

namespace vandrel {

CheckRun::CheckRun(ProxyTable &table, Saver saver, QObject *parent)
    : QObject(parent)
    , table_(table)
    , saver_(std::move(saver))
    , now_([] { return Clock::now(); })
{
}

CheckRun::~CheckRun() = default;

void CheckRun::start(const RunSettings &settings)
{
    if (running_)
        return;
    settings_ = settings;
    running_ = true;
    stopped_ = false;
    saveError_.clear();
    total_ = table_.rowCount();
    next_ = 0;
    lastSave_ = now_();
    // Even an empty run ends from the event loop, after start() returned.
    QTimer::singleShot(0, this, &CheckRun::nextProbe);
}

void CheckRun::stop()
{
    if (!running_)
        return;
    // Between probes there is nothing to abort; the nextProbe() already queued sees stopped_ and
    // ends the run.
    stopped_ = true;
    if (probe_)
        probe_->abort();
}

void CheckRun::nextProbe()
{
    if (stopped_ || next_ >= total_) {
        finish();
        return;
    }
    probe_ = std::make_unique<Probe>(table_, next_++, settings_.probe);
    probe_->setTickInterval(tickInterval_);
    connect(probe_.get(), &Probe::cellChanged, this, &CheckRun::cellChanged);
    connect(probe_.get(), &Probe::statusChanged, this, &CheckRun::statusChanged);
    connect(probe_.get(), &Probe::finished, this, &CheckRun::probeFinished);
    Q_EMIT rowStarted(probe_->row());
    probe_->start();
}

void CheckRun::probeFinished()
{
    // Read before release() empties probe_. Rows count from 0, so row 4 makes 5 checked.
    const qsizetype checked = probe_->row() + 1;
    // Still inside the probe's own signal: let it go once that returns.
    probe_.release()->deleteLater();
    Q_EMIT progressChanged(progressText(checked, total_));
    // Tested after the signal, so a stop() called by a listener also counts here, and only EndAll
    // still saves.
    if (stopped_) {
        finish();
        return;
    }
    bool saved = true;
    switch (settings_.policy) {
    case SavePolicy::EachTest:
        saved = save();
        break;
    case SavePolicy::EndAll:
        break;
    case SavePolicy::EachTime:
    case SavePolicy::None:
        // Strictly more: with an interval of 60, a probe ending at exactly 60 minutes does not
        // save.
        if (now_() - lastSave_ > std::chrono::minutes(settings_.intervalMinutes)) {
            lastSave_ = now_();
            saved = save();
        }
        break;
    }
    if (!saved) {
        finish();
        return;
    }
    QTimer::singleShot(0, this, &CheckRun::nextProbe);
}

bool CheckRun::save()
{
    try {
        saver_();
        return true;
    } catch (const ListFileError &error) {
        saveError_ = error.message();
        return false;
    }
}

void CheckRun::finish()
{
    if (settings_.policy == SavePolicy::EndAll && saveError_.isEmpty())
        save();
    // Cleared before the signal, so that a listener can start() the next run at once.
    running_ = false;
    Q_EMIT finished();
}

} // namespace vandrel
