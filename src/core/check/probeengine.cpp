#include "core/check/probeengine.h"

#include "core/check/checkrun.h"
#include "core/net/curlmulti.h"

#include <algorithm>
#include <iterator>

namespace vandrel {

ProbeEngine::ProbeEngine(const RunOptions &options, std::chrono::milliseconds tickInterval, Deliver deliver)
    : input_(options.probe)
    , tickInterval_(tickInterval)
    , connectTimeout_(options.connectTimeout)
    , timeout_(options.timeout)
    , maxPageSize_(options.maxPageSize)
    , deliver_(std::move(deliver))
{
}

ProbeEngine::~ProbeEngine()
{
    // Probes first: their transfers leave the multi handle before it goes.
    probes_.clear();
    spent_.clear();
    idle_.clear();
}

void ProbeEngine::startAll(const std::vector<Start> &starts)
{
    for (const Start &s : starts)
        start(s.row, s.host, s.port, s.input);
}

void ProbeEngine::start(qsizetype row, const QByteArray &host, const QByteArray &port)
{
    start(row, host, port, input_);
}

void ProbeEngine::start(qsizetype row, const QByteArray &host, const QByteArray &port, const ProbeInput &input)
{
    if (!multi_)
        multi_ = std::make_shared<CurlMulti>();
    // A probe that finished before takes the entry, as a new one would.
    if (!idle_.empty()) {
        Probe *probe = idle_.back().get();
        probes_.emplace(row, std::move(idle_.back()));
        idle_.pop_back();
        probe->startAnother(host, port, row, input);
        return;
    }
    auto owned = std::make_unique<Probe>(multi_, host, port, row, input);
    Probe *probe = owned.get();
    probe->setTickInterval(tickInterval_);
    probe->setConnectTimeout(connectTimeout_);
    probe->setTimeout(timeout_);
    probe->setMaxPageSize(maxPageSize_);
    connect(probe, &Probe::finished, this, [this, probe] { probeFinished(probe); });
    probes_.emplace(row, std::move(owned));
    probe->start();
}

void ProbeEngine::abortAll()
{
    // Every abort ends its probe from the event loop, not inside this call.
    for (const auto &[row, probe] : probes_)
        probe->abort();
}

void ProbeEngine::probeFinished(Probe *probe)
{
    const auto found = probes_.find(probe->row());
    if (found == probes_.end() || found->second.get() != probe)
        return;
    // Still inside the probe's own signal: let it go once that returns.
    results_.push_back(probe->takeResult());
    spent_.push_back(std::move(found->second));
    probes_.erase(found);
    if (flushPosted_)
        return;
    flushPosted_ = true;
    QMetaObject::invokeMethod(this, &ProbeEngine::flush, Qt::QueuedConnection);
}

// Every result of this turn goes over at once.
void ProbeEngine::flush()
{
    flushPosted_ = false;
    // Out of their signals now: kept for the next entries, as many as are
    // in flight at most.
    for (auto &probe : spent_) {
        if (idle_.size() < std::max<size_t>(64, probes_.size()))
            idle_.push_back(std::move(probe));
    }
    spent_.clear();
    // The batch goes over in a vector of its own size; the engine's keeps
    // its room for the next, so that a batch of thousands is not grown step
    // by step each time.
    std::vector<ProbeResult> results;
    results.reserve(results_.size());
    std::move(results_.begin(), results_.end(), std::back_inserter(results));
    results_.clear();
    deliver_(std::move(results));
}

} // namespace vandrel
