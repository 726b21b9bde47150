// The probe, as the window and vandrel-check run it, through every kind of
// proxy on loopback: the verdict of each kind, credentials right and wrong,
// servers given as the wrong kind, gateways of other kinds, IPv6, whose name
// lookups are reported, and the kind found by trying one after another.

#include "core/check/checkrun.h"
#include "core/check/probe.h"
#include "core/check/tablewriter.h"
#include "core/list/checksession.h"
#include "core/list/proxytable.h"
#include "kindservers.h"
#include "oddproxyserver.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace vandrel;

namespace {

constexpr int Patience = 20000; // ms; generous for the sanitizer build
constexpr QByteArrayView KeyPhrase = KindServers::KeyPhrase;

// The proxies the entries are tried against.
using Server = KindServer;

struct Outcome
{
    ProbeResult result;
    QByteArray host; // the host cell afterwards
    QByteArray ip;
    QByteArray verdict;
    QList<ProbeActivity> activities;
};

} // namespace

Q_DECLARE_METATYPE(Server)
Q_DECLARE_METATYPE(ProbeFailure)
Q_DECLARE_METATYPE(ProxyKind)

class TestProbeKinds : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void eachKind_data();
    void eachKind();
    void gatewaysAreHttpOnly_data();
    void gatewaysAreHttpOnly();
    void nameLookups_data();
    void nameLookups();
    void ipv6();
    void kindFoundOnAMixedList();

private:
    quint16 portOf(Server server) const { return servers_.port(server); }
    Outcome probe(const QByteArray &host, const QByteArray &port, ProbeInput input);
    ProbeInput input(const QByteArray &ip = {}) const;

    KindServers servers_;
};

void TestProbeKinds::initTestCase()
{
    QVERIFY2(servers_.start(), qPrintable(servers_.errorString()));
    servers_.socks4a.addName("judge.test", QHostAddress(QHostAddress::LocalHost));
}

ProbeInput TestProbeKinds::input(const QByteArray &ip) const
{
    ProbeInput in;
    in.url = servers_.judge->url(QStringLiteral("/judge"));
    in.key = KeyPhrase.toByteArray();
    in.ip = ip;
    return in;
}

Outcome TestProbeKinds::probe(const QByteArray &host, const QByteArray &port, ProbeInput in)
{
    ProxyTable table;
    table.appendRow(host, port);
    vandrel::TableWriter writer(table);
    Probe probe(host, port, 0, std::move(in));
    connect(&probe, &Probe::finished, this, [&] { writer.resultReady(probe.result()); });
    probe.setTimeout(std::chrono::seconds(3));
    Outcome outcome;
    connect(&probe, &Probe::activity, this, [&outcome](ProbeActivity a) { outcome.activities.append(a); });
    QSignalSpy finished(&probe, &Probe::finished);
    probe.start();
    if (!finished.wait(Patience))
        qWarning("the probe did not finish");
    outcome.result = probe.result();
    outcome.host = table.cell(0, ProxyTable::Host).toByteArray();
    outcome.ip = table.cell(0, ProxyTable::IP).toByteArray();
    outcome.verdict = table.cell(0, ProxyTable::Verdict).toByteArray();
    return outcome;
}

