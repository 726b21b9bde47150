#include "core/probe.h"

#include "core/httpclient.h"
#include "core/proxytable.h"
#include "core/verdict.h"

namespace vandrel {

Probe::Probe(ProxyTable &table, qsizetype row, ProbeInput input, QObject *parent)
    : QObject(parent)
    , table_(table)
    , row_(row)
    , input_(std::move(input))
{
    ticker_.setInterval(DefaultTickInterval);
    connect(&ticker_, &QTimer::timeout, this, &Probe::tick);
}

Probe::~Probe()
{
    // Deleting the client cancels its fetch without a signal.
    delete client_;
}

void Probe::start()
{
    if (client_)
        return;
    const FetchPlan plan =
        planFetch(input_.mode, table_.cell(row_, ProxyTable::Host), table_.cell(row_, ProxyTable::Port), input_.url);

    client_ = new HttpClient(this);
    connect(client_, &HttpClient::hostResolved, this, [this] { Q_EMIT statusChanged(QStringLiteral("HostResolved")); });
    connect(client_, &HttpClient::connected, this, [this] { Q_EMIT statusChanged(QStringLiteral("Connect")); });
    connect(client_, &HttpClient::disconnected, this, [this] { Q_EMIT statusChanged(QStringLiteral("Disconnect")); });
    connect(client_, &HttpClient::finished, this, &Probe::fetchFinished);
    client_->setProxy(plan.proxyHost);
    client_->setProxyPort(plan.proxyPort);

    ticks_ = 0;
    setCell(ProxyTable::Time, "0");
    ticker_.start();
    client_->get(plan.url);
}

void Probe::abort()
{
    if (client_)
        client_->abort();
}

void Probe::tick()
{
    // The cap aborts the fetch on the tick that finds it reached, and again on
    // every later tick until the fetch is over; the count goes on meanwhile.
    if (ticks_ >= TickCap)
        client_->abort();
    ++ticks_;
    setCell(ProxyTable::Time, QByteArray::number(ticks_));
}

void Probe::fetchFinished()
{
    ticker_.stop();
    if (client_->error() == HttpClient::Error::None) {
        setCell(ProxyTable::IP, client_->remoteAddress().toLatin1());
        const Verdict verdict =
            judgePage(client_->statusCode(), client_->body(), input_.key, input_.hostName, input_.ip);
        if (verdict != Verdict::None)
            setCell(ProxyTable::Verdict, verdictText(verdict));
    }
    // Still inside the client's own signal: let it go once that returns.
    client_->disconnect(this);
    client_->deleteLater();
    client_ = nullptr;
    Q_EMIT statusChanged(QString());
    Q_EMIT finished();
}

void Probe::setCell(int column, QByteArrayView text)
{
    table_.setCell(row_, column, text);
    Q_EMIT cellChanged(row_, column);
}

} // namespace vandrel
