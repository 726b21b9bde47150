/*
 * Runs one fetch at a time for a table row and turns its outcome into a result and cell texts.
 * start() plans the fetch from the row's host and port, sets up a fresh client and notes the time.
 * The client's finished signal leads to fetchFinished(), which grades the page, writes the cells
 * and lets the client go. client_ doubles as the running flag: it is set in start() and cleared in
 * fetchFinished(). Cell writes go through setCell(), so listeners hear of them.
 */
#include "core/probe.h"

#include "core/anonymity.h"
#include "core/httpclient.h"
#include "core/proxytable.h"
#include "core/urlparts.h"
#include "core/verdict.h"

#include <algorithm>
#include <limits>

namespace vandrel {

namespace {

ProbeFailure failureOf(HttpClient::Error error)
{
    switch (error) {
    case HttpClient::Error::None:
        return ProbeFailure::None;
    case HttpClient::Error::EmptyUrl:
        return ProbeFailure::EmptyUrl;
    case HttpClient::Error::BadUrl:
        return ProbeFailure::BadUrl;
    case HttpClient::Error::Lookup:
        return ProbeFailure::Lookup;
    case HttpClient::Error::Connect:
        return ProbeFailure::Refused;
    case HttpClient::Error::ConnectTimeout:
        return ProbeFailure::ConnectTimeout;
    case HttpClient::Error::Timeout:
        return ProbeFailure::Timeout;
    case HttpClient::Error::ProxyError:
        return ProbeFailure::ProxyError;
    case HttpClient::Error::Aborted:
        return ProbeFailure::Aborted;
    case HttpClient::Error::TooLarge:
        return ProbeFailure::TooLarge;
    // Shares the return below the switch, which also catches a value no case names.
    case HttpClient::Error::Transfer:
        break;
    }
    return ProbeFailure::Transfer;
}

} // namespace

Probe::Probe(ProxyTable &table, qsizetype row, ProbeInput input, QObject *parent)
    : Probe(nullptr, table, row, std::move(input), parent)
{
}

// The table is held by reference, so it must outlive the probe.
Probe::Probe(std::shared_ptr<CurlMulti> multi, ProxyTable &table, qsizetype row, ProbeInput input, QObject *parent)
    : QObject(parent)
    , multi_(std::move(multi))
    , table_(table)
    , row_(row)
    , input_(std::move(input))
{
    // Set here as well as in start(), so the result names its row even before the first fetch.
    result_.row = row_;
}

Probe::~Probe()
{
    // Deleting the client cancels its fetch without a signal.
    delete client_;
}

qint32 Probe::elapsedTicks() const
{
    const auto elapsed = Clock::now() - started_;
    // Rounds down: 250 ms at 100 ms a tick are 2 ticks. The count is held at the largest qint32
    // before it is narrowed.
    return qint32(std::min<qint64>(elapsed / tickInterval_, std::numeric_limits<qint32>::max()));
}

void Probe::start()
{
    // A second call during a fetch changes nothing.
    if (client_)
        return;
    const FetchPlan plan =
        planFetch(input_.mode, table_.cell(row_, ProxyTable::Host), table_.cell(row_, ProxyTable::Port), input_.url);

    client_ = new HttpClient(multi_, this);
    // The signals are connected before get(), so none of the fetch's events can be missed.
    connect(client_, &HttpClient::hostResolved, this, [this] { Q_EMIT activity(ProbeActivity::Resolving); });
    connect(client_, &HttpClient::connected, this, [this] { Q_EMIT activity(ProbeActivity::Connected); });
    connect(client_, &HttpClient::disconnected, this, [this] { Q_EMIT activity(ProbeActivity::Disconnected); });
    connect(client_, &HttpClient::finished, this, &Probe::fetchFinished);
    client_->setProxy(plan.proxyHost);
    client_->setProxyPort(plan.proxyPort);
    client_->setCaCertificateFile(input_.caCertificates);
    // The cap ends a fetch once more than TickCap ticks have passed: on the
    // tick after the one that reached it.
    const std::chrono::milliseconds cap = tickInterval_ * (TickCap + 1);
    // A timeout of zero or less means the cap alone. At 100 ms a tick the cap is 180100 ms: a
    // timeout of 60 s wins over it, one of 200 s is cut to it.
    client_->setTimeout(timeout_.count() > 0 ? std::min(timeout_, cap) : cap);
    client_->setConnectTimeout(connectTimeout_);

    // Nothing of an earlier run may show in the new result, as the signal setCell() sends already
    // reaches listeners.
    result_ = ProbeResult{};
    result_.row = row_;
    setCell(ProxyTable::Time, "0");
    // Taken after setCell(), so the time its listeners need is not counted against the proxy.
    started_ = Clock::now();
    client_->get(plan.url);
}

void Probe::abort()
{
    // Without a fetch in progress there is nothing to cancel.
    if (client_)
        client_->abort();
}

void Probe::fetchFinished()
{
    const HttpClient::Error error = client_->error();
    result_.failure = failureOf(error);
    // The test URL is sound, so it was the row that made the fetch impossible.
    if (error == HttpClient::Error::BadUrl && !httpUrlHost(input_.url.toLatin1()).isEmpty())
        result_.failure = ProbeFailure::BadEntry;
    result_.status = client_->statusCode();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_);
    // A fetch that never began took no time at all.
    const bool began = error != HttpClient::Error::EmptyUrl && error != HttpClient::Error::BadUrl;
    result_.ms = began ? elapsed.count() : 0;
    result_.ticks = began ? elapsedTicks() : 0;
    // Written for failed fetches too; the IP and verdict cells are filled only after a fetch
    // without error.
    setCell(ProxyTable::Time, QByteArray::number(result_.ticks));
    if (error == HttpClient::Error::None) {
        result_.ip = client_->remoteAddress().toLatin1();
        setCell(ProxyTable::IP, result_.ip);
        result_.verdict = judgePage(client_->statusCode(), client_->body(), input_.key, input_.hostName, input_.ip);
        // Graded now: the page goes with the client.
        result_.level = levelOfVerdict(result_.verdict, client_->body());
        // Without a verdict the cell keeps the text it has.
        if (result_.verdict != Verdict::None)
            setCell(ProxyTable::Verdict, verdictText(result_.verdict));
    }
    // Still inside the client's own signal: let it go once that returns.
    client_->disconnect(this);
    client_->deleteLater();
    // Cleared before the signals below, so their slots find the probe idle and may call start()
    // again.
    client_ = nullptr;
    Q_EMIT activity(ProbeActivity::Done);
    Q_EMIT finished();
}

void Probe::setCell(int column, QByteArrayView text)
{
    // The table changes first: a listener that reads the cell gets the new text.
    table_.setCell(row_, column, text);
    Q_EMIT cellChanged(row_, column);
}

} // namespace vandrel
