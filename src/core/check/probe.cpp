#include "core/check/probe.h"

#include "core/check/anonymity.h"
#include "core/check/kindsearch.h"
#include "core/check/verdict.h"
#include "core/list/proxytable.h"
#include "core/net/httpclient.h"
#include "core/net/urlparts.h"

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
    case HttpClient::Error::ProxyAuth:
        return ProbeFailure::ProxyAuth;
    case HttpClient::Error::ProxyTls:
        return ProbeFailure::ProxyTls;
    case HttpClient::Error::Redirect:
        return ProbeFailure::BadRedirect;
    case HttpClient::Error::Aborted:
        return ProbeFailure::Aborted;
    case HttpClient::Error::TooLarge:
        return ProbeFailure::TooLarge;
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

Probe::Probe(std::shared_ptr<CurlMulti> multi, ProxyTable &table, qsizetype row, ProbeInput input, QObject *parent)
    : QObject(parent)
    , multi_(std::move(multi))
    , table_(table)
    , row_(row)
    , input_(std::move(input))
{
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
    return qint32(std::min<qint64>(elapsed / tickInterval_, std::numeric_limits<qint32>::max()));
}

void Probe::start()
{
    if (running_)
        return;
    running_ = true;
    result_ = ProbeResult{};
    result_.row = row_;
    fallback_.reset();
    const QByteArrayView host = table_.cell(row_, ProxyTable::Host);
    const QByteArrayView port = table_.cell(row_, ProxyTable::Port);
    // An entry with a scheme is what it says; one that cannot be used at all
    // is refused as the first kind.
    const ProxyEntryResult asHttp = parseProxyEntry(host, port);
    findingKind_ = input_.findKind && input_.mode == TestMode::Proxy && !(asHttp.ok() && asHttp.entry.kindWritten);
    kinds_ = findingKind_ ? kindsToTry(host, port) : QList<ProxyKind>{input_.kind};
    if (kinds_.isEmpty())
        kinds_ = {ProxyKind::Http};
    setCell(ProxyTable::Time, "0");
    startAttempt();
}

void Probe::startAttempt()
{
    const FetchPlan plan = planFetch(input_.mode, table_.cell(row_, ProxyTable::Host),
                                     table_.cell(row_, ProxyTable::Port), input_.url, kinds_.constFirst());
    result_.kind = plan.kind;
    sentCredentials_ = plan.proxy && plan.proxy->hasUser;
    started_ = Clock::now();
    if (plan.refusal != ProbeFailure::None) {
        // It ends from the event loop all the same, after start() returned.
        QMetaObject::invokeMethod(
            this, [this, failure = plan.refusal] { refuse(failure); }, Qt::QueuedConnection);
        return;
    }

    client_ = new HttpClient(multi_, this);
    connect(client_, &HttpClient::hostResolved, this, [this] { Q_EMIT activity(ProbeActivity::Resolving); });
    connect(client_, &HttpClient::connected, this, [this] { Q_EMIT activity(ProbeActivity::Connected); });
    connect(client_, &HttpClient::disconnected, this, [this] { Q_EMIT activity(ProbeActivity::Disconnected); });
    connect(client_, &HttpClient::finished, this, &Probe::fetchFinished);
    if (plan.proxy)
        client_->setProxy(*plan.proxy);
    client_->setTunnel(input_.tunnel);
    client_->setCaCertificateFile(input_.caCertificates);
    client_->setProxyCaCertificateFile(input_.proxyCaCertificates);
    // The cap ends a fetch once more than TickCap ticks have passed: on the
    // tick after the one that reached it.
    const std::chrono::milliseconds cap = tickInterval_ * (TickCap + 1);
    client_->setTimeout(timeout_.count() > 0 ? std::min(timeout_, cap) : cap);
    client_->setConnectTimeout(connectTimeout_);
    client_->get(plan.url);
}

void Probe::abort()
{
    // Only the fetch in progress: no other kind is tried after it.
    kinds_ = kinds_.mid(0, 1);
    if (client_)
        client_->abort();
}

void Probe::refuse(ProbeFailure failure)
{
    result_.failure = failure;
    result_.ms = 0;
    result_.ticks = 0;
    setCell(ProxyTable::Time, "0");
    end();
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
    const QByteArray &body = client_->body();
    // A proxy that refuses the credentials it was given with a page of its
    // own (tinyproxy's 401) has not passed the request on.
    if (result_.failure == ProbeFailure::None && sentCredentials_ && (result_.status == 401 || result_.status == 407)
        && !body.contains(input_.key))
        result_.failure = ProbeFailure::ProxyAuth;
    result_.ip.clear();
    result_.verdict = Verdict::None;
    result_.level = AnonymityLevel::None;
    if (result_.failure == ProbeFailure::None) {
        result_.ip = client_->remoteAddress().toLatin1();
        result_.verdict = judgePage(result_.status, body, input_.key, input_.hostName, input_.ip);
        // Graded now: the page goes with the client.
        result_.level = levelOfVerdict(result_.verdict, body);
    }

    if (findingKind_) {
        const bool reachedPage = result_.verdict != Verdict::None;
        switch (kindStep(result_, reachedPage, kinds_.size() > 1)) {
        case KindStep::TryNext:
            // The first reply that was no test page is the result should no
            // kind reach the page.
            if (result_.failure == ProbeFailure::None && !fallback_)
                fallback_ = result_;
            dropClient();
            kinds_.removeFirst();
            startAttempt();
            return;
        case KindStep::Found:
            result_.kindFound = true;
            break;
        case KindStep::Stop:
            if (fallback_ && result_.failure != ProbeFailure::ProxyAuth && result_.failure != ProbeFailure::Aborted)
                result_ = *fallback_;
            break;
        }
    }
    dropClient();
    finishWithResult();
}

void Probe::finishWithResult()
{
    setCell(ProxyTable::Time, QByteArray::number(result_.ticks));
    if (result_.kindFound) {
        // The next run goes straight to it.
        setCell(ProxyTable::Host,
                proxyKindName(*result_.kind).toByteArray() + "://" + table_.cell(row_, ProxyTable::Host).toByteArray());
    }
    if (!result_.ip.isEmpty())
        setCell(ProxyTable::IP, result_.ip);
    if (result_.verdict != Verdict::None)
        setCell(ProxyTable::Verdict, verdictText(result_.verdict));
    end();
}

// Still inside the client's own signal: let it go once that returns.
void Probe::dropClient()
{
    client_->disconnect(this);
    client_->deleteLater();
    client_ = nullptr;
}

void Probe::end()
{
    running_ = false;
    Q_EMIT activity(ProbeActivity::Done);
    Q_EMIT finished();
}

void Probe::setCell(int column, QByteArrayView text)
{
    table_.setCell(row_, column, text);
    Q_EMIT cellChanged(row_, column);
}

} // namespace vandrel
