#pragma once

#include "serve/serveoptions.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>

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
// nothing that changes. The front ends are a listening socket for each
// worker on one address and port (SO_REUSEPORT), made here and inherited,
// so the system shares the connections out; this process keeps them, so a
// worker that ends is started again on the same ones. It serves the
// metrics itself, the workers' figures asked for over a socket pair each
// and merged (serve/metricsmerge.h). stop() ends every worker (SIGTERM);
// finished() comes when all have ended.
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
        QElapsedTimer started;
    };

    bool openFront(const ListenAddress &address, const QString &text, std::vector<int> &descriptors, quint16 &port,
                   QString *error);
    bool spawn(size_t index, QString *error);
    void ended(size_t index);
    QByteArray metricsText();

    const ServeOptions &options_;
    QStringList arguments_;
    std::vector<int> http_;
    std::vector<int> socks_;
    quint16 httpPort_ = 0;
    quint16 socksPort_ = 0;
    std::vector<Worker> workers_;
    std::shared_ptr<SocketWatcher> watcher_;
    Listener *metrics_ = nullptr;
    bool stopping_ = false;
    bool failed_ = false;
};

} // namespace vandrel::serve
