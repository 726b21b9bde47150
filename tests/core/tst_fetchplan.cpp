/*
 * Checks what planFetch() makes of a test mode, a host, a port and a test URL. In proxy mode the
 * plan carries a proxy and leaves the test URL as it is; in the two gateway modes it has no proxy,
 * and the gateway's address is put in front of the test URL. The plan() table covers addresses,
 * ports and refusals, and the kinds() table covers which proxy kind applies when the host has a
 * scheme or lacks one. A refused entry has to end up with an empty URL and a reason in its
 * refusal.
 */
#include "core/net/fetchplan.h"

#include <QTest>

using vandrel::TestMode;

Q_DECLARE_METATYPE(TestMode)
Q_DECLARE_METATYPE(vandrel::ProxyKind)
Q_DECLARE_METATYPE(vandrel::ProbeFailure)

// Only how the fetches are built is tested here; nothing connects anywhere.
class TestFetchPlan : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void plan_data();
    void plan();
    void kinds_data();
    void kinds();
};

// The last three columns are expectations. Rows without a proxy say so with an empty proxyHost and
// a proxyPort of 0.
void TestFetchPlan::plan_data()
{
    QTest::addColumn<TestMode>("mode");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("port");
    QTest::addColumn<QString>("testUrl");
    QTest::addColumn<QString>("proxyHost");
    QTest::addColumn<int>("proxyPort");
    QTest::addColumn<QString>("url");

    // Has a path and a query, so the gateway rows show that the whole URL is appended as it
    // stands, with nothing escaped.
    const QString u = QStringLiteral("http://judge.example/env.cgi?x=1");
    QTest::newRow("proxy") << TestMode::Proxy << QByteArray("10.1.1.1") << QByteArray("80") << u
                           << QStringLiteral("10.1.1.1") << 80 << u;
    // The port follows the list's integer rules and not a plain digit check: leading blanks and a
    // plus sign are accepted.
    QTest::newRow("proxy, port with blanks and a sign")
        << TestMode::Proxy << QByteArray("px.lan") << QByteArray(" +3128") << u << QStringLiteral("px.lan") << 3128
        << u;
    // A dollar sign marks hexadecimal: $50 is 5 * 16 = 80.
    QTest::newRow("proxy, hexadecimal port")
        << TestMode::Proxy << QByteArray("px.lan") << QByteArray("$50") << u << QStringLiteral("px.lan") << 80 << u;
    // Scheme and credentials are taken off the host; what remains is the bare address that
    // hostForCurl() gives.
    QTest::newRow("proxy with a scheme and credentials")
        << TestMode::Proxy << QByteArray("socks5://u:p@10.1.1.1") << QByteArray("1080") << u
        << QStringLiteral("10.1.1.1") << 1080 << u;
    // The brackets are added by the plan. Without them the colons of the address could not be told
    // from the one before a port.
    QTest::newRow("IPv6 proxy") << TestMode::Proxy << QByteArray("::1") << QByteArray("80") << u
                                << QStringLiteral("[::1]") << 80 << u;
    QTest::newRow("delegate") << TestMode::Delegate << QByteArray("10.1.1.1") << QByteArray("80") << u << QString() << 0
                              << QStringLiteral("http://10.1.1.1:80/-_-") + u;
    QTest::newRow("chained") << TestMode::Chained << QByteArray("10.1.1.1") << QByteArray("80") << u << QString() << 0
                             << QStringLiteral("http://10.1.1.1:80/") + u;
    // The URL gets the parsed number and not the text of the field: " 08" becomes 8, with the
    // blank and the zero gone and no octal reading.
    QTest::newRow("gateway port in decimal") << TestMode::Delegate << QByteArray("gw") << QByteArray(" 08") << u
                                             << QString() << 0 << QStringLiteral("http://gw:8/-_-") + u;
    // $1F90 is 4096 + 3840 + 144 = 8080, and the URL has to show it in decimal.
    QTest::newRow("hexadecimal gateway port") << TestMode::Chained << QByteArray("gw.lan") << QByteArray("$1F90") << u
                                              << QString() << 0 << QStringLiteral("http://gw.lan:8080/") + u;
    QTest::newRow("IPv6 gateway") << TestMode::Chained << QByteArray("::1") << QByteArray("80") << u << QString() << 0
                                  << QStringLiteral("http://[::1]:80/") + u;
    // The upper end of the port range; 65536 is among the refused entries below.
    QTest::newRow("highest port") << TestMode::Delegate << QByteArray("127.0.0.1") << QByteArray("65535") << u
                                  << QString() << 0 << QStringLiteral("http://127.0.0.1:65535/-_-") + u;
    // The bare host goes into the URL, not the scheme.
    QTest::newRow("gateway with http://") << TestMode::Delegate << QByteArray("http://127.0.0.1") << QByteArray("80")
                                          << u << QString() << 0 << QStringLiteral("http://127.0.0.1:80/-_-") + u;

    // Rows that would send the request elsewhere, or nowhere sensible, get
    // no URL: the fetch must not start.
    const struct
    {
        const char *tag;
        QByteArray host;
        QByteArray port;
        bool proxyTakesIt;
    } refused[] = {
        {"user and password in the host", "x:1@127.0.0.21", "80", true},
        {"user in the host", "user@127.0.0.1", "80", true},
        {"raw @ in the password", "x:1@2@127.0.0.21", "80", false},
        {"path in the host", "127.0.0.1/other", "80", false},
        {"query in the host", "127.0.0.1?", "80", false},
        {"fragment in the host", "127.0.0.1#", "80", false},
        {"port in the host", "127.0.0.1:81", "80", false},
        {"unknown scheme", "ftp://127.0.0.1", "80", false},
        {"blank in the host", "127.0.0.1 x", "80", false},
        {"8-bit host", "h\xe9te", "1", false},
        {"empty host", "", "80", false},
        {"port 0", "127.0.0.1", "0", false},
        {"negative port", "127.0.0.1", "-1", false},
        {"port above 65535", "127.0.0.1", "65536", false},
        {"hexadecimal port of 0", "127.0.0.1", "$0", false},
        {"port all ones", "127.0.0.1", "$FFFFFFFF", false},
    };
    // Sixteen entries in three modes, less the two that a proxy accepts, make 46 rows. The last
    // entry, $FFFFFFFF, is out of range whether it is read as 4294967295 or as a signed -1.
    for (const auto &row : refused) {
        for (const TestMode mode : {TestMode::Proxy, TestMode::Delegate, TestMode::Chained}) {
            if (mode == TestMode::Proxy && row.proxyTakesIt)
                continue;
            const char *name = mode == TestMode::Proxy ? "proxy" : mode == TestMode::Delegate ? "delegate" : "chained";
            QTest::addRow("%s, %s", name, row.tag) << mode << row.host << row.port << u << QString() << 0 << QString();
        }
    }
    // An empty URL is not a refusal in this row or the next: plan() expects ProbeFailure::None for
    // both, since there is no mode or no test URL to build from.
    QTest::newRow("no mode: empty URL") << TestMode::None << QByteArray("10.1.1.1") << QByteArray("80") << u
                                        << QString() << 0 << QString();
    QTest::newRow("empty test URL in proxy mode") << TestMode::Proxy << QByteArray("10.1.1.1") << QByteArray("80")
                                                  << QString() << QStringLiteral("10.1.1.1") << 80 << QString();
}

