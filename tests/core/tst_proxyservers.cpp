#include "core/list/proxyentry.h"
#include "core/net/httpclient.h"
#include "curltransfer.h"
#include "kindservers.h"
#include "proxyentryat.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <curl/curl.h>

#include <memory>

using namespace vandrel;

namespace {

constexpr int Patience = 20000; // ms; generous for the sanitizer build
constexpr QByteArrayView KeyPhrase = KindServers::KeyPhrase;

// A name whose lookup fails before any query is sent (a label of 64 bytes).
QByteArray unresolvableName()
{
    return QByteArray(64, 'a') + ".invalid";
}

// The proxies each kind of entry is tried against.
using Server = KindServer;

} // namespace

Q_DECLARE_METATYPE(Server)

// Every proxy server the tests use, tried with the libcurl settings the
// program makes of a list entry: what a good entry gets, and how each kind of
// failure shows in libcurl's results.
class TestProxyServers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void httpClientThroughTheProxies_data();
    void httpClientThroughTheProxies();
    void entryThroughItsServer_data();
    void entryThroughItsServer();
    void httpsProxyCertificateChecked();
    void whoLooksUpTheName_data();
    void whoLooksUpTheName();
    void ipv6();

private:
    quint16 portOf(Server server) const { return servers_.port(server); }
    std::unique_ptr<CurlTransfer> startThrough(const QByteArray &hostCell, Server server, const QByteArray &url);

    KindServers servers_;
    std::unique_ptr<LoopbackHttpServer> tlsJudge_;
};

void TestProxyServers::initTestCase()
{
    QVERIFY2(servers_.start(), qPrintable(servers_.errorString()));
    tlsJudge_ = std::make_unique<LoopbackHttpServer>(LoopbackHttpServer::echoPage(KeyPhrase.toByteArray()));
    QVERIFY(tlsJudge_->listenTls(servers_.stunnel->certificate()));
    servers_.socks4a.addName(unresolvableName(), QHostAddress(QHostAddress::LocalHost));
}

std::unique_ptr<CurlTransfer> TestProxyServers::startThrough(const QByteArray &hostCell, Server server,
                                                             const QByteArray &url)
{
    const ProxyEntryResult parsed = parseProxyEntry(hostCell, QByteArray::number(portOf(server)));
    if (!parsed.ok())
        return nullptr;
    return std::make_unique<CurlTransfer>(url, parsed.entry, QFile::encodeName(servers_.stunnel->caFile()));
}

void TestProxyServers::httpClientThroughTheProxies_data()
{
    QTest::addColumn<Server>("server");
    QTest::addColumn<HttpClient::Error>("error");
    QTest::addColumn<int>("status");

    QTest::newRow("tinyproxy") << Server::Tinyproxy << HttpClient::Error::None << 200;
    // The proxy's own 407 is no reply of the page.
    QTest::newRow("tinyproxy wants credentials") << Server::TinyproxyWithAuth << HttpClient::Error::ProxyAuth << 407;
    // An HTTP client at a SOCKS or TLS port gets no HTTP reply.
    QTest::newRow("microsocks is no HTTP proxy") << Server::Microsocks << HttpClient::Error::ProxyError << 0;
    QTest::newRow("dante is no HTTP proxy") << Server::Dante << HttpClient::Error::ProxyError << 0;
    QTest::newRow("stunnel is no plain HTTP proxy") << Server::Stunnel << HttpClient::Error::ProxyError << 0;
}

void TestProxyServers::httpClientThroughTheProxies()
{
    QFETCH(Server, server);
    QFETCH(HttpClient::Error, error);
    QFETCH(int, status);

    HttpClient client;
    QSignalSpy done(&client, &HttpClient::finished);
    client.setProxy(httpProxyAt(QStringLiteral("127.0.0.1"), portOf(server)));
    client.get(servers_.judge->url(QStringLiteral("/page")));
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, Patience);
    QCOMPARE(client.error(), error);
    QCOMPARE(client.statusCode(), status);
    if (status == 200) {
        QVERIFY(client.body().startsWith(KeyPhrase.toByteArray()));
        QVERIFY(client.body().contains("REMOTE_ADDR=" + TinyProxyProcess::outgoingAddress().toLatin1()));
    }
}