void TestProbeKinds::eachKind_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<Server>("server");
    QTest::addColumn<ProxyKind>("unwrittenKind");
    QTest::addColumn<QString>("caller"); // the page's caller: the proxy that fetched it
    QTest::addColumn<ProbeFailure>("failure");
    QTest::addColumn<int>("status");
    QTest::addColumn<ProxyKind>("kind");

    const QString tiny = TinyProxyProcess::outgoingAddress();
    const QString micro = MicrosocksProcess::outgoingAddress();
    const QString dante = DanteProcess::outgoingAddress();
    const QString local = QStringLiteral("127.0.0.1");
    const ProbeFailure none = ProbeFailure::None;

    // The page comes through, fetched by the proxy of the entry's kind.
    QTest::newRow("http") << QByteArray("127.0.0.1") << Server::Tinyproxy << ProxyKind::Http << tiny << none << 200
                          << ProxyKind::Http;
    QTest::newRow("http://") << QByteArray("http://127.0.0.1") << Server::Tinyproxy << ProxyKind::Socks5 << tiny << none
                             << 200 << ProxyKind::Http;
    QTest::newRow("http, credentials") << QByteArray("alice:s3cret%2Dpw@127.0.0.1") << Server::TinyproxyWithAuth
                                       << ProxyKind::Http << tiny << none << 200 << ProxyKind::Http;
    QTest::newRow("https") << QByteArray("https://127.0.0.1") << Server::Stunnel << ProxyKind::Http << tiny << none
                           << 200 << ProxyKind::Https;
    QTest::newRow("https by name") << QByteArray("https://localhost") << Server::Stunnel << ProxyKind::Http << tiny
                                   << none << 200 << ProxyKind::Https;
    QTest::newRow("socks4") << QByteArray("socks4://127.0.0.1") << Server::Dante << ProxyKind::Http << dante << none
                            << 200 << ProxyKind::Socks4;
    QTest::newRow("socks4, user id") << QByteArray("socks4://someone@127.0.0.1") << Server::Dante << ProxyKind::Http
                                     << dante << none << 200 << ProxyKind::Socks4;
    QTest::newRow("socks4a") << QByteArray("socks4a://127.0.0.1") << Server::Socks4a << ProxyKind::Http << local << none
                             << 200 << ProxyKind::Socks4a;
    QTest::newRow("socks5") << QByteArray("socks5://127.0.0.1") << Server::Microsocks << ProxyKind::Http << micro
                            << none << 200 << ProxyKind::Socks5;
    QTest::newRow("socks5h") << QByteArray("socks5h://127.0.0.1") << Server::Microsocks << ProxyKind::Http << micro
                             << none << 200 << ProxyKind::Socks5h;
    QTest::newRow("socks5, credentials") << QByteArray("socks5://bob:p%40ss:w%25rd@127.0.0.1")
                                         << Server::MicrosocksWithAuth << ProxyKind::Http << micro << none << 200
                                         << ProxyKind::Socks5;
    // An entry without a scheme is of the kind asked for.
    QTest::newRow("no scheme, socks5 asked for") << QByteArray("127.0.0.1") << Server::Microsocks << ProxyKind::Socks5
                                                 << micro << none << 200 << ProxyKind::Socks5;
    QTest::newRow("no scheme, socks4 asked for, user id")
        << QByteArray("someone@127.0.0.1") << Server::Dante << ProxyKind::Socks4 << dante << none << 200
        << ProxyKind::Socks4;

    // Credentials refused: a failure of its own.
    QTest::newRow("http, no credentials") << QByteArray("127.0.0.1") << Server::TinyproxyWithAuth << ProxyKind::Http
                                          << QString() << ProbeFailure::ProxyAuth << 407 << ProxyKind::Http;
    QTest::newRow("socks5, no credentials")
        << QByteArray("socks5://127.0.0.1") << Server::MicrosocksWithAuth << ProxyKind::Http << QString()
        << ProbeFailure::ProxyAuth << 0 << ProxyKind::Socks5;
    QTest::newRow("socks5, wrong password")
        << QByteArray("socks5://bob:nope@127.0.0.1") << Server::MicrosocksWithAuth << ProxyKind::Http << QString()
        << ProbeFailure::ProxyAuth << 0 << ProxyKind::Socks5;
    // tinyproxy says 401 to wrong credentials on a plain GET, with a page of
    // its own: to a probe that sent credentials, that is the proxy's refusal.
    QTest::newRow("http, wrong password")
        << QByteArray("alice:nope@127.0.0.1") << Server::TinyproxyWithAuth << ProxyKind::Http << QString()
        << ProbeFailure::ProxyAuth << 401 << ProxyKind::Http;

    // The wrong kind for the server.
    QTest::newRow("SOCKS5 server given as HTTP") << QByteArray("127.0.0.1") << Server::Microsocks << ProxyKind::Http
                                                 << QString() << ProbeFailure::ProxyError << 0 << ProxyKind::Http;
    QTest::newRow("SOCKS4/5 server given as HTTP") << QByteArray("127.0.0.1") << Server::Dante << ProxyKind::Http
                                                   << QString() << ProbeFailure::ProxyError << 0 << ProxyKind::Http;
    QTest::newRow("SOCKS5-only server given as SOCKS4")
        << QByteArray("socks4://127.0.0.1") << Server::Microsocks << ProxyKind::Http << QString()
        << ProbeFailure::ProxyError << 0 << ProxyKind::Socks4;
    // An HTTP proxy waits for the rest of a request it cannot read: only the
    // time-out ends it.
    QTest::newRow("HTTP proxy given as SOCKS5")
        << QByteArray("socks5://127.0.0.1") << Server::Tinyproxy << ProxyKind::Http << QString()
        << ProbeFailure::Timeout << 0 << ProxyKind::Socks5;
    QTest::newRow("refused SOCKS5") << QByteArray("socks5://127.0.0.1") << Server::Refused << ProxyKind::Http
                                    << QString() << ProbeFailure::Refused << 0 << ProxyKind::Socks5;

    // Entries that cannot be used: nothing is tried.
    QTest::newRow("password for SOCKS4") << QByteArray("u:p@127.0.0.1") << Server::Dante << ProxyKind::Socks4
                                         << QString() << ProbeFailure::BadEntry << 0 << ProxyKind::Http;
    QTest::newRow("unknown scheme") << QByteArray("ftp://127.0.0.1") << Server::Dante << ProxyKind::Http << QString()
                                    << ProbeFailure::BadEntry << 0 << ProxyKind::Http;
}

