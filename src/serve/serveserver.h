#pragma once

#include "serve/requestlog.h"
#include "serve/servecontext.h"
#include "serve/serveoptions.h"

#include <QHash>
#include <QObject>

#include <vector>

namespace vandrel::serve {

class Listener;

// The front ends (HTTP proxy, SOCKS5) and the metrics address, with the
// limits on connections: at most so many at once, and so many from one
// client address; a connection past either is closed at once.
class ServeServer : public QObject
{
    Q_OBJECT

public:
    ServeServer(const ServeOptions &options, UpstreamPool &pool, std::shared_ptr<CurlMulti> multi,
                std::shared_ptr<SocketWatcher> watcher, const AuthFile *auth, QObject *parent = nullptr);
    ~ServeServer() override;

    // Listens on every address the options name; false with `error` (which
    // names the address) when one cannot be had.
    bool listen(QString *error);
    quint16 httpPort() const;
    quint16 socksPort() const;
    quint16 metricsPort() const;
    qint64 connectionsOpen() const { return open_; }
    // The figures in Prometheus' text format.
    QByteArray metrics() const;

private:
    enum class Front { Http, Socks, Metrics };
    void accept(int descriptor, const QByteArray &peer, Front front);
    void closed(const QByteArray &peer);
    void sessionFinished(QObject *session);
    void deleteFinished();

    const ServeOptions &options_;
    UpstreamPool &pool_;
    RequestLog log_;
    ServeContext context_;
    Listener *http_ = nullptr;
    Listener *socks_ = nullptr;
    Listener *metrics_ = nullptr;
    QHash<QByteArray, int> perClient_;
    qint64 open_ = 0;
    quint64 refused_ = 0;
    std::vector<QObject *> finished_; // sessions to delete at the end of the loop's turn
    QMetaObject::Connection endOfTurn_;
};

} // namespace vandrel::serve