void TestProxyServers::entryThroughItsServer_data()
{
    QTest::addColumn<QByteArray>("hostCell");
    QTest::addColumn<Server>("server");
    QTest::addColumn<bool>("tlsPage");
    QTest::addColumn<int>("code");        // CURLcode
    QTest::addColumn<long>("proxyError"); // CURLPX_*
    QTest::addColumn<long>("status");     // of the page
    QTest::addColumn<long>("connectCode");
    QTest::addColumn<QString>("caller"); // the judge's caller, when the page came

    const QString tiny = TinyProxyProcess::outgoingAddress();
    const QString micro = MicrosocksProcess::outgoingAddress();
    const QString dante = DanteProcess::outgoingAddress();
    const QString local = QStringLiteral("127.0.0.1");
    const int ok = CURLE_OK;
    const int proxy = CURLE_PROXY;

    // HTTP proxies and Basic credentials. tinyproxy says 407 without
    // credentials and 401 to wrong ones.
    QTest::newRow("http") << QByteArray("http://127.0.0.1") << Server::Tinyproxy << false << ok << 0L << 200L << 0L
                          << tiny;
    QTest::newRow("http, credentials") << QByteArray("alice:s3cret%2Dpw@127.0.0.1") << Server::TinyproxyWithAuth
                                       << false << ok << 0L << 200L << 0L << tiny;
    QTest::newRow("http, no credentials")
        << QByteArray("127.0.0.1") << Server::TinyproxyWithAuth << false << ok << 0L << 407L << 0L << QString();
    QTest::newRow("http, wrong password") << QByteArray("alice:nope@127.0.0.1") << Server::TinyproxyWithAuth << false
                                          << ok << 0L << 401L << 0L << QString();
    QTest::newRow("http CONNECT, credentials") << QByteArray("http://alice:s3cret%2dpw@127.0.0.1")
                                               << Server::TinyproxyWithAuth << true << ok << 0L << 200L << 200L << tiny;
    QTest::newRow("http CONNECT, no credentials") << QByteArray("127.0.0.1") << Server::TinyproxyWithAuth << true
                                                  << int(CURLE_RECV_ERROR) << 0L << 0L << 407L << QString();

    // An HTTPS proxy: stunnel in front of tinyproxy.
    QTest::newRow("https") << QByteArray("https://127.0.0.1") << Server::Stunnel << false << ok << 0L << 200L << 0L
                           << tiny;
    QTest::newRow("https by name") << QByteArray("https://localhost") << Server::Stunnel << false << ok << 0L << 200L
                                   << 0L << tiny;
    QTest::newRow("https CONNECT inside TLS")
        << QByteArray("https://127.0.0.1") << Server::Stunnel << true << ok << 0L << 200L << 200L << tiny;

    // SOCKS5: microsocks, with and without credentials.
    QTest::newRow("socks5") << QByteArray("socks5://127.0.0.1") << Server::Microsocks << false << ok << 0L << 200L << 0L
                            << micro;
    QTest::newRow("socks5h") << QByteArray("socks5h://127.0.0.1") << Server::Microsocks << false << ok << 0L << 200L
                             << 0L << micro;
    QTest::newRow("socks5 to a TLS page")
        << QByteArray("socks5://127.0.0.1") << Server::Microsocks << true << ok << 0L << 200L << 0L << micro;
    QTest::newRow("socks5, credentials") << QByteArray("socks5://bob:p%40ss:w%25rd@127.0.0.1")
                                         << Server::MicrosocksWithAuth << false << ok << 0L << 200L << 0L << micro;
    QTest::newRow("socks5h, credentials") << QByteArray("socks5h://bob:p%40ss:w%25rd@127.0.0.1")
                                          << Server::MicrosocksWithAuth << false << ok << 0L << 200L << 0L << micro;
    QTest::newRow("socks5, no credentials") << QByteArray("socks5://127.0.0.1") << Server::MicrosocksWithAuth << false
                                            << proxy << long(CURLPX_NO_AUTH) << 0L << 0L << QString();
    QTest::newRow("socks5, wrong password") << QByteArray("socks5://bob:nope@127.0.0.1") << Server::MicrosocksWithAuth
                                            << false << proxy << long(CURLPX_USER_REJECTED) << 0L << 0L << QString();

    // SOCKS4 and SOCKS5: dante.
    QTest::newRow("socks4") << QByteArray("socks4://127.0.0.1") << Server::Dante << false << ok << 0L << 200L << 0L
                            << dante;
    QTest::newRow("socks4 with a user id")
        << QByteArray("socks4://someone@127.0.0.1") << Server::Dante << false << ok << 0L << 200L << 0L << dante;
    QTest::newRow("socks5 at dante") << QByteArray("socks5://127.0.0.1") << Server::Dante << false << ok << 0L << 200L
                                     << 0L << dante;
    QTest::newRow("socks4a") << QByteArray("socks4a://127.0.0.1") << Server::Socks4a << false << ok << 0L << 200L << 0L
                             << local;

    // The wrong kind for the server. (A SOCKS or HTTPS entry at a plain HTTP
    // proxy is not here: the proxy waits for the rest of a request line and
    // only the time cap ends it.)
    QTest::newRow("socks4 at a SOCKS5-only server") << QByteArray("socks4://127.0.0.1") << Server::Microsocks << false
                                                    << proxy << long(CURLPX_CLOSED) << 0L << 0L << QString();
    // microsocks answers an HTTP request with bytes libcurl takes for HTTP/0.9.
    QTest::newRow("http at a SOCKS5 server") << QByteArray("127.0.0.1") << Server::Microsocks << false
                                             << int(CURLE_UNSUPPORTED_PROTOCOL) << 0L << 0L << 0L << QString();
    QTest::newRow("http at a SOCKS4/5 server")
        << QByteArray("127.0.0.1") << Server::Dante << false << int(CURLE_GOT_NOTHING) << 0L << 0L << 0L << QString();
}

