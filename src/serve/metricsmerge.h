#pragma once

#include <QByteArray>
#include <QList>

namespace vandrel::serve {

// The metrics texts of the worker processes (Prometheus' text format, as
// metricsText writes them) as one view, the one a single process would
// give: counters, histograms and connections open summed over the workers;
// an upstream is up (vandrel_serve_upstream_up) when any worker has it in
// its rotation, vandrel_serve_upstreams_up counts those, and the pool's size
// is the largest any worker has. Families keep the order they come in.
QByteArray mergeMetrics(const QList<QByteArray> &texts);

// What of a metrics text only ever grows (the counter, histogram and
// summary families): what a worker that has ended still adds to the
// totals, so that they do not fall back when it is started again.
QByteArray cumulativeFamilies(const QByteArray &text);

} // namespace vandrel::serve
