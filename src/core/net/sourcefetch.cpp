/*
 * Runs one HttpClient per URL on a shared CurlMulti and stores each outcome under its URL's index.
 * start() clears the previous run through abort(), sizes the results, sets up the clients and then
 * sets them going. A client's finished() leads to clientFinished(), which fills that result,
 * lowers pending_ and emits the signals.
 */
#include "core/net/sourcefetch.h"

#include "core/net/curlmulti.h"
#include "core/net/httpclient.h"

#include <QPointer>

namespace vandrel {

// failureText() quotes MaxSize, while the client goes by MaxBodySize; were they to differ, "larger
// than 16 MiB" would be untrue.
static_assert(SourceFetch::MaxSize == HttpClient::MaxBodySize, "the client's limit is the sources' cap");

namespace {

QString failureText(const HttpClient &client)
{
    switch (client.error()) {
    case HttpClient::Error::None:
        break;
    case HttpClient::Error::TooLarge:
        return QStringLiteral("larger than %1 MiB").arg(SourceFetch::MaxSize / (1024 * 1024));
    case HttpClient::Error::Lookup:
        return QStringLiteral("its host could not be looked up: ") + client.errorString();
    case HttpClient::Error::Connect:
        return QStringLiteral("no connection: ") + client.errorString();
    case HttpClient::Error::ConnectTimeout:
        return QStringLiteral("no connection within the connect time-out");
    case HttpClient::Error::Timeout:
        return QStringLiteral("no whole answer within the time-out");
    default:
        return client.errorString();
    }
    // Reached with no client error, so the status alone made the fetch fail: 404 gives "not found
    // (HTTP 404)", 503 gives "HTTP 503, not a page".
    const int status = client.statusCode();
    if (status == 404 || status == 410)
        return QStringLiteral("not found (HTTP %1)").arg(status);
    return QStringLiteral("HTTP %1, not a page").arg(status);
}

} // namespace

SourceFetch::SourceFetch(QObject *parent)
    : QObject(parent)
{
}

SourceFetch::~SourceFetch() = default;

void SourceFetch::start(const QStringList &urls, const SourceRequest &request)
{
    abort();
    results_.assign(size_t(urls.size()), FetchedSource{});
    pending_ = int(urls.size());
    const auto multi = std::make_shared<CurlMulti>();
    for (int index = 0; index < int(urls.size()); ++index) {
        auto client = std::make_unique<HttpClient>(multi);
        if (request.proxy)
            client->setProxy(*request.proxy);
        client->setCaCertificateFile(request.caCertificates);
        client->setProxyCaCertificateFile(request.proxyCaCertificates);
        client->setConnectTimeout(request.connectTimeout);
        client->setTimeout(request.timeout);
        client->setRedirectLimit(MaxRedirects);
        client->setCompressedTransfers(true);
        connect(client.get(), &HttpClient::finished, this, [this, index] { clientFinished(index); });
        clients_.push_back(std::move(client));
    }
    // By now clients_ and results_ are complete, so the index held by each lambda is valid
    // whichever client finishes first.
    for (int index = 0; index < int(urls.size()); ++index)
        clients_[size_t(index)]->get(urls[index]);
    if (urls.isEmpty()) {
        // With no URLs no client will report, so finished() is queued to come after start() has
        // returned. If abort() or another start() runs first, generation_ has moved on, say from 3
        // to 4, and the call does nothing.
        QMetaObject::invokeMethod(
            this,
            [this, generation = generation_] {
                if (generation == generation_)
                    Q_EMIT finished();
            },
            Qt::QueuedConnection);
    }
}

void SourceFetch::abort()
{
    ++generation_;
    // Perhaps from a slot of one of them: they go once it has returned, and
    // tell nothing more.
    for (std::unique_ptr<HttpClient> &client : clients_) {
        // Disconnected first, since a client awaiting deletion could otherwise report an old index
        // into the next run's results.
        disconnect(client.get(), nullptr, this, nullptr);
        client.release()->deleteLater();
    }
    clients_.clear();
    results_.clear();
    pending_ = 0;
}

void SourceFetch::clientFinished(int index)
{
    HttpClient &client = *clients_[size_t(index)];
    FetchedSource &result = results_[size_t(index)];
    result.status = client.statusCode();
    result.ok = client.error() == HttpClient::Error::None && result.status >= 200 && result.status <= 299;
    if (result.ok)
        result.body = client.body();
    else
        result.failure = failureText(client);
    --pending_;
    // A slot of sourceFetched() may delete this object; the pointer is then null and no member is
    // read.
    const QPointer<SourceFetch> alive(this);
    Q_EMIT sourceFetched(index);
    if (alive && pending_ == 0)
        Q_EMIT finished();
}

} // namespace vandrel