void TestProxyServers::entryThroughItsServer()
{
    QFETCH(QByteArray, hostCell);
    QFETCH(Server, server);
    QFETCH(bool, tlsPage);
    QFETCH(int, code);
    QFETCH(long, proxyError);
    QFETCH(long, status);
    QFETCH(long, connectCode);
    QFETCH(QString, caller);

    const QByteArray url = (tlsPage ? tlsJudge_ : servers_.judge)->url(QStringLiteral("/judge")).toLatin1();
    const std::unique_ptr<CurlTransfer> transfer = startThrough(hostCell, server, url);
    QVERIFY(transfer);
    QTRY_VERIFY_WITH_TIMEOUT(transfer->isDone(), Patience);
    const CurlTransfer::Outcome &outcome = transfer->outcome();
    QVERIFY2(outcome.code == code, outcome.errorText.constData());
    QCOMPARE(outcome.proxyError, proxyError);
    QCOMPARE(outcome.responseCode, status);
    QCOMPARE(outcome.connectCode, connectCode);
    // The address connected to is the proxy's, for every kind.
    QCOMPARE(outcome.primaryIp, QByteArray("127.0.0.1"));
    if (!caller.isEmpty()) {
        QVERIFY(outcome.body.startsWith(KeyPhrase.toByteArray()));
        QVERIFY2(outcome.body.contains("REMOTE_ADDR=" + caller.toLatin1() + '\n'), outcome.body.constData());
    }
    // libcurl's error text never carries the password.
    QVERIFY(!outcome.errorText.contains("p@ss"));
    QVERIFY(!outcome.errorText.contains("s3cret"));
    QVERIFY(!outcome.errorText.contains("nope"));
}

void TestProxyServers::httpsProxyCertificateChecked()
{
    const ProxyEntryResult parsed = parseProxyEntry("https://127.0.0.1", QByteArray::number(servers_.stunnel->port()));
    QVERIFY(parsed.ok());
    CurlTransfer transfer(servers_.judge->url().toLatin1(), parsed.entry); // no CA file: the system's bundle
    QTRY_VERIFY_WITH_TIMEOUT(transfer.isDone(), Patience);
    QCOMPARE(transfer.outcome().code, int(CURLE_PEER_FAILED_VERIFICATION));
    QCOMPARE(transfer.outcome().primaryIp, QByteArray("127.0.0.1"));
}

