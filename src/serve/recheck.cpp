/*
 * Gives upstreams that are out of the rotation another chance at each timer tick, the first one
 * interval after construction. checkAll starts a probe for each and keeps it in probes_; the
 * probe's finished signal leads to checked, which removes the entry and then reports the outcome.
 */
#include "serve/recheck.h"

#include <algorithm>

namespace vandrel::serve {

struct Rechecker::Check
{
    UpstreamRef upstream;
    std::unique_ptr<Probe> probe;
};

Rechecker::Rechecker(UpstreamPool &pool, std::shared_ptr<CurlMulti> multi, ProbeInput input,
                     std::chrono::milliseconds interval, std::chrono::milliseconds timeout, QObject *parent)
    : QObject(parent)
    , pool_(pool)
    , multi_(std::move(multi))
    , input_(std::move(input))
    , timeout_(timeout)
{
    timer_.setInterval(interval);
    connect(&timer_, &QTimer::timeout, this, &Rechecker::checkAll);
    timer_.start();
}

Rechecker::~Rechecker() = default;

void Rechecker::checkAll()
{
    for (const UpstreamRef &upstream : pool_.upstreams()) {
        if (upstream->up)
            continue;
        // A probe may outlast the interval, and an upstream still being probed does not get a
        // second one.
        const bool checking = std::any_of(probes_.begin(), probes_.end(),
                                          [&](const std::unique_ptr<Check> &c) { return c->upstream == upstream; });
        if (checking)
            continue;
        auto check = std::make_unique<Check>();
        check->upstream = upstream;
        // The key is host, tab, port, and the tab must be there: a position of -1 is not valid for
        // first.
        const qsizetype tab = upstream->key.indexOf('\t');
        check->probe =
            std::make_unique<Probe>(multi_, upstream->key.first(tab), upstream->key.sliced(tab + 1), 0, input_);
        check->probe->setConnectTimeout(timeout_);
        // Three times the connect timeout, so 5 seconds there give 15 here.
        check->probe->setTimeout(timeout_ * 3);
        Check *raw = check.get();
        connect(check->probe.get(), &Probe::finished, this, [this, raw] { checked(raw); });
        // Stored before the start, so that checked finds the entry however soon the probe
        // finishes. The raw pointer stays good when the vector grows, since only the unique_ptr
        // moves.
        probes_.push_back(std::move(check));
        raw->probe->start();
    }
}

void Rechecker::checked(Check *check)
{
    const ProbeResult result = check->probe->result();
    const UpstreamRef upstream = check->upstream;
    const auto found = std::find_if(probes_.begin(), probes_.end(),
                                    [check](const std::unique_ptr<Check> &c) { return c.get() == check; });
    // The probe goes from the event loop, once its signal is over.
    if (found != probes_.end()) {
        // The queued functor does nothing but hold the last reference, so the check is destroyed
        // with it.
        std::shared_ptr<Check> done(std::move(*found));
        probes_.erase(found);
        QMetaObject::invokeMethod(
            this, [done] {}, Qt::QueuedConnection);
    }
    // The pool may have changed while the probe ran; an upstream no longer in it is neither
    // brought back nor reported.
    const bool inPool =
        std::find(pool_.upstreams().begin(), pool_.upstreams().end(), upstream) != pool_.upstreams().end();
    if (!inPool)
        return;
    if (result.verdict != Verdict::None) {
        pool_.bringBack(upstream);
        Q_EMIT broughtBack(upstream);
    } else {
        Q_EMIT stillOut(upstream, probeFailureName(result.failure));
    }
}

} // namespace vandrel::serve
