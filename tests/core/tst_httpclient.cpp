/*
 * Checks an HTTP client against servers on loopback addresses and a real tinyproxy process: which
 * error, status, body and remote address a fetch ends with, and which signals come in which order.
 * Most tests start a server with a canned behaviour, point a client at it with FETCH, then compare
 * the client's state with what the server recorded. Client and test share one event loop, so
 * nothing moves until a QTRY macro, a signal spy wait or qWait() lets the loop run. One proxy
 * process and one certificate are made up front and used by the tests that need them, and proxy
 * variables are removed from the environment after each test.
 */
#include "core/net/httpclient.h"
#include "loopbackhttpserver.h"
#include "proxyentryat.h"
#include "testenvironment.h"
#include "tinyproxyprocess.h"

#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>

using namespace vandrel;

namespace {

// Only an upper bound: the QTRY macros return as soon as their condition holds, so a large value
// costs time only when a test is failing.
constexpr int Patience = 20000; // ms; generous for the sanitizer build

// A host name that can never resolve and whose lookup sends nothing: a DNS
// label has at most 63 bytes, so the resolver refuses this one before it
// would ask a name server, and .invalid is reserved anyway.
QString unresolvableName()
{
    // 64 letters are one more than the 63 a label may have, which is what makes the lookup fail
    // locally.
    return QString(64, QLatin1Char('a')) + QStringLiteral(".invalid");
}

// Every signal of a client, in the order it came.
class EventLog : public QObject
{
public:
    // The log is the context object of its connections, so they end with whichever goes first, log
    // or client. A test may therefore delete the client and still read the log afterwards.
    explicit EventLog(HttpClient &client)
    {
        connect(&client, &HttpClient::hostResolved, this, [this] { events.append(QStringLiteral("hostResolved")); });
        connect(&client, &HttpClient::connected, this, [this] { events.append(QStringLiteral("connected")); });
        connect(&client, &HttpClient::disconnected, this, [this] { events.append(QStringLiteral("disconnected")); });
        connect(&client, &HttpClient::finished, this, [this] { events.append(QStringLiteral("finished")); });
    }
    int count(const QString &event) const { return int(events.count(event)); }

    // Open to the tests, which compare the whole sequence and, in newGetCancelsQuietly(), clear it
    // between two fetches.
    QStringList events;
};

// Starts a fetch and waits for its end; fails the test when finished() comes
// during get() or never.
#define FETCH(client, url)                                                                                             \
  do {                                                                                                                 \
    QSignalSpy fetchDone_(&(client), &HttpClient::finished);                                                           \
    (client).get(url);                                                                                                 \
    QCOMPARE(fetchDone_.count(), 0);                                                                                   \
    QVERIFY((client).isRunning());                                                                                     \
    QTRY_COMPARE_WITH_TIMEOUT(fetchDone_.count(), 1, Patience);                                                        \
    QVERIFY(!(client).isRunning());                                                                                    \
  } while (false)

} // namespace

// Qt Test runs the private slots in the order declared, and a slot with a matching _data()
// function once for each row of its table. The tests share the proxy and the certificate but make
// their own servers and clients, so they don't depend on each other's order.
class TestHttpClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void directGet();
    void throughProxy_data();
    void throughProxy();
    void replyOtherThan200_data();
    void replyOtherThan200();
    void redirectFollowed();
    void redirectLimits_data();
    void redirectLimits();
    void failsWithoutReply_data();
    void failsWithoutReply();
    void abortSilentServer();
    void abortWhenIdle();
    void bodyTooLarge_data();
    void bodyTooLarge();
    void answerWaitingBehindABusyLoop_data();
    void answerWaitingBehindABusyLoop();
    void environmentProxiesIgnored();
    void eventOrder_data();
    void eventOrder();
    void slotsMayEndTheClient_data();
    void slotsMayEndTheClient();
    void deletingRunningClientIsQuiet();
    void newGetCancelsQuietly();
    void twoClientsAtOnce();
    void https_data();
    void https();

private:
    // One process serves the whole run. Tests that read its log therefore search for an entry
    // naming their own server's port instead of expecting the log to hold nothing else.
    std::unique_ptr<TinyProxyProcess> proxy_;
    // If making it failed, its error text says so. https() checks that, so the tests without TLS
    // run regardless.
    TestCertificate certificate_;
};

void TestHttpClient::initTestCase()
{
    proxy_ = std::make_unique<TinyProxyProcess>();
    // A failure here makes Qt Test skip all the test functions, so they may use proxy_ without
    // checking it.
    QVERIFY2(proxy_->start(), qPrintable(proxy_->errorString()));
    certificate_ = TestCertificate::make(TestEnvironment::instance().path());
}

