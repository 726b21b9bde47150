#include "core/check/probe.h"

#include "core/check/anonymity.h"
#include "core/check/kindsearch.h"
#include "core/check/pagesignature.h"
#include "core/check/verdict.h"
#include "core/net/httpclient.h"
#include "core/net/urlparts.h"

#include <QMetaMethod>

#include <algorithm>
#include <limits>

namespace vandrel {

static_assert(Probe::DefaultMaxPageSize == HttpClient::MaxBodySize, "a probe keeps what a client can by default");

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

Probe::Probe(QByteArray host, QByteArray port, qsizetype row, ProbeInput input, QObject *parent)
    : Probe(nullptr, std::move(host), std::move(port), row, std::move(input), parent)
{
}

Probe::Probe(std::shared_ptr<CurlMulti> multi, QByteArray host, QByteArray port, qsizetype row, ProbeInput input,
             QObject *parent)
    : QObject(parent)
    , multi_(std::move(multi))
    , host_(std::move(host))
    , port_(std::move(port))
    , row_(row)
    , input_(std::move(input))
{
    result_.row = row_;
    result_.host = host_;
    result_.port = port_;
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
    aborted_ = false;
    target_ = -1;
    result_ = ProbeResult{};
    result_.row = row_;
    result_.host = host_;
    result_.port = port_;
    result_.judge = input_.url;
    fallback_.reset();
    // An entry with a scheme is what it says; one that cannot be used at all
    // is refused as the first kind. Its cells are read for that only when a
    // kind is looked for.
    const auto kindWritten = [this] {
        const ProxyEntryResult asHttp = parseProxyEntry(host_, port_);
        return asHttp.ok() && asHttp.entry.kindWritten;
    };
    findingKind_ = input_.findKind && input_.mode == TestMode::Proxy && !kindWritten();
    kinds_ = findingKind_ ? kindsToTry(host_, port_) : QList<ProxyKind>{input_.kind};
    if (kinds_.isEmpty())
        kinds_ = {ProxyKind::Http};
    startAttempt();
}

void Probe::startAnother(QByteArray host, QByteArray port, qsizetype row, const ProbeInput &input)
{
    if (running_)
        return;
    host_ = std::move(host);
    port_ = std::move(port);
    row_ = row;
    input_ = input;
    // The last client returned from its signal long ago.
    if (spent_)
        idle_ = std::move(spent_);
    start();
}

void Probe::startAttempt()
{
    nonce_ = input_.judgeSecret.isEmpty() ? QByteArray() : newNonce();
    const QString url = nonce_.isEmpty() ? input_.url : urlWithNonce(input_.url, nonce_);
    const FetchPlan plan = planFetch(input_.mode, host_, port_, url, kinds_.constFirst());
    result_.kind = plan.kind;
    sentCredentials_ = plan.proxy && plan.proxy->hasUser;
    started_ = Clock::now();
    if (plan.refusal != ProbeFailure::None) {
        // It ends from the event loop all the same, after start() returned.
        QMetaObject::invokeMethod(
            this, [this, failure = plan.refusal] { refuse(failure); }, Qt::QueuedConnection);
        return;
    }

    ++result_.tries;
    // No parent: the probe deletes it. A run makes one for every try, or
    // takes up the one of the entry probed before.
    client_ = idle_ ? idle_.release() : new HttpClient(multi_);
    // What the fetch does is only followed for someone who listens.
    static const QMetaMethod activitySignal = QMetaMethod::fromSignal(&Probe::activity);
    if (isSignalConnected(activitySignal)) {
        connect(client_, &HttpClient::hostResolved, this, [this] { Q_EMIT activity(ProbeActivity::Resolving); });
        connect(client_, &HttpClient::connected, this, [this] { Q_EMIT activity(ProbeActivity::Connected); });
        connect(client_, &HttpClient::disconnected, this, [this] { Q_EMIT activity(ProbeActivity::Disconnected); });
    }
    connect(client_, &HttpClient::finished, this, &Probe::fetchFinished);
    if (plan.proxy)
        client_->setProxy(*plan.proxy);
    else
        client_->clearProxy();
    client_->setTunnel(input_.tunnel);
    client_->setCaCertificateFile(input_.caCertificates);
    client_->setProxyCaCertificateFile(input_.proxyCaCertificates);
    // The cap ends a fetch once more than TickCap ticks have passed: on the
    // tick after the one that reached it.
    const std::chrono::milliseconds cap = tickInterval_ * (TickCap + 1);
    client_->setTimeout(timeout_.count() > 0 ? std::min(timeout_, cap) : cap);
    client_->setConnectTimeout(connectTimeout_);
    client_->setMaxBodySize(maxPageSize_);
    client_->get(plan.url);
}

void Probe::abort()
{
    // Only the fetch in progress: no other kind nor target is tried after it.
    aborted_ = true;
    kinds_ = kinds_.mid(0, 1);
    if (client_)
        client_->abort();
}

void Probe::refuse(ProbeFailure failure)
{
    result_.failure = failure;
    result_.ms = 0;
    result_.ticks = 0;
    // No test URL, or none to use, is this machine's setting; an entry that
    // cannot be used is the list's.
    result_.blame = failure == ProbeFailure::EmptyUrl || failure == ProbeFailure::BadUrl ? FailureBlame::Local
                                                                                         : FailureBlame::Proxy;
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
    result_.exitIp.clear();
    result_.reveals.clear();
    result_.marks.clear();
    bool reachedPage = false;
    if (result_.failure == ProbeFailure::None) {
        result_.ip = client_->remoteAddress().toLatin1();
        // Graded now: the page goes with the client.
        gradeReply(body);
        reachedPage = result_.verdict != Verdict::None || result_.failure == ProbeFailure::Tampered;
    }

    if (findingKind_) {
        switch (kindStep(result_, reachedPage, kinds_.size() > 1)) {
        case KindStep::TryNext:
            // The first reply that was no test page is the result should no
            // kind reach the page.
            if (result_.failure == ProbeFailure::None && !fallback_)
                fallback_ = std::make_unique<ProbeResult>(result_);
            dropClient();
            kinds_.removeFirst();
            startAttempt();
            return;
        case KindStep::Found:
            result_.kindFound = true;
            break;
        case KindStep::Stop:
            if (fallback_ && result_.failure != ProbeFailure::ProxyAuth && result_.failure != ProbeFailure::Aborted) {
                const int tries = result_.tries;
                result_ = *fallback_;
                result_.tries = tries;
            }
            break;
        }
    }
    if (result_.failure != ProbeFailure::None || result_.verdict == Verdict::None)
        result_.blame = client_->failedLocally() ? FailureBlame::Local : FailureBlame::Proxy;
    dropClient();
    if (result_.verdict != Verdict::None && !input_.targets.isEmpty())
        return startTarget();
    end();
}

// The verdict, its level and what gave it, the exit address; a page that
// should have come signed and did not is `Tampered`, without any of them.
void Probe::gradeReply(const QByteArray &body)
{
    Verdict verdict = judgePage(result_.status, body, input_.key, input_.hostName, input_.ip);
    if (verdict == Verdict::None)
        return;
    if (!input_.judgeSecret.isEmpty()
        && checkPageSignature(body, nonce_, input_.judgeSecret).outcome != PageSignatureCheck::Outcome::Good) {
        result_.failure = ProbeFailure::Tampered;
        return;
    }
    for (const QByteArray &ip : input_.otherIps) {
        if (verdict == Verdict::Anonymous)
            verdict = judgePage(result_.status, body, input_.key, {}, ip);
    }
    AnonymityLevel level = levelOfVerdict(verdict, body);

    QList<QByteArray> known = input_.judgeAddresses;
    OwnIdentity own;
    own.hostName = input_.hostName;
    for (const QByteArray &ip : QList<QByteArray>{input_.ip} + input_.otherIps) {
        if (const auto address = parseAddress(ip)) {
            own.addresses.append(*address);
            known.append(ip);
        }
    }
    const std::optional<JudgePageView> page = readJudgePage(body);
    if (page) {
        const PageGrade grade = gradePage(*page, input_.baseline.get(), own);
        if (!grade.reveals.isEmpty())
            result_.reveals = {grade.reveals};
        result_.marks = grade.marks;
        // Against the direct fetch's page the headers tell it all; the exit
        // address in REMOTE_ADDR is no header of the user's.
        if (input_.baseline) {
            level = grade.level;
            verdict = level == AnonymityLevel::Transparent ? Verdict::NonAnonymous : Verdict::Anonymous;
        }
    }
    result_.verdict = verdict;
    result_.level = level;
    result_.exitIp = exitAddressOf(body, page, known);
}

void Probe::startTarget()
{
    ++target_;
    if (aborted_ || target_ >= input_.targets.size())
        return end();
    const FetchPlan plan = planFetch(input_.mode, host_, port_, input_.targets[target_], kinds_.constFirst());
    if (plan.refusal != ProbeFailure::None) {
        TargetResult target;
        target.url = input_.targets[target_];
        target.failure = plan.refusal;
        result_.targets.append(target);
        // From the event loop, as every other step.
        QMetaObject::invokeMethod(this, &Probe::startTarget, Qt::QueuedConnection);
        return;
    }
    client_ = new HttpClient(multi_);
    connect(client_, &HttpClient::finished, this, &Probe::targetFinished);
    if (plan.proxy)
        client_->setProxy(*plan.proxy);
    client_->setCaCertificateFile(input_.caCertificates);
    client_->setProxyCaCertificateFile(input_.proxyCaCertificates);
    const std::chrono::milliseconds cap = tickInterval_ * (TickCap + 1);
    client_->setTimeout(timeout_.count() > 0 ? std::min(timeout_, cap) : cap);
    client_->setConnectTimeout(connectTimeout_);
    targetStarted_ = Clock::now();
    client_->get(plan.url);
}

void Probe::targetFinished()
{
    TargetResult target;
    target.url = input_.targets[target_];
    target.failure = failureOf(client_->error());
    target.status = client_->statusCode();
    target.ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - targetStarted_).count();
    target.ok = target.failure == ProbeFailure::None && target.status >= 200 && target.status <= 299
        && (input_.targetKey.isEmpty() || client_->body().contains(input_.targetKey));
    result_.targets.append(target);
    dropClient();
    startTarget();
}

// Still inside the client's own signal: it is let go with the next one, or
// with the probe, not now. The one before has long returned from its own.
void Probe::dropClient()
{
    client_->disconnect(this);
    spent_.reset(client_);
    client_ = nullptr;
}

void Probe::end()
{
    running_ = false;
    Q_EMIT activity(ProbeActivity::Done);
    Q_EMIT finished();
}

} // namespace vandrel
