#include "core/check/resulttext.h"

#include <QTest>

using namespace std::chrono_literals;
using vandrel::ProbeFailure;
using vandrel::ProbeResult;

// The words the window's tooltips give a result, for the outcomes the
// window's own runs do not reach on loopback.
class TestResultText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void words_data();
    void words();
};

void TestResultText::words_data()
{
    QTest::addColumn<ProbeResult>("result");
    QTest::addColumn<int>("limitMs");
    QTest::addColumn<QString>("text");

    ProbeResult elite;
    elite.ip = "10.0.0.1";
    elite.status = 200;
    elite.verdict = vandrel::Verdict::Anonymous;
    elite.level = vandrel::AnonymityLevel::Elite;
    elite.kind = vandrel::ProxyKind::Socks5;
    elite.kindFound = true;
    QTest::newRow("elite, its kind found")
        << elite << 180000
        << QStringLiteral("the test page came back with your key phrase: anonymous\nelite: no header showed a proxy\n"
                          "found to be a SOCKS5 proxy");

    ProbeResult chained = elite;
    chained.exitIp = "10.9.9.9";
    chained.kindFound = false;
    QTest::newRow("an exit address of its own")
        << chained << 180000
        << QStringLiteral("the test page came back with your key phrase: anonymous\nelite: no header showed a proxy\n"
                          "the test page saw it come from 10.9.9.9\ntried as a SOCKS5 proxy");

    ProbeResult sameExit = elite;
    sameExit.exitIp = elite.ip;
    sameExit.kindFound = false;
    QTest::newRow("the exit address is the one connected to")
        << sameExit << 180000
        << QStringLiteral("the test page came back with your key phrase: anonymous\nelite: no header showed a proxy\n"
                          "tried as a SOCKS5 proxy");

    ProbeResult transparent;
    transparent.status = 200;
    transparent.verdict = vandrel::Verdict::NonAnonymous;
    transparent.level = vandrel::AnonymityLevel::Transparent;
    transparent.kind = vandrel::ProxyKind::Https;
    QTest::newRow("transparent")
        << transparent << 180000
        << QStringLiteral("the test page came back with your key phrase: non-anonymous\ntransparent: the page "
                          "shows your address or host name\ntried as an HTTPS proxy");

    ProbeResult notThePage;
    notThePage.status = 200;
    notThePage.kind = vandrel::ProxyKind::Http;
    QTest::newRow("200 without the key")
        << notThePage << 180000
        << QStringLiteral("a reply with status 200, but not the test page: no key phrase\ntried as an HTTP proxy");

    ProbeResult connect;
    connect.failure = ProbeFailure::ConnectTimeout;
    connect.kind = vandrel::ProxyKind::Socks4;
    QTest::newRow("no connection, tenths of a second")
        << connect << 2500
        << QStringLiteral("no connection within 2.5 s: the proxy never accepted\ntried as a SOCKS4 proxy");

    ProbeResult badEntry;
    badEntry.failure = ProbeFailure::BadEntry;
    QTest::newRow("an entry that cannot be used has no kind")
        << badEntry << 180000 << QStringLiteral("not tried: the host or the port cannot be used");

    ProbeResult proxyError;
    proxyError.failure = ProbeFailure::ProxyError;
    proxyError.kind = vandrel::ProxyKind::Socks5h;
    QTest::newRow("not a proxy of this kind")
        << proxyError << 180000
        << QStringLiteral("not a proxy of this kind, or it refused to pass the request on\ntried as a SOCKS5H proxy");
}

void TestResultText::words()
{
    QFETCH(ProbeResult, result);
    QFETCH(int, limitMs);
    QFETCH(QString, text);
    QCOMPARE(vandrel::probeResultText(result, std::chrono::milliseconds(limitMs)), text);
}

QTEST_GUILESS_MAIN(TestResultText)
#include "tst_resulttext.moc"