// Qt Test calls this after each test function and each data row, also after a failed one. A
// failing QCOMPARE returns from the test at once, so clearing the variables at the end of
// environmentProxiesIgnored() would let them leak into later tests.
void TestHttpClient::cleanup()
{
    for (const char *name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        qunsetenv(name);
}

void TestHttpClient::directGet()
{
    // On a second loopback address, so the address the client reports is
    // surely the one it connected to.
    LoopbackHttpServer server(LoopbackHttpServer::echoPage("key phrase"));
    QVERIFY(server.listen(QHostAddress(QStringLiteral("127.0.0.3"))));
    HttpClient client;
    FETCH(client, server.url(QStringLiteral("/echo?x=1")));

    QCOMPARE(client.error(), HttpClient::Error::None);
    QCOMPARE(client.errorString(), QString());
    QCOMPARE(client.statusCode(), 200);
    QCOMPARE(client.remoteAddress(), QStringLiteral("127.0.0.3"));
    QVERIFY(client.body().startsWith("key phrase\nREMOTE_ADDR=127.0.0.1\n"));
    QCOMPARE(server.requests().size(), 1);
    const HttpRequest request = server.requests().first();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.target, QByteArray("/echo?x=1"));
    QCOMPARE(request.version, QByteArray("HTTP/1.0"));
    // A proxy on the way would have added a Via header, so an empty one shows that the request
    // came directly.
    QCOMPARE(request.header("Via"), QByteArray());
}

void TestHttpClient::throughProxy_data()
{
    QTest::addColumn<QString>("proxyHost");
    // How many hostResolved signals are expected: 1 when the proxy is given by name, 0 when it is
    // given as an address.
    QTest::addColumn<int>("lookups");

    QTest::newRow("proxy by address") << QStringLiteral("127.0.0.1") << 0;
    // Only the proxy's name is looked up; the URL's host is the proxy's job.
    QTest::newRow("proxy by name") << QStringLiteral("localhost") << 1;
    // The old short form leaves out the zero bytes, so 127.1 means 127.0.0.1. It counts as an
    // address, hence no lookup, and the client must still report it in full.
    QTest::newRow("proxy by a short address form") << QStringLiteral("127.1") << 0;
}

void TestHttpClient::throughProxy()
{
    QFETCH(QString, proxyHost);
    QFETCH(int, lookups);

    LoopbackHttpServer server(LoopbackHttpServer::echoPage("key phrase"));
    QVERIFY(server.listen(QHostAddress(QStringLiteral("127.0.0.3"))));
    HttpClient client;
    EventLog log(client);
    client.setProxy(httpProxyAt(proxyHost, proxy_->port()));
    FETCH(client, server.url(QStringLiteral("/through")));

    QCOMPARE(client.error(), HttpClient::Error::None);
    QCOMPARE(client.statusCode(), 200);
    // The proxy's address, not the page server's.
    QCOMPARE(client.remoteAddress(), QStringLiteral("127.0.0.1"));
    // The server must have seen the proxy's outgoing address as its peer. Together with the Via
    // header this shows that the page really came through the proxy; the body is printed when it
    // did not.
    QVERIFY2(client.body().contains("REMOTE_ADDR=" + TinyProxyProcess::outgoingAddress().toLatin1() + '\n'),
             client.body().constData());
    QVERIFY2(client.body().contains("Via: 1.0 " + TinyProxyProcess::viaName().toLatin1()), client.body().constData());
    QCOMPARE(log.count(QStringLiteral("hostResolved")), lookups);
    // The connection from the proxy to the page server is not the client's and must not show up in
    // its signals.
    QCOMPARE(log.count(QStringLiteral("connected")), 1);
    QCOMPARE(log.count(QStringLiteral("disconnected")), 1);
    // The proxy got the absolute URL.
    QFile proxyLog(proxy_->logFile());
    QVERIFY(proxyLog.open(QIODevice::ReadOnly));
    // In a request to a proxy the target is the whole URL, not just the path as in directGet().
    // The server's port in it makes the entry this test's own.
    QVERIFY(proxyLog.readAll().contains("GET " + server.url(QStringLiteral("/through")).toLatin1() + " HTTP/1.0"));
}

void TestHttpClient::replyOtherThan200_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("viaProxy");

    QTest::newRow("404 direct") << 404 << QByteArray("not here") << false;
    QTest::newRow("404 through the proxy") << 404 << QByteArray("not here") << true;
    QTest::newRow("500 with an empty body") << 500 << QByteArray() << false;
    // 304 lies in the 3xx range but names no new place to go, so it has to arrive as the final
    // status.
    QTest::newRow("304 is not followed") << 304 << QByteArray() << false;
}

void TestHttpClient::replyOtherThan200()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, viaProxy);

    LoopbackHttpServer server(LoopbackHttpServer::status(status, body));
    QVERIFY(server.listen());
    HttpClient client;
    if (viaProxy) {
        client.setProxy(httpProxyAt(QStringLiteral("127.0.0.1"), proxy_->port()));
    }
    FETCH(client, server.url());

    // An error status is a reply like any other.
    QCOMPARE(client.error(), HttpClient::Error::None);
    QCOMPARE(client.statusCode(), status);
    // Also holds for the empty bodies: an error status must neither lose the body nor put a text
    // of the client's in its place.
    QCOMPARE(client.body(), body);
    QCOMPARE(client.remoteAddress(), QStringLiteral("127.0.0.1"));
}

