#pragma once

#include "core/fetchplan.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

namespace vandrel {

class HttpClient;
class ProxyTable;

// What a probe needs to know besides the proxy itself.
struct ProbeInput
{
    TestMode mode = TestMode::Proxy;
    QString url;         // the test URL
    QByteArray key;      // a phrase only the test page contains
    QByteArray hostName; // the user's own host name ...
    QByteArray ip;       // ... and address, as the test page would show them
};

// The test of one proxy: fetches the test URL through the proxy of one table
// row, counts the time in ticks and writes the row's IP, verdict and time
// cells. All its state is its own, so several probes may run side by side,
// each on its own row.
class Probe : public QObject
{
    Q_OBJECT

public:
    // A fetch still running when its time cell reaches TickCap is aborted.
    static constexpr qint32 TickCap = 1800;
    static constexpr std::chrono::milliseconds DefaultTickInterval{100};

    Probe(ProxyTable &table, qsizetype row, ProbeInput input, QObject *parent = nullptr);
    ~Probe() override;

    // Length of one tick; tests shorten it to reach the cap in seconds.
    void setTickInterval(std::chrono::milliseconds interval) { ticker_.setInterval(interval); }

    qsizetype row() const { return row_; }
    bool isRunning() const { return client_ != nullptr; }

    // Writes "0" into the time cell and starts the fetch. The outcome comes
    // with finished(), always after start() has returned.
    void start();
    // Cancels the fetch in progress; the probe then finishes without a result.
    void abort();

Q_SIGNALS:
    void cellChanged(qsizetype row, int column);
    // What the HTTP client is doing: "HostResolved", "Connect", "Disconnect";
    // an empty text once the probe is over.
    void statusChanged(const QString &text);
    void finished();

private:
    void tick();
    void fetchFinished();
    void setCell(int column, QByteArrayView text);

    ProxyTable &table_;
    const qsizetype row_;
    const ProbeInput input_;
    QTimer ticker_;
    qint32 ticks_ = 0;
    HttpClient *client_ = nullptr; // lives from start() to the end of the fetch
};

} // namespace vandrel