void TestProbeKinds::eachKind()
{
    QFETCH(QByteArray, host);
    QFETCH(Server, server);
    QFETCH(ProxyKind, unwrittenKind);
    QFETCH(QString, caller);
    QFETCH(ProbeFailure, failure);
    QFETCH(int, status);

    ProbeInput in = input(caller.toLatin1());
    in.kind = unwrittenKind;
    in.proxyCaCertificates = servers_.stunnel->caFile();
    const Outcome outcome = probe(host, QByteArray::number(portOf(server)), in);
    QCOMPARE(outcome.result.failure, failure);
    QCOMPARE(outcome.result.status, status);
    // The host cell stays as written.
    QCOMPARE(outcome.host, host);
    if (failure == ProbeFailure::BadEntry) {
        QCOMPARE(outcome.result.kind, std::nullopt);
        QCOMPARE(outcome.result.ticks, 0);
        return;
    }
    QTEST(outcome.result.kind.value(), "kind");
    QVERIFY(!outcome.result.kindFound);
    if (failure != ProbeFailure::None) {
        QCOMPARE(outcome.ip, QByteArray());
        return;
    }
    // The address connected to is the proxy's, whatever its kind.
    QCOMPARE(outcome.ip, QByteArray("127.0.0.1"));
    // The page shows the proxy that fetched it as its caller, whose address
    // the user's is here: so it is non-anonymous, and the proxy is the one
    // of that kind.
    QCOMPARE(outcome.verdict, caller.isEmpty() ? QByteArray() : QByteArray("non-anonymous"));
}

void TestProbeKinds::gatewaysAreHttpOnly_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<ProbeFailure>("failure");

    QTest::newRow("socks5") << QByteArray("socks5://127.0.0.1") << ProbeFailure::NotAGateway;
    QTest::newRow("https") << QByteArray("https://127.0.0.1") << ProbeFailure::NotAGateway;
    QTest::newRow("credentials") << QByteArray("u:p@127.0.0.1") << ProbeFailure::BadEntry;
    // An HTTP gateway by its bare host, the scheme left out of the URL.
    QTest::newRow("http://") << QByteArray("http://127.0.0.1") << ProbeFailure::None;
}

void TestProbeKinds::gatewaysAreHttpOnly()
{
    QFETCH(QByteArray, host);
    QFETCH(ProbeFailure, failure);

    LoopbackHttpServer gateway([](const HttpRequest &request) {
        return LoopbackHttpServer::reply(200, KeyPhrase.toByteArray() + "\ntarget=" + request.target + '\n');
    });
    QVERIFY(gateway.listen());
    for (const TestMode mode : {TestMode::Delegate, TestMode::Chained}) {
        ProbeInput in = input();
        in.mode = mode;
        const Outcome outcome = probe(host, QByteArray::number(gateway.port()), in);
        QCOMPARE(outcome.result.failure, failure);
        // Refused at once: no connection, no time.
        if (failure != ProbeFailure::None) {
            QCOMPARE(outcome.result.ticks, 0);
            QCOMPARE(outcome.activities, QList<ProbeActivity>{ProbeActivity::Done});
        }
    }
    QCOMPARE(gateway.connectionCount(), failure == ProbeFailure::None ? 2 : 0);
}

void TestProbeKinds::nameLookups_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<Server>("server");
    QTest::addColumn<int>("lookups");

    // The test page by a name: "localhost" where we look it up (SOCKS4 is
    // IPv4, so it connects to the judge's address), a name only the SOCKS4a
    // fixture knows where the proxy does.
    QTest::newRow("socks4: ours") << QByteArray("socks4://127.0.0.1") << Server::Socks4a << 1;
    QTest::newRow("socks4a: the proxy's") << QByteArray("socks4a://127.0.0.1") << Server::Socks4a << 0;
    QTest::newRow("socks4a by name: the proxy's name only")
        << QByteArray("socks4a://localhost") << Server::Socks4a << 1;
}