// Follows a chain of two redirects, 302 and then 301, over three servers. They are set up from the
// end backwards, because each redirect needs the URL of the next server, and its port is known
// only once that server listens.
void TestHttpClient::redirectFollowed()
{
    LoopbackHttpServer target(LoopbackHttpServer::echoPage("arrived"));
    QVERIFY(target.listen(QHostAddress(QStringLiteral("127.0.0.3"))));
    LoopbackHttpServer hop(LoopbackHttpServer::redirectTo(target.url(QStringLiteral("/end")), 301));
    QVERIFY(hop.listen());
    LoopbackHttpServer first(LoopbackHttpServer::redirectTo(hop.url(QStringLiteral("/hop")), 302));
    QVERIFY(first.listen());
    HttpClient client;
    EventLog log(client);
    FETCH(client, first.url());

    QCOMPARE(client.error(), HttpClient::Error::None);
    QCOMPARE(client.statusCode(), 200);
    QVERIFY(client.body().startsWith("arrived\n"));
    // The body of a redirect is not part of the final one.
    QVERIFY(!client.body().contains("moved"));
    QCOMPARE(client.remoteAddress(), QStringLiteral("127.0.0.3"));
    QCOMPARE(target.requests().size(), 1);
    QCOMPARE(target.requests().first().target, QByteArray("/end"));
    // One connection per server, each closed before the next.
    QCOMPARE(log.events,
             QStringList({QStringLiteral("connected"), QStringLiteral("disconnected"), QStringLiteral("connected"),
                          QStringLiteral("disconnected"), QStringLiteral("connected"), QStringLiteral("disconnected"),
                          QStringLiteral("finished")}));
}

void TestHttpClient::redirectLimits_data()
{
    QTest::addColumn<QString>("location"); // "self" for a loop
    QTest::addColumn<HttpClient::Error>("error");
    QTest::addColumn<int>("requests");

    // The first request is not a redirect, so the server sees one request more than the number of
    // redirects followed. With a cap of 5, for example, that would be 6.
    QTest::newRow("loop stops after the cap")
        << QStringLiteral("self") << HttpClient::Error::Transfer << 1 + HttpClient::MaxRedirects;
    // The page's doing, not the URL's: a redirect of its own kind.
    QTest::newRow("ftp is refused") << QStringLiteral("ftp://127.0.0.1/file") << HttpClient::Error::Redirect << 1;
    // Exactly one request is expected in these rows: the client gives up on reading the Location
    // and does not come back to the server.
    QTest::newRow("file is refused") << QStringLiteral("file:///etc/passwd") << HttpClient::Error::Redirect << 1;
    QTest::newRow("gopher is refused") << QStringLiteral("gopher://127.0.0.1/") << HttpClient::Error::Redirect << 1;
}

void TestHttpClient::redirectLimits()
{
    QFETCH(QString, location);
    QFETCH(HttpClient::Error, error);
    QFETCH(int, requests);

    // The handler needs the URL of the server it is passed to, which doesn't exist yet at that
    // point. The pointer is filled in right after construction and before listen(), so it is set
    // by the time a request can arrive. Being declared before the server, it also outlives it.
    LoopbackHttpServer *self = nullptr;
    // In the loop case the target grows with each round: "/" leads to "/again/", that to
    // "/again/again/" and so on. No URL comes twice, so only counting the redirects can end the
    // loop, not recognising a page already seen.
    LoopbackHttpServer server([&](const HttpRequest &request) {
        const QString to = location == QStringLiteral("self")
            ? self->url(QStringLiteral("/again") + QString::fromLatin1(request.target))
            : location;
        return LoopbackHttpServer::reply(302, "moved", {{"Location", to.toLatin1()}});
    });
    self = &server;
    QVERIFY(server.listen());
    HttpClient client;
    FETCH(client, server.url(QStringLiteral("/")));

    QCOMPARE(client.error(), error);
    QVERIFY(!client.errorString().isEmpty());
    QCOMPARE(server.requests().size(), requests);
}