void TestFetchPlan::plan()
{
    QFETCH(TestMode, mode);
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, port);
    QFETCH(QString, testUrl);
    QFETCH(QString, url);
    const vandrel::FetchPlan plan = vandrel::planFetch(mode, host, port, testUrl);
    // QTEST compares with the column of that name and needs the same type, hence the conversions
    // to QString and int. A plan without a proxy is turned into the empty string and 0 that the
    // table uses.
    QTEST(plan.proxy ? QString::fromLatin1(plan.proxy->hostForCurl()) : QString(), "proxyHost");
    QTEST(plan.proxy ? int(plan.proxy->port) : 0, "proxyPort");
    QCOMPARE(plan.url, url);
    // A row with no URL in a mode that has one is refused, so that no fetch
    // starts.
    const bool refused = url.isEmpty() && mode != TestMode::None && !testUrl.isEmpty();
    QCOMPARE(plan.refusal, refused ? vandrel::ProbeFailure::BadEntry : vandrel::ProbeFailure::None);
}

void TestFetchPlan::kinds_data()
{
    QTest::addColumn<TestMode>("mode");
    QTest::addColumn<QByteArray>("host");
    // The kind handed to planFetch() for a host that has no scheme of its own.
    QTest::addColumn<vandrel::ProxyKind>("unwrittenKind");
    // Not compared in a row that expects BadEntry, so the Http given for the SOCKS4 password is a
    // filler.
    QTest::addColumn<vandrel::ProxyKind>("kind");
    QTest::addColumn<vandrel::ProbeFailure>("refusal");

    using vandrel::ProbeFailure;
    using vandrel::ProxyKind;
    QTest::newRow("no scheme: the kind asked for")
        << TestMode::Proxy << QByteArray("10.1.1.1") << ProxyKind::Socks4 << ProxyKind::Socks4 << ProbeFailure::None;
    QTest::newRow("a scheme wins over it") << TestMode::Proxy << QByteArray("socks5h://10.1.1.1") << ProxyKind::Socks4
                                           << ProxyKind::Socks5h << ProbeFailure::None;
    QTest::newRow("http:// wins over it") << TestMode::Proxy << QByteArray("http://10.1.1.1") << ProxyKind::Socks5
                                          << ProxyKind::Http << ProbeFailure::None;
    // The kind asked for is checked as if written: SOCKS4 takes no password.
    QTest::newRow("password for SOCKS4") << TestMode::Proxy << QByteArray("u:p@10.1.1.1") << ProxyKind::Socks4
                                         << ProxyKind::Http << ProbeFailure::BadEntry;
    // The counterpart of the row above: SOCKS4 does take a user id, so a name without a password
    // passes.
    QTest::newRow("user id for SOCKS4") << TestMode::Proxy << QByteArray("u@10.1.1.1") << ProxyKind::Socks4
                                        << ProxyKind::Socks4 << ProbeFailure::None;
    // Gateways are HTTP servers: a written kind of another sort is refused,
    // and the kind asked for does not apply.
    for (const TestMode mode : {TestMode::Delegate, TestMode::Chained}) {
        const char *name = mode == TestMode::Delegate ? "delegate" : "chained";
        for (const char *scheme : {"https", "socks4", "socks4a", "socks5", "socks5h"}) {
            // The dereference relies on all five names being known to proxyKindFromName(). The
            // kind that was written stays in the plan even though the entry is refused.
            const vandrel::ProxyKind written = *vandrel::proxyKindFromName(scheme);
            QTest::addRow("%s, %s", name, scheme) << mode << QByteArray(scheme) + "://10.1.1.1" << ProxyKind::Http
                                                  << written << ProbeFailure::NotAGateway;
        }
        // SOCKS5 is asked for and Http is expected, with no refusal: the kind asked for has no say
        // over a gateway.
        QTest::addRow("%s, no scheme under another kind", name)
            << mode << QByteArray("10.1.1.1") << ProxyKind::Socks5 << ProxyKind::Http << ProbeFailure::None;
    }
}