void TestProxyServers::whoLooksUpTheName_data()
{
    QTest::addColumn<QByteArray>("hostCell");
    QTest::addColumn<Server>("server");
    QTest::addColumn<int>("code");
    QTest::addColumn<long>("proxyError");
    QTest::addColumn<int>("resolverStarts");

    // libcurl calls its resolver start callback for every host it handles,
    // names and addresses alike: once for the proxy, and once more for the
    // test URL's host only where it resolves that itself. A failed lookup of
    // our own shows as a proxy error.
    QTest::newRow("socks5: ours") << QByteArray("socks5://127.0.0.1") << Server::Microsocks << int(CURLE_PROXY)
                                  << long(CURLPX_RESOLVE_HOST) << 2;
    QTest::newRow("socks4: ours") << QByteArray("socks4://127.0.0.1") << Server::Socks4a << int(CURLE_PROXY)
                                  << long(CURLPX_RESOLVE_HOST) << 2;
    // microsocks cannot resolve it either, and says so.
    QTest::newRow("socks5h: the proxy's") << QByteArray("socks5h://127.0.0.1") << Server::Microsocks << int(CURLE_PROXY)
                                          << long(CURLPX_REPLY_GENERAL_SERVER_FAILURE) << 1;
    // The SOCKS4a fixture knows the name.
    QTest::newRow("socks4a: the proxy's")
        << QByteArray("socks4a://127.0.0.1") << Server::Socks4a << int(CURLE_OK) << 0L << 1;
    QTest::newRow("http: the proxy's") << QByteArray("127.0.0.1") << Server::Tinyproxy << int(CURLE_OK) << 0L << 1;
}

void TestProxyServers::whoLooksUpTheName()
{
    QFETCH(QByteArray, hostCell);
    QFETCH(Server, server);
    QFETCH(int, code);
    QFETCH(long, proxyError);
    QFETCH(int, resolverStarts);

    const qsizetype namesBefore = servers_.socks4a.requestedNames().size();
    const QByteArray url = "http://" + unresolvableName() + ':' + QByteArray::number(servers_.judge->port()) + "/name";
    const std::unique_ptr<CurlTransfer> transfer = startThrough(hostCell, server, url);
    QVERIFY(transfer);
    QTRY_VERIFY_WITH_TIMEOUT(transfer->isDone(), Patience);
    const CurlTransfer::Outcome &outcome = transfer->outcome();
    if (server == Server::Tinyproxy) {
        // tinyproxy fails the lookup and says so in a page of its own.
        QCOMPARE(outcome.code, code);
        QVERIFY(outcome.responseCode >= 400);
    } else {
        QVERIFY2(outcome.code == code, outcome.errorText.constData());
    }
    QCOMPARE(outcome.proxyError, proxyError);
    QCOMPARE(outcome.resolverStarts, resolverStarts);
    if (server == Server::Socks4a && code == CURLE_OK) {
        QVERIFY(outcome.body.startsWith(KeyPhrase.toByteArray()));
        QCOMPARE(servers_.socks4a.requestedNames().mid(namesBefore), QList<QByteArray>{unresolvableName()});
    }
}

void TestProxyServers::ipv6()
{
    if (!ipv6LoopbackAvailable())
        QSKIP("::1 cannot be listened on here: the IPv6 cases need the IPv6 loopback address");

    // A plain listener on ::1, fetched straight.
    LoopbackHttpServer judge(LoopbackHttpServer::echoPage(KeyPhrase.toByteArray()));
    QVERIFY(judge.listen(QHostAddress(QHostAddress::LocalHostIPv6)));
    HttpClient client;
    QSignalSpy done(&client, &HttpClient::finished);
    client.get(QStringLiteral("http://[::1]:%1/").arg(judge.port()));
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, Patience);
    QCOMPARE(client.error(), HttpClient::Error::None);
    QCOMPARE(client.remoteAddress(), QStringLiteral("::1"));
    QVERIFY(client.body().contains("REMOTE_ADDR=::1\n"));

    // A SOCKS5 proxy on ::1, written bare and in brackets.
    MicrosocksProcess socks(QHostAddress(QHostAddress::LocalHostIPv6));
    QVERIFY2(socks.start(), qPrintable(socks.errorString()));
    for (const QByteArray &host : {QByteArray("socks5://::1"), QByteArray("socks5h://[::1]")}) {
        const ProxyEntryResult parsed = parseProxyEntry(host, QByteArray::number(socks.port()));
        QVERIFY(parsed.ok());
        QVERIFY(parsed.entry.ipv6);
        CurlTransfer transfer(servers_.judge->url().toLatin1(), parsed.entry);
        QTRY_VERIFY_WITH_TIMEOUT(transfer.isDone(), Patience);
        QVERIFY2(transfer.outcome().code == CURLE_OK, transfer.outcome().errorText.constData());
        QCOMPARE(transfer.outcome().primaryIp, QByteArray("::1"));
        QVERIFY(
            transfer.outcome().body.contains("REMOTE_ADDR=" + MicrosocksProcess::outgoingAddress().toLatin1() + '\n'));
    }
}

QTEST_GUILESS_MAIN(TestProxyServers)
#include "tst_proxyservers.moc"