// The rows cover bad input first and then good input that leads nowhere. An empty proxyHost means
// no proxy is set.
void TestHttpClient::failsWithoutReply_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("proxyHost");
    QTest::addColumn<int>("proxyPort");
    QTest::addColumn<HttpClient::Error>("error");

    // Well formed, so in the rows with a bad proxy the error can only come from the proxy. Port 1
    // appears here merely as a valid port number.
    const QString url = QStringLiteral("http://127.0.0.1:1/");
    QTest::newRow("empty URL") << QString() << QString() << 0 << HttpClient::Error::EmptyUrl;
    // A usable proxy must not hide that there is nothing to fetch.
    QTest::newRow("empty URL with a proxy")
        << QString() << QStringLiteral("127.0.0.1") << 8080 << HttpClient::Error::EmptyUrl;
    QTest::newRow("URL without a scheme")
        << QStringLiteral("127.0.0.1:1/page") << QString() << 0 << HttpClient::Error::BadUrl;
    QTest::newRow("ftp URL") << QStringLiteral("ftp://127.0.0.1:1/") << QString() << 0 << HttpClient::Error::BadUrl;
    QTest::newRow("URL with a space") << QStringLiteral("http://127.0.0.1:1/a b") << QString() << 0
                                      << HttpClient::Error::BadUrl;
    // U+20AC is above U+00FF, the last character Latin-1 has, so the URL can't be turned into
    // Latin-1 bytes without loss.
    QTest::newRow("URL beyond Latin-1") << QStringLiteral("http://127.0.0.1:1/\u20ac") << QString() << 0
                                        << HttpClient::Error::BadUrl;
    // A proxy that is no list entry is refused before the client sees it.
    QTest::newRow("proxy with an unknown scheme")
        << url << QStringLiteral("ftp://x") << 8080 << HttpClient::Error::BadUrl;
    QTest::newRow("proxy with a path") << url << QStringLiteral("h/p") << 8080 << HttpClient::Error::BadUrl;
    QTest::newRow("proxy with a port") << url << QStringLiteral("h:81") << 8080 << HttpClient::Error::BadUrl;
    QTest::newRow("proxy with a space") << url << QStringLiteral("h p") << 8080 << HttpClient::Error::BadUrl;
    QTest::newRow("proxy with a query") << url << QStringLiteral("h?q") << 8080 << HttpClient::Error::BadUrl;
    QTest::newRow("proxy of dots") << url << QStringLiteral("..") << 8080 << HttpClient::Error::BadUrl;
    QTest::newRow("proxy with an empty label") << url << QStringLiteral("a..b") << 8080 << HttpClient::Error::BadUrl;
    QTest::newRow("proxy starting with a dot") << url << QStringLiteral(".a") << 8080 << HttpClient::Error::BadUrl;
    QTest::newRow("proxy of empty brackets") << url << QStringLiteral("[]") << 8080 << HttpClient::Error::BadUrl;
    QTest::newRow("proxy not an IPv6 address")
        << url << QStringLiteral("[1:2:3:x]") << 8080 << HttpClient::Error::BadUrl;
    // libcurl would take port 0 for its default, 1080.
    QTest::newRow("proxy port 0") << url << QStringLiteral("127.0.0.1") << 0 << HttpClient::Error::BadUrl;
    // 65535 is the highest port. Cut down to 16 bits, 65536 would become 0, so the range has to be
    // checked on the int.
    QTest::newRow("proxy port too high") << url << QStringLiteral("127.0.0.1") << 65536 << HttpClient::Error::BadUrl;
    QTest::newRow("proxy port negative") << url << QStringLiteral("127.0.0.1") << -80 << HttpClient::Error::BadUrl;

    // Input that is fine, but nobody answers.
    const quint16 refused = refusedLoopbackPort();
    QTest::newRow("connection refused") << QStringLiteral("http://127.0.0.1:%1/").arg(refused) << QString() << 0
                                        << HttpClient::Error::Connect;
    // The same refusing port as in the row above, now as the proxy's: a proxy that can't be
    // reached is the same kind of error as a server that can't be.
    QTest::newRow("proxy refuses") << url << QStringLiteral("127.0.0.1") << int(refused) << HttpClient::Error::Connect;
    QTest::newRow("URL host not found") << QStringLiteral("http://%1/").arg(unresolvableName()) << QString() << 0
                                        << HttpClient::Error::Lookup;
    // The URL's host is a plain address here, so the failed lookup must be that of the proxy's
    // name.
    QTest::newRow("proxy host not found") << url << unresolvableName() << 8080 << HttpClient::Error::Lookup;
}

void TestHttpClient::failsWithoutReply()
{
    QFETCH(QString, url);
    QFETCH(QString, proxyHost);
    QFETCH(int, proxyPort);
    QFETCH(HttpClient::Error, error);

    HttpClient client;
    EventLog log(client);
    if (!proxyHost.isEmpty()) {
        // Building the entry is where a bad proxy is turned down. The row then passes if BadUrl
        // was expected, and there is nothing to fetch. In the other rows an entry must come out,
        // otherwise the comparison with their expected error fails.
        const std::optional<vandrel::ProxyEntry> entry = proxyEntryAt(proxyHost, proxyPort);
        if (!entry) {
            QCOMPARE(error, HttpClient::Error::BadUrl);
            return;
        }
        client.setProxy(*entry);
    }
    // FETCH also requires that the client is running right after get() and ends later. So even an
    // empty URL must be reported through the event loop and not from inside get().
    FETCH(client, url);

    QCOMPARE(client.error(), error);
    QVERIFY(!client.errorString().isEmpty());
    QCOMPARE(client.statusCode(), 0);
    QCOMPARE(client.remoteAddress(), QString());
    // No connection came about, so none may be reported, and a failed lookup must not count as
    // hostResolved either.
    QCOMPARE(log.events, QStringList{QStringLiteral("finished")});
}

