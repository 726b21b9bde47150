// The probe against proxies as users meet them, through real squid and
// tinyproxy and proxies of our own on loopback: credentials by Digest as
// well as Basic, proxies that only tunnel, the headers that mark a proxy,
// and failures named by their real cause (a page's redirect to another
// scheme, a SOCKS5 proxy that sends garbage, a proxy that closes at once, a
// proxy certificate that fails its check).

#include "core/check/probe.h"
#include "kindservers.h"
#include "oddproxyserver.h"
#include "squidprocess.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace vandrel;

Q_DECLARE_METATYPE(ProbeFailure)
Q_DECLARE_METATYPE(SquidProcess::Auth)
Q_DECLARE_METATYPE(AnonymityLevel)

namespace {

constexpr int Patience = 20000; // ms; generous for the sanitizer build
const QByteArray Key = "Proxy judge page";

struct Outcome
{
    ProbeResult result;
    QByteArray ip;
    QByteArray verdict;
};

Outcome runProbe(const QByteArray &host, quint16 port, ProbeInput input)
{
    Probe probe(host, QByteArray::number(port), 0, std::move(input));
    probe.setTimeout(std::chrono::seconds(5));
    QSignalSpy finished(&probe, &Probe::finished);
    probe.start();
    if (!finished.wait(Patience))
        qWarning("the probe did not finish");
    return {probe.result(), probe.result().ip, verdictText(probe.result().verdict).toByteArray()};
}

} // namespace

class TestProbeCauses : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void squidCredentials_data();
    void squidCredentials();
    void tunnelOnly_data();
    void tunnelOnly();
    void headersThatMarkAProxy_data();
    void headersThatMarkAProxy();
    void redirectToAnotherScheme_data();
    void redirectToAnotherScheme();
    void socks5Garbage();
    void closesAtOnce_data();
    void closesAtOnce();
    void proxyCertificate_data();
    void proxyCertificate();

private:
    ProbeInput input(const QString &url = {}) const;

    KindServers servers_;
    QTemporaryDir dir_;
};

void TestProbeCauses::initTestCase()
{
    QVERIFY(dir_.isValid());
    QVERIFY2(servers_.start(), qPrintable(servers_.errorString()));
}

ProbeInput TestProbeCauses::input(const QString &url) const
{
    ProbeInput in;
    in.url = url.isEmpty() ? servers_.judge->url(QStringLiteral("/judge")) : url;
    in.key = Key;
    in.ip = "10.99.99.99"; // nobody's
    return in;
}

void TestProbeCauses::squidCredentials_data()
{
    QTest::addColumn<SquidProcess::Auth>("scheme");
    QTest::addColumn<QByteArray>("credentials");
    QTest::addColumn<ProbeFailure>("failure");
    QTest::addColumn<int>("status");

    for (const auto scheme : {SquidProcess::Auth::Basic, SquidProcess::Auth::Digest}) {
        const char *name = scheme == SquidProcess::Auth::Basic ? "Basic" : "Digest";
        QTest::addRow("%s, right credentials", name)
            << scheme << QByteArray("carol:c0rr%40ct") << ProbeFailure::None << 200;
        QTest::addRow("%s, wrong password", name)
            << scheme << QByteArray("carol:wrong") << ProbeFailure::ProxyAuth << 407;
        QTest::addRow("%s, none", name) << scheme << QByteArray() << ProbeFailure::ProxyAuth << 407;
    }
}

