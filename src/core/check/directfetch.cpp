#include "core/check/directfetch.h"

#include "core/check/calleraddress.h"
#include "core/check/pagesignature.h"
#include "core/check/verdict.h"
#include "core/net/httpclient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace vandrel {

namespace {

// Our judge answers this with its JSON form; any other page may ignore it
// and still find text and HTML welcome.
constexpr char AcceptJsonFirst[] = "application/json, text/plain;q=0.9, text/html;q=0.9, */*;q=0.8";

// The key as our judge's JSON form holds it: JSON escapes a quote or a
// backslash in the phrase, so the page's bytes would not show it as it is.
bool jsonHoldsKey(const QByteArray &body, QByteArrayView key)
{
    const QJsonDocument json = QJsonDocument::fromJson(body);
    if (!json.isObject())
        return false;
    const QJsonValue value = json.object().value(QStringLiteral("key"));
    return value.isString() && value.toString().toUtf8().contains(key);
}

// The judge host's own addresses, which its page may show besides the
// caller's: the URL's host when it is an address, and the one connected to.
QList<QByteArray> judgeAddresses(const QString &url, const QString &connectedTo)
{
    // An IPv6 host comes without its brackets.
    return {QUrl(url).host().toLatin1(), connectedTo.toLatin1()};
}

DirectFetchOutcome problemOutcome(DirectFetchOutcome::Problem problem, const QString &message)
{
    DirectFetchOutcome outcome;
    outcome.problem = problem;
    outcome.message = message;
    return outcome;
}

QString quoted(const QString &value)
{
    return QLatin1Char('"') + value + QLatin1Char('"');
}

} // namespace

DirectFetch::DirectFetch(DirectFetchRequest request, QObject *parent)
    : QObject(parent)
    , request_(std::move(request))
{
}

DirectFetch::~DirectFetch() = default;

void DirectFetch::start()
{
    client_ = std::make_unique<HttpClient>();
    connect(client_.get(), &HttpClient::finished, this, &DirectFetch::fetchFinished);
    client_->setCaCertificateFile(request_.caCertificates);
    client_->setConnectTimeout(request_.connectTimeout);
    client_->setTimeout(request_.timeout);
    client_->setAccept(AcceptJsonFirst);
    nonce_ = request_.judgeSecret.isEmpty() ? QByteArray() : newNonce();
    client_->get(nonce_.isEmpty() ? request_.url : urlWithNonce(request_.url, nonce_));
}

void DirectFetch::fetchFinished()
{
    outcome_ = judgeFetch();
    outcome_.baseline = {request_.url, client_->statusCode(), client_->headers(), client_->body(),
                         client_->remoteAddress().toLatin1()};
    outcome_.judgeAddresses = judgeAddresses(request_.url, client_->remoteAddress());
    if (!outcome_.address.isEmpty())
        outcome_.addresses = {outcome_.address};
    const QString connectedTo = client_->remoteAddress();
    // The client goes once its signal is over.
    client_.release()->deleteLater();

    // The judge's name may have addresses of both families, and the user an
    // address in each: the other family's is found by a fetch of its own.
    const QByteArray host = QUrl(request_.url).host().toLatin1();
    if (outcome_.problem != DirectFetchOutcome::Problem::None || !request_.findAddress || parseAddress(host)) {
        end();
        return;
    }
    otherFamily_ = std::make_unique<HttpClient>();
    connect(otherFamily_.get(), &HttpClient::finished, this, &DirectFetch::otherFamilyFinished);
    otherFamily_->setIpFamily(connectedTo.contains(u':') ? HttpClient::IpFamily::V4 : HttpClient::IpFamily::V6);
    otherFamily_->setCaCertificateFile(request_.caCertificates);
    otherFamily_->setConnectTimeout(request_.connectTimeout);
    otherFamily_->setTimeout(request_.timeout);
    otherFamily_->setAccept(AcceptJsonFirst);
    otherFamily_->get(request_.url);
}

// Where the name has no address of that family, or this machine no route,
// the first family's address stands alone.
void DirectFetch::otherFamilyFinished()
{
    if (otherFamily_->error() == HttpClient::Error::None && otherFamily_->statusCode() == 200) {
        const QString connectedTo = otherFamily_->remoteAddress();
        outcome_.judgeAddresses.append(connectedTo.toLatin1());
        const CallerAddress caller = findCallerAddress(otherFamily_->body(), outcome_.judgeAddresses);
        if (caller.outcome == CallerAddress::Outcome::Found && !outcome_.addresses.contains(caller.address))
            outcome_.addresses.append(caller.address);
    }
    otherFamily_.release()->deleteLater();
    end();
}

void DirectFetch::end()
{
    Q_EMIT finished();
}

DirectFetchOutcome DirectFetch::judgeFetch() const
{
    using Problem = DirectFetchOutcome::Problem;
    const QString page = QStringLiteral("the test page ") + request_.url;
    if (client_->error() != HttpClient::Error::None)
        return problemOutcome(Problem::Unreachable,
                              page + QStringLiteral(" could not be fetched: ") + client_->errorString());
    if (client_->statusCode() != 200)
        return problemOutcome(Problem::Unreachable,
                              page
                                  + QStringLiteral(" could not be fetched: the server answered with status %1")
                                        .arg(client_->statusCode()));
    const QByteArray &body = client_->body();
    if (request_.key.isEmpty())
        return problemOutcome(Problem::NoKey,
                              QStringLiteral("no key phrase to look for in ") + page
                                  + QStringLiteral(": no proxy could get a verdict"));
    if (judgePage(200, body, request_.key, {}, {}) == Verdict::None && !jsonHoldsKey(body, request_.key))
        return problemOutcome(Problem::KeyMissing,
                              page + QStringLiteral(" does not contain the key phrase ")
                                  + quoted(QString::fromUtf8(request_.key))
                                  + QStringLiteral(": no proxy could get a verdict"));
    if (!request_.judgeSecret.isEmpty()) {
        switch (checkPageSignature(body, nonce_, request_.judgeSecret).outcome) {
        case PageSignatureCheck::Outcome::Good:
            break;
        case PageSignatureCheck::Outcome::Missing:
            return problemOutcome(Problem::Unsigned,
                                  page
                                      + QStringLiteral(" is not signed: it is no vandrel-judge, or one started without "
                                                       "--secret-file"));
        case PageSignatureCheck::Outcome::OtherNonce:
        case PageSignatureCheck::Outcome::Wrong:
            return problemOutcome(
                Problem::Unsigned,
                page
                    + QStringLiteral(" is signed with another secret than the judge secret file's, or changed "
                                     "on its way"));
        }
    }
    if (!request_.findAddress)
        return {};

    const CallerAddress caller = findCallerAddress(body, judgeAddresses(request_.url, client_->remoteAddress()));
    switch (caller.outcome) {
    case CallerAddress::Outcome::Found:
        break;
    case CallerAddress::Outcome::NotFound:
        return problemOutcome(Problem::NoAddress,
                              page + QStringLiteral(" shows no address of yours besides its own host's"));
    case CallerAddress::Outcome::Several:
        return problemOutcome(
            Problem::SeveralAddresses,
            page
                + QStringLiteral(" shows more than one address besides its own host's, so which is yours is not "
                                 "clear"));
    }
    DirectFetchOutcome found;
    found.address = caller.address;
    return found;
}

} // namespace vandrel