// Aborts a fetch whose request has been sent but never gets an answer, and checks that the end is
// still reported in full: disconnected, then finished, both after abort() has returned.
void TestHttpClient::abortSilentServer()
{
    LoopbackHttpServer server(LoopbackHttpServer::silent());
    QVERIFY(server.listen());
    HttpClient client;
    EventLog log(client);
    client.get(server.url());
    QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, Patience);
    // The server having the request doesn't mean that the client has already reported the
    // connection. Both are awaited, since the expected sequence below starts with connected.
    QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("connected")), 1, Patience);
    QVERIFY(client.isRunning());

    client.abort();
    QCOMPARE(log.count(QStringLiteral("finished")), 0); // not from inside abort()
    QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("finished")), 1, Patience);
    QCOMPARE(client.error(), HttpClient::Error::Aborted);
    // The address of the connection remains readable after the abort, while the status stays 0
    // because no reply came.
    QCOMPARE(client.remoteAddress(), QStringLiteral("127.0.0.1"));
    QCOMPARE(client.statusCode(), 0);
    QCOMPARE(log.events,
             QStringList({QStringLiteral("connected"), QStringLiteral("disconnected"), QStringLiteral("finished")}));
    QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, Patience);
    // A second abort once it is over changes nothing.
    client.abort();
    // That a signal does not come can't be awaited, so the loop gets a short time in which a wrong
    // second finished() would be delivered.
    QTest::qWait(20);
    QCOMPARE(log.count(QStringLiteral("finished")), 1);
    QCOMPARE(client.error(), HttpClient::Error::Aborted);
}

void TestHttpClient::abortWhenIdle()
{
    HttpClient client;
    EventLog log(client);
    client.abort();
    QTest::qWait(20);
    QVERIFY(log.events.isEmpty());
    // An abort without a fetch must leave no trace, neither a signal nor the Aborted error.
    QCOMPARE(client.error(), HttpClient::Error::None);
}

void TestHttpClient::bodyTooLarge_data()
{
    // Whether the reply states its length. With it the client can refuse at the headers; without
    // it, only once too many bytes have come.
    QTest::addColumn<bool>("withLength");
    QTest::addColumn<qsizetype>("limit"); // 0: the client's default
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<HttpClient::Error>("error");
    const qsizetype most = HttpClient::MaxBodySize;
    QTest::newRow("default, length unknown, ends at close")
        << false << qsizetype(0) << most + 1 << HttpClient::Error::TooLarge;
    QTest::newRow("default, length announced") << true << qsizetype(0) << most + 1 << HttpClient::Error::TooLarge;
    QTest::newRow("1000, length unknown, 1001")
        << false << qsizetype(1000) << qsizetype(1001) << HttpClient::Error::TooLarge;
    QTest::newRow("1000, length announced, 1001")
        << true << qsizetype(1000) << qsizetype(1001) << HttpClient::Error::TooLarge;
    // The limit is inclusive: a body of exactly 1000 bytes passes with a limit of 1000, one of
    // 1001 does not.
    QTest::newRow("1000, length unknown, just fits")
        << false << qsizetype(1000) << qsizetype(1000) << HttpClient::Error::None;
    QTest::newRow("1000, length announced, just fits")
        << true << qsizetype(1000) << qsizetype(1000) << HttpClient::Error::None;
    // The limit asked for is twice MaxBodySize, so a body of MaxBodySize + 1 would fit if it were
    // taken as given. TooLarge shows that the setter can lower the limit but not raise it above
    // MaxBodySize.
    QTest::newRow("above the most a client keeps: the most")
        << false << most * 2 << most + 1 << HttpClient::Error::TooLarge;
}

void TestHttpClient::bodyTooLarge()
{
    QFETCH(bool, withLength);
    QFETCH(qsizetype, limit);
    QFETCH(qsizetype, size);
    QFETCH(HttpClient::Error, error);

    const QByteArray body(size, 'x');
    LoopbackHttpServer server([&](const HttpRequest &) {
        if (withLength)
            return LoopbackHttpServer::reply(200, body);
        // Written by hand without a Content-Length, so that the body ends only when the server
        // closes the connection.
        return QByteArray("HTTP/1.0 200 OK\r\n\r\n") + body;
    });
    QVERIFY(server.listen());
    HttpClient client;
    if (limit > 0)
        client.setMaxBodySize(limit);
    FETCH(client, server.url());

    QCOMPARE(client.error(), error);
    // Holds for each row: without an announced length, part of the body may have been kept before
    // the limit was hit, but never more than the limit.
    QVERIFY(client.body().size() <= client.maxBodySize());
    if (error == HttpClient::Error::None)
        QCOMPARE(client.body(), body);
    else if (withLength)
        QCOMPARE(client.body(), QByteArray()); // refused before any of it came
}