void TestFetchPlan::kinds()
{
    QFETCH(TestMode, mode);
    QFETCH(QByteArray, host);
    QFETCH(vandrel::ProxyKind, unwrittenKind);
    QFETCH(vandrel::ProbeFailure, refusal);

    const vandrel::FetchPlan plan =
        vandrel::planFetch(mode, host, "1080", QStringLiteral("http://judge.example/"), unwrittenKind);
    QCOMPARE(plan.refusal, refusal);
    // An entry that could not be read has no kind at all. The return has to come before
    // kind.value() below, which would throw on an empty optional.
    if (refusal == vandrel::ProbeFailure::BadEntry) {
        QCOMPARE(plan.kind, std::nullopt);
        return;
    }
    QTEST(plan.kind.value(), "kind");
    // Past this point the URL is empty exactly when the entry was refused, which here means
    // NotAGateway.
    QCOMPARE(plan.url.isEmpty(), refusal != vandrel::ProbeFailure::None);
    // In proxy mode the kind is given twice, in the plan and in its proxy, and the two have to
    // agree.
    if (mode == TestMode::Proxy)
        QTEST(plan.proxy.value().kind, "kind");
    else
        QVERIFY(!plan.proxy);
}

QTEST_GUILESS_MAIN(TestFetchPlan)
#include "tst_fetchplan.moc"
