// The connection to a proxy given by its address, which the client makes
// itself before libcurl takes it over: what a fetch and a probe come to when
// the proxy refuses, is silent or answers, for every kind, over IPv4 and
// IPv6, by address and by name; and that every socket is closed, once.

#include "backloglistener.h"
#include "core/check/probe.h"
#include "core/net/curlmulti.h"
#include "core/net/httpclient.h"
#include "loopbackhttpserver.h"
#include "proxyentryat.h"
#include "serverprocess.h"
#include "testenvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <vector>

using namespace vandrel;

namespace {

constexpr int Patience = 20000; // ms; generous for the sanitizer build
constexpr QByteArrayView KeyPhrase = "Proxy judge page";

// Every signal of a client, in the order it came.
class EventLog : public QObject
{
public:
    explicit EventLog(HttpClient &client)
    {
        connect(&client, &HttpClient::hostResolved, this, [this] { events.append(QStringLiteral("hostResolved")); });
        connect(&client, &HttpClient::connected, this, [this] { events.append(QStringLiteral("connected")); });
        connect(&client, &HttpClient::disconnected, this, [this] { events.append(QStringLiteral("disconnected")); });
        connect(&client, &HttpClient::finished, this, [this] { events.append(QStringLiteral("finished")); });
    }
    QStringList events;
};

bool fetch(HttpClient &client, const QString &url)
{
    QSignalSpy done(&client, &HttpClient::finished);
    client.get(url);
    return done.count() == 0 && done.wait(Patience) && done.count() == 1;
}

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

// The kinds an entry can be written as, each with and without credentials.
const QList<QByteArray> &schemes()
{
    static const QList<QByteArray> all{
        "",           "user:pw@",  "https://",          "https://user:pw@", "socks4://",         "socks4://someone@",
        "socks4a://", "socks5://", "socks5://user:pw@", "socks5h://",       "socks5h://user:pw@"};
    return all;
}

} // namespace

class TestProxyConnect : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void refused_data();
    void refused();
    void silent_data();
    void silent();
    void answers_data();
    void answers();
    void redirectOpensAnother();
    void endedWhileConnecting_data();
    void endedWhileConnecting();
    void everySocketClosedOnce();

private:
    static QString testUrl() { return QStringLiteral("http://127.0.0.1:1/"); }
};

void TestProxyConnect::refused_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("address"); // as the failure names it

    const int refused = refusedLoopbackPort();
    const int refused6 = ipv6LoopbackAvailable() ? refusedIpv6LoopbackPort() : 0;
    for (const QByteArray &scheme : schemes()) {
        QTest::addRow("%s127.0.0.1", scheme.constData())
            << scheme + "127.0.0.1" << refused << QStringLiteral("127.0.0.1");
        if (refused6 != 0)
            QTest::addRow("%s[::1]", scheme.constData()) << scheme + "[::1]" << refused6 << QStringLiteral("::1");
    }
    QTest::newRow("localhost") << QByteArray("localhost") << refused << QStringLiteral("localhost");
}

// The fetch and the probe come to what libcurl's own connect gave them.
void TestProxyConnect::refused()
{
    QFETCH(QByteArray, host);
    QFETCH(int, port);
    QFETCH(QString, address);

    const std::optional<ProxyEntry> entry = proxyEntryAt(QString::fromLatin1(host), port);
    QVERIFY(entry);
    HttpClient client;
    EventLog log(client);
    client.setProxy(*entry);
    client.setConnectTimeout(std::chrono::milliseconds(Patience));
    QVERIFY(fetch(client, testUrl()));
    QCOMPARE(client.error(), HttpClient::Error::Connect);
    const QRegularExpression text(QStringLiteral("^Failed to connect to %1 port %2 after [0-9]+ ms: "
                                                 "Couldn't connect to server$")
                                      .arg(QRegularExpression::escape(address))
                                      .arg(port));
    QVERIFY2(text.match(client.errorString()).hasMatch(), qPrintable(client.errorString()));
    QCOMPARE(client.statusCode(), 0);
    QCOMPARE(client.remoteAddress(), QString());
    QVERIFY(!client.failedLocally());
    const QStringList events = host == "localhost" ? QStringList{QStringLiteral("hostResolved")} : QStringList{};
    QCOMPARE(log.events, events + QStringList{QStringLiteral("finished")});

    ProbeInput input;
    input.url = testUrl();
    input.key = KeyPhrase.toByteArray();
    Probe probe(host, QByteArray::number(port), 0, input);
    probe.setConnectTimeout(std::chrono::milliseconds(Patience));
    QSignalSpy done(&probe, &Probe::finished);
    probe.start();
    QVERIFY(done.wait(Patience));
    const ProbeResult &result = probe.result();
    QCOMPARE(result.failure, ProbeFailure::Refused);
    QCOMPARE(result.blame, FailureBlame::Proxy);
    QCOMPARE(result.status, 0);
    QCOMPARE(result.ip, QByteArray());
    QCOMPARE(result.tries, 1);
    QCOMPARE(result.kind, entry->kind);
    QVERIFY(result.ms >= 0 && result.ms < Patience);
}