// An answer that came in time but waited unread while the loop was busy
// elsewhere past the time-out is read, not taken for a time-out: the loop
// is kept from the client from the moment the server answered until long
// after the limit.
void TestHttpClient::answerWaitingBehindABusyLoop_data()
{
    // In the rows with a 0 in one column, the 200 ms in the other are the time-out under test.
    QTest::addColumn<int>("connectMs");
    QTest::addColumn<int>("wholeMs");
    QTest::newRow("whole time-out") << 0 << 200;
    QTest::newRow("connect and whole time-out") << 200 << 200;
    QTest::newRow("connect time-out only") << 200 << 0;
}

void TestHttpClient::answerWaitingBehindABusyLoop()
{
    QFETCH(int, connectMs);
    QFETCH(int, wholeMs);
    // The timer can fire only after the handler has returned its answer and the loop has come
    // round again. It then blocks the thread for 600 ms, three times the 200 ms limit. When the
    // loop goes on, the expired time-out and the waiting answer meet, and the answer has to win.
    LoopbackHttpServer server([](const HttpRequest &) {
        // Once the answer is on its way, the loop is busy for a while.
        QTimer::singleShot(0, [] { QThread::msleep(600); });
        return LoopbackHttpServer::reply(200, "in time");
    });
    QVERIFY(server.listen());
    HttpClient client;
    client.setConnectTimeout(std::chrono::milliseconds(connectMs));
    client.setTimeout(std::chrono::milliseconds(wholeMs));
    FETCH(client, server.url());
    QCOMPARE(client.error(), HttpClient::Error::None);
    QCOMPARE(client.body(), QByteArray("in time"));
}

void TestHttpClient::environmentProxiesIgnored()
{
    LoopbackHttpServer server(LoopbackHttpServer::echoPage("key phrase"));
    QVERIFY(server.listen());
    // A proxy that really works: a client that picked it up from the environment would still get
    // the page, and only the Via header and the peer address would give it away.
    const QByteArray proxyUrl = "http://127.0.0.1:" + QByteArray::number(proxy_->port());
    for (const char *name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qputenv(name, proxyUrl);

    HttpClient direct;
    FETCH(direct, server.url());
    QCOMPARE(direct.error(), HttpClient::Error::None);
    QVERIFY2(direct.body().contains("REMOTE_ADDR=127.0.0.1\n"), direct.body().constData());
    QVERIFY(!direct.body().contains("Via:"));

    // Nor may NO_PROXY send a host around the proxy that was asked for.
    qputenv("no_proxy", "127.0.0.1,localhost");
    // The server's host is on this list, so a client that obeyed it would connect directly and the
    // Via header would be missing below.
    qputenv("NO_PROXY", "127.0.0.1,localhost");
    HttpClient proxied;
    proxied.setProxy(httpProxyAt(QStringLiteral("127.0.0.1"), proxy_->port()));
    FETCH(proxied, server.url());
    QCOMPARE(proxied.error(), HttpClient::Error::None);
    QVERIFY2(proxied.body().contains("Via: 1.0 " + TinyProxyProcess::viaName().toLatin1()), proxied.body().constData());
}

void TestHttpClient::eventOrder_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QStringList>("events");

    const QStringList connection{QStringLiteral("connected"), QStringLiteral("disconnected"),
                                 QStringLiteral("finished")};
    // A name puts just one signal in front; the rest of the sequence is the same as for an
    // address.
    QTest::newRow("name") << QStringLiteral("localhost") << QStringList{QStringLiteral("hostResolved")} + connection;
    QTest::newRow("address") << QStringLiteral("127.0.0.1") << connection;
}

void TestHttpClient::eventOrder()
{
    QFETCH(QString, host);
    QFETCH(QStringList, events);

    LoopbackHttpServer server(LoopbackHttpServer::echoPage("key phrase"));
    QVERIFY(server.listen());
    HttpClient client;
    EventLog log(client);
    // Calls get() itself instead of using FETCH, because the log has to be looked at before the
    // event loop runs.
    client.get(QStringLiteral("http://%1:%2/").arg(host).arg(server.port()));
    QVERIFY(log.events.isEmpty()); // nothing from inside get()
    QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("finished")), 1, Patience);
    QCOMPARE(client.error(), HttpClient::Error::None);
    // Leaves time for a signal repeated or sent after finished(), which the comparison of the
    // whole list would then show.
    QTest::qWait(20);
    QCOMPARE(log.events, events);
}