void TestProbeKinds::nameLookups()
{
    QFETCH(QByteArray, host);
    QFETCH(Server, server);
    QFETCH(int, lookups);

    ProbeInput in = input();
    const bool ours = host.startsWith("socks4:");
    in.url = QStringLiteral("http://%1:%2/judge")
                 .arg(ours ? QStringLiteral("localhost") : QStringLiteral("judge.test"))
                 .arg(servers_.judge->port());
    const Outcome outcome = probe(host, QByteArray::number(portOf(server)), in);
    QCOMPARE(outcome.result.failure, ProbeFailure::None);
    QCOMPARE(outcome.ip, QByteArray("127.0.0.1"));
    QCOMPARE(outcome.activities.count(ProbeActivity::Resolving), lookups);
    // Our own lookup of the page's host comes after the connection to the
    // proxy, before the page.
    if (ours)
        QCOMPARE(outcome.activities.first(2),
                 (QList<ProbeActivity>{ProbeActivity::Connected, ProbeActivity::Resolving}));
}

void TestProbeKinds::ipv6()
{
    if (!ipv6LoopbackAvailable())
        QSKIP("::1 cannot be listened on here: the IPv6 cases need the IPv6 loopback address");

    // An echo page on ::1 stands in for an HTTP proxy there: it shows its
    // caller, ::1, which is the user's address here.
    LoopbackHttpServer echo(LoopbackHttpServer::echoPage(KeyPhrase.toByteArray()));
    QVERIFY(echo.listen(QHostAddress(QHostAddress::LocalHostIPv6)));
    for (const QByteArray &host : {QByteArray("::1"), QByteArray("[::1]"), QByteArray("http://[::1]")}) {
        const Outcome outcome = probe(host, QByteArray::number(echo.port()), input("::1"));
        QCOMPARE(outcome.result.failure, ProbeFailure::None);
        QCOMPARE(outcome.ip, QByteArray("::1"));
        QCOMPARE(outcome.verdict, QByteArray("non-anonymous"));
    }
    // ... an address that only contains it is another one.
    for (const QByteArray &ip : {QByteArray("::10"), QByteArray("fe80::1")}) {
        QCOMPARE(probe("::1", QByteArray::number(echo.port()), input(ip)).verdict, QByteArray("anonymous"));
    }

    // A SOCKS5 proxy on ::1, with and without its scheme.
    MicrosocksProcess socks(QHostAddress(QHostAddress::LocalHostIPv6));
    QVERIFY2(socks.start(), qPrintable(socks.errorString()));
    for (const QByteArray &host : {QByteArray("socks5://::1"), QByteArray("socks5h://[::1]")}) {
        const Outcome outcome = probe(host, QByteArray::number(socks.port()), input());
        QCOMPARE(outcome.result.failure, ProbeFailure::None);
        QCOMPARE(outcome.ip, QByteArray("::1"));
        QCOMPARE(outcome.verdict, QByteArray("anonymous"));
    }
}

