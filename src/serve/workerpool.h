#pragma once

#include "serve/metricssession.h"
#include "serve/serveoptions.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <vector>

class QSocketNotifier;

namespace vandrel {
class SocketWatcher;
}

namespace vandrel::serve {

class Listener;

// Several worker processes serving as one (--workers N), as nginx does:
// each worker is this program run again with the same command line, its
// own event loop, libcurl multi handle, pool, re-checks and limits, sharing
// nothing that changes. Each front end is one listening socket, made here
// and inherited by every worker, so that whichever worker is free takes
// the next connection (one socket each, SO_REUSEPORT, would have the
// system hash a connection to a worker, busy or waiting for a processor
// as it may be); this process keeps them, so a worker that ends is
// started again on the same ones. It serves the
// metrics itself: the workers' figures, asked for over a socket pair each
// and read from the event loop, merged (serve/metricsmerge.h). A worker
// that does not answer in time is counted by the figures it last gave, and
// one that has ended by what its counters had reached, so that totals do
// not fall. stop() ends every worker (SIGTERM); finished() comes when all
// have ended.
class WorkerPool : public QObject
{
    Q_OBJECT

public:
    // `arguments`: the command line, the program first.
    WorkerPool(const ServeOptions &options, QStringList arguments, int count, QObject *parent = nullptr);
    ~WorkerPool() override;

    // Listens and starts the workers; false with `error` when either fails.
    bool start(QString *error);
    quint16 httpPort() const { return httpPort_; }
    quint16 socksPort() const { return socksPort_; }
    quint16 metricsPort() const;
    void stop();

Q_SIGNALS:
    // Every worker has ended after stop(): 0 when each ended cleanly, else 1.
    void finished(int status);
    void message(const QString &text);

private:
    struct Worker
    {
        qint64 pid = -1;
        int pidfd = -1;
        int control = -1; // this end of its channel
        QSocketNotifier *exit = nullptr;
        QSocketNotifier *reader = nullptr; // its answers
        QElapsedTimer started;
        QByteArray in;         // an answer coming
        qsizetype wanted = -1; // its length, once read
        bool asked = false;    // an answer is owed
        bool awaited = false;  // the metrics being made wait for it
        QByteArray figures;    // its last answer
    };

    bool openFront(const ListenAddress &address, const QString &text, int &descriptor, quint16 &port, QString *error);
    bool spawn(size_t index, QString *error);
    void ended(size_t index);
    void askFigures(const MetricsReply &reply);
    void readFigures(size_t index);
    void answerIfComplete();
    void answer();

    const ServeOptions &options_;
    QStringList arguments_;
    int http_ = -1;  // the front ends' listening sockets, one each,
    int socks_ = -1; // inherited by every worker
    quint16 httpPort_ = 0;
    quint16 socksPort_ = 0;
    std::vector<Worker> workers_;
    std::shared_ptr<SocketWatcher> watcher_;
    Listener *metrics_ = nullptr;
    std::vector<MetricsReply> waiting_;
    QTimer figuresWait_;
    QByteArray retired_; // the counters of workers that have ended
    bool stopping_ = false;
    bool failed_ = false;
};

} // namespace vandrel::serve
