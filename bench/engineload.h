#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// Where the entries of a load list go, all on loopback.
struct LoadTargets
{
    quint16 working = 0;         // answers the test page: the judge itself, or a real proxy
    quint16 refused = 0;         // nothing listens on it, at any 127.x address
    std::vector<quint16> silent; // listeners that never take a connection
};

// How many of every hundred entries work and refuse; the rest are silent.
struct LoadMix
{
    int working = 1;
    int refusing = 49;
};

// Writes a list of `entries` "address TAB port" lines, mixed evenly as `mix`
// says. Each refusing entry has an address of its own in 127.0.0.0/8 (never
// 127.0.0.x), so that no checker can take two for one; the working ones go
// to 127.0.0.1, the silent ones to the silent listeners in turn. Throws
// std::runtime_error when the file cannot be written.
void writeLoadList(const QString &path, qsizetype entries, LoadMix mix, const LoadTargets &targets);

// The refusing entries of such a list as proxycheck takes them,
// "address:hc:port" a line (an HTTP proxy on that port).
void writeProxycheckList(const QString &path, qsizetype entries, const LoadTargets &targets);