void TestProbeKinds::kindFoundOnAMixedList()
{
    // Tor's SOCKS port answers HTTP with a 501 page; a web server that is no
    // proxy answers with a page of its own.
    OddProxyServer tor(OddProxyServer::Behaviour::TorSocksPort);
    QVERIFY(tor.listen());
    LoopbackHttpServer webServer(LoopbackHttpServer::status(200, "It works!"));
    QVERIFY(webServer.listen());
    struct Entry
    {
        QByteArray host;
        quint16 port;
        QByteArray written; // the host cell afterwards
        ProbeFailure failure;
        std::optional<ProxyKind> kind;
        Server server = Server::Refused; // the fixture's server, where port is one
    };
    const auto at = [this](Server server) { return portOf(server); };
    QList<Entry> entries = {
        {"127.0.0.1", tor.port(), "socks5://127.0.0.1", ProbeFailure::None, ProxyKind::Socks5},
        // TLS to the proxy, found after plain HTTP.
        {"127.0.0.1", at(Server::Stunnel), "https://127.0.0.1", ProbeFailure::None, ProxyKind::Https},
        // No kind reaches the test page: its own page is the result.
        {"127.0.0.1", webServer.port(), "127.0.0.1", ProbeFailure::None, ProxyKind::Http},
    };
    struct FixtureEntry
    {
        QByteArray host;
        Server server;
        QByteArray written;
        ProbeFailure failure;
        std::optional<ProxyKind> kind;
    };
    const QList<FixtureEntry> fixtureEntries = {
        {"127.0.0.1", Server::Tinyproxy, "http://127.0.0.1", ProbeFailure::None, ProxyKind::Http},
        {"127.0.0.1", Server::Microsocks, "socks5://127.0.0.1", ProbeFailure::None, ProxyKind::Socks5},
        // A server of both kinds answers the first in order.
        {"127.0.0.1", Server::Dante, "socks5://127.0.0.1", ProbeFailure::None, ProxyKind::Socks5},
        {"127.0.0.1", Server::Socks4a, "socks4://127.0.0.1", ProbeFailure::None, ProxyKind::Socks4},
        {"bob:p%40ss:w%25rd@127.0.0.1", Server::MicrosocksWithAuth, "socks5://bob:p%40ss:w%25rd@127.0.0.1",
         ProbeFailure::None, ProxyKind::Socks5},
        // A written kind is taken as it is.
        {"socks4://127.0.0.1", Server::Dante, "socks4://127.0.0.1", ProbeFailure::None, ProxyKind::Socks4},
        // None reached: written back as it was. Credentials asked for tell
        // the kind, and no other is tried; nor after a refusal.
        {"127.0.0.1", Server::TinyproxyWithAuth, "127.0.0.1", ProbeFailure::ProxyAuth, ProxyKind::Http},
        {"127.0.0.1", Server::MicrosocksWithAuth, "127.0.0.1", ProbeFailure::ProxyAuth, ProxyKind::Socks5},
        {"127.0.0.1", Server::Refused, "127.0.0.1", ProbeFailure::Refused, ProxyKind::Http},
        // SOCKS4 takes no password: it is not tried.
        {"u:p@127.0.0.1", Server::Socks4a, "u:p@127.0.0.1", ProbeFailure::ProxyError, ProxyKind::Socks5},
    };
    for (const FixtureEntry &entry : fixtureEntries)
        entries.append({entry.host, at(entry.server), entry.written, entry.failure, entry.kind, entry.server});
    ProxyTable table;
    for (const Entry &entry : entries)
        table.appendRow(entry.host, QByteArray::number(entry.port));
    CheckSession session;
    QVERIFY(session.setTable(table));
    CheckRun run(session);
    vandrel::TableWriter writer(session.table());
    run.addOutput(&writer);
    RunOptions options;
    options.probe = input(MicrosocksProcess::outgoingAddress().toLatin1());
    options.probe.findKind = true;
    options.parallel = 4;
    options.timeout = std::chrono::seconds(5);
    QList<ProbeResult> results;
    connect(&run, &CheckRun::rowFinished, this, [&results](const ProbeResult &r) { results.append(r); });
    QSignalSpy finished(&run, &CheckRun::finished);
    run.start(options);
    QVERIFY(finished.wait(Patience * 2));
    QCOMPARE(results.size(), entries.size());
    // Tor's port was asked over HTTP first, then reached by SOCKS5.
    QCOMPARE(tor.httpClients(), 1);
    QCOMPARE(tor.socksClients(), 1);

    for (const ProbeResult &result : std::as_const(results)) {
        const Entry &entry = entries[result.row];
        const QByteArray tag = entry.host + " at row " + QByteArray::number(result.row);
        QVERIFY2(result.failure == entry.failure, tag + ": " + probeFailureName(result.failure).toLatin1());
        QVERIFY2(result.kind == entry.kind, tag.constData());
        QCOMPARE(session.table().cell(result.row, ProxyTable::Host), entry.written);
        QCOMPARE(result.kindFound, entry.failure == ProbeFailure::None && entry.written != entry.host);
        if (entry.port == webServer.port()) {
            QCOMPARE(result.status, 200);
            QCOMPARE(session.table().cell(result.row, ProxyTable::IP), QByteArray("127.0.0.1"));
            QCOMPARE(session.table().cell(result.row, ProxyTable::Verdict), QByteArray());
        } else if (entry.failure == ProbeFailure::None) {
            QCOMPARE(session.table().cell(result.row, ProxyTable::IP), QByteArray("127.0.0.1"));
            // Its verdict is the found kind's own: only microsocks shows
            // the address that makes it non-anonymous.
            const bool viaMicrosocks = entry.server == Server::Microsocks || entry.server == Server::MicrosocksWithAuth;
            QCOMPARE(session.table().cell(result.row, ProxyTable::Verdict),
                     QByteArray(viaMicrosocks ? "non-anonymous" : "anonymous"));
        }
    }
}

QTEST_GUILESS_MAIN(TestProbeKinds)
#include "tst_probekinds.moc"