void TestProxyConnect::silent_data()
{
    QTest::addColumn<QByteArray>("scheme");
    QTest::addColumn<int>("connectMs");
    QTest::addColumn<int>("wholeMs");
    QTest::addColumn<HttpClient::Error>("error");
    QTest::addColumn<QString>("text");

    for (const QByteArray &scheme : {QByteArray(""), QByteArray("https://"), QByteArray("socks5://")}) {
        QTest::addRow("%sconnect time-out", scheme.constData())
            << scheme << 300 << Patience << HttpClient::Error::ConnectTimeout
            << QStringLiteral("^Connection timed out after ([0-9]+) milliseconds$");
        QTest::addRow("%swhole time-out", scheme.constData())
            << scheme << 0 << 300 << HttpClient::Error::Timeout
            << QStringLiteral("^Operation timed out after ([0-9]+) milliseconds with 0 bytes received$");
    }
}

// A proxy whose backlog is full never answers the connection: the fetch
// ends at its deadline, not before.
void TestProxyConnect::silent()
{
    QFETCH(QByteArray, scheme);
    QFETCH(int, connectMs);
    QFETCH(int, wholeMs);
    QFETCH(HttpClient::Error, error);
    QFETCH(QString, text);

    BacklogListener silent(1);
    QVERIFY(silent.listen());
    QVERIFY(silent.fill());
    HttpClient client;
    EventLog log(client);
    client.setProxy(*proxyEntryAt(QString::fromLatin1(scheme + "127.0.0.1"), silent.port()));
    client.setConnectTimeout(std::chrono::milliseconds(connectMs));
    client.setTimeout(std::chrono::milliseconds(wholeMs));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(fetch(client, testUrl()));
    QVERIFY(clock.elapsed() >= std::max(connectMs, 0) || clock.elapsed() >= wholeMs);
    QCOMPARE(client.error(), error);
    const QRegularExpressionMatch match = QRegularExpression(text).match(client.errorString());
    QVERIFY2(match.hasMatch(), qPrintable(client.errorString()));
    QVERIFY(match.captured(1).toInt() >= (connectMs > 0 ? connectMs : wholeMs));
    QCOMPARE(client.statusCode(), 0);
    QCOMPARE(client.remoteAddress(), QString());
    QVERIFY(!client.failedLocally());
    QCOMPARE(log.events, QStringList{QStringLiteral("finished")});
}

void TestProxyConnect::answers_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("ipv6");
    QTest::addColumn<QStringList>("events");

    const QStringList connection{QStringLiteral("connected"), QStringLiteral("disconnected"),
                                 QStringLiteral("finished")};
    QTest::newRow("127.0.0.1") << QByteArray("127.0.0.1") << false << connection;
    QTest::newRow("http://127.0.0.1") << QByteArray("http://127.0.0.1") << false << connection;
    QTest::newRow("[::1]") << QByteArray("[::1]") << true << connection;
    QTest::newRow("::1") << QByteArray("::1") << true << connection;
    QTest::newRow("localhost") << QByteArray("localhost") << false
                               << QStringList{QStringLiteral("hostResolved")} + connection;
}

// An echo page stands in for an HTTP proxy: it shows the caller.
void TestProxyConnect::answers()
{
    QFETCH(QByteArray, host);
    QFETCH(bool, ipv6);
    QFETCH(QStringList, events);
    if (ipv6 && !ipv6LoopbackAvailable())
        QSKIP("::1 cannot be listened on here");

    LoopbackHttpServer echo(LoopbackHttpServer::echoPage(KeyPhrase.toByteArray()));
    QVERIFY(echo.listen(QHostAddress(ipv6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost)));
    HttpClient client;
    EventLog log(client);
    client.setProxy(*proxyEntryAt(QString::fromLatin1(host), echo.port()));
    QVERIFY(fetch(client, testUrl()));
    QCOMPARE(client.error(), HttpClient::Error::None);
    QCOMPARE(client.statusCode(), 200);
    QVERIFY(client.body().contains(KeyPhrase.toByteArray()));
    QCOMPARE(client.remoteAddress(), ipv6 ? QStringLiteral("::1") : QStringLiteral("127.0.0.1"));
    QCOMPARE(echo.requests().size(), 1);
    QCOMPARE(echo.requests().constFirst().target, testUrl().toLatin1());
    QTest::qWait(20);
    QCOMPARE(log.events, events);
    QTRY_COMPARE_WITH_TIMEOUT(echo.openConnections(), 0, Patience);
}

