#pragma once

#include "history/poolfilter.h"
#include "judge/listenaddress.h"
#include "serve/upstreampool.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace vandrel::serve {

// The command line of vandrel-serve.
struct ServeOptions
{
    QString pool;
    bool all = false;
    // The pool from a history instead (a SQLite file or a postgresql://
    // URL): the proxies `historyFilter` keeps, read again every
    // `historyReread`.
    QString fromHistory;
    history::PoolFilter historyFilter;
    std::chrono::milliseconds historyReread{60000};
    ListenAddress listen;
    QString listenText;
    std::optional<ListenAddress> socksListen;
    QString socksListenText;
    std::optional<ListenAddress> metrics;
    QString metricsText;
    QString authFile;
    bool allowOpen = false;
    Rotation rotation = Rotation::RoundRobin;
    int rotateEvery = 1;
    int tries = 3;
    std::chrono::milliseconds recheck{60000};
    std::optional<QString> url;
    std::optional<QString> key;
    bool noSettings = false;
    QString proxyCaFile;
    std::chrono::milliseconds connectTimeout{5000};
    std::chrono::milliseconds headTimeout{10000};
    std::chrono::milliseconds idleTimeout{300000};
    int maxConnections = 1024;
    int maxPerClient = 256;
    bool quiet = false;
    // Worker processes (--workers; 0: auto).
    int workers = 0;
    // Set in a worker process by the one that started it: its number and
    // the listening sockets it serves on (-1: none); no metrics address of
    // its own.
    struct
    {
        int index = -1;
        int http = -1;
        int socks = -1;
    } worker;
    // Set when the program is to end at once: 0 after --help or --version,
    // 2 after a usage error (already reported on standard error).
    std::optional<int> exitStatus;
};

inline constexpr auto defaultServeListen = "127.0.0.1:8899";

ServeOptions parseServeOptions(const QStringList &arguments);

// The worker processes --workers asks for: auto is the cores this process
// may run on, at most MaxAutoWorkers.
inline constexpr int MaxAutoWorkers = 8;
int workerCount(const ServeOptions &options);

// Whether the address reaches beyond this machine (anything but 127.0.0.0/8
// and ::1).
bool isLoopback(const ListenAddress &address);

} // namespace vandrel::serve
