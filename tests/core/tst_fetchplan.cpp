#include "core/fetchplan.h"

#include <QTest>

using vandrel::TestMode;

Q_DECLARE_METATYPE(TestMode)

// Only how the fetches are built is tested here; nothing connects anywhere.
class TestFetchPlan : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void plan_data();
    void plan();
    void modeFromIndex_data();
    void modeFromIndex();
};

void TestFetchPlan::plan_data()
{
    QTest::addColumn<TestMode>("mode");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("port");
    QTest::addColumn<QString>("testUrl");
    QTest::addColumn<QString>("proxyHost");
    QTest::addColumn<int>("proxyPort");
    QTest::addColumn<QString>("url");

    const QString u = QStringLiteral("http://judge.example/env.cgi?x=1");
    QTest::newRow("proxy") << TestMode::Proxy << QByteArray("10.1.1.1") << QByteArray("80") << u
                           << QStringLiteral("10.1.1.1") << 80 << u;
    QTest::newRow("proxy, port with blanks and a sign")
        << TestMode::Proxy << QByteArray("px.lan") << QByteArray(" +3128") << u << QStringLiteral("px.lan") << 3128
        << u;
    QTest::newRow("proxy, hexadecimal port")
        << TestMode::Proxy << QByteArray("px.lan") << QByteArray("$50") << u << QStringLiteral("px.lan") << 80 << u;
    QTest::newRow("delegate") << TestMode::Delegate << QByteArray("10.1.1.1") << QByteArray("80") << u << QString() << 0
                              << QStringLiteral("http://10.1.1.1:80/-_-") + u;
    QTest::newRow("chained") << TestMode::Chained << QByteArray("10.1.1.1") << QByteArray("80") << u << QString() << 0
                             << QStringLiteral("http://10.1.1.1:80/") + u;
    QTest::newRow("gateway port in decimal") << TestMode::Delegate << QByteArray("gw") << QByteArray(" 08") << u
                                             << QString() << 0 << QStringLiteral("http://gw:8/-_-") + u;
    QTest::newRow("hexadecimal gateway port") << TestMode::Chained << QByteArray("gw.lan") << QByteArray("$1F90") << u
                                              << QString() << 0 << QStringLiteral("http://gw.lan:8080/") + u;
    QTest::newRow("IPv6 gateway") << TestMode::Chained << QByteArray("::1") << QByteArray("80") << u << QString() << 0
                                  << QStringLiteral("http://[::1]:80/") + u;
    QTest::newRow("highest port") << TestMode::Delegate << QByteArray("127.0.0.1") << QByteArray("65535") << u
                                  << QString() << 0 << QStringLiteral("http://127.0.0.1:65535/-_-") + u;

    // Rows that would send the request elsewhere, or nowhere sensible, get
    // no URL: the fetch fails at once.
    const struct
    {
        const char *tag;
        QByteArray host;
        QByteArray port;
    } refused[] = {
        {"user and password in the host", "x:1@127.0.0.21", "80"},
        {"user in the host", "user@127.0.0.1", "80"},
        {"path in the host", "127.0.0.1/other", "80"},
        {"query in the host", "127.0.0.1?", "80"},
        {"fragment in the host", "127.0.0.1#", "80"},
        {"port in the host", "127.0.0.1:81", "80"},
        {"scheme in the host", "http://127.0.0.1", "80"},
        {"blank in the host", "127.0.0.1 x", "80"},
        {"8-bit host", "h\xe9te", "1"},
        {"empty host", "", "80"},
        {"port 0", "127.0.0.1", "0"},
        {"negative port", "127.0.0.1", "-1"},
        {"port above 65535", "127.0.0.1", "65536"},
        {"hexadecimal port of 0", "127.0.0.1", "$0"},
        {"port all ones", "127.0.0.1", "$FFFFFFFF"},
    };
    for (const auto &row : refused) {
        for (const TestMode mode : {TestMode::Delegate, TestMode::Chained}) {
            QTest::addRow("%s, %s", mode == TestMode::Delegate ? "delegate" : "chained", row.tag)
                << mode << row.host << row.port << u << QString() << 0 << QString();
        }
    }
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
    const vandrel::FetchPlan plan = vandrel::planFetch(mode, host, port, testUrl);
    QTEST(plan.proxyHost, "proxyHost");
    QTEST(plan.proxyPort, "proxyPort");
    QTEST(plan.url, "url");
}

void TestFetchPlan::modeFromIndex_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<TestMode>("mode");
    QTest::newRow("nothing chosen") << -1 << TestMode::None;
    QTest::newRow("Proxy") << 0 << TestMode::Proxy;
    QTest::newRow("Delegate") << 1 << TestMode::Delegate;
    QTest::newRow("Chained") << 2 << TestMode::Chained;
    QTest::newRow("beyond") << 3 << TestMode::None;
}

void TestFetchPlan::modeFromIndex()
{
    QFETCH(int, index);
    QTEST(vandrel::testModeFromIndex(index), "mode");
}

QTEST_GUILESS_MAIN(TestFetchPlan)
#include "tst_fetchplan.moc"