// A redirect through the proxy needs a second connection to the same
// address, which libcurl opens itself.
void TestProxyConnect::redirectOpensAnother()
{
    LoopbackHttpServer proxy([](const HttpRequest &request) {
        if (!request.target.endsWith("/next"))
            return LoopbackHttpServer::reply(302, {}, {{"Location", "http://127.0.0.1:1/next"}});
        return LoopbackHttpServer::reply(200, KeyPhrase.toByteArray());
    });
    QVERIFY(proxy.listen());
    HttpClient client;
    EventLog log(client);
    client.setProxy(httpProxyAt(QStringLiteral("127.0.0.1"), proxy.port()));
    QVERIFY(fetch(client, testUrl()));
    QCOMPARE(client.error(), HttpClient::Error::None);
    QCOMPARE(client.statusCode(), 200);
    QCOMPARE(proxy.connectionCount(), 2);
    QTest::qWait(20);
    const QStringList connection{QStringLiteral("connected"), QStringLiteral("disconnected")};
    QCOMPARE(log.events, connection + connection + QStringList{QStringLiteral("finished")});
}

void TestProxyConnect::endedWhileConnecting_data()
{
    QTest::addColumn<bool>("deletes"); // else abort()
    QTest::newRow("abort") << false;
    QTest::newRow("delete") << true;
}

// Ended before the connection was made: the socket is closed, and nothing but
// the abort is told.
void TestProxyConnect::endedWhileConnecting()
{
    QFETCH(bool, deletes);

    BacklogListener silent(1);
    QVERIFY(silent.listen());
    QVERIFY(silent.fill());
    const int before = openDescriptors();
    auto client = std::make_unique<HttpClient>();
    EventLog log(*client);
    client->setProxy(httpProxyAt(QStringLiteral("127.0.0.1"), silent.port()));
    client->get(testUrl());
    QTest::qWait(50);
    QVERIFY(client->isRunning());
    if (deletes) {
        client.reset();
        QTest::qWait(20);
        QVERIFY(log.events.isEmpty());
    } else {
        client->abort();
        QTRY_COMPARE_WITH_TIMEOUT(log.events, QStringList{QStringLiteral("finished")}, Patience);
        QCOMPARE(client->error(), HttpClient::Error::Aborted);
        QTest::qWait(20);
        QCOMPARE(log.events, QStringList{QStringLiteral("finished")});
        client.reset(); // with its own multi handle
    }
    QCOMPARE(openDescriptors(), before);
}

// A batch of fetches of every outcome on one multi handle, through every
// path a socket can take: each is closed, and only once. A descriptor
// opened as each fetch ends takes the number just freed, so a second close
// of that number would close it.
void TestProxyConnect::everySocketClosedOnce()
{
    LoopbackHttpServer echo(LoopbackHttpServer::echoPage(KeyPhrase.toByteArray()));
    QVERIFY(echo.listen());
    LoopbackHttpServer quiet(LoopbackHttpServer::silent());
    QVERIFY(quiet.listen());
    BacklogListener silent(1);
    QVERIFY(silent.listen());
    QVERIFY(silent.fill());
    const quint16 refused = refusedLoopbackPort();
    const auto multi = std::make_shared<CurlMulti>();

    const int before = openDescriptors();
    struct Case
    {
        quint16 port;
        int timeoutMs;
    };
    const std::vector<Case> cases{{echo.port(), 0}, {refused, 0}, {silent.port(), 200}, {quiet.port(), 200},
                                  {echo.port(), 0}, {refused, 0}, {silent.port(), 50},  {echo.port(), 0}};
    std::vector<std::unique_ptr<HttpClient>> clients;
    std::vector<int> sentinels;
    int done = 0;
    int answered = 0;
    for (int round = 0; round < 10; ++round) {
        for (const Case &c : cases) {
            auto client = std::make_unique<HttpClient>(multi);
            client->setProxy(httpProxyAt(QStringLiteral("127.0.0.1"), c.port));
            client->setTimeout(std::chrono::milliseconds(c.timeoutMs));
            HttpClient *raw = client.get();
            connect(raw, &HttpClient::finished, raw, [&, raw] {
                ++done;
                if (raw->error() == HttpClient::Error::None)
                    ++answered;
                sentinels.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
            });
            client->get(testUrl());
            clients.push_back(std::move(client));
        }
    }
    const int total = int(clients.size());
    QTRY_VERIFY_WITH_TIMEOUT(done == total, Patience);
    QCOMPARE(answered, 30);
    for (int sentinel : sentinels) {
        QVERIFY(sentinel >= 0);
        QVERIFY2(::fcntl(sentinel, F_GETFD) >= 0, "a descriptor opened after a fetch was closed by another");
        ::close(sentinel);
    }
    clients.clear();
    QTRY_COMPARE_WITH_TIMEOUT(quiet.openConnections() + echo.openConnections(), 0, Patience);
    QCOMPARE(openDescriptors(), before);
}

QTEST_GUILESS_MAIN(TestProxyConnect)
#include "tst_proxyconnect.moc"