void TestHttpClient::slotsMayEndTheClient_data()
{
    QTest::addColumn<QString>("signal"); // the signal whose slot acts
    QTest::addColumn<bool>("deletes");   // deleteLater(), else abort()
    QTest::addColumn<QStringList>("events");

    const QString connected = QStringLiteral("connected");
    const QString disconnected = QStringLiteral("disconnected");
    const QString finished = QStringLiteral("finished");
    // Deleting ends the reporting at once, so neither disconnected nor finished follows. An abort
    // in the same slot, two rows down, still brings both.
    QTest::newRow("delete on connect") << connected << true << QStringList{connected};
    QTest::newRow("delete on finish") << finished << true << QStringList{connected, disconnected, finished};
    QTest::newRow("abort on connect") << connected << false << QStringList{connected, disconnected, finished};
}

void TestHttpClient::slotsMayEndTheClient()
{
    QFETCH(QString, signal);
    QFETCH(bool, deletes);
    QFETCH(QStringList, events);

    // To act on finished the fetch must end by itself, so that row gets a real reply. In the
    // connect rows the server stays silent, and only the slot can end the fetch.
    LoopbackHttpServer server(signal == QStringLiteral("finished") ? LoopbackHttpServer::status(204)
                                                                   : LoopbackHttpServer::silent());
    QVERIFY(server.listen());
    // Turns null when the client is destroyed, which is how the test notices that deleteLater()
    // has taken effect.
    QPointer<HttpClient> client = new HttpClient;
    QStringList seen;
    // deleteLater() destroys the client only once control is back in the event loop, so the signal
    // being emitted finishes on a live object. abort() acts on the client while it is still inside
    // its own signal.
    const auto act = [&] {
        if (deletes)
            client->deleteLater();
        else
            client->abort();
    };
    // The client is the context object as well, so these slots vanish with it. They use the test's
    // locals by reference.
    connect(client, &HttpClient::connected, client, [&] {
        seen.append(QStringLiteral("connected"));
        if (signal == QStringLiteral("connected"))
            act();
    });
    connect(client, &HttpClient::disconnected, client, [&] { seen.append(QStringLiteral("disconnected")); });
    connect(client, &HttpClient::finished, client, [&] {
        seen.append(QStringLiteral("finished"));
        if (signal == QStringLiteral("finished"))
            act();
    });
    client->get(server.url());

    if (deletes) {
        QTRY_VERIFY_WITH_TIMEOUT(client.isNull(), Patience);
        QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, Patience);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(seen.contains(QStringLiteral("finished")), Patience);
        QCOMPARE(client->error(), HttpClient::Error::Aborted);
        QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, Patience);
        // The client has no parent, and in the abort rows nothing else deletes it.
        delete client;
    }
    QTest::qWait(20);
    QCOMPARE(seen, events);
}

// Destroying a client in the middle of a fetch must close its connection without sending
// disconnected or finished.
void TestHttpClient::deletingRunningClientIsQuiet()
{
    LoopbackHttpServer server(LoopbackHttpServer::silent());
    QVERIFY(server.listen());
    auto *client = new HttpClient;
    EventLog log(*client);
    client->get(server.url());
    // Waits only for the server's side. Whether connected was reported by then is left open, which
    // is why the checks below name the two signals that must not come instead of comparing the
    // whole list.
    QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, Patience);
    // Whatever was waiting to be reported (the connection at least) goes with it.
    delete client;
    QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, Patience);
    QTest::qWait(20);
    QVERIFY(!log.events.contains(QStringLiteral("finished")));
    QVERIFY(!log.events.contains(QStringLiteral("disconnected")));
}

// A second get() on a busy client drops the first fetch. Unlike after abort(), nothing of that is
// reported, and the log looks as if only the second fetch had taken place.
void TestHttpClient::newGetCancelsQuietly()
{
    LoopbackHttpServer silent(LoopbackHttpServer::silent());
    QVERIFY(silent.listen());
    LoopbackHttpServer echo(LoopbackHttpServer::echoPage("second"));
    QVERIFY(echo.listen());
    HttpClient client;
    EventLog log(client);
    client.get(silent.url());
    QTRY_COMPARE_WITH_TIMEOUT(silent.requests().size(), 1, Patience);
    // The first connection must be in the log before it is cleared; reported later, it would be
    // mistaken for part of the second fetch.
    QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("connected")), 1, Patience);
    log.events.clear();

    FETCH(client, echo.url());
    QCOMPARE(client.error(), HttpClient::Error::None);
    QVERIFY(client.body().startsWith("second\n"));
    // Quiet doesn't mean left open: the abandoned connection has to be closed too.
    QTRY_COMPARE_WITH_TIMEOUT(silent.openConnections(), 0, Patience);
    QTest::qWait(20);
    // Nothing of the first fetch, not even its closing.
    QCOMPARE(log.events,
             QStringList({QStringLiteral("connected"), QStringLiteral("disconnected"), QStringLiteral("finished")}));
}

