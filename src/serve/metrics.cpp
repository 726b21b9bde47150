/*
 * Renders the pool's counters as one text, walking the upstreams once for each per-upstream family
 * and then adding the pool-wide figures and the two connection numbers the caller hands in. A
 * family is written as its HELP line, its TYPE line and then its samples, each ended by a line
 * break, the shape mergeMetrics relies on when it takes such texts apart. Nothing is kept between
 * calls.
 */
#include "serve/metrics.h"

#include "serve/upstreampool.h"

namespace vandrel::serve {

namespace {

// A label value: backslash, quote and line break escaped.
QByteArray label(const QByteArray &value)
{
    QByteArray out;
    for (const char c : value) {
        // The backslash goes in ahead of the character, which the else branch below still appends.
        // A line break is replaced by a backslash and an n, since a real one would end the sample
        // line halfway.
        if (c == '\\' || c == '"')
            out += '\\';
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

QByteArray number(double value)
{
    // Up to twelve significant digits, so that a sum such as 1234567.5 keeps its fraction; the
    // default of six would give 1.23457e+06.
    return QByteArray::number(value, 'g', 12);
}

} // namespace

QByteArray metricsText(const UpstreamPool &pool, qint64 connectionsOpen, quint64 connectionsRefused)
{
    QByteArray text;
    text += "# HELP vandrel_serve_requests_total Requests and tunnels that left through an upstream.\n"
            "# TYPE vandrel_serve_requests_total counter\n";
    for (const UpstreamRef &u : pool.upstreams())
        text += "vandrel_serve_requests_total{upstream=\"" + label(u->name) + "\"} " + QByteArray::number(u->requests)
            + '\n';
    text += "# HELP vandrel_serve_failures_total Failed attempts through an upstream.\n"
            "# TYPE vandrel_serve_failures_total counter\n";
    for (const UpstreamRef &u : pool.upstreams())
        text += "vandrel_serve_failures_total{upstream=\"" + label(u->name) + "\"} " + QByteArray::number(u->failures)
            + '\n';
    text += "# HELP vandrel_serve_request_duration_seconds Time from a request's head to its end.\n"
            "# TYPE vandrel_serve_request_duration_seconds histogram\n";
    for (const UpstreamRef &u : pool.upstreams()) {
        const QByteArray name = label(u->name);
        quint64 cumulative = 0;
        for (size_t i = 0; i < Upstream::latencyBounds.size(); ++i) {
            // latencyCounts holds each bucket's own count, while an le bucket counts everything up
            // to its bound, so they are added up on the way: 3, 2, 1 come out as 3, 5, 6.
            cumulative += u->latencyCounts[i];
            text += "vandrel_serve_request_duration_seconds_bucket{upstream=\"" + name + "\",le=\""
                + number(Upstream::latencyBounds[i]) + "\"} " + QByteArray::number(cumulative) + '\n';
        }
        // The last element counts what lies past the last bound. This needs latencyCounts to be
        // one longer than latencyBounds; at equal lengths the last bucket would be added twice.
        cumulative += u->latencyCounts.back();
        text += "vandrel_serve_request_duration_seconds_bucket{upstream=\"" + name + "\",le=\"+Inf\"} "
            + QByteArray::number(cumulative) + '\n';
        text += "vandrel_serve_request_duration_seconds_sum{upstream=\"" + name + "\"} " + number(u->latencySum) + '\n';
        // The same running total as the +Inf bucket, which the format requires to be equal.
        text += "vandrel_serve_request_duration_seconds_count{upstream=\"" + name + "\"} "
            + QByteArray::number(cumulative) + '\n';
    }
    text += "# HELP vandrel_serve_upstream_up Whether an upstream is in the rotation.\n"
            "# TYPE vandrel_serve_upstream_up gauge\n";
    for (const UpstreamRef &u : pool.upstreams())
        text += "vandrel_serve_upstream_up{upstream=\"" + label(u->name) + "\"} " + (u->up ? "1" : "0") + '\n';
    text += "# HELP vandrel_serve_upstreams_up Upstreams in the rotation.\n"
            "# TYPE vandrel_serve_upstreams_up gauge\n"
            "vandrel_serve_upstreams_up "
        + QByteArray::number(pool.upCount()) + '\n';
    text += "# HELP vandrel_serve_upstreams Upstreams in the pool.\n"
            "# TYPE vandrel_serve_upstreams gauge\n"
            "vandrel_serve_upstreams "
        + QByteArray::number(qsizetype(pool.upstreams().size())) + '\n';
    text += "# HELP vandrel_serve_unserved_total Requests that found no upstream up.\n"
            "# TYPE vandrel_serve_unserved_total counter\n"
            "vandrel_serve_unserved_total "
        + QByteArray::number(pool.unserved()) + '\n';
    text += "# HELP vandrel_serve_connections_open Client connections open.\n"
            "# TYPE vandrel_serve_connections_open gauge\n"
            "vandrel_serve_connections_open "
        + QByteArray::number(connectionsOpen) + '\n';
    text += "# HELP vandrel_serve_connections_refused_total Client connections closed at once over the limits.\n"
            "# TYPE vandrel_serve_connections_refused_total counter\n"
            "vandrel_serve_connections_refused_total "
        + QByteArray::number(connectionsRefused) + '\n';
    return text;
}

} // namespace vandrel::serve