void TestProbeCauses::squidCredentials()
{
    QFETCH(SquidProcess::Auth, scheme);
    QFETCH(QByteArray, credentials);
    QFETCH(ProbeFailure, failure);
    QFETCH(int, status);

    SquidProcess squid;
    squid.requireCredentials(scheme, "carol", "c0rr@ct");
    QVERIFY2(squid.start(), qPrintable(squid.errorString()));
    const QByteArray host = credentials.isEmpty() ? QByteArray("127.0.0.1") : credentials + "@127.0.0.1";
    // Over plain HTTP and through a tunnel alike.
    for (const QString &url : {servers_.judge->url(QStringLiteral("/judge")), QString()}) {
        ProbeInput in = input(url);
        in.tunnel = url.isEmpty();
        const Outcome outcome = runProbe(host, squid.port(), in);
        QCOMPARE(outcome.result.failure, failure);
        // A tunnel refused leaves no reply of the page.
        QCOMPARE(outcome.result.status, in.tunnel && failure != ProbeFailure::None ? 0 : status);
        QCOMPARE(outcome.verdict, QByteArray(failure == ProbeFailure::None ? "anonymous" : ""));
    }
}

void TestProbeCauses::tunnelOnly_data()
{
    QTest::addColumn<bool>("tunnel");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("verdict");

    // A plain request is refused with squid's own 403 page: a reply, no verdict.
    QTest::newRow("without --tunnel") << false << 403 << QByteArray();
    QTest::newRow("with --tunnel") << true << 200 << QByteArray("anonymous");
}

void TestProbeCauses::tunnelOnly()
{
    QFETCH(bool, tunnel);
    QFETCH(int, status);
    QFETCH(QByteArray, verdict);

    SquidProcess squid;
    squid.setConnectOnly(true);
    QVERIFY2(squid.start(), qPrintable(squid.errorString()));
    ProbeInput in = input();
    in.tunnel = tunnel;
    const Outcome outcome = runProbe("127.0.0.1", squid.port(), in);
    QCOMPARE(outcome.result.failure, ProbeFailure::None);
    QCOMPARE(outcome.result.status, status);
    QCOMPARE(outcome.ip, QByteArray("127.0.0.1"));
    QCOMPARE(outcome.verdict, verdict);
    // Through the tunnel the page comes from squid's own address, with
    // nothing added: a tunnel adds no header.
    if (tunnel)
        QCOMPARE(outcome.result.level, AnonymityLevel::Elite);
}

void TestProbeCauses::headersThatMarkAProxy_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<AnonymityLevel>("level");

    for (const char *name :
         {"CF-Connecting-IP", "Fastly-Client-IP", "X-Forwarded-Port", "X-Forwarded-Ssl", "Forwarded-For-IP"})
        QTest::newRow(name) << QByteArray(name) << AnonymityLevel::Anonymous;
    QTest::newRow("a header of no proxy") << QByteArray("X-Colour") << AnonymityLevel::Elite;
}

void TestProbeCauses::headersThatMarkAProxy()
{
    QFETCH(QByteArray, header);
    QFETCH(AnonymityLevel, level);

    // A squid that adds nothing of its own but that one header.
    SquidProcess squid;
    squid.setForwardedFor(QStringLiteral("delete"));
    squid.setVia(false);
    squid.addRequestHeader(header, "10.1.2.3");
    QVERIFY2(squid.start(), qPrintable(squid.errorString()));
    const Outcome outcome = runProbe("127.0.0.1", squid.port(), input());
    QCOMPARE(outcome.result.failure, ProbeFailure::None);
    QCOMPARE(outcome.result.level, level);
}

void TestProbeCauses::redirectToAnotherScheme_data()
{
    QTest::addColumn<QByteArray>("location");
    QTest::newRow("file") << QByteArray("file:///etc/passwd");
    QTest::newRow("ftp") << QByteArray("ftp://127.0.0.1/list.txt");
    QTest::newRow("gopher") << QByteArray("gopher://127.0.0.1/");
}

void TestProbeCauses::redirectToAnotherScheme()
{
    QFETCH(QByteArray, location);
    LoopbackHttpServer moved(LoopbackHttpServer::redirectTo(QString::fromLatin1(location)));
    QVERIFY(moved.listen());
    // The page's doing, found after a real fetch through a working proxy:
    // neither the entry's (bad-entry) nor instant.
    const Outcome outcome = runProbe("127.0.0.1", servers_.tinyproxy.port(), input(moved.url()));
    QCOMPARE(outcome.result.failure, ProbeFailure::BadRedirect);
    QCOMPARE(outcome.result.status, 302);
    QVERIFY(outcome.result.ms > 0 || moved.requests().size() == 1);
    QCOMPARE(moved.requests().size(), 1);
    QCOMPARE(outcome.verdict, QByteArray());
}