// Two clients share one thread. One that waits for an answer must neither hold up the other nor be
// ended by it, and it must still react to abort() afterwards.
void TestHttpClient::twoClientsAtOnce()
{
    LoopbackHttpServer silent(LoopbackHttpServer::silent());
    QVERIFY(silent.listen());
    LoopbackHttpServer echo(LoopbackHttpServer::echoPage("quick"));
    QVERIFY(echo.listen());
    HttpClient waiting;
    HttpClient quick;
    QSignalSpy waitingDone(&waiting, &HttpClient::finished);
    QSignalSpy quickDone(&quick, &HttpClient::finished);
    waiting.get(silent.url());
    quick.get(echo.url());

    QTRY_COMPARE_WITH_TIMEOUT(quickDone.count(), 1, Patience);
    QCOMPARE(quick.error(), HttpClient::Error::None);
    QVERIFY(quick.body().startsWith("quick\n"));
    QVERIFY(waiting.isRunning());
    QCOMPARE(waitingDone.count(), 0);

    // The other one is still served by the event loop.
    quick.get(echo.url(QStringLiteral("/again")));
    // The spy keeps counting over both fetches, so the second end makes it 2.
    QTRY_COMPARE_WITH_TIMEOUT(quickDone.count(), 2, Patience);
    QCOMPARE(echo.requests().size(), 2);
    QVERIFY(waiting.isRunning());
    waiting.abort();
    QTRY_COMPARE_WITH_TIMEOUT(waitingDone.count(), 1, Patience);
    QCOMPARE(waiting.error(), HttpClient::Error::Aborted);
}

void TestHttpClient::https_data()
{
    QTest::addColumn<bool>("viaProxy");
    // Whether the client is given the test's certificate file as its CA. Without it the server
    // can't be verified.
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<QString>("host");

    QTest::newRow("direct") << false << true << QStringLiteral("127.0.0.1");
    // The certificate must be valid for both ways of naming the server, by address and by name.
    QTest::newRow("direct by name") << false << true << QStringLiteral("localhost");
    QTest::newRow("through the proxy by CONNECT") << true << true << QStringLiteral("127.0.0.1");
    QTest::newRow("certificate not trusted") << false << false << QStringLiteral("127.0.0.1");
}

void TestHttpClient::https()
{
    QFETCH(bool, viaProxy);
    QFETCH(bool, trusted);
    QFETCH(QString, host);

    QVERIFY2(certificate_.error.isEmpty(), qPrintable(certificate_.error));
    LoopbackHttpServer server(LoopbackHttpServer::echoPage("secret page"));
    QVERIFY(server.listenTls(certificate_));
    HttpClient client;
    EventLog log(client);
    if (trusted)
        client.setCaCertificateFile(certificate_.certificateFile);
    if (viaProxy) {
        client.setProxy(httpProxyAt(QStringLiteral("127.0.0.1"), proxy_->port()));
    }
    FETCH(client, QStringLiteral("https://%1:%2/tls").arg(host).arg(server.port()));

    if (!trusted) {
        QCOMPARE(client.error(), HttpClient::Error::Transfer);
        QVERIFY(!client.errorString().isEmpty());
        // Verification fails during the handshake, before any request is sent, so the server must
        // not have seen one.
        QCOMPARE(server.requests().size(), 0);
        return;
    }
    QCOMPARE(client.error(), HttpClient::Error::None);
    QCOMPARE(client.statusCode(), 200);
    QVERIFY(client.body().startsWith("secret page\n"));
    QCOMPARE(server.requests().first().target, QByteArray("/tls"));
    // With TLS too, a name is resolved first, while an address starts with the connection.
    QCOMPARE(log.events.first(),
             host == QStringLiteral("localhost") ? QStringLiteral("hostResolved") : QStringLiteral("connected"));
    // A tunnel through the proxy still counts as a single connection: TLS runs inside the one made
    // to the proxy.
    QCOMPARE(log.count(QStringLiteral("connected")), 1);
    QCOMPARE(log.count(QStringLiteral("disconnected")), 1);
    if (viaProxy) {
        // Tunnelled: the proxy sees no request and adds nothing.
        QVERIFY(client.body().contains("REMOTE_ADDR=" + TinyProxyProcess::outgoingAddress().toLatin1()));
        QVERIFY(!client.body().contains("Via:"));
        QFile proxyLog(proxy_->logFile());
        QVERIFY(proxyLog.open(QIODevice::ReadOnly));
        // The proxy learns only host and port from CONNECT; the path /tls goes through the tunnel
        // encrypted.
        QVERIFY(proxyLog.readAll().contains("CONNECT 127.0.0.1:" + QByteArray::number(server.port())));
    }
}

// Runs the tests under a QCoreApplication, which supplies the event loop without needing a
// display. The moc output is included below because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(TestHttpClient)
#include "tst_httpclient.moc"
