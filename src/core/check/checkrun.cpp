#include "core/check/checkrun.h"

#include "core/list/checksession.h"
#include "core/list/listfile.h"
#include "core/list/proxytable.h"
#include "core/net/curlmulti.h"
#include "core/system/platform.h"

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

CheckRun::CheckRun(CheckSession &session, QObject *parent)
    : QObject(parent)
    , session_(session)
    , now_([] { return Clock::now(); })
{
    connect(&ticker_, &QTimer::timeout, this, &CheckRun::tick);
}

CheckRun::~CheckRun()
{
    // Probes first: their transfers leave the multi handle before it goes.
    probes_.clear();
    if (running_)
        session_.setRunning(false);
}

QList<qsizetype> CheckRun::runningRows() const
{
    QList<qsizetype> rows;
    rows.reserve(qsizetype(probes_.size()));
    for (const auto &[row, probe] : probes_)
        rows.append(row);
    return rows;
}

qsizetype CheckRun::currentRow() const
{
    return probes_.empty() ? -1 : probes_.begin()->first;
}

void CheckRun::start(const RunOptions &options)
{
    if (running_ || session_.isRunning())
        return;
    options_ = options;
    const int wanted = std::max(1, options.parallel);
    parallel_ = probesThatFit(wanted);
    running_ = true;
    session_.setRunning(true);
    stopped_ = false;
    finishing_ = false;
    savePending_ = false;
    saveError_.clear();
    total_ = session_.table().rowCount();
    next_ = 0;
    finished_ = 0;
    lastSave_ = now_();
    multi_ = std::make_shared<CurlMulti>();
    ticker_.setInterval(tickInterval_);
    // Even an empty run ends from the event loop, after start() returned.
    QTimer::singleShot(0, this, [this, wanted] {
        if (parallel_ < wanted)
            Q_EMIT parallelLowered(wanted, parallel_);
        fill();
    });
}

void CheckRun::stop()
{
    if (!running_ || stopped_)
        return;
    stopped_ = true;
    // Every abort ends its probe from the event loop, not inside this call.
    for (const auto &[row, probe] : probes_)
        probe->abort();
}

void CheckRun::fill()
{
    if (!running_)
        return;
    while (!stopped_ && saveError_.isEmpty() && next_ < total_ && qsizetype(probes_.size()) < parallel_)
        startProbe(next_++);
    if (probes_.empty()) {
        finish();
        return;
    }
    if (options_.liveTimes && !ticker_.isActive())
        ticker_.start();
}

void CheckRun::startProbe(qsizetype row)
{
    auto owned = std::make_unique<Probe>(multi_, session_.table(), row, options_.probe);
    Probe *probe = owned.get();
    probe->setTickInterval(tickInterval_);
    probe->setConnectTimeout(options_.connectTimeout);
    probe->setTimeout(options_.timeout);
    connect(probe, &Probe::cellChanged, this, &CheckRun::cellChanged);
    connect(probe, &Probe::activity, this,
            [this, row](ProbeActivity activity) { Q_EMIT probeActivity(row, activity); });
    connect(probe, &Probe::finished, this, [this, probe] { probeFinished(probe); });
    probes_.emplace(row, std::move(owned));
    Q_EMIT rowStarted(row);
    probe->start();
}

void CheckRun::probeFinished(Probe *probe)
{
    const auto found = probes_.find(probe->row());
    if (found == probes_.end() || found->second.get() != probe)
        return;
    // Still inside the probe's own signal: let it go once that returns.
    found->second.release()->deleteLater();
    probes_.erase(found);
    if (probes_.empty())
        ticker_.stop();

    ++finished_;
    Q_EMIT rowFinished(probe->result());
    Q_EMIT progressChanged(finished_, total_);
    if (!stopped_) {
        switch (options_.policy) {
        case SavePolicy::EachTest:
            savePending_ = true;
            break;
        case SavePolicy::EndAll:
        case SavePolicy::Never:
            break;
        case SavePolicy::EachTime:
        case SavePolicy::None:
            if (now_() - lastSave_ > std::chrono::minutes(options_.intervalMinutes)) {
                lastSave_ = now_();
                savePending_ = true;
            }
            break;
        }
    }
    // The save and the next probes follow from the event loop: every probe
    // that ends meanwhile is covered by the same save, and a Stop that comes
    // first starts no other probe.
    QMetaObject::invokeMethod(this, &CheckRun::afterProbe, Qt::QueuedConnection);
}

void CheckRun::afterProbe()
{
    if (!running_)
        return;
    if (savePending_) {
        savePending_ = false;
        if (!save()) {
            // The run ends: what is in flight is cut short, unsaved.
            for (const auto &[row, probe] : probes_)
                probe->abort();
        }
    }
    fill();
}

void CheckRun::tick()
{
    for (const auto &[row, probe] : probes_) {
        const QByteArray ticks = QByteArray::number(probe->elapsedTicks());
        if (session_.table().cell(row, ProxyTable::Time) == ticks)
            continue;
        session_.table().setCell(row, ProxyTable::Time, ticks);
        Q_EMIT cellChanged(row, ProxyTable::Time);
    }
}

bool CheckRun::save()
{
    try {
        session_.save();
        return true;
    } catch (const ListFileError &error) {
        saveError_ = error.message();
        Q_EMIT saveFailed(saveError_);
        return false;
    }
}

void CheckRun::finish()
{
    if (finishing_ || !running_)
        return;
    finishing_ = true;
    ticker_.stop();
    if (options_.policy == SavePolicy::EndAll && saveError_.isEmpty())
        save();
    multi_.reset();
    running_ = false;
    session_.setRunning(false);
    Q_EMIT finished();
}

QString parallelLoweredText(int requested, int allowed)
{
    return QStringLiteral("Only %1 of %2 probes can run at once: the limit of open files allows no more")
        .arg(allowed)
        .arg(requested);
}

} // namespace vandrel
