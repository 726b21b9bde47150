#include "core/check/probeengine.h"

#include "core/check/checkrun.h"
#include "core/net/curlmulti.h"

namespace vandrel {

ProbeEngine::ProbeEngine(const RunOptions &options, std::chrono::milliseconds tickInterval,
                         std::function<void(const ProbeResult &)> deliver)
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
}

void ProbeEngine::hand(qsizetype row, QByteArray host, QByteArray port, ProbeInput input)
{
    bool first = false;
    {
        const std::lock_guard lock(handedLock_);
        first = handed_.empty();
        handed_.push_back({row, std::move(host), std::move(port), std::move(input)});
    }
    // One call empties the queue, whatever came after it was made.
    if (first)
        QMetaObject::invokeMethod(this, &ProbeEngine::startHanded, Qt::QueuedConnection);
}

void ProbeEngine::startHanded()
{
    {
        const std::lock_guard lock(handedLock_);
        starting_.swap(handed_);
    }
    // Both vectors keep their room: taking a batch allocates nothing.
    for (const Handed &row : starting_)
        start(row.row, row.host, row.port, row.input);
    starting_.clear();
}

void ProbeEngine::start(qsizetype row, const QByteArray &host, const QByteArray &port)
{
    start(row, host, port, input_);
}

void ProbeEngine::start(qsizetype row, const QByteArray &host, const QByteArray &port, const ProbeInput &input)
{
    if (!multi_)
        multi_ = std::make_shared<CurlMulti>();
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
    found->second.release()->deleteLater();
    probes_.erase(found);
    deliver_(probe->result());
}

} // namespace vandrel