void TestProbeCauses::socks5Garbage()
{
    OddProxyServer garbage(OddProxyServer::Behaviour::Socks5Garbage);
    QVERIFY(garbage.listen());
    for (const QByteArray &host : {QByteArray("socks5://127.0.0.1"), QByteArray("socks5h://127.0.0.1")}) {
        const Outcome outcome = runProbe(host, garbage.port(), input());
        QCOMPARE(outcome.result.failure, ProbeFailure::ProxyError);
        QCOMPARE(outcome.ip, QByteArray());
    }
    QCOMPARE(garbage.socksClients(), 2);
}

void TestProbeCauses::closesAtOnce_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("tunnel");
    QTest::newRow("http") << QByteArray("127.0.0.1") << false;
    QTest::newRow("http, tunnel") << QByteArray("127.0.0.1") << true;
    QTest::newRow("socks5") << QByteArray("socks5://127.0.0.1") << false;
    QTest::newRow("socks4") << QByteArray("socks4://127.0.0.1") << false;
}

void TestProbeCauses::closesAtOnce()
{
    QFETCH(QByteArray, host);
    QFETCH(bool, tunnel);

    OddProxyServer closing(OddProxyServer::Behaviour::CloseAtOnce);
    QVERIFY(closing.listen());
    ProbeInput in = input();
    in.tunnel = tunnel;
    // The close meets the request at any point of its way out; the failure
    // is the same whenever.
    constexpr int Tries = 25;
    for (int i = 0; i < Tries; ++i) {
        const Outcome outcome = runProbe(host, closing.port(), in);
        QVERIFY2(outcome.result.failure == ProbeFailure::ProxyError,
                 qPrintable(QStringLiteral("try %1: %2").arg(i).arg(probeFailureName(outcome.result.failure))));
    }
    QCOMPARE(closing.connectionCount(), Tries);
}

void TestProbeCauses::proxyCertificate_data()
{
    QTest::addColumn<QString>("caFile"); // "stunnel": the right one; "other": a CA of another; "garbage": no PEM
    QTest::addColumn<ProbeFailure>("failure");

    QTest::newRow("the proxy's own") << QStringLiteral("stunnel") << ProbeFailure::None;
    QTest::newRow("another certificate") << QStringLiteral("other") << ProbeFailure::ProxyTls;
    QTest::newRow("a file that holds none") << QStringLiteral("garbage") << ProbeFailure::ProxyTls;
}

void TestProbeCauses::proxyCertificate()
{
    QFETCH(QString, caFile);
    QFETCH(ProbeFailure, failure);

    ProbeInput in = input();
    if (caFile == QStringLiteral("stunnel")) {
        in.proxyCaCertificates = servers_.stunnel->caFile();
    } else if (caFile == QStringLiteral("other")) {
        const TestCertificate other = TestCertificate::make(dir_.path());
        QVERIFY2(other.error.isEmpty(), qPrintable(other.error));
        in.proxyCaCertificates = other.certificateFile;
    } else {
        in.proxyCaCertificates = dir_.filePath(QStringLiteral("garbage.pem"));
        QFile file(in.proxyCaCertificates);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("no certificate here\n");
    }
    const Outcome outcome = runProbe("https://127.0.0.1", servers_.stunnel->port(), in);
    QCOMPARE(outcome.result.failure, failure);
    QCOMPARE(outcome.verdict, QByteArray(failure == ProbeFailure::None ? "anonymous" : ""));
}

QTEST_GUILESS_MAIN(TestProbeCauses)
#include "tst_probecauses.moc"
