#pragma once

#include <QByteArray>

namespace vandrel::serve {

class UpstreamPool;

// The server's figures in Prometheus' text format: requests, failures and
// latency by upstream (named without credentials), upstreams up, connections
// open.
QByteArray metricsText(const UpstreamPool &pool, qint64 connectionsOpen, quint64 connectionsRefused);

} // namespace vandrel::serve
